/*
 * Builds the binding panel from scene files and keeps three lists in step: the roles, the five SP
 * rows and the skills of the chosen role. Picking a role puts the SP choice back to 0 and hides
 * the skill list, picking an SP row fills and shows that list, and picking a skill stores the
 * binding, saves it and hides the list again. m_roleIndex and m_spIndex carry the choice between
 * these steps, so they must be set before rows or skills are rebuilt. A separate touch listener
 * notes vertical drags, so that role and skill taps can be told from scrolling.
 */
#include "controller/SkillerSettingLayer.h"

#include <android/log.h>

#include <cmath>

#include "engine/files.h"
#include "engine/pic.h"
#include "engine/prefs.h"
#include "engine/scenefile.h"
#include "engine/uiqueue.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuSpKey.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)

using pf::ui::PushButton;
using pf::ui::Widget;

namespace {
const char* const kShownPic = "res/res1_5_0/Bitmap.png";
const char* const kHiddenPic = "res/res1_5_0/Bitmap2.png";

// A missing parent, or a child that is absent or not a Caption, is skipped, so a scene without
// that text still builds.
void setCaption(pf::Elem* parent, const std::string& name, const std::string& text) {
  if (!parent) return;
  if (auto* c = dynamic_cast<pf::ui::Caption*>(parent->find(name))) c->setText(text);
}

// Role and skill buttons pass swallow = false, so that a drag starting on a button is not kept
// from the list around it.
void bind(Widget* w, std::function<void(Widget*, pf::TouchPhase)> fn, bool swallow = true) {
  if (!w) return;
  w->setTouchEnabled(true);
  w->setSwallowTouches(swallow);
  w->setTouchHandler(std::move(fn));
}
}  // namespace

SkillerSettingLayer* SkillerSettingLayer::create() { return pf::make<SkillerSettingLayer>(); }

// Fetched anew on each call and possibly null. Callers test it, or index the table only after
// roleCount or skillCount gave a number above the index, which proves that the store is there.
EmuSpKey* SkillerSettingLayer::store() const { return EmuManager::Instance()->spKey(); }

size_t SkillerSettingLayer::roleCount() const {
  EmuSpKey* s = store();
  return s ? s->table().size() : 0;
}

// Gives 0 for a missing store and for a role past the table, so skillLabel's single range check
// covers both.
size_t SkillerSettingLayer::skillCount(size_t role) const {
  EmuSpKey* s = store();
  return s && role < s->table().size() ? s->table()[role].skills.size() : 0;
}

std::string SkillerSettingLayer::skillLabel(size_t role, int skill) const {
  // A binding outside the role's skill list shows nothing.
  if (skill < 0 || size_t(skill) >= skillCount(role)) return "";
  const _Skills& k = store()->table()[role].skills[size_t(skill)];
  return k.skill_name + ":" + k.skill_set;
}

std::string SkillerSettingLayer::boundLabel(int sp) const {
  EmuSpKey* s = store();
  return s ? skillLabel(m_roleIndex, s->getBind(sp, int(m_roleIndex))) : std::string();
}

