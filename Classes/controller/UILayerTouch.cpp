// Touches on the pad: buttons (several fingers), the stick in its five styles, the PSP analog stick and
// direction pad, start/coin, speed, touch-screen mode, the external-controller mode and the fade.
#include <android/log.h>

#include <cmath>

#include "controller/PadHub.h"
#include "controller/UILayer.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/pflog.h"
#include "engine/pic.h"
#include "engine/uiqueue.h"
#include "engine/ui/button.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FrameSkip.h"
#include "session/core_bridge.h"

// Turns finger contacts into state that other code can poll: pressed flags in m_buttons, direction
// bits in m_stickKeys and m_pspDpadKeys, and the atomic analog and screen coordinates. Button
// touches pass through ButtonTouch, which asks buttonHaseContains about each free or own button.
// Stick touches pass through reckonRockerPoint, which places the knob and, through
// reckonRockerAngle and onKeyClick, sets the direction bits. m_padMutex guards m_buttons, while
// m_editing, m_padDisabled and m_touchScreenOnly decide which handlers react. Hiding the pad also
// updates the player's record and swaps in a separate speed button.
#define TAG "UIMenuLayer"

namespace {
// ButtonTouch skips these three names and addScreenTouch keeps them when it strips the pad, so
// both must agree on the list.
bool isStartCoinFast(const std::string& n) { return n == "BUTTON_FAST" || n == "BUTTON_START" || n == "BUTTON_COIN"; }
float dist(pf::Vec2 a, pf::Vec2 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }
// Widens the box on all four sides around the same centre: a width of 200 grown by 50 becomes 300.
pf::Rect grown(const pf::Rect& r, float by) {
  return pf::Rect(r.minX() - by, r.minY() - by, r.size.width + 2 * by, r.size.height + 2 * by);
}
}  // namespace

// ---------------------------------------------------------------- buttons

bool UILayer::onButtonTouchBegan(pf::Touch* t, pf::TouchEvent* e) {
  // In edit mode a touch selects a control to move instead of pressing it.
  if (m_editing) return setEditButtonCheeks(t);
  // The last argument is the phase ButtonTouch expects: 1 began, 2 moved, 3 ended.
  bool hit = ButtonTouch(t, e, 1);
  if (hit) emu::pad::vibrate();
  return hit;
}

void UILayer::onButtonTouchMoved(pf::Touch* t, pf::TouchEvent* e) {
  if (m_editing) {
    if (m_chooseNode) moveButotn(t->location);
    return;
  }
  ButtonTouch(t, e, 2);
}

void UILayer::onButtonTouchEnd(pf::Touch* t, pf::TouchEvent* e) { ButtonTouch(t, e, 3); }

// Goes through all buttons rather than stopping at the first hit, so one finger can hold two
// overlapping buttons. The result is true if this finger was found on at least one tested button;
// on a began touch it decides whether the touch is claimed.
bool UILayer::ButtonTouch(pf::Touch* t, pf::TouchEvent* e, int type) {
  if (m_editing || m_padDisabled || m_touchScreenOnly) return false;
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  if (m_buttons.empty()) return false;
  bool any = false;
  for (auto& kv : m_buttons) {
    buttonAttr& b = kv.second;
    if (!b.widget || !b.widget->visible() || isStartCoinFast(b.name)) continue;
    bool tested = false;
    // On lift there are three cases: a button owned by this finger is released, a button with no
    // owner is tested again, and one owned by another finger keeps its state.
    if (type == 3) {
      if (b.touchId == t->id) {
        b.widget->setBright(false);
        b.touchId = -1;
        b.pressed = false;
      } else if (b.touchId == -1) {
        any = buttonHaseContains(b, t, type, e) || any;
        tested = true;
      } else {
        b.pressed = b.widget->bright();
      }
    } else if (b.touchId == -1 || b.touchId == t->id) {
      any = buttonHaseContains(b, t, type, e) || any;
      tested = true;
    } else {
      b.pressed = b.widget->bright();
    }
    // The pressed flag follows the widget's brightness, so buttonHaseContains has to settle the
    // brightness first.
    if (tested) b.pressed = b.widget->bright();
  }
  return any;
}

