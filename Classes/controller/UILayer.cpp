// The pad model: button records, the name-to-bits table, the key word, SP buttons and start/coin placement.
#include "controller/UILayer.h"

#include <android/log.h>

#include "controller/PadHub.h"
#include "engine/loop.h"
#include "engine/prefs.h"
#include "engine/uiqueue.h"
#include "engine/ui/button.h"
#include "session/EmuManager.h"
#include "session/FrameSkip.h"
#include "session/JavaCalls.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

const char* const UILayer::kPadName = "gamePad";

namespace {
constexpr uint32_t kCoinBit = 0x800000;
// The same five bits that initButtonsValue gives BUTTON_SP0 to BUTTON_SP4, so the two must change
// together.
constexpr uint32_t kSpBits = 0x4000000 | 0x8000000 | 0x10000000 | 0x20000000 | 0x40000000;
const char* const kComboNames[4] = {"BUTTON_1", "BUTTON_2", "BUTTON_3", "BUTTON_4"};
// Paired by index with kComboNames. In an external key word these bits stand for a combo button,
// and joyStickLocked swaps them for that button's real mask.
const uint32_t kComboBits[4] = {0x4000, 0x8000, 0x10000, 0x20000};
}  // namespace

UILayer* UILayer::create() { return pf::make<UILayer>(); }

UILayer::~UILayer() = default;

bool UILayer::init() {
  for (auto& k : m_stickKeys) k.store(0);
  m_editing = false;
  if (!pf::Panel::init()) return false;
  EmuManager* mgr = EmuManager::Instance();
  m_gameMode = mgr->getGameMode();
  m_startMode = mgr->getStartMode();
  m_fbaKind = m_gameMode == "FBA" || m_gameMode == "FBA_V2";
  // The order matters: the direction names depend on m_gameMode read above, and the value table is
  // keyed by those names.
  initButtonsName();
  initButtonsValue();
  LOGE("EmuManager UILayerinit");
  m_spFile = emu::pad::spStore().type != 0 ? "pad_sp_1.json" : "pad_sp_5.json";
  loadPadSetting();
  setFrameSkippingFactor(m_speed);
  scheduleUpdate();
  return true;
}

void UILayer::onEnter() {
  emu::java::setBlueTooth();
  pf::Panel::onEnter();
}

bool UILayer::refreshSpSwitch() {
  // Read here on the UI thread, published for the runner's key read.
  bool on = !pf::Prefs::getText(EmuManager::Instance()->romPath()).empty();
  m_spOn.store(on);
  return on;
}

void UILayer::update(float) {
  bool on = refreshSpSwitch();
  // Captures the value and not the pad, so the closure does not depend on the pad still existing.
  // Reading the preference at each update also means that the binding panel need not tell the pad
  // about a change.
  pf::UiQueue::post([on] { emu::pad::hubSetSpVisible(on); });
}

void UILayer::initButtonsName() {
  m_defaultOrder = {"BUTTON_A",     "BUTTON_C",    "BUTTON_D",     "BUTTON_B",      "BUTTON_COIN",
                    "BUTTON_START", "BUTTON_L1",   "BUTTON_R1",    "BUTTON_L2",     "BUTTON_R2",
                    "BUTTON_FAST",  "BUTTON_UP1",  "BUTTON_DOWN1", "BUTTON_LEFT1",  "BUTTON_RIGHT1",
                    "BUTTON_SP0",   "BUTTON_SP1",  "BUTTON_SP2",   "BUTTON_SP3",    "BUTTON_SP4"};
  // initButtonsValue assigns bits by position, so any replacement list must keep this order: up,
  // down, left, right, then the four diagonals.
  m_dirNames = {"ANALOG_U", "ANALOG_D", "ANALOG_L", "ANALOG_R", "ANALOG_UR", "ANALOG_DR", "ANALOG_DL", "ANALOG_UL"};
  m_neutral = "ANALOG_0.png";
  if (m_gameMode == "PS" || m_gameMode == "PS_INTERPRETER") {
    m_neutral = "0.png";
    m_dirNames = {"U", "D", "L", "R", "UR", "DR", "DL", "UL"};
  }
}

