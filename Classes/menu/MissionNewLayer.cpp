/*
 * Loads mission save states from a zip pack next to the ROM, shows them as cards and hands the
 * confirmed one to the hub. loadData puts the records into a table shared by the whole process and
 * lists the mission numbers it found; loadMission then builds one card for each number, with a
 * snap position used for scrolling. A touch listener drags the view and picks a card when the drag
 * ends, while a tap on a card selects it, or asks for confirmation if it is already current. The
 * current index ties the accent, the scrolling and the loaded state together.
 */
#include "menu/MissionNewLayer.h"

#include <android/log.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/bitmap.h"
#include "engine/ref.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "engine/zip.h"
#include "menu/MenuText.h"
#include "menu/MissionPack.h"
#include "menu/StateCheck.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using pf::ui::Widget;

namespace {

std::string emulatorValue(const std::string& key) {
  EmuConfig* c = EmuManager::Instance()->getEmuConfig();
  return c ? c->getString("emulator", key) : std::string("false");
}

const std::string kCardAccent = "Image_select";

}  // namespace

MissionNewLayer::Table* MissionNewLayer::table() {
  // The records outlive the panel that loaded them, so m_numbers, not a filled slot, tells which
  // missions belong to the present pack.
  static Table* t = new Table;  // lasts for the whole process
  return t;
}

std::string MissionNewLayer::packPath() {
  std::string file = emulatorValue("MessionFile");
  EngineFactory* f = EngineFactory::getFactory();
  if (f->isFBAEngine()) {
    EmuPlayerManager* roster = EmuPlayerManager::getInstance();
    std::string roomMode;
    {
      std::lock_guard<std::recursive_mutex> lock(roster->mutex());
      roomMode = roster->getRoom()->gameMode;
    }
    // On the FBA engine, a room whose mode is not "FBA" reads the pack named by the second key.
    if (roomMode != "FBA") file = emulatorValue("MessionFile_V2");
  }
  if (file.empty() || file == "false") return "";
  EmuConfig* c = EmuManager::Instance()->getEmuConfig();
  std::string rom = c ? c->getString("default", "romPath") : std::string("false");
  if (rom == "false") rom.clear();
  size_t cut = rom.rfind('/');
  // The pack is looked for in the ROM's own directory: "/roms/a.zip" with "m.zip" gives
  // "/roms/m.zip". A ROM path without a slash leaves the bare file name.
  return cut == std::string::npos ? file : rom.substr(0, cut + 1) + file;
}

MissionNewLayer* MissionNewLayer::create(UIMenuLayer* hub) { return pf::make<MissionNewLayer>(hub); }

MissionNewLayer::~MissionNewLayer() {
  // The listener's callbacks hold a plain pointer to this panel, so they must be gone before it
  // is.
  if (m_listener) pf::Touches::shared().remove(m_listener);
}

bool MissionNewLayer::init(UIMenuLayer* hub) {
  if (!pf::Elem::init()) return false;
  m_hub = hub;
  std::string layout = emulatorValue("MissionLayer");
  m_root = layout == "false" ? nullptr : pf::SceneFile::load(layout);
  if (!m_root) {
    LOGE("MissionNewLayer: panel layout %s missing", layout.c_str());
    // A missing layout does not fail init: an empty element takes its place, and the lookups below
    // then find nothing to set up.
    m_root = pf::Elem::create();
    m_root->setContentSize(pf::Size(1280, 720));
  }
  addChild(m_root);
  setContentSize(m_root->contentSize());
  m_scrollView = dynamic_cast<pf::ui::Scroller*>(m_root->find("ScrollView"));
  if (m_scrollView) {
    // The panel's own listener drives the view, so the view claims no touch of its own.
    m_scrollView->setTouchEnabled(false);
    m_scrollView->setDirection(pf::ui::ScrollDir::Horizontal);
    m_scrollView->setClipChildren(true);
  }
  if (auto* close = dynamic_cast<Widget*>(m_root->find("Button_close"))) {
    close->setTouchEnabled(true);
    close->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
  }
  // The order matters: loadMission needs the numbers from loadData and may lower the card count,
  // which the empty panel and the hint then read.
  loadData();
  loadMission();
  setCurrent(0);
  if (pf::Elem* empty = m_root->find("Panel_empty")) empty->setVisible(m_cardCount == 0);
  if (pf::Elem* hint = m_root->find("Text_hint")) hint->setVisible(m_cardCount > 0);
  m_listener = pf::TouchListener::oneByOne();
  m_listener->swallow = true;
  m_listener->onBegan = [this](pf::Touch* t, pf::TouchEvent*) { return onTouchBegan(t); };
  m_listener->onMoved = [this](pf::Touch* t, pf::TouchEvent*) { onTouchMoved(t); };
  m_listener->onEnded = [this](pf::Touch* t, pf::TouchEvent*) { onTouchEnd(t); };
  m_listener->onCancelled = [this](pf::Touch* t, pf::TouchEvent*) { onTouchEnd(t); };
  // Ordered as the scroll view itself: after the cards drawn on it (which do not swallow), before the
  // panel's modal backdrop, which keeps every touch from the pad below.
  if (m_scrollView) m_listener->setPriorityElem(m_scrollView);
  pf::Touches::shared().add(m_listener, this);
  return true;
}