// Walks through all fingers of the event, because a button may be held by a finger other than the
// one that caused it. If fingers 4 and 7 both rest on the box, 7 moves and the event lists 4
// first, the loop stops at 4: the button lights, but the answer is false and the owner is
// unchanged.
bool UILayer::buttonHaseContains(buttonAttr& b, pf::Touch* t, int type, pf::TouchEvent* e) {
  const pf::Rect box = b.widget->worldBox();
  bool answer = false, found = false;
  for (pf::Touch* other : e->all) {
    bool inside = box.contains(other->location);
    if (inside && other->id != t->id) {
      found = true;
      break;
    }
    if (inside) {
      b.touchId = t->id;
      answer = true;
      if (type == 3) {
        // The lifting finger gives up ownership, and the search goes on in case another finger is
        // still on the box.
        b.touchId = -1;
        b.widget->setBright(false);
        continue;
      }
      found = true;
      break;
    }
    // A finger outside the box clears the owner; a later one in the list may claim it again. This
    // is how sliding off a button frees it.
    b.touchId = -1;
  }
  if (found) {
    b.widget->setBright(type != 3);
  } else if (type == 2) {
    b.widget->setBright(false);
  }
  return answer;
}

// ---------------------------------------------------------------- start, coin, press effect

void UILayer::onButonTouch(pf::ui::Widget* w, pf::TouchPhase phase) {
  if (!w || phase == pf::TouchPhase::Moved) return;
  // A player without a seat (-1) cannot insert coins.
  if (w->name() == "BUTTON_COIN" && EmuPlayerManager::getInstance()->getOwnSeat() == -1) return;
  std::string action;
  bool hasAction = false;
  {
    // The action is copied out under the lock, so the vibration and animation below run without
    // the mutex and without a reference into the map.
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    auto it = m_buttons.find(w->name());
    if (it == m_buttons.end()) return;
    // Any phase that gets here other than Began counts as a release, cancellation included.
    it->second.pressed = phase == pf::TouchPhase::Began;
    action = it->second.actionImagePath;
    hasAction = it->second.hasAction;
  }
  if (phase == pf::TouchPhase::Began) {
    emu::pad::vibrate();
    if (hasAction) runMact(this, dynamic_cast<pf::ui::PushButton*>(w), action);
  }
}

// Plays a copy of the action picture over the button that grows and fades. The parent must be this
// layer, because removeMact removes the picture from this.
void UILayer::runMact(pf::Elem* parent, pf::ui::PushButton* widget, const std::string& actionImagePath) {
  if (!parent || !widget || actionImagePath.empty()) return;
  pf::Pic* fx = pf::Pic::create(actionImagePath + ".png");
  // An empty picture would cause a division by zero in the scales below.
  if (!fx || fx->contentSize().width <= 0 || fx->contentSize().height <= 0) return;
  parent->addChild(fx, 99);
  // Scales the picture to the button's drawn size: a button 120 wide at scale 1.5 with a picture
  // 60 wide gives 3, which then grows to 4.5.
  float sx = widget->contentSize().width / fx->contentSize().width * widget->scaleX();
  float sy = widget->contentSize().height / fx->contentSize().height * widget->scaleY();
  fx->setScale(sx, sy);
  // The button's centre in world coordinates is used as a position inside parent, so the two
  // spaces have to coincide.
  fx->setPosition(widget->toWorld(pf::Vec2(widget->contentSize().width * 0.5f, widget->contentSize().height * 0.5f)));
  // Growth and fade both take half a second; the removal is sequenced after the fade, so the
  // picture is gone only once it is invisible.
  fx->run(pf::act::together({pf::act::scaleTo(0.5f, sx * 1.5f, sy * 1.5f),
                        pf::act::sequence({pf::act::fadeOut(0.5f), pf::act::call([this, fx] { removeMact(fx); })})}));
}

void UILayer::removeMact(pf::Elem* node) {
  if (node) removeChild(node, true);
}

// ---------------------------------------------------------------- stick