bool SkillerSettingLayer::init() {
  if (!pf::Elem::init()) return false;
  m_root = pf::SceneFile::load("SkillerSettingLayer.csb");
  if (!m_root) {
    LOGE("SkillerSettingLayer: scene SkillerSettingLayer.csb missing");
    return false;
  }
  m_roleList = dynamic_cast<pf::ui::Scroller*>(m_root->find("ScrollView_role"));
  m_skillFrame = m_root->find("Sprite_7");

  m_switch = m_root->find("Panel_skill_visible");
  if (m_switch && m_switch->parent()) {
    // The switch is kept as a text preference under the ROM path, and only its emptiness counts:
    // any text means shown, even the word "false" that onSkillVisibleClicked writes.
    // UILayer::refreshSpSwitch reads the same entry by the same rule.
    const std::string value = pf::Prefs::getText(EmuManager::Instance()->romPath());
    m_switchPicture = value.empty() ? kHiddenPic : kShownPic;
    m_switchSprite = pf::Pic::create(m_switchPicture);
    if (m_switchSprite) {
      const pf::Size c = m_switch->contentSize();
      const pf::Vec2 a = m_switch->anchor();
      // Moves from the panel's anchor point to its centre: for a 100 by 40 panel anchored at (0,
      // 0) the offset is (50, 20), and anchored at its middle it is zero.
      m_switchSprite->setPosition(m_switch->position() + pf::Vec2(c.width * (0.5f - a.x), c.height * (0.5f - a.y)));
      m_switchSprite->setAnchor(pf::Vec2(0.5f, 0.5f));
      m_switch->parent()->addChild(m_switchSprite);
    }
    // The panel turns transparent but stays in place and touch-enabled, so it takes the clicks
    // while the sibling picture shows the state.
    m_switch->setOpacity(0);
    LOGE("panel_skill_visible1");
    m_switch->setTag(value.empty() ? 0 : 1);
    LOGE("panel_skill_visible2");
    // m_menuLayer is not set yet during init, so a direct applySpVisible would do nothing; the
    // posted call looks again when it runs.
    postApplySpVisible();
    if (auto* w = dynamic_cast<Widget*>(m_switch)) {
      w->setTouchEnabled(true);
      w->setClickHandler([this](Widget*) { onSkillVisibleClicked(); });
    }
  }

  m_skillList = dynamic_cast<pf::ui::Scroller*>(m_root->find("ScrollView_skiller"));
  m_spList = dynamic_cast<pf::ui::Scroller*>(m_root->find("ScrollView_5sp"));
  bind(dynamic_cast<Widget*>(m_root->find("Button_Close")), [this](Widget* w, pf::TouchPhase p) { touchEvent(w, p); });
  addChild(m_root);

  initRole();
  initSpScallView();
  // Rows and marker must both be in place before initSpButton, whose closing onSpTouch(0) moves
  // the marker and sets the row marks.
  m_spMarker = m_root->find("Sprite_sp_choose");
  initSpButton();
  setSkillTableVisible(false);

  // Ahead of the lists and rows and without swallowing: the lists take their own touches, and this one only
  // watches for a scroll so that a touch that moved binds and chooses nothing.
  m_listener = pf::TouchListener::oneByOne();
  m_listener->swallow = false;
  m_listener->onBegan = [this](pf::Touch* t, pf::TouchEvent* e) { return onTouchBegan(t, e); };
  m_listener->onMoved = [this](pf::Touch* t, pf::TouchEvent* e) { onTouchMoved(t, e); };
  // Leaves m_moved as it is, so the button handlers can still read it when the touch ends; the
  // next onTouchBegan resets it.
  m_listener->onEnded = [](pf::Touch*, pf::TouchEvent*) {};
  pf::Touches::shared().addFixed(m_listener, -1, this);
  return true;
}

void SkillerSettingLayer::postApplySpVisible() {
  // Carries no pointer: the panel is looked up through the hub when the closure runs.
  pf::UiQueue::post([] {
    UIMenuLayer* hub = UIMenuLayer::running();
    if (auto* panel = hub ? dynamic_cast<SkillerSettingLayer*>(hub->m_skillerLayer) : nullptr) panel->applySpVisible();
  });
}

void SkillerSettingLayer::applySpVisible() {
  if (m_menuLayer && m_switch) m_menuLayer->setSpVisible(m_switch->tag() != 0);
}

void SkillerSettingLayer::onSkillVisibleClicked() {
  if (!m_switch) return;
  const int t = m_switch->tag();
  pf::Prefs::setText(EmuManager::Instance()->romPath(), t == 1 ? "" : "false");
  m_switchPicture = t == 1 ? kHiddenPic : kShownPic;
  if (m_switchSprite) m_switchSprite->setTexture(m_switchPicture);
  // The closure reads the tag, which is flipped only on the next line, so this relies on the queue
  // running it after this handler. From tag 1 the click stores an empty text, shows the hidden
  // picture and leaves tag 0.
  postApplySpVisible();
  m_switch->setTag(1 - t);
}