void UILayer::initButtonsValue() {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  auto& t = m_nameBits;
  const uint32_t dirs[4] = {0x1, 0x2, 0x4, 0x8};
  for (int i = 0; i < 4; ++i) t[m_dirNames[i]] = int32_t(dirs[i]);
  // A diagonal is the OR of its two directions, so up-right is 0x1 | 0x8 = 0x9.
  t[m_dirNames[4]] = t[m_dirNames[0]] | t[m_dirNames[3]];  // up-right
  t[m_dirNames[5]] = t[m_dirNames[1]] | t[m_dirNames[3]];  // down-right
  t[m_dirNames[6]] = t[m_dirNames[1]] | t[m_dirNames[2]];  // down-left
  t[m_dirNames[7]] = t[m_dirNames[0]] | t[m_dirNames[2]];  // up-left
  const char* letters = "ABCDEF";
  // Runs from 0x10 for A to 0x200 for F, just below the shoulder bits.
  for (int i = 0; i < 6; ++i) t[std::string("BUTTON_") + letters[i]] = int32_t(0x10u << i);
  t["BUTTON_L1"] = 0x400;
  t["BUTTON_R1"] = 0x800;
  t["BUTTON_L2"] = 0x1000;
  t["BUTTON_R2"] = 0x2000;
  for (const char* n : kComboNames) t[n] = 0;
  t["BUTTON_FAST"] = 0;
  t["BUTTON_UP1"] = 0x40000;
  t["BUTTON_DOWN1"] = 0x80000;
  t["BUTTON_LEFT1"] = 0x100000;
  t["BUTTON_RIGHT1"] = 0x200000;
  t["BUTTON_START"] = 0x400000;
  t["BUTTON_COIN"] = int32_t(kCoinBit);
  for (int i = 0; i < 5; ++i) t["BUTTON_SP" + std::to_string(i)] = int32_t(0x4000000u << i);
}

// An unknown name gives 0, and so do the combo names and BUTTON_FAST unless the table is changed,
// so 0 does not prove that a name is missing.
int32_t UILayer::nameBits(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  auto it = m_nameBits.find(name);
  return it == m_nameBits.end() ? 0 : it->second;
}

void UILayer::setKey(const int* keys) {
  // Reads one element only; a null pointer leaves the earlier word in force.
  if (keys) m_externalKeys.store(uint32_t(keys[0]));
}

void UILayer::setExternalFeed(KeyFeed feed) {
  // Waits while getKey is running the old feed, so that feed has finished once this returns. The
  // mutex is not recursive, so a feed must not call this method itself.
  std::lock_guard<std::mutex> lock(m_feedMutex);
  m_feed = feed ? std::make_shared<const KeyFeed>(std::move(feed)) : nullptr;
}

void UILayer::setAnalog(float x, float y) {
  m_analogX.store(x);
  m_analogY.store(y);
}

// One step of the autofire cycle: with m_turboOn = 2 and m_turboPeriod = 5, counters 0 to 2 are
// on, 3 to 5 are off, and then it wraps. orOnFrames is true for touch presses, whose bits must be
// added; an external word already holds them and only needs the off steps cleared.
void UILayer::turboStep(buttonAttr& b, uint32_t& word, bool orOnFrames) {
  const int n = b.turboCounter;
  if (n <= m_turboOn) {
    if (orOnFrames) word |= uint32_t(b.mask);
  } else {
    word &= ~uint32_t(b.mask);
  }
  b.turboCounter = n + 1 > m_turboPeriod ? 0 : n + 1;
}

uint32_t UILayer::comboMaskLocked(const char* name) {
  auto it = m_buttons.find(name);
  return it == m_buttons.end() ? 0 : uint32_t(it->second.mask);
}

// The caller must hold m_padMutex, since this walks m_buttons and changes turbo counters.
uint32_t UILayer::joyStickLocked(uint32_t ext) {
  uint32_t word = ext;
  if (ext != 0) {
    for (auto& kv : m_buttons) {
      buttonAttr& b = kv.second;
      if (b.auto_ && (uint32_t(b.mask) & ext)) {
        turboStep(b, word, false);
      } else {
        b.turboCounter = 0;
      }
    }
    for (int i = 0; i < 4; ++i) {
      if (word & kComboBits[i]) {
        // With BUTTON_1 set to 0x30, an external 0x4000 becomes 0x30. If there is no such button
        // the bit simply disappears.
        word &= ~kComboBits[i];
        word |= comboMaskLocked(kComboNames[i]);
      }
    }
  }
  // Comes after the combo swap, so SP bits that a combo brought in are dropped as well.
  if (!m_spOn.load()) word &= ~kSpBits;
  return word;
}