bool UILayer::onStickTouchBegan(pf::Touch* t, pf::TouchEvent* e) {
  if (m_padDisabled || !m_base || !m_knob) return false;
  if (m_editing) return setEditButtonCheeks(t);
  // While a direction is already held, a second finger cannot take over the stick.
  if (stickKeys(EmuManager::Instance()->keyIndex()) != 0 || !m_stickVisible) return false;
  pf::Elem* space = m_base->parent();
  pf::Vec2 p = space->toLocal(t->location);
  pf::Size win = pf::Loop::get().display().windowSize();
  const bool psp = m_gameMode == "PSP" || m_gameMode == "WSC";  // the "PSP" kind
  if (m_rockStyle == 3) {
    // A floating stick lands anywhere on the left half; the right half belongs to the buttons.
    if (t->location.x >= win.width / 2) return false;
    m_base->setPosition(p);
    // Base and knob start on the same point, so no direction is pressed until the finger moves.
    m_knob->setPosition(p);
    m_base->setVisible(true);
    return true;
  }
  // This style accepts a touch anywhere and may press a direction at once, since reckonRockerPoint
  // also sets the keys.
  if (m_rockStyle == 4) {
    m_base->setVisible(true);
    m_knob->setPosition(reckonRockerPoint(p));
    return true;
  }
  if (psp) {
    if (!grown(m_base->boundingBox(), 50).contains(p)) return false;
    // Only the analog values are set here; direction bits follow with the first move.
    setPspAnalog(p);
    return true;
  }
  if (!grown(m_base->boundingBox(), 100).contains(p)) return false;
  // In style 2 the knob picture stays in place, so the returned point is dropped and the call is
  // made for its key and texture changes.
  if (m_rockStyle == 2) {
    reckonRockerPoint(p);
  } else {
    m_knob->setPosition(reckonRockerPoint(p));
  }
  return true;
}

void UILayer::onStickTouchMoved(pf::Touch* t, pf::TouchEvent* e) {
  const int idx = EmuManager::Instance()->keyIndex();
  // onKeyClick only adds bits, so the old direction must be cleared first. Otherwise sliding from
  // right to up would hold both, and returning to the centre would release nothing.
  if (idx >= 0 && idx < 4) m_stickKeys[idx].store(0);
  if (m_editing) {
    if (m_chooseNode) moveButotn(t->location);
    return;
  }
  if (!m_base || !m_knob) return;
  pf::Vec2 p = m_base->parent()->toLocal(t->location);
  // Must come before reckonRockerPoint, which in style 4 can move the base these values are
  // measured from.
  setPspAnalog(p);
  if (m_rockStyle == 2) {
    reckonRockerPoint(p);
  } else {
    m_knob->setPosition(reckonRockerPoint(p));
  }
}

void UILayer::onTouchEnd(pf::Touch* t, pf::TouchEvent* e) {
  if (m_editing) return;
  // Minus one means that no point of the screen is touched.
  m_touchX.store(-1);
  m_touchY.store(-1);
  m_analogX.store(0.f);
  m_analogY.store(0.f);
  onUserROCK_STYLE_1_Rock4Style("no");
  // Keys are released before the null check, so a missing base or knob cannot leave a direction
  // held.
  const int idx = EmuManager::Instance()->keyIndex();
  if (idx >= 0 && idx < 4) m_stickKeys[idx].store(0);
  if (!m_base || !m_knob) return;
  if (m_rockStyle == 2) {
    m_knob->setTexture(m_neutral);
    return;
  }
  // Styles 3 and 4 move the base during a touch, so both parts go back to their home position.
  m_base->setPosition(float(m_homeX), float(m_homeY));
  m_knob->setPosition(float(m_homeX), float(m_homeY));
  if (m_rockStyle == 3) m_base->setVisible(false);
  if (m_rockStyle == 4) {
    hideArrows();
    m_base->setVisible(false);
  }
}

// Returns where the knob should be drawn and, outside the dead zone, presses the matching
// direction as a side effect. The caller must have checked m_base.
pf::Vec2 UILayer::reckonRockerPoint(pf::Vec2 point) {
  pf::Vec2 base = m_base->position();
  const float d = dist(base, point);
  const int R = m_stickRadius;
  // Dead zone with integer division: a radius of 100 gives 33, and a finger closer than that
  // centres the knob and presses nothing.
  if (d < float(R / 3)) return base;
  if (m_rockStyle == 2 && d < m_base->contentSize().width / 5) return point;
  const float angle = std::atan2(point.y - base.y, point.x - base.x);
  reckonRockerAngle(angle);
  // Once the finger leaves the base's box, the base is dragged along, half its size behind the
  // finger. With the base at (0,0), 200 wide, a radius of 80 and the finger at (150,0), the base
  // moves to (50,0) and the knob to (130,0).
  if (m_rockStyle == 4 && !m_base->boundingBox().contains(point)) {
    pf::Vec2 moved(point.x - std::cos(angle) * m_base->contentSize().width * 0.5f,
                   point.y - std::sin(angle) * m_base->contentSize().height * 0.5f);
    m_base->setPosition(moved);
    return pf::Vec2(moved.x + std::cos(angle) * float(R), moved.y + std::sin(angle) * float(R));
  }
  // Beyond the radius the knob stays on the rim: with radius 100 and a finger offset of (300,400),
  // the knob sits at offset (60,80).
  if (d <= float(R)) return point;
  return pf::Vec2(base.x + std::cos(angle) * float(R), base.y + std::sin(angle) * float(R));
}