void SkillerSettingLayer::onEnter() {
  // Entering the stage counts as showing, so the current character is read again even if nobody
  // calls setVisible.
  setVisible(true);
  pf::Elem::onEnter();
}

void SkillerSettingLayer::setVisible(bool visible) {
  if (visible && m_root) {
    for (PushButton* b : m_roleButtons) b->setSelected(false);
    int r = 0;
    if (EmuSpKey* s = store()) r = s->getCurChar();
    // A current character without a button, such as 7 when five were built or a negative one,
    // falls back to role 0.
    if (r >= 0 && size_t(r) < m_roleButtons.size()) {
      m_roleButtons[size_t(r)]->setSelected(true);
    } else {
      if (!m_roleButtons.empty()) m_roleButtons[0]->setSelected(true);
      r = 0;
    }
    // The index has to be set before the rows are rebuilt, because their labels are looked up by
    // role, and onSpTouch comes last because it marks the new rows.
    m_roleIndex = uint32_t(r);
    initSpScallView();
    onSpTouch(0);
  }
  pf::Elem::setVisible(visible);
}

// ---------------------------------------------------------------- roles

void SkillerSettingLayer::initRole() {
  if (!m_roleList) return;
  const size_t n = roleCount();
  LOGE("SkillerSettingLayer hasSp%d", int(n));
  for (size_t i = 0; i < n; ++i) {
    pf::Elem* row = pf::SceneFile::load("SkillerRoleItem.csb");
    if (!row) {
      LOGE("SkillerSettingLayer: SkillerRoleItem.csb missing");
      break;
    }
    auto* button = dynamic_cast<PushButton*>(row->find("Button_1"));
    if (!button) continue;
    const _Skill_Table& role = store()->table()[i];
    setCaption(button, "Text_name_ch", role.name);
    setCaption(button, "Text_name_en", role.alias);
    if (auto* icon = dynamic_cast<pf::Pic*>(button->find("Sprite_icon"))) {
      char file[32];
      // Role 3 looks for c_3.jpg.
      std::snprintf(file, sizeof file, "c_%d.jpg", int(i));
      // A game without character pictures keeps the scene's own icon.
      if (!pf::Files::fullPath(file).empty()) icon->setTexture(file);
    }
    m_roleList->addChild(row);
    // The tag is the role's index in the table; onRoleTouchEvent turns it back into m_roleIndex.
    button->setTag(int(i));
    bind(button, [this](Widget* w, pf::TouchPhase p) { onRoleTouchEvent(w, p); }, false);
    m_roleButtons.push_back(button);
  }
  int cur = store() ? store()->getCurChar() : 0;
  if (cur >= 0 && size_t(cur) < m_roleButtons.size()) m_roleButtons[size_t(cur)]->setSelected(true);
  else if (!m_roleButtons.empty()) m_roleButtons[0]->setSelected(true);
  resetRoleScallView();
}

void SkillerSettingLayer::onRoleTouchEvent(Widget* w, pf::TouchPhase type) {
  if (type != pf::TouchPhase::Ended || !w || m_moved) return;
  // Tapping the role already chosen changes nothing, so the SP choice and an open skill list stay
  // as they are.
  if (uint32_t(w->tag()) == m_roleIndex) return;
  for (PushButton* b : m_roleButtons) b->setSelected(false);
  if (auto* b = dynamic_cast<PushButton*>(w)) b->setSelected(true);
  m_roleIndex = uint32_t(w->tag());
  initSpScallView();
  onSpTouch(0);
  setSkillTableVisible(false);
}

// ---------------------------------------------------------------- SP buttons and rows