uint32_t UILayer::getJoyStickKey() {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  return joyStickLocked(m_externalKeys.load());
}

PadKeyWord UILayer::getKey(int keyIndex) {
  uint32_t ext = m_externalKeys.load();
  {
    // Called under its own lock, so a source that is dropped is never called afterwards.
    std::lock_guard<std::mutex> lock(m_feedMutex);
    if (m_feed) ext |= (*m_feed)();
  }
  EmuManager* mgr = EmuManager::Instance();
  const int startMode = m_startMode;
  bool sendCoin = false;
  uint32_t word = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    for (auto& kv : m_buttons) {
      buttonAttr& b = kv.second;
      if (b.pressed && !b.auto_) {
        word |= uint32_t(b.mask);
      } else if (b.pressed) {
        turboStep(b, word, true);
      } else if (ext == 0) {
        b.turboCounter = 0;
      }
    }
    word |= joyStickLocked(ext);
    if (!(word & kCoinBit)) {
      mgr->m_coinLatch = false;
    } else if (m_fbaKind && startMode >= START_MODE_SERVER && startMode <= START_MODE_ROOM4B) {
      word &= ~kCoinBit;
      if (!mgr->m_coinLatch) sendCoin = true;
      mgr->m_coinLatch = true;
    }
  }
  // Waits until the block above has released the pad mutex, which must not be held during a
  // network call.
  if (sendCoin) emu::pad::netSendCoin();
  word |= stickKeys(keyIndex) | m_pspDpadKeys.load();
  // Repeated here so that a coin bit from the stick or d-pad keys, added after the latch logic, is
  // removed too.
  if (startMode == START_MODE_SERVER) word &= ~kCoinBit;
  return word;
}

uint32_t UILayer::isCombinationKey(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  return comboMaskLocked(name.c_str());
}

void UILayer::getCombinationKey(uint32_t out[4]) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  for (int i = 0; i < 4; ++i) out[i] = comboMaskLocked(kComboNames[i]);
}

int UILayer::getButtonCount() {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  return int(m_baseButtons.size());
}

void UILayer::addButton(const buttonAttr& button) {
  static const char* const kBase[] = {"BUTTON_A", "BUTTON_B",  "BUTTON_C",  "BUTTON_D",  "BUTTON_E",
                                      "BUTTON_F", "BUTTON_L1", "BUTTON_R1", "BUTTON_L2", "BUTTON_R2"};
  bool named = false;
  for (const char* n : kBase) named = named || button.name == n;
  const uint32_t m = uint32_t(button.mask);
  // m & (m - 1) is zero only for a single bit: 0x10 passes, 0x30 leaves 0x20 and is refused. Zero
  // and negative masks are refused before that.
  if (!named || button.mask <= 0 || (m & (m - 1)) != 0) return;
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  // Keeps one base button per mask. A plain button takes over an autofire entry with the same
  // mask; otherwise the first one stays and the newcomer is dropped.
  for (buttonAttr& b : m_baseButtons) {
    if (b.mask != button.mask) continue;
    if (b.auto_) {
      b.name = button.name;
      b.widget = button.widget;
      b.auto_ = false;
    }
    return;
  }
  m_baseButtons.push_back(button);
}

buttonAttr* UILayer::getButtonByIndex(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  auto it = m_buttons.find(name);
  return it == m_buttons.end() ? nullptr : &it->second;
}

buttonAttr* UILayer::getButtonByIndex(int index) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  if (index < 0 || index >= int(m_baseButtons.size())) return nullptr;
  // The pointer outlives the lock. A later addButton may move the vector's elements and
  // clearButtons destroys them, so it must not be kept.
  return &m_baseButtons[size_t(index)];
}

buttonAttr* UILayer::getSpButtonByName(const std::string& name) { return getButtonByIndex(name); }

bool UILayer::getTurbo(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  auto it = m_buttons.find(name);
  return it != m_buttons.end() && it->second.auto_;
}

void UILayer::setTurbo(const std::string& name, bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  auto it = m_buttons.find(name);
  if (it == m_buttons.end()) return;
  it->second.auto_ = on;
  // Starts the cycle from its on phase, so the first press after the change registers at once.
  it->second.turboCounter = 0;
}

