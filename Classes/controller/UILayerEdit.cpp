// The pad's edit mode: a frame over every editable element, selection by touch, dragging inside the window,
// opacity, size, turbo, visibility and the four combination keys. UI thread only; changes to the button
// records take the pad mutex, since the runner walks them every frame.
#include <android/log.h>

#include "controller/UILayer.h"
#include "engine/loop.h"
#include "engine/pflog.h"
#include "engine/pic.h"
#include "engine/ui/button.h"
#include "menu/UIMenuLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

// Lays temporary picture frames over the pad while m_editing is set, and turns touches and panel
// commands into changes of the selected element. onEditButton builds or drops the frames from the
// button records. setEditButtonCheeks then picks m_chooseNode from a touch, and the move, size,
// turbo and visibility calls act on that node and bring its frame into line. A button's record,
// not its widget, holds the user's visibility choice, because hidden buttons are shown while
// editing. m_chooseNode is not owned, so code that deletes the node has to clear it.
#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {
// Masks from this value (bit 26) upwards belong to SP buttons. The signed mask is cast to uint32_t
// before comparing, so a mask with its top bit set counts as SP too.
constexpr uint32_t kSpMin = 0x4000000;
constexpr int kFrameZ = 200;
const char* const kShown = "test_p.png";
const char* const kShownChosen = "test_p_2.png";
const char* const kTurbo = "turbo_default.png";
const char* const kTurboChosen = "turbo_choose.png";
// The name ending in 1 is the unselected picture here and the plain one the selected picture, so
// the pair must not be swapped by analogy with the others.
const char* const kHidden = "test_p_hide1.png";
const char* const kHiddenChosen = "test_p_hide.png";

// The three buttons that setTurbo refuses to give turbo, whatever their mask.
bool isStartCoinFast(const std::string& n) { return n == "BUTTON_FAST" || n == "BUTTON_START" || n == "BUTTON_COIN"; }

// The pad's own menu layer wins over the running one. Callers test the result for null before
// using it.
UIMenuLayer* hubOf(UILayer* pad) { return pad->m_menuLayer ? pad->m_menuLayer : UIMenuLayer::running(); }
}  // namespace

// The four names that moveButotn drags as one group.
bool UILayer::isSecondPadName(const std::string& n) const {
  return n == "BUTTON_UP1" || n == "BUTTON_DOWN1" || n == "BUTTON_LEFT1" || n == "BUTTON_RIGHT1";
}

pf::Pic* UILayer::editFrame(const std::string& name) const {
  auto it = m_editFrames.find(name);
  return it == m_editFrames.end() ? nullptr : it->second;
}

std::string UILayer::editFramePicture(const std::string& name) const {
  pf::Pic* f = editFrame(name);
  if (!f) return "";
  auto it = m_framePictures.find(f);
  return it == m_framePictures.end() ? "" : it->second;
}

std::string UILayer::getChooseNodeName() const { return m_chooseNode ? m_chooseNode->name() : std::string(); }

// The frames are children of this layer, not of the pad node, so removing the pad would leave them
// behind. m_framePictures is keyed by frame pointer and must be emptied together with
// m_editFrames, or a new frame at a reused address could find an old entry.
void UILayer::clearEditFrames() {
  for (auto& kv : m_editFrames)
    if (kv.second) removeChild(kv.second, true);
  m_editFrames.clear();
  m_framePictures.clear();
}

// Sizes the frame to the element as drawn. For example, a 100 wide frame over a 150 wide element
// scaled by 0.8 gets the scale 150 / 100 * 0.8 = 1.2. Zero-sized frames keep their scale, which
// avoids a division by zero.
void UILayer::coverWithFrame(pf::Pic* frame, pf::Elem* over) {
  if (!frame || !over) return;
  const pf::Size fc = frame->contentSize(), oc = over->contentSize();
  if (fc.width > 0 && fc.height > 0)
    frame->setScale(oc.width / fc.width * over->scaleX(), oc.height / fc.height * over->scaleY());
  // Centred on the element whatever its anchor (the frame's anchor is its centre).
  pf::Vec2 mid = over->toWorld(pf::Vec2(oc.width * 0.5f, oc.height * 0.5f));
  frame->setPosition(toLocal(mid));
}