namespace {
// Direction index (up, down, left, right, up-right, down-right, down-left, up-left) of an angle in degrees.
int sectorOf(float radians) {
  // Cutting to whole degrees lets the ranges below use integer bounds without gaps. Straight down
  // is -90, which becomes 270 and yields index 1.
  int a = int(radians * 180.0 / M_PI);
  if (a < 0) a += 360;
  // The sectors are uneven: down covers 60 whole degrees and the two lower diagonals 37 each,
  // while the others have 45 or 46.
  if (a >= 68 && a <= 112) return 0;
  if (a >= 113 && a <= 157) return 7;
  if (a >= 158 && a <= 202) return 2;
  if (a >= 203 && a <= 239) return 6;
  if (a >= 240 && a <= 299) return 1;
  if (a >= 300 && a <= 336) return 5;
  if (a >= 23 && a <= 67) return 4;
  // Right wraps around zero, 337 to 359 and 0 to 22, so it is what remains after the other tests.
  return 3;
}
}  // namespace

// m_dirNames must hold its eight names in the index order of sectorOf.
void UILayer::reckonRockerAngle(float angle) { onKeyClick(m_dirNames[size_t(sectorOf(angle))]); }

void UILayer::onKeyClick(const std::string& name) {
  // In style 2 the direction name doubles as the picture name.
  if (m_rockStyle == 2 && m_knob) m_knob->setTexture(name + ".png");
  if (m_rockStyle == 4) onUserRock4Style(name);
  if (m_rockStyle == 1) onUserROCK_STYLE_1_Rock4Style(name);
  const int idx = EmuManager::Instance()->keyIndex();
  // Adds to the held bits without clearing any; onStickTouchMoved and onTouchEnd do the clearing.
  // The range check protects the four-slot access.
  if (idx >= 0 && idx < 4) m_stickKeys[idx].fetch_or(uint32_t(nameBits(name)));
}

void UILayer::hideArrows() {
  for (auto& kv : m_arrows)
    if (kv.second) kv.second->setVisible(false);
}

void UILayer::onUserROCK_STYLE_1_Rock4Style(const std::string& name) {
  // The style is checked again here because onTouchEnd calls this for every style.
  if (m_rockStyle != 1) return;
  for (auto& kv : m_arrows)
    if (kv.second) kv.second->setVisible(kv.first == name);
}

void UILayer::onUserRock4Style(const std::string& name) {
  const std::string& U = m_dirNames[0];
  const std::string& D = m_dirNames[1];
  const std::string& L = m_dirNames[2];
  const std::string& R = m_dirNames[3];
  std::vector<std::string> show;
  // A diagonal has no arrow of its own in this style and lights its two neighbours, so up-right
  // shows up and right.
  if (name == m_dirNames[4]) show = {U, R};
  else if (name == m_dirNames[7]) show = {U, L};
  else if (name == m_dirNames[5]) show = {D, R};
  else if (name == m_dirNames[6]) show = {D, L};
  else show = {name};
  for (auto& kv : m_arrows) {
    if (!kv.second) continue;
    bool on = false;
    for (const auto& s : show) on = on || kv.first == s;
    kv.second->setVisible(on);
  }
}

// ---------------------------------------------------------------- PSP analog stick and direction pad