bool UILayer::hasSp() {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  for (const auto& kv : m_buttons)
    if (kv.second.mask > 0x2000000) return true;
  return false;
}

bool UILayer::isBaseKey(uint32_t bits) { return bits != 0 && (bits & (bits - 1)) == 0 && bits < (1u << 30); }

bool UILayer::isUserSpKey() {
  emu::pad::SpStore store = emu::pad::spStore();
  if (!store.hasSkills) return false;
  int mode = EmuManager::Instance()->getStartMode();
  if (mode == START_MODE_SERVER) return false;
  if (mode >= START_MODE_ROOM2 && mode <= START_MODE_ROOM4B) return store.type == 0;
  return true;
}

void UILayer::setSpVisible(bool show) {
  if (m_padDisabled) return;
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  for (auto& kv : m_buttons) {
    buttonAttr& b = kv.second;
    if (uint32_t(b.mask) < 0x4000000) continue;
    if (b.widget) b.widget->setVisible(show);
    // Recorded even without a widget, so the button record still tells whether it should show.
    b.visible = show;
  }
}

// Returns copies, so the caller can walk the buttons without holding the pad mutex.
std::vector<buttonAttr> UILayer::buttonsCopy() {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  std::vector<buttonAttr> out;
  for (const auto& kv : m_buttons) out.push_back(kv.second);
  return out;
}

std::vector<buttonAttr> UILayer::baseButtonsCopy() {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  return m_baseButtons;
}

void UILayer::clearButtons() {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  m_buttons.clear();
  m_baseButtons.clear();
}

pf::Elem* UILayer::padNode() const { return child(kPadName); }

pf::ui::PushButton* UILayer::padButton(const std::string& name) const {
  pf::Elem* node = padNode();
  return node ? dynamic_cast<pf::ui::PushButton*>(node->find(name)) : nullptr;
}

void UILayer::setStartPoint() {
  pf::ui::PushButton* fast = padButton("BUTTON_FAST");
  pf::ui::PushButton* start = padButton("BUTTON_START");
  pf::ui::PushButton* coin = padButton("BUTTON_COIN");
  // Removes the widget and its record together, so getKey stops counting the button. Clearing fast
  // makes a second call harmless and sends the layout below to its two-button branch.
  auto dropFast = [&] {
    if (fast) fast->removeFromParent();
    fast = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    m_buttons.erase("BUTTON_FAST");
  };
  const bool ps = m_gameMode == "PS" || m_gameMode == "PS_INTERPRETER";
  if (EmuManager::Instance()->isNetActive()) dropFast();
  if (m_fbaKind || ps) dropFast();
  if (!m_fbaKind && coin) coin->loadTextures("BUTTON_SELECT.png", "BUTTON_SELECT_02.png", "BUTTON_SELECT.png");
  if (m_version == "1.6" || !start) return;
  pf::Size win = pf::Loop::get().display().windowSize();
  const int W = int(win.width), H = int(win.height);
  const float y = float(H / 5 - 6);
  const bool otherMode = !m_fbaKind && !ps;
  if (otherMode && fast) {
    for (pf::Elem* e : {static_cast<pf::Elem*>(start), static_cast<pf::Elem*>(coin), static_cast<pf::Elem*>(fast)})
      if (e) e->setAnchor(pf::Vec2(0.5f, 0.5f));
    // Start takes the centre with the others beside it: at W = 1280 and widths of 100, coin is at
    // 528, start at 640 and fast at 752, leaving gaps of 12.
    start->setPosition(float(W / 2), y);
    if (coin) coin->setPosition(float(W / 2) - coin->contentSize().width - 12, y);
    fast->setPosition(float(W / 2) + start->contentSize().width + 12, y);
  } else {
    start->setAnchor(pf::Vec2(0.5f, 0.5f));
    if (coin) {
      coin->setAnchor(pf::Vec2(0.5f, 0.5f));
      // Two buttons straddle the centre: at W = 1280 and widths of 100, coin is at 583 and start
      // at 697, leaving a gap of 14.
      coin->setPosition(float(W / 2) - coin->contentSize().width * 0.5f - 7, y);
    }
    start->setPosition(float(W / 2) + start->contentSize().width * 0.5f + 7, y);
  }
}