void SkillerSettingLayer::initSpButton() {
  const int type = store() ? store()->getType() : 0;
  for (int i = 0; i < 5; ++i) {
    auto* b = dynamic_cast<PushButton*>(m_root->find("Button_sp_" + std::to_string(i)));
    m_spButtons[i] = b;
    if (!b) continue;
    bind(b, [this](Widget* w, pf::TouchPhase p) { spButtonTouchEvent(w, p); });
    b->setTag(i);
    // Only a type 0 store replaces the scene's own button pictures, with one file used for all
    // three textures.
    if (type == 0) {
      char pic[64];
      std::snprintf(pic, sizeof pic, "res/pad_common/sp_5/BUTTON_SP%d_79.png", i);
      b->loadTextures(pic, pic, pic);
    }
  }
  onSpTouch(0);
}

// Rebuilds the five rows for m_roleIndex. The new rows do not yet show which SP is chosen, so each
// caller goes on to run onSpTouch, directly or through initSpButton.
void SkillerSettingLayer::initSpScallView() {
  if (!m_spList) return;
  m_spList->removeAllChildren();
  // These pointers refer to the rows just removed. Clearing them all first also means that, if a
  // row scene fails to load, the remaining entries are null and later loops skip them.
  for (pf::Elem*& r : m_spRows) r = nullptr;
  LOGD("SkillerSettingLayer::initSpScallView chooseRoleIndex = %d ,, chooseSp = %d, i = %d", int(m_roleIndex), 0, 0);
  for (int i = 0; i < 5; ++i) {
    const int bound = store() ? store()->getBind(i, int(m_roleIndex)) : -1;
    LOGD("SkillerSettingLayer::initSpScallView chooseRoleIndex = %d ,, chooseSp = %d, i = %d", int(m_roleIndex), bound, i);
    pf::Elem* row = pf::SceneFile::load("Skill5SpItemLayer.csb");
    if (!row) {
      LOGE("SkillerSettingLayer: Skill5SpItemLayer.csb missing");
      break;
    }
    setCaption(row, "Text_1", boundLabel(i));
    if (auto* choose = dynamic_cast<Widget*>(row->find("Button_sp_choose"))) {
      choose->setTag(i);
      bind(choose, [this](Widget* w, pf::TouchPhase p) { spItemTouchEvent(w, p); });
    }
    row->setTag(i);
    m_spList->addChild(row);
    m_spRows[i] = row;
  }
  resetSpScallView();
}

// Changes the captions in place, so the row pointers, marks and positions stay valid.
void SkillerSettingLayer::updateSpScallView() {
  for (int i = 0; i < 5; ++i) {
    if (!m_spRows[i]) continue;
    const std::string label = boundLabel(i);
    LOGD("updateSpScallView %s", label.c_str());
    setCaption(m_spRows[i], "Text_1", label);
  }
}

void SkillerSettingLayer::onSpTouch(int tag) {
  LOGD("SkillerSettingLayer::spItemTouchEvent tag = %d", tag);
  // The tag indexes the five-element arrays below and is kept in m_spIndex for later lookups, so a
  // value outside 0 to 4 must not get through.
  if (tag < 0 || tag > 4) return;
  m_spIndex = tag;
  // The position is copied without conversion, which fits only while the marker and the buttons
  // share one coordinate space.
  if (m_spMarker && m_spButtons[tag]) m_spMarker->setPosition(m_spButtons[tag]->position());
  for (int i = 0; i < 5; ++i)
    if (m_spRows[i])
      if (pf::Elem* mark = m_spRows[i]->find("Sprite_1")) mark->setVisible(i == tag);
}

// Unlike a tap on a row, this only moves the choice; it neither fills nor opens the skill list.
void SkillerSettingLayer::spButtonTouchEvent(Widget* w, pf::TouchPhase type) {
  if (type != pf::TouchPhase::Ended || !w) return;
  if (w->tag() != m_spIndex) onSpTouch(w->tag());
}