// Gives the frame the element's name, since later calls look a frame up by the name of the
// selected node. An element's name must therefore match its key in m_buttons. Returns null when
// the picture cannot be created, and the element then has no frame.
pf::Pic* UILayer::addEditFrame(const std::string& name, pf::Elem* over, const std::string& picture) {
  pf::Pic* frame = pf::Pic::create(picture);
  if (!frame) {
    LOGE("edit frame %s missing; %s has no frame", picture.c_str(), name.c_str());
    return nullptr;
  }
  frame->setName(name);
  coverWithFrame(frame, over);
  frame->setVisible(over->visible());
  addChild(frame, kFrameZ, name);
  m_editFrames[name] = frame;
  m_framePictures[frame] = picture;
  return frame;
}

void UILayer::setFramePicture(const std::string& name, const std::string& picture) {
  pf::Pic* f = editFrame(name);
  if (!f) return;
  // The map changes only after the texture did, so editFramePicture reports what is really on
  // screen.
  if (f->setTexture(picture)) m_framePictures[f] = picture;
}

void UILayer::onEditButton() {
  EmuManager* mgr = EmuManager::Instance();
  if (YVLayer* chat = EmuPlayerManager::getInstance()->chatPanel()) {
    if (auto* e = dynamic_cast<pf::Elem*>(chat)) e->setVisible(!m_editing);
  }
  const bool server = mgr->getStartMode() == START_MODE_SERVER;
  if (m_editing) {
    // Starting from no frames lets this be called again during editing, as creatCombinationKey
    // does after adding a button.
    clearEditFrames();
    struct Item {
      std::string name, picture;
      pf::Elem* widget;
    };
    // The work is gathered under the mutex and the frames are created after it is released, so
    // loading pictures does not hold up the runner.
    std::vector<Item> items;
    const bool userSp = isUserSpKey();
    {
      std::lock_guard<std::recursive_mutex> lock(m_padMutex);
      for (auto& kv : m_buttons) {
        buttonAttr& b = kv.second;
        if (!b.widget) continue;
        if (server && !b.netFlag) continue;
        if (uint32_t(b.mask) >= kSpMin && !userSp) continue;
        std::string pic = kShown;
        // Hidden wins over turbo when both apply. The widget is shown so the user can see and
        // select it, while b.visible stays false and restores the hidden state when editing ends.
        if (!b.visible) {
          pic = kHidden;
          b.widget->setVisible(true);
        } else if (b.auto_) {
          pic = kTurbo;
        }
        items.push_back({kv.first, pic, b.widget});
      }
    }
    for (const Item& it : items) addEditFrame(it.name, it.widget, it.picture);
    if (m_base && m_knob) {
      std::string pic = kShown;
      if (!m_stickVisible) {
        pic = kHidden;
        m_base->setVisible(true);
        m_knob->setVisible(true);
      }
      // With rocker styles 3 and 4 the base may be invisible, and addEditFrame copies that state.
      // Forcing the frame visible keeps the stick marked on screen.
      if (pf::Pic* f = addEditFrame(m_base->name(), m_base, pic)) f->setVisible(true);
    }
    if (m_pspPad) {
      std::string pic = m_pspPad->visible() ? kShown : kHidden;
      m_pspPad->setVisible(true);
      if (pf::Pic* f = addEditFrame(m_pspPad->name(), m_pspPad, pic)) f->setVisible(true);
    }
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    for (auto& kv : m_buttons) {
      pf::log("buttonname == %s", kv.first.c_str());
      buttonAttr& b = kv.second;
      // These buttons got no frame and were not shown for editing, so their widgets keep the state
      // they had.
      if (server && !b.netFlag) continue;
      if (b.widget) b.widget->setVisible(b.visible);
    }
  }
  clearEditFrames();
  // Styles 3 and 4 keep the base hidden outside editing even when the stick itself is on.
  if (m_base) m_base->setVisible(m_stickVisible && m_rockStyle != 3 && m_rockStyle != 4);
  if (m_knob) m_knob->setVisible(m_stickVisible);
}

