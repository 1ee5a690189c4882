/*
 * Drives the on-screen pad editor, the skill binding panel and the two-finger menu gesture with
 * synthetic touches, one named mark at a time, and keeps what it reads back in the object's
 * members. The script fixes the order: the drag, size and save marks work on the editor that
 * edit-open raised, edit-check reads the pad after the save, and the skill marks need the panel
 * from skill-open. A layer or element that is not there turns its step into a no-op that still
 * counts as handled, so a failure shows later, in ok() and the summary.
 */
#include "pad_edit_demo.h"

#include <cstdio>

#include "controller/OperSettingLayer.h"
#include "controller/SkillerSettingLayer.h"
#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuManager.h"
#include "session/EmuSpKey.h"

namespace host {
namespace {

UIMenuLayer* hub() { return EmuManager::Instance()->menuLayer(); }
UILayer* pad() { return EmuManager::Instance()->uiLayer(); }

// Looked up anew on each call, so no element pointer is held from one mark to the next. Null when
// there is no pad layer or pad node.
pf::Elem* padKey(const char* name) {
  UILayer* p = pad();
  return p && p->padNode() ? p->padNode()->find(name) : nullptr;
}

// Uses the world box because the touches here are given in world coordinates. A null element
// yields the centre of a default Rect, so test the element first, as edit-drag does.
pf::Vec2 centreOf(pf::Elem* e) {
  pf::Rect r = e ? e->worldBox() : pf::Rect();
  return pf::Vec2(r.midX(), r.midY());
}

// Does nothing when the root is null or the name is not found, which lets callers pass a layer
// getter's result straight in.
void tap(pf::Elem* root, const char* name) {
  if (pf::Elem* e = root ? root->find(name) : nullptr) pf::Touches::shared().tap(e);
}

// The hub keeps its open module in one pointer whatever its kind, so the cast gives null while a
// different panel is open.
OperSettingLayer* editor() {
  UIMenuLayer* h = hub();
  return h ? dynamic_cast<OperSettingLayer*>(h->m_module) : nullptr;
}

SkillerSettingLayer* skills() {
  UIMenuLayer* h = hub();
  return h ? dynamic_cast<SkillerSettingLayer*>(h->m_skillerLayer) : nullptr;
}

// Two fingers over the middle of the game, apart by from at the start and by to at the end.
void pinch(float from, float to) {
  pf::Touches& t = pf::Touches::shared();
  const float cx = 640, cy = 560;  // above the keys and the SP keys
  // pinch(360, 760) starts with the fingers at x 460 and 820, moves them through gaps of 460, 560,
  // 660 and 760, and lifts them at 260 and 1020. The midpoint stays at 640.
  t.down(41, pf::Vec2(cx - from / 2, cy));
  t.down(42, pf::Vec2(cx + from / 2, cy));
  for (int i = 1; i <= 4; ++i) {
    const float d = from + (to - from) * float(i) / 4;
    t.move({{41, pf::Vec2(cx - d / 2, cy)}, {42, pf::Vec2(cx + d / 2, cy)}});
  }
  t.up(41, pf::Vec2(cx - to / 2, cy));
  t.up(42, pf::Vec2(cx + to / 2, cy));
}

}  // namespace

// The eight shot lines must agree with shotCount() in the header. menu-read comes twice on
// purpose: once after each pinch, and mark() tells the two readings apart by order.
const char* PadEditDemo::scriptLines() {
  return "mark edit-open\n"
         "+10 shot edit_before.png\n"  // the editor bar, every element framed
         "mark edit-drag\n"
         "+4 mark edit-size\n"
         "+6 shot edit_after.png\n"  // the key moved, bigger, selected; the size panel open
         "mark edit-styles\n"
         "+4 shot edit_styles.png\n"  // the stick-style chooser, the current style marked
         "mark edit-styles-close\n"
         "mark edit-combos\n"
         "+4 shot edit_combos.png\n"  // the combination-key editor, A and B marked for F1
         "mark edit-combos-close\n"
         "mark edit-save\n"
         "+10 shot edit_saved.png\n"  // the saved pad, without frames, the menu back
         "mark edit-check\n"
         "mark skill-open\n"
         "+4 mark skill-row\n"
         "+6 shot skill_list.png\n"  // the binding panel with the skill list of SP2 open
         "mark skill-bind\n"
         "+6 shot skill_bound.png\n"
         "mark skill-close\n"
         "+10 mark pinch-out\n"
         "+30 mark menu-read\n"
         "mark pinch-in\n"
         "+30 mark menu-read\n"
         "shot pinch_in.png\n";
}

// True means the name belongs to this part, even when the step found nothing to act on.
bool PadEditDemo::mark(const std::string& what) {
  if (what == "edit-open") {
    if (UIMenuLayer* h = hub()) h->openOperLayer();
  } else if (what == "edit-drag") {
    // One finger picks BUTTON_A and drags it up and to the left.
    pf::Elem* a = padKey("BUTTON_A");
    // With no key to drag, m_toX stays 0 while m_savedX starts at -1, so ok() cannot pass on
    // untouched values.
    if (!a) return true;
    const pf::Vec2 from = centreOf(a), to(560, 240);
    m_fromX = from.x, m_fromY = from.y, m_toX = to.x, m_toY = to.y;
    pf::Touches& t = pf::Touches::shared();
    t.down(43, from);
    // The sixth step lands on (560, 240), the point ok() compares with the key's saved position by
    // exact equality.
    for (int i = 1; i <= 6; ++i) t.move(43, from + (to - from) * (float(i) / 6));
    t.up(43, to);
  } else if (what == "edit-size") {
    if (OperSettingLayer* ed = editor()) {
      // The tip layer is closed before the size controls are used. The size buttons then act on
      // the key the drag left selected.
      tap(ed->tipsLayer(), "Button_tip_close");
      tap(ed->root(), "CheckBox_Size");
      tap(ed->root(), "Button_Size_Add");
      tap(ed->root(), "Button_Size_Add");
    }
  } else if (what == "edit-styles") {
    if (OperSettingLayer* ed = editor()) tap(ed->root(), "Button_Rock");
  } else if (what == "edit-styles-close") {
    if (OperSettingLayer* ed = editor()) tap(ed->rockLayer(), "Button_Close_1");
  } else if (what == "edit-combos") {
    // From the menu the editor reaches the combination keys only through the chat panel; shown here
    // directly, then closed without applying.
    if (OperSettingLayer* ed = editor()) {
      ed->showCompose();
      for (size_t i = 0; i < ed->composeItems().size() && i < 2; ++i) pf::Touches::shared().tap(ed->composeItems()[i]);
    }
  } else if (what == "edit-combos-close") {
    if (OperSettingLayer* ed = editor()) tap(ed->composeLayer(), "Button_close");
  } else if (what == "edit-save") {
    if (OperSettingLayer* ed = editor()) tap(ed->root(), "Button_Ok");
  } else if (what == "edit-check") {
    UILayer* p = pad();
    // The layout counts as saved only when the file exists and the pad has left editing mode.
    // Position and scale are then read from the live key.
    m_layoutSaved = p && pf::Files::exists(p->userDir() + "/pad_diy_setting.json") && !p->isEditing();
    if (pf::Elem* a = padKey("BUTTON_A")) {
      m_savedX = a->position().x, m_savedY = a->position().y;
      m_savedScale = a->scaleX();
    }
  } else if (what == "skill-open") {
    if (UIMenuLayer* h = hub()) h->showSkillerLayer();
  } else if (what == "skill-row") {
    // SP2's row opens the list of the character's skills.
    if (SkillerSettingLayer* s = skills())
      if (pf::Elem* row = s->spRow(1)) tap(row, "Button_sp_choose");
  } else if (what == "skill-bind") {
    SkillerSettingLayer* s = skills();
    // Indexes are zero-based: button 1 is the second skill, hence the need for two buttons, and SP
    // index 1 is SP2. The binding is read back right after the tap; if this is skipped,
    // m_boundSkill stays -1 and ok() fails.
    if (s && s->skillButtons().size() > 1) {
      pf::Touches::shared().tap(s->skillButtons()[1]);
      if (EmuSpKey* store = EmuManager::Instance()->spKey()) m_boundSkill = store->getBind(1, int(s->roleIndex()));
      m_boundLabel = s->boundLabel(1);
    }
  } else if (what == "skill-close") {
    if (SkillerSettingLayer* s = skills()) tap(s->root(), "Button_Close");
  } else if (what == "pinch-out") {
    pinch(360, 760);
  } else if (what == "pinch-in") {
    pinch(760, 240);
  } else if (what == "menu-read") {
    UIMenuLayer* h = hub();
    pf::Elem* menu = h ? h->m_mainMenu : nullptr;
    if (menu) {
      // Readings go to m_menuOut until one finds the menu above y 0; only later ones set m_menuIn.
      // If the first pinch fails to bring the menu out, m_menuIn cannot come true on the first
      // reading.
      if (!m_menuOut) m_menuOut = menu->position().y > 0;
      else m_menuIn = menu->position().y == 0;
    }
  } else {
    return false;
  }
  return true;
}

bool PadEditDemo::ok() const {
  const bool moved = m_savedX == m_toX && m_savedY == m_toY;
  return m_layoutSaved && moved && m_savedScale > 1.15f && m_boundSkill == 1 && !m_boundLabel.empty() && m_menuOut &&
         m_menuIn;
}

std::string PadEditDemo::summaryFields() const {
  char buf[512];
  // The coordinates are rounded for display: a saved x of 560.4 prints as 560, yet ok() would
  // still reject it.
  std::snprintf(buf, sizeof buf,
                "  \"padEdit\": {\"dragFrom\": [%.0f, %.0f], \"savedAt\": [%.0f, %.0f], \"savedScale\": %.2f, "
                "\"layoutSaved\": %s, \"boundSkill\": %d, \"menuOut\": %s, \"menuIn\": %s}",
                double(m_fromX), double(m_fromY), double(m_savedX), double(m_savedY), double(m_savedScale),
                m_layoutSaved ? "true" : "false", m_boundSkill, m_menuOut ? "true" : "false", m_menuIn ? "true" : "false");
  return buf;
}

}  // namespace host