void UILayer::setPspAnalog(pf::Vec2 point) {
  if (!m_base) return;
  pf::Size s = m_base->contentSize();
  // Guards the divisions below against a base without a size.
  if (s.width <= 0 || s.height <= 0) return;
  auto clamp = [](float v) { return v < -1.f ? -1.f : (v > 1.f ? 1.f : v); };
  // Offset from the base's position in half widths, limited to -1 to 1. For a base 200 wide at x
  // 150, a finger at 200 gives 0.5, and one at 300 gives 1.5, cut to 1.
  m_analogX.store(clamp((point.x - m_base->position().x) / (s.width * 0.5f)));
  m_analogY.store(clamp((point.y - m_base->position().y) / (s.height * 0.5f)));
}

void UILayer::getPspRockKey(pf::Vec2 point) {
  if (!m_pspPad) return;
  pf::Vec2 c = m_pspPad->position();
  // Same order as sectorOf. Each diagonal is the sum of its two directions, for example 0x40000
  // for up plus 0x200000 for right makes 0x240000.
  static const uint32_t kBits[8] = {0x40000, 0x80000, 0x100000, 0x200000, 0x240000, 0x280000, 0x180000, 0x140000};
  static const char* const kPics[8] = {"U.png", "D.png", "L.png", "R.png", "UR.png", "DR.png", "DL.png", "UL.png"};
  int s = sectorOf(std::atan2(point.y - c.y, point.x - c.x));
  // Replaces the whole value, so unlike the stick no clearing is needed between moves.
  m_pspDpadKeys.store(kBits[s]);
  m_pspPad->setTexture(kPics[s]);
}

void UILayer::pspAnalog(pf::Elem* node) {
  // Without a node the pointer is reset to null, which the other direction pad methods check for.
  m_pspPad = node ? dynamic_cast<pf::Pic*>(node->find("PSP_ANALOG")) : nullptr;
  if (!m_pspPad) return;
  auto l = pf::TouchListener::oneByOne();
  l->swallow = true;
  l->onBegan = [this](pf::Touch* t, pf::TouchEvent* e) { return onPspTouchBegan(t, e); };
  l->onMoved = [this](pf::Touch* t, pf::TouchEvent* e) { onPspTouchMoved(t, e); };
  // Cancelled touches end the same way, so an interrupted press does not leave a direction held.
  l->onEnded = l->onCancelled = [this](pf::Touch* t, pf::TouchEvent* e) { onPspTouchEnd(t, e); };
  m_pspPad->addTouchListener(l);
  m_pspListener = l;
}

bool UILayer::onPspTouchBegan(pf::Touch* t, pf::TouchEvent* e) {
  if (m_editing || m_padDisabled || !m_pspPad) return false;
  // The bounding box is in the parent's coordinates, so the touch has to be converted to them
  // first.
  pf::Vec2 p = m_pspPad->parent()->toLocal(t->location);
  if (!m_pspPad->boundingBox().contains(p)) return false;
  getPspRockKey(p);
  return true;
}

void UILayer::onPspTouchMoved(pf::Touch* t, pf::TouchEvent* e) {
  // The box is not tested again: a finger that began on the pad keeps steering after sliding off
  // it.
  if (m_pspPad) getPspRockKey(m_pspPad->parent()->toLocal(t->location));
}

void UILayer::onPspTouchEnd(pf::Touch* t, pf::TouchEvent* e) {
  m_pspDpadKeys.store(0);
  if (m_pspPad) m_pspPad->setTexture("0.png");
}

// ---------------------------------------------------------------- speed

void UILayer::onFastTouch(pf::ui::Widget* w, pf::TouchPhase phase) {
  if (phase != pf::TouchPhase::Ended) return;
  // The speed doubles until it reaches the cap, then returns to 0. With 9 the cycle is 0, 2, 4, 8,
  // 0; with 3 it is 0, 2, 0.
  const int cap = m_gameMode == "PSP" ? 3 : 9;
  int next = m_speed == 0 ? 2 : m_speed * 2;
  if (next >= cap) next = 0;
  m_speed = next;
  mirel_emu_setFrameSkipping(m_speed);
  setFrameSkippingFactor(m_speed);
  setFastButtonType(dynamic_cast<pf::ui::PushButton*>(w));
}