// Selects what lies under the touch: the stick first, then the PSP pad, then buttons in name
// order, the first hit winning. Returns false and clears the selection when nothing is hit.
bool UILayer::setEditButtonCheeks(pf::Touch* touch) {
  if (!touch) return false;
  // Puts the previous selection back to its unselected picture while m_chooseNode still points at
  // it.
  setEditButtonCheeks();
  const pf::Vec2 p = touch->location;
  UIMenuLayer* hub = hubOf(this);
  if (m_base && m_knob && m_base->worldBox().contains(p)) {
    m_chooseNode = m_base;
    if (hub) {
      hub->setOperButtonVisible(true, m_stickVisible, true);
      hub->closeTurboMenu();
    }
    setFramePicture(m_base->name(), m_stickVisible ? kShownChosen : kHiddenChosen);
    return true;
  }
  if (m_pspPad && m_pspPad->worldBox().contains(p)) {
    m_chooseNode = m_pspPad;
    setFramePicture(m_pspPad->name(), m_pspPad->visible() ? kShownChosen : kHiddenChosen);
    return true;
  }
  std::string hitName;
  bool visible = false, turbo = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    for (auto& kv : m_buttons) {
      const buttonAttr& b = kv.second;
      // A button without a frame was left out by onEditButton, so it cannot be selected either.
      if (!b.widget || !m_editFrames.count(kv.first)) continue;
      if (!b.widget->worldBox().contains(p)) continue;
      m_chooseNode = b.widget;
      hitName = kv.first;
      visible = b.visible;
      turbo = b.auto_;
      break;
    }
  }
  if (!hitName.empty()) {
    // The hub is called outside the pad mutex: its panel reads the pad back.
    if (!visible) {
      setFramePicture(hitName, kHiddenChosen);
      if (hub) hub->setOperButtonVisible(true, false, turbo);
    } else {
      if (hub) hub->setOperButtonVisible(true, true, turbo);
      setFramePicture(hitName, turbo ? kTurboChosen : kShownChosen);
    }
    return true;
  }
  m_chooseNode = nullptr;
  if (hub) hub->setOperButtonVisible(false, false, false);
  return false;
}

// Gives the selected element its unselected picture but leaves m_chooseNode as it is; the touch
// version replaces the selection afterwards.
void UILayer::setEditButtonCheeks() {
  if (!m_chooseNode) return;
  const std::string name = m_chooseNode->name();
  if (m_base && m_chooseNode == m_base) {
    setFramePicture(name, m_stickVisible ? kShown : kHidden);
    return;
  }
  if (m_pspPad && m_chooseNode == m_pspPad) {
    setFramePicture(name, m_pspPad->visible() ? kShown : kHidden);
    return;
  }
  std::string pic;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    auto it = m_buttons.find(name);
    if (it == m_buttons.end()) return;
    pic = !it->second.visible ? kHidden : it->second.auto_ ? kTurbo : kShown;
  }
  setFramePicture(name, pic);
}

// Takes a world point and ignores it, rather than clamping, when the element would cross the
// window edge. The test uses the unscaled size: a 100 wide element in a 1280 wide window accepts x
// from 50 to 1230.
void UILayer::moveButotn(pf::Vec2 p) {
  if (!m_chooseNode) return;
  const pf::Size c = m_chooseNode->contentSize();
  const pf::Size win = pf::Loop::get().display().windowSize();
  if (p.x < c.width / 2 || p.x > win.width - c.width / 2 || p.y < c.height / 2 || p.y > win.height - c.height / 2)
    return;
  const std::string name = m_chooseNode->name();
  if (isSecondPadName(name)) {
    std::vector<pf::Elem*> moved;
    {
      std::lock_guard<std::recursive_mutex> lock(m_padMutex);
      for (auto& kv : m_buttons) {
        pf::Elem* w = kv.second.widget;
        // The group is found by widget tag, 15 to 18, and each member is moved to the same point
        // with its own frame following.
        if (w && w->tag() >= 15 && w->tag() <= 18) moved.push_back(w);
      }
    }
    for (pf::Elem* w : moved) {
      w->setPosition(w->parent() ? w->parent()->toLocal(p) : p);
      coverWithFrame(editFrame(w->name()), w);
    }
    return;
  }
  m_chooseNode->setPosition(m_chooseNode->parent() ? m_chooseNode->parent()->toLocal(p) : p);
  // The knob has to stay on the base, and the home point must follow because savePadSetting writes
  // it as the stick's place. After dragging some other element this just repeats the base's
  // current position.
  if (m_base && m_knob) {
    m_knob->setPosition(m_base->position());
    m_homeX = int(m_base->position().x);
    m_homeY = int(m_base->position().y);
  }
  coverWithFrame(editFrame(name), m_chooseNode);
}

// ---------------------------------------------------------------- opacity and size

void UILayer::setButtonAlpha(int a) {
  if (m_padDisabled || m_touchScreenOnly) return;
  m_alpha = a;
  const uint8_t op = uint8_t(a & 255);
  if (m_base) m_base->setOpacity(op);
  if (m_knob) m_knob->setOpacity(op);
  if (m_pspPad) m_pspPad->setOpacity(op);
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  for (auto& kv : m_buttons)
    if (kv.second.widget) kv.second.widget->setOpacity(op);
}