void MissionNewLayer::loadData() {
  Table* slots = table();
  const std::string path = packPath();
  LOGD("MissionNewLayer::loadData %s", path.c_str());
  // Reset before any early return, so a pack that is missing or cannot be opened gives an empty
  // panel even if the table still holds older records.
  m_cardCount = 0;
  m_numbers.clear();
  if (path.empty()) return;
  // The check points must be in place before the loop, which asks for each state's level and name.
  StateCheck::getInstance()->initData(path.c_str());
  std::unique_ptr<pf::ZipArchive> zip = pf::ZipArchive::open(path);
  if (!zip) {
    LOGE("MissionNewLayer: pack %s cannot be opened", path.c_str());
    return;
  }
  std::vector<int> found;
  std::unordered_map<std::string, uint64_t> sizes;  // entry name -> size the archive claims
  // Gathered up front so that a cover's size can be checked before it is unpacked, wherever in the
  // archive it lies.
  for (const pf::ZipArchive::Entry& e : zip->entries()) sizes.emplace(e.name, e.size);
  size_t seen = 0;
  for (const pf::ZipArchive::Entry& e : zip->entries()) {
    if (++seen > StateCheck::kMaxPackEntries) {
      LOGE("MissionNewLayer: pack holds more than %zu entries, the rest is ignored", StateCheck::kMaxPackEntries);
      break;
    }
    long n = 0;
    if (mission::entryKind(e.name, &n) != mission::EntryKind::State) continue;
    // The number picks the table slot, so this check keeps the n - 1 below inside the array.
    if (n < 1 || n > kSlots) {
      LOGE("MissionNewLayer: %s is numbered outside 1..%d, ignored", e.name.c_str(), kSlots);
      continue;
    }
    // Checked before the read, so an oversized state is never unpacked.
    if (e.size == 0 || e.size > kMaxStateBytes) {
      LOGE("MissionNewLayer: state %s of %llu bytes, ignored", e.name.c_str(), (unsigned long long)e.size);
      continue;
    }
    auto rec = std::make_unique<MissionPointData>();
    if (!zip->read(e.name, &rec->state) || rec->state.empty()) {
      LOGE("MissionNewLayer: state %s unreadable", e.name.c_str());
      continue;
    }
    rec->number = int32_t(n);
    rec->name = e.name;
    rec->nameSize = int32_t(e.name.size() + 1);
    rec->stateSize = int32_t(rec->state.size());
    rec->coverKey = e.name + ".jpg";
    // Without a check point the card shows the list's own default name.
    rec->level = 1;
    rec->pointName = "stateName";
    if (tagSTATE_CHECK_DATA* check = StateCheck::getInstance()->getCheckByName(e.name.c_str())) {
      rec->level = check->level;
      rec->pointName = check->pointName;
    }
    std::vector<uint8_t> cover;
    auto coverSize = sizes.find(rec->coverKey);
    if (coverSize != sizes.end()) {
      if (coverSize->second > kMaxCoverBytes) {
        LOGE("MissionNewLayer: cover %s of %llu bytes, skipped", rec->coverKey.c_str(),
             (unsigned long long)coverSize->second);
      } else if (zip->read(rec->coverKey, &cover)) {
        pf::Bitmap bmp;
        if (bmp.decode(cover)) pf::TexCache::shared().add(bmp, rec->coverKey);  // an earlier texture stays
        else LOGE("MissionNewLayer: cover %s does not decode", rec->coverKey.c_str());
      }
    }
    (*slots)[size_t(n - 1)] = std::move(rec);
    // If two entries carry the same number, the later one has replaced the record and the number
    // still gets just one card.
    if (std::find(found.begin(), found.end(), int(n)) == found.end()) found.push_back(int(n));
  }
  // Cards follow the mission number, not the order of entries in the archive.
  std::sort(found.begin(), found.end());
  m_numbers = found;
  m_cardCount = int32_t(found.size());
}