void UILayer::setFastButtonType(pf::ui::PushButton* button) {
  if (!button) return;
  const char* const disabled[4] = {"kuaijin_0.png", "kuaijin_2.png", "kuaijin_4.png", "kuaijin_8.png"};
  const char* const normal[4] = {"BUTTON_FAST.png", "BUTTON_FAST_2.png", "BUTTON_FAST_4.png", "BUTTON_FAST_8.png"};
  // Maps speeds 0, 2, 4 and 8 to picture indexes 0 to 3.
  int i = m_speed >= 8 ? 3 : m_speed >= 4 ? 2 : m_speed >= 2 ? 1 : 0;
  const char* pic = m_padDisabled ? disabled[i] : normal[i];
  button->loadTextures(pic, pic, pic);
}

void UILayer::postFastButtonStep() {
  // Looks the layer up when it runs: the pad may be gone by then.
  pf::UiQueue::post([] {
    pf::Stage* s = pf::Loop::get().running();
    if (UILayer* pad = s ? dynamic_cast<UILayer*>(s->find("UILayer")) : nullptr) pad->fastButtonStep();
  });
}

void UILayer::fastButtonStep() {
  // Created on first use, then kept and only shown or hidden.
  if (!m_fastButton) {
    m_fastButton = pf::ui::PushButton::create("kuaijin_0.png", "kuaijin_p.png", "kuaijin_0.png");
    if (!m_fastButton) return;
    m_fastButton->setName("FAST_STANDALONE");
    // Anchored by its lower right corner, which the position below puts at the right end of the
    // window's bottom edge.
    m_fastButton->setAnchor(pf::Vec2(1, 0));
    m_fastButton->setPosition(float(int(pf::Loop::get().display().windowSize().width)), 0);
    m_fastButton->setTouchHandler([this](pf::ui::Widget* w, pf::TouchPhase p) { onFastTouch(w, p); });
    addChild(m_fastButton, 201);
  }
  // This button stands in for the pad's own speed button, so it works only while the pad is
  // disabled.
  m_fastButton->setTouchEnabled(m_padDisabled);
  m_fastButton->setVisible(m_padDisabled);
  setFastButtonType(m_fastButton);
  // The pad's own button gets the same picture update; setFastButtonType ignores null.
  setFastButtonType(padButton("BUTTON_FAST"));
}

// ---------------------------------------------------------------- touch-screen mode

void UILayer::addScreenTouch(bool keepPad) {
  pf::Elem* node = padNode();
  if (!node) return;
  if (!keepPad) {
    m_touchScreenOnly = true;
    if (m_base) m_base->setVisible(false);
    if (m_knob) m_knob->setVisible(false);
    // Widgets are collected under the lock and detached after it is released, so removing them
    // does not run with the pad mutex held.
    std::vector<pf::Elem*> drop;
    {
      std::lock_guard<std::recursive_mutex> lock(m_padMutex);
      for (auto it = m_buttons.begin(); it != m_buttons.end();) {
        if (isStartCoinFast(it->first)) {
          ++it;
          continue;
        }
        if (it->second.widget) drop.push_back(it->second.widget);
        it = m_buttons.erase(it);
      }
      m_baseButtons.clear();
    }
    for (pf::Elem* w : drop) w->removeFromParent(true);
    if (m_base) pf::Touches::shared().removeFor(m_base);
    if (m_knob) pf::Touches::shared().removeFor(m_knob);
    pf::Touches::shared().removeFor(node);
    if (m_buttonListener) m_buttonListener->enabled = false;
  }
  // The listener is installed once; a later call can still strip the pad above.
  if (m_screenListener) return;
  auto l = pf::TouchListener::oneByOne();
  l->swallow = true;
  l->onBegan = [this](pf::Touch* t, pf::TouchEvent*) {
    getTouchPositon(t->location);
    // Every touch is claimed, even one off the picture, so that a finger can slide onto it.
    return true;
  };
  l->onMoved = [this](pf::Touch* t, pf::TouchEvent*) { getTouchPositon(t->location); };
  l->onEnded = [this](pf::Touch*, pf::TouchEvent*) {
    m_touchX.store(-1);
    m_touchY.store(-1);
  };
  m_screenListener = l;
  addTouchListener(l);
}