int UILayer::getButtonAlpha() {
  // While the pad is off, m_alpha is not consulted; the stick's real opacity is reported, or 135
  // without a stick.
  if (m_padDisabled || m_touchScreenOnly) return m_base && m_knob ? int(m_base->opacity()) : 135;
  return m_alpha;
}

void UILayer::setScale(pf::Elem* node, float delta) {
  if (!node) return;
  // Only results strictly between 0.7 and 1.3 are taken. At scale 1.25 a delta of 0.1 would give
  // 1.35, so the node stays at 1.25.
  const float s = node->scaleX() + delta;
  if (!(s > 0.7f && s < 1.3f)) return;
  node->setScale(s);
  // The knob has no frame of its own; the stick's frame belongs to the base.
  if (node->name() == "rocker") return;
  pf::Pic* frame = editFrame(node->name());
  if (!frame) return;
  const pf::Size fc = frame->contentSize(), nc = node->contentSize();
  if (fc.width > 0 && fc.height > 0) frame->setScale(nc.width / fc.width * s, nc.height / fc.height * s);
}

void UILayer::setButtonScale(float delta) {
  if (m_padDisabled || m_touchScreenOnly) return;
  // With no selection the step goes to the whole pad, and each element passes or fails the range
  // test on its own.
  if (!m_chooseNode) {
    std::vector<pf::Elem*> all;
    if (m_knob) all.push_back(m_knob);
    if (m_base) all.push_back(m_base);
    if (m_pspPad) all.push_back(m_pspPad);
    {
      std::lock_guard<std::recursive_mutex> lock(m_padMutex);
      for (auto& kv : m_buttons)
        if (kv.second.widget) all.push_back(kv.second.widget);
    }
    for (pf::Elem* e : all) setScale(e, delta);
    return;
  }
  setScale(m_chooseNode, delta);
  // The knob is resized with its base, since the user can select only the base.
  if (m_chooseNode->name() == "rocker_bg") setScale(m_knob, delta);
}

float UILayer::getButtonScale() {
  if (m_padDisabled || m_touchScreenOnly) return 1.0f;
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  // The first button in name order stands for all of them, even if they have been sized
  // separately.
  if (m_buttons.empty() || !m_buttons.begin()->second.widget) return 1.0f;
  return m_buttons.begin()->second.widget->scaleX();
}

float UILayer::getRockerScale() { return m_base && m_knob ? m_base->scaleX() : 1.0f; }

// ---------------------------------------------------------------- turbo and visibility

void UILayer::setTurbo(bool on) {
  if (!m_chooseNode) return;
  const std::string name = m_chooseNode->name();
  bool refused = false, visible = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    auto it = m_buttons.find(name);
    // The stick and the PSP pad have no button record, so turbo requests for them end here without
    // a tip.
    if (it == m_buttons.end() || it->second.widget != m_chooseNode) return;
    buttonAttr& b = it->second;
    // An SP button is refused only when its turbo state would change; asking for the state it
    // already has goes through.
    if (isStartCoinFast(name) || (uint32_t(b.mask) >= kSpMin && on != b.auto_)) {
      refused = true;
    } else {
      b.auto_ = on;
      b.turboCounter = 0;
      visible = b.visible;
    }
  }
  if (refused) {
    if (UIMenuLayer* hub = hubOf(this)) hub->showTips(168);
    return;
  }
  // A hidden button keeps its hidden picture, though its turbo setting has been stored.
  if (visible) setFramePicture(name, on ? kTurboChosen : kShownChosen);
}

void UILayer::setButtonVisibleType(bool v) {
  if (!m_chooseNode) return;
  const std::string name = m_chooseNode->name();
  if (m_base && m_chooseNode == m_base) {
    m_stickVisible = v;
    setFramePicture(name, v ? kShownChosen : kHiddenChosen);
    return;
  }
  if (m_pspPad && m_chooseNode == m_pspPad) {
    m_pspPad->setVisible(v);
    m_pspVisible = v;
    setFramePicture(name, v ? kShownChosen : kHiddenChosen);
    return;
  }
  std::string pic;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    auto it = m_buttons.find(name);
    if (it == m_buttons.end()) return;
    // Only the record and the frame change for a button. Its widget stays in view until
    // onEditButton applies the flag at the end of editing.
    it->second.visible = v;
    pic = !v ? kHiddenChosen : it->second.auto_ ? kTurboChosen : kShownChosen;
  }
  setFramePicture(name, pic);
}

