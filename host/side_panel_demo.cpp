/*
 * Supplies script steps for a session's side panel and records what the panel looked like when the
 * script reaches them. scriptLines() names the marks, mark() checks the panel at each of its own
 * names and stores the outcome, and summaryFields() prints the stored outcomes as a JSON member.
 * The panel is looked up again at every mark.
 */
#include "side_panel_demo.h"

#include <string>

#include "engine/ui/button.h"
#include "engine/ui/text.h"
#include "rooms/YVLayer.h"
#include "session/EmuPlayerManager.h"

namespace host {
namespace {

YVLayer* panel() { return EmuPlayerManager::getInstance()->chatPanel(); }

// The comparison is exact, so a button still short of its target fails. Hidden means x 1920 for
// tag 1 and -640 for the others; an empty menu gives false instead of passing unchecked.
bool allAt(YVLayer* p, bool shown) {
  for (pf::ui::PushButton* b : p->menuItems()) {
    float want = b->tag() == 1 ? (shown ? float(p->columnAx()) : 1920.0f) : (shown ? float(p->columnBx()) : -640.0f);
    if (b->position().x != want) return false;
  }
  return !p->menuItems().empty();
}

}  // namespace

const char* SidePanelDemo::scriptLines() {
  return "+2 mark side-start\n"
         "record 1\n"
         "+130 mark side-clock\n"
         "shot side_menu.png\n"
         "tap btn_hide\n"
         "+40 mark side-hidden\n"
         "shot side_hidden.png\n"
         "tap Button_drawer\n"
         "+40 mark side-shown\n"
         "record 0\n"
         "mark side-barrage\n"
         "+150 shot side_barrage.png\n"
         "+400 log the chat lines have crossed the screen\n";
}

bool SidePanelDemo::mark(const std::string& what) {
  if (what.compare(0, 5, "side-") != 0) return false;
  YVLayer* p = panel();
  if (what == "side-start") m_panel = p != nullptr;
  // Without a panel the mark still counts as handled, but no result is set, so ok() stays false.
  if (!p) return true;
  if (what == "side-clock") {
    auto* t = p->baseNode() ? dynamic_cast<pf::ui::Caption*>(p->baseNode()->find("Text_time")) : nullptr;
    m_clock = t ? t->text() : "";
  }
  if (what == "side-hidden") m_hidden = !p->menuShown() && allAt(p, false);
  if (what == "side-shown") m_shownAgain = p->menuShown() && allAt(p, true);
  if (what == "side-barrage") {
    const char* lines[][2] = {{"Ann", "nice combo!"}, {"Bob", "gg, one more?"}, {"", "Cy joined the room"}};
    const int colors[] = {4, 6, 7};
    for (int i = 0; i < 3; ++i) {
      MyMsg m;
      m.name = lines[i][0];
      m.content = lines[i][1];
      m.color = colors[i];
      p->addTextMsg(&m);
    }
    p->sendBarrage();
    // Starts from zero so that only layers present now are counted; ok() wants exactly three, one
    // for each message above.
    m_lines = 0;
    for (pf::Elem* c : p->children()) m_lines += c->name() == "BarrageLayer" ? 1 : 0;
  }
  return true;
}

std::string SidePanelDemo::summaryFields() const {
  return std::string("  \"sidePanel\": {\"present\": ") + (m_panel ? "true" : "false") + ", \"clock\": \"" + m_clock +
         "\", \"drawerHid\": " + (m_hidden ? "true" : "false") + ", \"drawerShowed\": " +
         (m_shownAgain ? "true" : "false") + ", \"barrageLines\": " + std::to_string(m_lines) + "}";
}

}  // namespace host