void SkillerSettingLayer::spItemTouchEvent(Widget* w, pf::TouchPhase type) {
  if (type != pf::TouchPhase::Ended || !w) return;
  LOGD("SkillerSettingLayer::spItemTouchEvent tag = %d", w->tag());
  // Must run before initSkiller, which uses m_spIndex to find the bound skill to highlight.
  onSpTouch(w->tag());
  initSkiller();
  setSkillTableVisible(true);
}

// ---------------------------------------------------------------- skills

void SkillerSettingLayer::initSkiller() {
  // Emptied before the rows go, so no pointer to a removed button stays behind, not even when the
  // skill list is absent.
  m_skillButtons.clear();
  if (!m_skillList) return;
  m_skillList->removeAllChildren();
  const size_t n = skillCount(m_roleIndex);
  for (size_t i = 0; i < n; ++i) {
    pf::Elem* row = pf::SceneFile::load("SkillerContentItem.csb");
    if (!row) {
      LOGE("SkillerSettingLayer: SkillerContentItem.csb missing");
      break;
    }
    setCaption(row, "Text_skiller_content", skillLabel(m_roleIndex, int(i)));
    row->setTag(int(i));
    m_skillList->addChild(row);
    if (auto* b = dynamic_cast<PushButton*>(row->find("Button_choose"))) {
      b->setTag(int(i));
      bind(b, [this](Widget* w, pf::TouchPhase p) { skillerItemTouchEvent(w, p); }, false);
      m_skillButtons.push_back(b);
    }
  }
  resetSkillerScallView();
  setSkillerItemType();
}

void SkillerSettingLayer::setSkillerItemType() {
  for (PushButton* b : m_skillButtons) b->setSelected(false);
  // The -1 used without a store matches no button, since tags start at 0, and so nothing is
  // highlighted.
  const int bound = store() ? store()->getBind(m_spIndex, int(m_roleIndex)) : -1;
  for (PushButton* b : m_skillButtons)
    if (b->tag() == bound) b->setSelected(true);
}

void SkillerSettingLayer::skillerItemTouchEvent(Widget* w, pf::TouchPhase type) {
  if (type != pf::TouchPhase::Ended || !w || m_moved) return;
  const int tag = w->tag();
  setSkill(tag);
  // setSkill rebuilt nothing of the skill list, so the touched button is still there.
  for (PushButton* b : m_skillButtons)
    if (b == w) b->setSelected(true);
}

void SkillerSettingLayer::setSkill(int skill) {
  EmuSpKey* s = store();
  if (!s) return;
  // A refused binding ends here: nothing is saved, the rows keep their labels and the skill list
  // stays open.
  if (!s->setBind(m_spIndex, int(m_roleIndex), skill)) {
    LOGE("SkillerSettingLayer: no skill %d for role %u", skill, m_roleIndex);
    return;
  }
  s->saveBindsFile();
  initSpScallView();
  updateSpScallView();
  setSkillTableVisible(false);
  // Restores the mark on the rebuilt rows and keeps the same SP chosen, whereas a role change goes
  // back to 0.
  onSpTouch(m_spIndex);
}

void SkillerSettingLayer::setSkillTableVisible(bool visible) {
  if (m_skillFrame) m_skillFrame->setVisible(visible);
  // Hiding the list also takes it out of onTouchBegan's hit test, which asks for visibleInTree.
  if (m_skillList) m_skillList->setVisible(visible);
}

void SkillerSettingLayer::touchEvent(Widget* w, pf::TouchPhase type) {
  if (type != pf::TouchPhase::Ended || !w) return;
  if (w->name() == "Button_Close" && m_menuLayer) m_menuLayer->closeSkillerLayer();
}

// ---------------------------------------------------------------- tap or scroll