bool UILayer::getButtonVisibleType() {
  if (!m_chooseNode) return false;
  if (m_base && m_chooseNode == m_base) return m_stickVisible;
  if (m_pspPad && m_chooseNode == m_pspPad) return m_pspPad->visible();
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  auto it = m_buttons.find(m_chooseNode->name());
  return it != m_buttons.end() && it->second.widget == m_chooseNode && it->second.visible;
}

void UILayer::setButtonVisible(const std::string& name, bool visible) {
  if (m_gameMode != "PSP") return;
  if (pf::Elem* node = padNode())
    if (pf::Elem* c = node->child(name)) c->setVisible(visible);
}

// ---------------------------------------------------------------- combination keys

void UILayer::setCombinationKey(const int32_t masks[4]) {
  // The calls below may delete the selected widget, so the selection is dropped first.
  m_chooseNode = nullptr;
  const int W = int(pf::Loop::get().display().windowSize().width);
  const struct {
    const char* name;
    // Places for newly created buttons, a square around the middle of the window: at width 1280
    // the columns are x = 590 and 690.
    float x, y;
  } spots[4] = {{"BUTTON_1", float(W / 2 - 50), 300}, {"BUTTON_2", float(W / 2 + 50), 300},
                {"BUTTON_3", float(W / 2 - 50), 200}, {"BUTTON_4", float(W / 2 + 50), 200}};
  for (int i = 0; i < 4; ++i) creatCombinationKey(spots[i].name, masks[i], pf::Vec2(spots[i].x, spots[i].y));
}

// The widget and the mask decide the case: both present updates the button, a widget with mask 0
// removes it, a mask without a widget creates it, and neither does nothing. An existing button
// keeps its place, as position is used only on creation.
void UILayer::creatCombinationKey(const std::string& name, int32_t mask, pf::Vec2 position) {
  pf::Elem* node = padNode();
  if (!node) return;
  auto* w = dynamic_cast<pf::ui::PushButton*>(node->find(name));
  if (w && mask != 0) {
    bool known;
    {
      std::lock_guard<std::recursive_mutex> lock(m_padMutex);
      m_nameBits[name] = mask;
      auto it = m_buttons.find(name);
      known = it != m_buttons.end();
      if (known) {
        it->second.mask = mask;
        it->second.widget = w;
      }
    }
    if (!known) {
      // A scene widget without a record: a full record around it, never one with a null widget.
      buttonAttr rec;
      rec.name = name;
      rec.widget = w;
      rec.mask = mask;
      rec.imageName = name;
      rec.imageName_2 = name + "_P";
      {
        std::lock_guard<std::recursive_mutex> lock(m_padMutex);
        m_buttons[name] = rec;
      }
      addButton(rec);
      w->setTouchEnabled(false);
      w->setBright(false);
      if (m_editing) onEditButton();
    }
    return;
  }
  if (w) {
    if (m_chooseNode == w) m_chooseNode = nullptr;
    {
      // The record goes before the widget, so the runner cannot walk a record whose widget has
      // been deleted.
      std::lock_guard<std::recursive_mutex> lock(m_padMutex);
      m_buttons.erase(name);
    }
    w->removeFromParent(true);
    if (!EmuManager::Instance()->m_padEditFromChat) {
      if (pf::Pic* f = editFrame(name)) {
        m_framePictures.erase(f);
        removeChild(f, true);
      }
      m_editFrames.erase(name);
    }
    return;
  }
  if (mask == 0) return;
  w = pf::ui::PushButton::create(name + "_P.png", name + "_P.png", name + ".png");
  if (!w) return;
  w->setName(name);
  w->setOpacity(uint8_t(m_alpha & 255));
  w->setAnchor(pf::Vec2(0.5f, 0.5f));
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    m_nameBits[name] = mask;
  }
  node->addChild(w, 101, name);
  w->setPosition(node->toLocal(position));
  buttonAttr rec;
  rec.name = name;
  rec.widget = w;
  rec.imageName = name;
  rec.imageName_2 = name + "_P";
  rec.mask = mask;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    m_buttons[name] = rec;
  }
  addButton(rec);
  w->setTouchEnabled(false);
  w->setBright(false);
  // Rebuilds the frames so that the new button gets one while editing.
  onEditButton();
}