MissionPointData* MissionNewLayer::record(int i) const {
  if (i < 0 || i >= int(m_numbers.size())) return nullptr;
  // Goes from card to mission number to slot: with missions 2 and 5 in the pack, card 1 is mission
  // 5 in slot 4.
  return (*table())[size_t(m_numbers[size_t(i)] - 1)].get();
}

void MissionNewLayer::loadMission() {
  const int n = m_cardCount;
  if (n == 0 || !m_scrollView) return;
  std::string cardLayout = emulatorValue("MissionCard");
  // This first copy only supplies the card's size; it is not added to the view.
  pf::Elem* probe = cardLayout == "false" ? nullptr : pf::SceneFile::load(cardLayout);
  if (!probe) {
    LOGE("MissionNewLayer: card layout %s missing", cardLayout.c_str());
    return;
  }
  const float w = probe->contentSize().width, h = probe->contentSize().height;
  const float V = m_scrollView->contentSize().width, Hv = m_scrollView->contentSize().height;
  // Makes gap plus card about half the view: a view of 1000 with cards of 300 gives a gap of 200
  // and a step of 500.
  const float gap = float(int(V - 2 * w) / 2);
  m_scrollView->removeAllChildren();
  m_scrollView->setInnerSize(pf::Size(float(int((gap + w) * n)), Hv));
  m_cards.clear();
  m_snaps.clear();
  float x = 0;
  for (int i = 0; i < n; ++i) {
    MissionPointData* rec = record(i);
    pf::Elem* card = pf::SceneFile::load(cardLayout);
    // Stops at the first card that cannot be built. m_cards and m_snaps grow together, so their
    // indexes keep matching.
    if (!card || !rec) break;
    m_cards.push_back(card);
    card->setPosition(x + gap, float(int((Hv - h) * 0.5f)));
    m_scrollView->addChild(card);
    // Each snap lies one step below the one before. With the sizes above, the first three are 350,
    // -150 and -650; the scans in onTouchEnd rely on this falling order.
    m_snaps.push_back(-((x - gap) - w * 0.5f));
    if (auto* t = dynamic_cast<pf::ui::Caption*>(card->find("Text"))) {
      std::string key = menu::prompt("mission_level_" + std::to_string(rec->number));
      std::string label = key == "false" ? "Level " + std::to_string(rec->number) : key;
      menu::fitText(t, menu::sanitizeUtf8(label), t->boxSize().width, 0);
    }
    if (auto* t = dynamic_cast<pf::ui::Caption*>(card->find("Text_mission_name"))) {
      pf::Size box = t->boxSize();
      menu::fitText(t, menu::sanitizeUtf8(rec->pointName), box.width, box.height);
      // fitText leaves the box with a height of 0, so the layout's own size is put back.
      t->setBoxSize(box);
    }
    if (auto* b = dynamic_cast<Widget*>(card->find("Button_box"))) {
      // Tags count from 1; touchEvent subtracts 1 to get the card index.
      b->setTag(i + 1);
      b->setTouchEnabled(true);
      // The touch must also reach the panel's listener, or a drag that starts on a card would not
      // scroll.
      b->setSwallowTouches(false);
      b->setPropagateTouches(false);  // the panel's listener drives the view
      b->setTouchHandler([this](Widget* s, pf::TouchPhase p) { touchEvent(s, p); });
    }
    if (auto* cover = dynamic_cast<pf::ui::Picture*>(card->find("Image_cover"))) {
      // A card without a cached cover hides its picture element.
      bool has = pf::TexCache::shared().get(rec->coverKey) != nullptr;
      if (has) cover->load(rec->coverKey, pf::ui::TexSource::Cache);
      cover->setVisible(has);
    }
    x = float(int(x + gap + w));
  }
  // Lowered to the cards really built, since scrollTo and onTouchEnd use the count to index
  // m_snaps.
  m_cardCount = int32_t(m_cards.size());
}

void MissionNewLayer::setCurrent(int k) {
  m_current = k;
  for (size_t i = 0; i < m_cards.size(); ++i)
    if (pf::Elem* mark = m_cards[i]->find(kCardAccent)) mark->setVisible(int(i) == k);
}