// Converts a touch into a pixel of the emulated video, or -1, -1 when it is off the picture. For
// 240x160 video drawn at 480x320, a touch 240 right of and 60 above the lower left corner gives x
// 120 and row 30, so y is 129.
void UILayer::getTouchPositon(pf::Vec2 point) {
  int x = -1, y = -1;
  pf::Stage* s = pf::Loop::get().running();
  EmuLayer* screen = s ? dynamic_cast<EmuLayer*>(s->child("Emulator")) : nullptr;
  pf::Pic* pic = screen ? screen->pictureSprite() : nullptr;
  const int vw = mirel_emu_getVideoWidth(), vh = mirel_emu_getVideoHeight();
  if (pic && vw > 0 && vh > 0) {
    pf::Vec2 p = pic->position(), a = pic->anchor();
    pf::Size c = pic->contentSize();
    const float w = c.width * pic->scaleX(), h = c.height * pic->scaleY();
    if (w > 0 && h > 0) {
      const float left = p.x - w * a.x, bottom = p.y - h * a.y;
      const float fx = point.x - left, fy = point.y - bottom;
      x = int(float(int(fx)) / (w / float(vw)));
      int row = int(float(int(fy)) / (h / float(vh)));
      // Rows are counted from the bottom up to here, while the stored y counts from the top.
      y = vh - 1 - row;
      // The signs of fx and fy are tested separately because the cast turns -0.5 into 0, which
      // would pass as the first column or row.
      if (fx < 0 || fy < 0 || x < 0 || x > vw - 1 || y < 0 || y > vh - 1) x = y = -1;
    }
  }
  m_touchX.store(x);
  m_touchY.store(y);
}

// ---------------------------------------------------------------- external controller, fade

void UILayer::setPadVistible(bool padVisible, bool externalAllowed) {
  // Shown before the check below, so the notice also appears in touch-screen mode.
  if (!externalAllowed) emu::pad::showTips("该房间禁止使用外设，外设已屏蔽");
  if (m_touchScreenOnly) return;
  EmuManager* mgr = EmuManager::Instance();
  mgr->m_padHidden = !padVisible;
  std::string text;
  if (padVisible) {
    mgr->m_padEditFromChat = false;
    if (mgr->m_chatButton) mgr->m_chatButton->setVisible(false);
    m_padDisabled = false;
  } else {
    if (mgr->m_chatButton) mgr->m_chatButton->setVisible(true);
    m_padDisabled = true;
    text = "1";
  }
  {
    EmuPlayerManager* roster = EmuPlayerManager::getInstance();
    // The roster lock lives in its own scope and is released before the network update and before
    // the pad mutex is taken.
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    roster->getOwnPlayer()->joyStick = text;
  }
  pf::log("UILayer::setPadVistible %s", text.c_str());
  // Comes after joyStick is set, so the new value is in place when the update runs.
  emu::pad::netUpdatePlayerInfo();
  // While editing, the flags and the player record change but the controls on screen stay as they
  // are.
  if (m_editing) return;
  if (m_base) m_base->setVisible(padVisible && m_stickVisible);
  if (m_knob) m_knob->setVisible(padVisible && m_stickVisible);
  if (m_pspPad) m_pspPad->setVisible(padVisible && m_pspVisible);
  bool fast = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    for (auto& kv : m_buttons) {
      buttonAttr& b = kv.second;
      if (!b.widget) continue;
      fast = fast || b.widget->name() == "BUTTON_FAST";
      // A button hidden on its own account stays hidden when the pad comes back.
      b.widget->setVisible(padVisible && b.visible);
    }
  }
  // Posted after the pad mutex is released.
  if (fast) postFastButtonStep();
}

void UILayer::setKeyFade(bool show) {
  if (m_padDisabled || m_touchScreenOnly || !m_base) return;
  // Only the low eight bits of m_alpha count: 255 stays opaque, 256 would become 0.
  const uint8_t to = show ? uint8_t(m_alpha & 255) : 0;
  std::vector<pf::Elem*> targets;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    for (auto& kv : m_buttons) {
      if (!kv.second.widget) continue;
      __android_log_print(ANDROID_LOG_DEBUG, TAG, "iterTemp == %s", kv.first.c_str());
      targets.push_back(kv.second.widget);
    }
  }
  targets.push_back(m_base);
  if (m_knob) targets.push_back(m_knob);
  if (m_pspPad) targets.push_back(m_pspPad);
  // Each element gets its own one-second fade, started after the pad mutex is released.
  for (pf::Elem* e : targets) e->run(pf::act::fadeTo(1.0f, to));
}