bool SkillerSettingLayer::onTouchBegan(pf::Touch* t, pf::TouchEvent*) {
  // Reset before any refusal, so a drag in an earlier touch cannot block a tap whose touch is
  // refused here. The SP list is not tested, and spItemTouchEvent does not look at m_moved.
  m_moved = false;
  if (!visibleInTree()) return false;
  const bool inSkills = m_skillList && m_skillList->visibleInTree() && m_skillList->worldBox().contains(t->location);
  const bool inRoles = m_roleList && m_roleList->worldBox().contains(t->location);
  if (inSkills || inRoles) {
    LOGD("SkillerSettingLayer::onTouchBegan taken (%s)", inSkills ? "skills" : "roles");
    return true;
  }
  LOGD("SkillerSettingLayer::onTouchBegan refused");
  return false;
}

void SkillerSettingLayer::onTouchMoved(pf::Touch* t, pf::TouchEvent*) {
  // Only vertical travel counts, and it must exceed 10: from y 100, reaching 110 is still a tap
  // and 111 is a scroll. Moving back to 100 does not undo it.
  if (std::fabs(t->start.y - t->location.y) > 10) m_moved = true;
}

// ---------------------------------------------------------------- list layouts

void SkillerSettingLayer::resetRoleScallView() {
  if (!m_roleList) return;
  const auto& rows = m_roleList->children();
  const int n = int(rows.size());
  LOGD("SkillerSettingLayer::resetRoleScallView itemSize = %d", n);
  if (n <= 0) return;
  const int h0 = int(rows[0]->contentSize().height);
  const int T = n * h0 + 10;
  const int previous = int(m_roleList->innerSize().height);
  m_roleList->setInnerSize(pf::Size(m_roleList->innerSize().width, float(T)));
  const int B = previous > T ? previous : T;
  // Rows are stacked downwards from the top edge. With three rows of height 100 and an earlier
  // inner height of 200, T and B are both 310 and the rows sit at 210, 110 and 10.
  for (int i = 0; i < n; ++i) rows[size_t(i)]->setPosition(0, float(B) - float(i + 1) * rows[size_t(i)]->contentSize().height);
}

void SkillerSettingLayer::resetSkillerScallView() {
  if (!m_skillList) return;
  const auto& rows = m_skillList->children();
  const int n = int(rows.size());
  if (n <= 0) return;
  const int h0 = int(rows[0]->contentSize().height);
  const int T = n * h0 + 10;
  int Y;
  if (float(T) > m_skillList->contentSize().height) {
    m_skillList->setInnerSize(pf::Size(m_skillList->innerSize().width, float(T)));
    Y = T;
  } else {
    Y = int(m_skillList->innerSize().height);
  }
  // Spreads the 10 spare points over the rows, with n above 0 ensured by the early return. Four
  // rows of height 60 give T = 250 and a step of 62; in a view 200 high Y is 250, and the rows sit
  // at 188, 126, 64 and 2.
  const int step = T / n;
  for (int i = 0; i < n; ++i) rows[size_t(i)]->setPosition(0, float(Y - (i + 1) * step));
}

void SkillerSettingLayer::resetSpScallView() {
  if (!m_spList) return;
  const auto& rows = m_spList->children();
  const int n = int(rows.size());
  if (n <= 0) return;
  const int h0 = int(rows[0]->contentSize().height);
  // The container also holds the 15-point gaps, so the last row stays inside it.
  const int T = n * h0 + 10 + 15 * (n - 1);
  int Y = int(m_spList->innerSize().height);
  if (Y < T) {
    m_spList->setInnerSize(pf::Size(m_spList->innerSize().width, float(T)));
    Y = T;
  }
  const int step = (n * h0 + 10) / n;
  for (int i = 0; i < n; ++i) {
    // The tag sets the row's slot and i its gap; the two agree because initSpScallView adds rows
    // in tag order and stops at the first failure. Five rows of height 60 give T = 370 and a step
    // of 62, so with Y = 370 they sit at 308, 231, 154, 77 and 0.
    const int t = rows[size_t(i)]->tag();
    rows[size_t(i)]->setPosition(0, float(Y - (t + 1) * step - 15 * i));
  }
}