void MissionNewLayer::scrollTo(int k) {
  const int n = m_cardCount;
  if (!m_scrollView || k < 0 || k >= n) return;
  float last = m_snaps[size_t(n - 1)];
  // Expressed relative to the last snap, so the last card is at 100 percent; with snaps 350, -150
  // and -650, card 1 is at about 23. A last snap of 0 would divide by zero.
  float percent = last == 0 ? 0 : m_snaps[size_t(k)] / last * 100;
  m_scrollView->scrollToPercentHorizontal(percent, 0.1f, true);
}

bool MissionNewLayer::onTouchBegan(pf::Touch* t) {
  // Cleared before any return, so a drag from an earlier touch cannot block this tap.
  m_moved = false;
  if (!m_scrollView || !visibleInTree()) return false;
  pf::Rect box = m_scrollView->worldBox();
  if (!box.contains(t->location)) return false;
  // A snap motion still running would pull against the finger.
  m_scrollView->inner()->stopMotionByTag(pf::ui::Scroller::kScrollMotionTag);
  return true;
}

void MissionNewLayer::onTouchMoved(pf::Touch* t) {
  // True for a leftward step, and also for one of up to 2 units to the right, so a nearly still
  // finger counts as moving left.
  m_direction = (t->location.x - t->previous.x) <= 2;
  // Stays set for the rest of the touch, so dragging out and back to the start is still a drag and
  // not a tap.
  if (std::fabs(t->start.x - t->previous.x) > 10) m_moved = true;
  if (!m_scrollView) return;
  // Both points are converted first, so the content keeps up with the finger even if the view is
  // scaled.
  pf::Vec2 d = m_scrollView->toLocal(t->location) - m_scrollView->toLocal(t->previous);
  pf::Vec2 p = m_scrollView->innerPosition();
  m_scrollView->setInnerPosition(pf::Vec2(p.x + d.x, p.y));
}

void MissionNewLayer::onTouchEnd(pf::Touch*) {
  if (!m_scrollView) return;
  const float X = m_scrollView->innerPosition().x;
  // Taps end here; choosing a card by tap is touchEvent's work.
  if (!m_moved) return;
  m_moved = false;
  const int n = m_cardCount;
  if (m_direction) {
    for (int k = n - 1; k >= 0; --k) {
      // Finds the last card whose snap is at or above X and goes to the next one, or stays on the
      // last. With snaps 350, -150 and -650, X = -200 stops at card 1 and moves to card 2.
      if (X <= m_snaps[size_t(k)]) {
        int target = k + 1 < n ? k + 1 : n - 1;
        scrollTo(target);
        setCurrent(target);
        return;
      }
    }
    setCurrent(n > 0 ? n - 1 : 0);
    return;
  }
  if (n == 0) {
    setCurrent(0);
    return;
  }
  if (X >= m_snaps[0]) {
    scrollTo(0);
    setCurrent(0);
    return;
  }
  for (int k = 1; k < n; ++k) {
    // The mirror case for a rightward drag: the first snap at or below X is found and the card
    // before it is chosen. With the same snaps, X = -200 stops at k = 2 and moves to card 1.
    if (X >= m_snaps[size_t(k)]) {
      scrollTo(k - 1);
      setCurrent(k - 1);
      return;
    }
  }
  setCurrent(0);
}

void MissionNewLayer::touchEvent(Widget* sender, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended || !sender) return;
  if (sender->name() == "Button_close") {
    m_hub->openMenu();  // removes this panel: nothing after it
    return;
  }
  // Works because cards get the touch before the panel's listener: m_moved is still set at the end
  // of a drag, and onTouchEnd clears it afterwards.
  if (sender->name() != "Button_box" || m_moved) return;
  const int k = sender->tag() - 1;
  if (k == m_current) {
    // The dialog may be answered after the panel has left the menu, so the callback holds a
    // reference that keeps it alive.
    pf::RefPtr<MissionNewLayer> keep(this);
    m_hub->showDialog(1, [keep] { keep->taskMission(); });
    return;
  }
  scrollTo(k < m_current ? m_current - 1 : m_current + 1);
  setCurrent(k);
}

void MissionNewLayer::taskMission() {
  MissionPointData* rec = record(m_current);
  // Copied so that the last call does not depend on the panel's members after the state is loaded.
  UIMenuLayer* hub = m_hub;
  if (rec) {
    LOGD("taskMission %s (%d bytes)", rec->name.c_str(), rec->stateSize);
    // The bytes belong to the process-wide table, not to the panel. Without a record, as with an
    // empty pack, this is skipped and only the menu opens.
    hub->loadBuffer(rec->state.data(), rec->stateSize);
  }
  hub->openMenu();
}
