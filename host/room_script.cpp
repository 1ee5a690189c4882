/*
 * Carries out a script's room commands in two stages. The check functions judge the words when the
 * script is parsed, and the run and condition functions later index and convert those words
 * without checking them again, so they must be given words that passed. Widgets are looked up by
 * name on each call, starting from the overlay, the settlement dialog or the prompt, so nothing is
 * kept between calls. Failures come back as text, with an empty string meaning success. roomDump()
 * writes the roster's account beside the overlay's, so the two can be compared.
 */
#include "room_script.h"

#include <cstdlib>
#include <sstream>

#include "engine/bitmap.h"
#include "engine/pic.h"
#include "engine/tex.h"
#include "engine/touch.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "menu/PromptLayer.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/SettlementDilog.h"
#include "rooms/YVLayer.h"
#include "session/EmuPlayerManager.h"

#include "launch.h"

namespace host {
namespace {

// The widgets of a seat item (a player's or an empty seat's) that the dump reports.
const char* const kSeatWidgets[] = {"Button_empty_join", "Button_turnon", "Button_turnoff",
                                    "Button_playerToS",  "Button_playerVote", "cb_shield"};
const char* const kSettleButtons[] = {"Button_left", "Button_right", "Button_exit"};

// Accepts a whole decimal number within lo..hi and leaves out untouched otherwise. "3x" is refused
// because parsing stops at the x, and an overflowing number saturates and then fails the range
// check. The empty string needs its own test, since strtoll would read it as 0.
bool toInt(const std::string& s, long long lo, long long hi, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool toId(const std::string& s, uint64_t* out) {
  // strtoull accepts a minus sign and wraps the value around, so "-1" would otherwise pass as the
  // largest id.
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, 10);
  if (*end) return false;
  *out = v;
  return true;
}

bool oneOf(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (s == w) return true;
  return false;
}

// The text after the first word (the sub-command) as written.
std::string afterFirstWord(const std::string& rest) {
  // Keeps the spacing inside the text: for "say  one  more", a is 0, b is 3 and c is 5, which
  // gives "one  more". A lone word, or blanks after it, gives an empty string.
  size_t a = rest.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = rest.find_first_of(" \t", a);
  if (b == std::string::npos) return "";
  size_t c = rest.find_first_not_of(" \t", b);
  return c == std::string::npos ? "" : rest.substr(c);
}

bool insideOut(const std::string& file) {
  // Refuses any name containing two dots in a row, so "a..b.json" is turned down as well as
  // "../b.json".
  return !file.empty() && file[0] != '/' && file.find("..") == std::string::npos;
}

BattleRoomLayer* overlay() {
  // The overlay is reached through the game's chat panel, so it counts as absent while there is no
  // such panel, even if an overlay was created elsewhere.
  YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel();
  return panel ? panel->getBattleRoomLayer() : nullptr;
}

std::string captionText(pf::Elem* root, const char* name) {
  pf::Elem* e = root ? root->find(name) : nullptr;
  // The cast gives null both for a missing element and for one of another type, so either reads as
  // empty text.
  if (auto* c = dynamic_cast<pf::ui::Caption*>(e)) return c->text();
  return "";
}

// The widget's own flag: what the overlay decided, whatever the tab or the panel's slide.
bool shownFlag(pf::Elem* root, const char* name) {
  pf::Elem* e = root ? root->find(name) : nullptr;
  return e && e->visible();
}

// The panel's presence under the overlay's root is what the vote condition and the dump take as
// "shown".
pf::Elem* voteRoot(BattleRoomLayer* o) { return o && o->rootNode() ? o->rootNode()->child("voteRoot") : nullptr; }

pf::Elem* promptRoot() {
  UIMenuLayer* hub = UIMenuLayer::running();
  return hub && hub->m_prompt ? hub->m_prompt->root() : nullptr;
}

bool settlementShows(const std::string& kind) {
  SettlementDilog* d = SettlementDilog::current();
  // An empty string stands for no dialog or one that shows nothing, and "gone" is matched against
  // that. While "win" shows, "win" holds and "gone" does not.
  const std::string shown = d ? d->showing() : std::string();
  return kind == "gone" ? shown.empty() : shown == kind;
}

// The first element of that name that shows, else the first of that name (a layout may keep a hidden
// twin of a button under the same name).
pf::Elem* findShown(pf::Elem* root, const std::string& name) {
  pf::Elem* first = nullptr;
  // Walks depth first with its own stack, starting with root itself, which must not be null.
  std::vector<pf::Elem*> todo{root};
  while (!todo.empty()) {
    pf::Elem* e = todo.back();
    todo.pop_back();
    if (e->name() == name) {
      if (e->visibleInTree()) return e;
      if (!first) first = e;
    }
    const auto& kids = e->children();
    // Children are pushed last to first so that they are popped in their natural order, which
    // makes "first" mean first in the tree.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
  }
  return first;
}

// A real tap on a widget the script names; "" when it was tapped.
std::string tapIn(pf::Elem* root, const std::string& name, const std::string& where) {
  // The tests run from the outside in, so the message names the first obstacle: no root, no such
  // widget, a hidden one, or one scrolled away.
  if (!root) return "no " + where;
  pf::Elem* e = findShown(root, name);
  if (!e) return "no \"" + name + "\" in " + where;
  if (!e->visibleInTree()) return "\"" + name + "\" in " + where + " is hidden";
  // A list clips what is scrolled away: a tap there lands on something else.
  pf::Rect box = e->worldBox();
  // The centre of the widget is the point tested. Lists can be nested, so it has to lie inside
  // every scroller above the widget, not just the nearest.
  pf::Vec2 at(box.midX(), box.midY());
  for (pf::Elem* p = e->parent(); p; p = p->parent())
    if (auto* list = dynamic_cast<pf::ui::Scroller*>(p))
      if (!list->worldBox().contains(at)) return "\"" + name + "\" in " + where + " is scrolled out of view";
  pf::Touches::shared().tap(e);
  return "";
}

// "yes", "no" or "open" by the bar's picture.
const char* barState(pf::Pic* bar) {
  // The vote is read from which cached texture the bar holds, by comparing pointers. The same
  // picture may have been cached under its bare name or under its folder, so both keys are tried.
  // A bar with no texture or any other picture counts as "open".
  pf::Tex* t = bar ? bar->texture() : nullptr;
  if (!t) return "open";
  pf::TexCache& cache = pf::TexCache::shared();
  for (const char* dir : {"", "res/battle/"}) {
    if (t == cache.get(std::string(dir) + "vote_progbar_green.png")) return "yes";
    if (t == cache.get(std::string(dir) + "vote_progbar_red.png")) return "no";
  }
  return "open";
}

std::string flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string checkRoomEvent(const std::vector<std::string>& a) {
  long long n;
  // Has to come before a[0] is read.
  if (a.empty()) return "room needs tap, tapspect, panel, tab, vote, reset, settle, prompt, say or dump";
  const std::string& k = a[0];
  if (k == "tap") {
    // The count includes the sub-command: "tap 2 cb_shield" is three words.
    if (a.size() != 3 || !toInt(a[1], 0, 3, &n)) return "room tap needs a seat 0..3 and a widget name";
    return "";
  }
  if (k == "tapspect") {
    // The index is only bounded here; whether such a spectator exists is known when the event
    // runs, and runRoomEvent() tests it then.
    if (a.size() != 3 || !toInt(a[1], 0, 63, &n)) return "room tapspect needs a spectator index and a widget name";
    return "";
  }
  if (k == "panel") return a.size() == 2 && oneOf(a[1], {"open", "close"}) ? "" : "room panel needs open or close";
  if (k == "tab") return a.size() == 2 && oneOf(a[1], {"seats", "chat"}) ? "" : "room tab needs seats or chat";
  if (k == "vote" || k == "reset" || k == "prompt")
    return a.size() == 2 && oneOf(a[1], {"yes", "no"}) ? "" : "room " + k + " needs yes or no";
  if (k == "settle")
    return a.size() == 2 && oneOf(a[1], {"left", "right", "exit"}) ? "" : "room settle needs left, right or exit";
  // The text may be several words, so there is no upper limit; runRoomEvent() takes it from the
  // raw line instead of these words.
  if (k == "say") return a.size() >= 2 ? "" : "room say needs a text";
  if (k == "dump") return a.size() == 2 && insideOut(a[1]) ? "" : "room dump needs a file name inside --out";
  return "unknown room event \"" + k + "\"";
}

std::string checkRoomCondition(const std::vector<std::string>& a) {
  long long n;
  uint64_t id;
  if (a.empty()) return "until room needs a condition";
  const std::string& k = a[0];
  if (k == "overlay") return a.size() == 1 ? "" : "until room overlay takes nothing more";
  if (k == "seat") {
    // Four words are needed in each form, as in "seat 1 state 2" or "seat 1 shows cb_shield",
    // which lets roomConditionHolds() read a[2] and a[3] freely.
    if (a.size() != 4 || !toInt(a[1], 0, 3, &n)) return "until room seat needs a seat 0..3, then user, state, shows or hides";
    if (a[2] == "user") return toId(a[3], &id) ? "" : "until room seat N user needs a user id";
    if (a[2] == "state") return toInt(a[3], 0, 3, &n) ? "" : "until room seat N state needs 0..3";
    // The widget name is not checked against a list, because it is looked up in the seat item at
    // run time.
    if (a[2] == "shows" || a[2] == "hides") return "";
    return "until room seat N needs user, state, shows or hides";
  }
  // -1 is the seat of a user who is not seated.
  if (k == "own") return a.size() == 2 && toInt(a[1], -1, 3, &n) ? "" : "until room own needs a seat -1..3";
  if (k == "spectators") return a.size() == 2 && toInt(a[1], 0, 64, &n) ? "" : "until room spectators needs a count";
  if (k == "vote" || k == "reset" || k == "panel" || k == "prompt")
    return a.size() == 2 && oneOf(a[1], {"shown", "gone"}) ? "" : "until room " + k + " needs shown or gone";
  if (k == "settle")
    return a.size() == 2 && oneOf(a[1], {"win", "fail", "challenge", "exit", "gone"})
               ? ""
               : "until room settle needs win, fail, challenge, exit or gone";
  if (k == "chat") return a.size() >= 2 ? "" : "until room chat needs a text";
  return "unknown room condition \"" + k + "\"";
}

// Runs one checked event. Dump, prompt and settle come before the overlay is looked up because
// they work without one; the other events fail with "no room overlay". The widget events go
// through tapIn(), so a hidden or scrolled-away widget is reported and not tapped.
std::string runRoomEvent(const std::vector<std::string>& a, const std::string& rest, const std::string& out) {
  const std::string& k = a[0];
  if (k == "dump") {
    std::string text = roomDump();
    std::string path = out + "/" + a[1];
    return pf::writeFileAtomic(path, std::vector<uint8_t>(text.begin(), text.end())) ? "" : "cannot write " + path;
  }
  if (k == "prompt") {
    // A prompt with one button (a notice) takes "yes" on its "Button_Ok".
    pf::Elem* p = promptRoot();
    const char* name = a[1] == "yes" ? "Button_Comfirm" : "Button_Cancel";
    pf::Elem* e = p ? findShown(p, name) : nullptr;
    // "yes" moves on to Button_Ok when Button_Comfirm is missing or hidden. "no" has no such
    // second choice. With no prompt at all, tapIn() reports that.
    if (a[1] == "yes" && p && !(e && e->visibleInTree())) name = "Button_Ok";
    return tapIn(p, name, "prompt");
  }
  if (k == "settle") {
    SettlementDilog* d = SettlementDilog::current();
    // The dialog object can exist while showing nothing, so its presence alone is not enough.
    if (!d || d->showing().empty()) return "no settlement dialog";
    return tapIn(d, "Button_" + a[1], "the settlement dialog");
  }
  BattleRoomLayer* o = overlay();
  if (!o) return "no room overlay";
  if (k == "tap") {
    int seat = atoi(a[1].c_str());
    return tapIn(o->seatItem(seat), a[2], "seat item " + a[1]);
  }
  if (k == "tapspect") {
    size_t i = size_t(atoi(a[1].c_str()));
    // With two spectators, indexes 0 and 1 pass and 2 is refused before the list is indexed.
    if (i >= o->spectators().size()) return "no spectator item " + a[1];
    return tapIn(o->spectators()[i].item, a[2], "spectator item " + a[1]);
  }
  // The callback toggles, so it is called only when the present state differs from the one asked
  // for. Opening an open panel therefore does nothing and still succeeds.
  if (k == "panel") {
    // As the side panel's player-count button does: it toggles the slide.
    if (o->isExpanded() != (a[1] == "open")) o->onCloseButtonTouchCallBack(nullptr, pf::TouchPhase::Ended);
    return "";
  }
  if (k == "tab") return tapIn(o->leftPanel(), a[1] == "chat" ? "Button_chat" : "Button_spectator", "the panel");
  if (k == "vote") {
    pf::Elem* v = voteRoot(o);
    if (!v) return "no vote panel";
    return tapIn(v, a[1] == "yes" ? "Button_vote_Y" : "Button_vote_N", "the vote panel");
  }
  // No null test is needed before the call, because tapIn() turns a null root into "no reset
  // dialog".
  if (k == "reset") return tapIn(o->votePanel().resetDialog(), a[1] == "yes" ? "Button_Y" : "Button_N", "reset dialog");
  if (k == "say") {
    // Typed into the chat tab's field and sent as its send button sends it.
    std::string text = afterFirstWord(rest);
    auto* send = dynamic_cast<pf::ui::Widget*>(o->leftPanel() ? o->leftPanel()->find("btn_send") : nullptr);
    // Both are tested before the tab changes or text is set, so a failed say leaves the panel as
    // it was.
    if (!o->m_chatField || !send) return "the chat tab has no field or send button";
    o->setMenuTypeButton("Button_chat");
    o->m_chatField->setText(text);
    o->onRecodeButtonTouch(send, pf::TouchPhase::Ended);
    return "";
  }
  return "unknown room event \"" + k + "\"";
}

// Answers one checked condition at the moment of the call; the waiting is done by the script's
// tick.
bool roomConditionHolds(const std::vector<std::string>& a, const std::string& rest) {
  const std::string& k = a[0];
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  if (k == "own") return roster->getOwnSeat() == atoi(a[1].c_str());
  if (k == "settle") return settlementShows(a[1]);
  if (k == "prompt") return (promptRoot() != nullptr) == (a[1] == "shown");
  BattleRoomLayer* o = overlay();
  if (k == "overlay") return o != nullptr;
  // The seat state comes from the roster, so it can be awaited before an overlay exists. The other
  // seat conditions look at the overlay's items.
  if (k == "seat" && a[2] == "state") {
    int seat = atoi(a[1].c_str());
    return roster->copyRoom().seats[seat].state == atoi(a[3].c_str());
  }
  // From this point a missing overlay makes the condition false, "gone" and "hides" included:
  // "vote gone" does not hold until there is an overlay without a vote panel.
  if (!o) return false;
  if (k == "seat") {
    int seat = atoi(a[1].c_str());
    pf::Elem* item = o->seatItem(seat);
    if (a[2] == "user") {
      uint64_t id = 0;
      toId(a[3], &id);
      // The item is required too, so that user 0 matches an empty seat's item and not a seat that
      // has none.
      return item && o->seatUserId(seat) == id;
    }
    bool shown = shownFlag(item, a[3].c_str());
    // "hides" also holds when the seat has no item or the item has no widget of that name.
    return a[2] == "shows" ? shown : !shown;
  }
  if (k == "spectators") return o->spectators().size() == size_t(atoi(a[1].c_str()));
  if (k == "vote") return (voteRoot(o) != nullptr) == (a[1] == "shown");
  if (k == "reset") return (o->votePanel().resetDialog() != nullptr) == (a[1] == "shown");
  if (k == "panel") {
    // Shown once the slide has come to rest inside the screen.
    bool in = o->isExpanded() && o->leftPanel() && o->leftPanel()->position().x == 0;
    // While the panel slides open it is expanded but not yet at x 0, so neither "shown" nor "gone"
    // holds. "gone" holds as soon as the panel stops being expanded, without waiting for the slide
    // to end.
    bool out = !o->isExpanded();
    return a[1] == "shown" ? in : out;
  }
  if (k == "chat") {
    std::string text = afterFirstWord(rest);
    if (!o->chatView()) return false;
    // Matches part of a line: "best of" is found in "ok, best of three". Any line in the list
    // counts, old ones included.
    for (pf::Elem* line : o->chatView()->children())
      if (captionText(line, "Text_chat_content").find(text) != std::string::npos) return true;
    return false;
  }
  return false;
}

std::string roomDump() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // Seats and own player are written from copies, while the overlay is read live below, so the two
  // halves can differ if the roster has changed since the overlay was updated.
  _EMU_ROOM_INFO room = roster->copyRoom();
  __EMU_PLAYER own = roster->copyOwnPlayer();
  BattleRoomLayer* o = overlay();
  std::ostringstream j;
  j << "{\n  \"overlay\": " << flag(o != nullptr) << ",\n  \"ownUserId\": " << own.userID
    << ",\n  \"ownSeat\": " << roster->getOwnSeat() << ",\n  \"roster\": {\"seats\": [";
  for (int i = 0; i < 4; ++i)
    j << (i ? ", " : "") << "{\"seat\": " << i << ", \"state\": " << room.seats[i].state
      << ", \"userId\": " << room.seats[i].userID << ", \"name\": " << jsonString(room.seats[i].userName) << "}";
  j << "],\n    \"spectators\": [";
  for (size_t i = 0; i < room.spectators.size(); ++i)
    j << (i ? ", " : "") << "{\"userId\": " << room.spectators[i]->userID
      << ", \"name\": " << jsonString(room.spectators[i]->userName) << "}";
  j << "]}";
  // Without an overlay the object is closed right after the roster, so a reader must expect the
  // later keys, settlement and prompt among them, to be absent.
  if (!o) {
    j << "\n}\n";
    return j.str();
  }
  j << ",\n  \"seatCount\": " << o->seatCount() << ", \"justPlayer\": " << justPlayer()
    << ",\n  \"panelShown\": " << flag(o->isExpanded()) << ", \"tab\": \""
    << (o->chatView() && o->chatView()->visible() ? "chat" : "seats") << "\",\n  \"seats\": [";
  for (int i = 0; i < 4; ++i) {
    pf::Elem* item = o->seatItem(i);
    // An item with user id 0 is written as "empty", an item with any other id as "player", and a
    // seat without an item as "none".
    uint64_t user = o->seatUserId(i);
    j << (i ? ",\n    " : "\n    ") << "{\"seat\": " << i << ", \"item\": \""
      << (!item ? "none" : user ? "player" : "empty") << "\", \"userId\": " << user
      << ", \"name\": " << jsonString(item ? item->name() : "") << ", \"buttons\": {";
    bool first = true;
    for (const char* w : kSeatWidgets) {
      pf::Elem* e = item ? item->find(w) : nullptr;
      // Widgets the item lacks are left out, so a missing key differs from false, which means
      // present but not visible.
      if (!e) continue;
      j << (first ? "" : ", ") << "\"" << w << "\": " << flag(e->visible());
      first = false;
    }
    j << "}}";
  }
  j << "],\n  \"top\": [";
  // Seats without a top item are skipped, so the index cannot tell whether a comma is due; the
  // flag does.
  bool first = true;
  for (int i = 0; i < 4; ++i) {
    pf::Elem* t = o->topItem(i);
    if (!t) continue;
    j << (first ? "" : ", ") << "{\"seat\": " << i << ", \"label\": " << jsonString(captionText(t, "Text_N_Player"))
      << ", \"name\": " << jsonString(captionText(t, "Text_top_name"))
      << ", \"ping\": " << jsonString(captionText(t, "Text_top_ping")) << "}";
    first = false;
  }
  j << "],\n  \"spectators\": {\"count\": "
    << jsonString(o->spectatorNumText() ? o->spectatorNumText()->text() : "") << ", \"items\": [";
  for (size_t i = 0; i < o->spectators().size(); ++i) {
    const auto& s = o->spectators()[i];
    j << (i ? ", " : "") << "{\"userId\": " << s.userId << ", \"name\": " << jsonString(s.userName) << "}";
  }
  j << "]},\n  \"vote\": {";
  if (pf::Elem* v = voteRoot(o)) {
    j << "\"shown\": true, \"title\": " << jsonString(captionText(v, "Text_title"))
      << ", \"buttons\": " << flag(shownFlag(v, "Button_vote_Y") && shownFlag(v, "Button_vote_N")) << ", \"bars\": [";
    const auto& bars = o->votePanel().voteBars();
    for (size_t i = 0; i < bars.size(); ++i) j << (i ? ", " : "") << "\"" << barState(bars[i]) << "\"";
    j << "]";
  } else {
    j << "\"shown\": false";
  }
  j << "},\n  \"reset\": {\"shown\": " << flag(o->votePanel().resetDialog() != nullptr) << "},\n  \"settlement\": {";
  SettlementDilog* d = SettlementDilog::current();
  if (d && !d->showing().empty()) {
    j << "\"shown\": true, \"kind\": " << jsonString(d->showing()) << ", \"countdown\": "
      << jsonString(d->m_countdownText && d->m_countdownText->visible() ? d->m_countdownText->text() : "")
      << ", \"doc\": " << jsonString(captionText(d, "Text_doc")) << ", \"buttons\": {";
    bool firstButton = true;
    for (const char* b : kSettleButtons) {
      pf::Elem* e = d->find(b);
      if (!e) continue;
      // Uses visibility through the whole tree, unlike the seat buttons above, which report their
      // own flag.
      j << (firstButton ? "" : ", ") << "\"" << b << "\": " << flag(e->visibleInTree());
      firstButton = false;
    }
    j << "}";
  } else {
    j << "\"shown\": false, \"kind\": \"\"";
  }
  UIMenuLayer* hub = UIMenuLayer::running();
  j << "},\n  \"prompt\": {\"shown\": " << flag(promptRoot() != nullptr);
  // The code is written only while a prompt is up.
  if (promptRoot() && hub) j << ", \"code\": " << hub->promptCode();
  j << "},\n  \"chat\": [";
  if (o->chatView()) {
    const auto& lines = o->chatView()->children();
    for (size_t i = 0; i < lines.size(); ++i)
      j << (i ? ",\n    " : "\n    ") << "{\"name\": " << jsonString(captionText(lines[i], "Text_Chat_usetName"))
        << ", \"text\": " << jsonString(captionText(lines[i], "Text_chat_content")) << "}";
  }
  j << "]\n}\n";
  return j.str();
}

}  // namespace host
