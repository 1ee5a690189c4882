/*
 * Reads a text script into a list of events and plays them as the game's frames go by. Parsing
 * checks the arguments of every event, so run() converts them without testing again. tick() is
 * called with the current frame and works through the events in order: it leaves one that is not
 * due, waits at an "until", and runs the rest. Save and load events are finished by callbacks
 * through two global queues, which share a lock with the script's destructor. Failures are
 * collected as messages, and some of them also end the script.
 */
#include "script.h"

#include "rooms/YVLayer.h"
#include "session/EmuPlayerManager.h"
#include "launch.h"
#include "room_script.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/caption.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/scenefile.h"
#include "engine/touch.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "controller/UILayer.h"
#include "session/AppLifecycle.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"

// The Java half's plain native entries that the library may not have yet: each is called when the
// library defines it, else the event logs that it is not available.
namespace emu {
// A weak function that nothing defines has a null address, which is what run() tests before each
// call.
int showDailog(int type) __attribute__((weak));
int setPadVisible(bool visible, bool replay) __attribute__((weak));
int setPasteForCheat(const std::string& text) __attribute__((weak));
int requestOnsign(const std::string& json) __attribute__((weak));
int onRecoderVideo(int state) __attribute__((weak));
int exitEmu() __attribute__((weak));
}  // namespace emu

namespace host {
namespace {

int64_t wallUs() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set, so an "until" bound measures real
  // waiting.
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool toLong(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 lets numbers be written in hex or octal: "0x10" is 16, and "010" is 8, not 10.
  long long v = strtoll(s.c_str(), &end, 0);
  if (*end) return false;
  *out = v;
  return true;
}

bool toFloat(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  float v = strtof(s.c_str(), &end);
  // strtof accepts "inf" and "nan" and turns an overflow into infinity; the finite test refuses
  // them all.
  if (*end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Completions of the script's saves and loads, oldest first per kind (the session runs them in order).
std::mutex g_opMu;
// The queues borrow their pointers: the operations belong to the script's m_ops.
std::deque<StateOp*> g_pendingSaves, g_pendingLoads;

// Pairs a completion with the oldest waiting operation by position alone, since the callback
// carries no id. The result is 1 for success and 2 for failure. A null entry is popped like any
// other, or each later completion would land on the wrong operation. A completion with nothing
// waiting is ignored.
void complete(std::deque<StateOp*>& q, bool failed) {
  std::lock_guard<std::mutex> l(g_opMu);
  if (q.empty()) return;
  if (q.front()) q.front()->done.store(failed ? 2 : 1);  // null: its script is gone
  q.pop_front();
}
void onSaved(bool failed, void*) { complete(g_pendingSaves, failed); }
void onLoaded(bool failed, void*) { complete(g_pendingLoads, failed); }

const char* const kCommands[] = {"touch", "tap", "drag", "pad", "stick", "padvisible", "dialog", "cheat",
                                 "signin", "record", "background", "foreground", "leave", "shot", "dump",
                                 "save", "load", "log", "end", "until", "wait", "mark", "chat", "talk",
                                 "room"};

bool knownCommand(const std::string& c) {
  for (const char* k : kCommands)
    if (c == k) return true;
  return false;
}

// Checks the arguments of a command at parse time, so a typo fails the run before it starts.
std::string checkArgs(const ScriptEvent& e) {
  const auto& a = e.args;
  long long n;
  float f;
  if (e.cmd == "touch") {
    if (a.empty()) return "touch needs down, move, up or cancel";
    const std::string& ph = a[0];
    if (ph == "cancel") {
      if (a.size() < 2) return "touch cancel needs finger ids";
      for (size_t i = 1; i < a.size(); ++i)
        if (!toLong(a[i], &n)) return "bad finger id \"" + a[i] + "\"";
      return "";
    }
    if (ph != "down" && ph != "move" && ph != "up") return "touch needs down, move, up or cancel";
    // After the phase word come groups of three: "down 0 10 20 1 30 40" is seven words, and 6
    // divides by 3, so two fingers. "down 0 10" is refused.
    if (a.size() < 4 || (a.size() - 1) % 3 != 0) return "touch " + ph + " needs ID X Y for each finger";
    for (size_t i = 1; i < a.size(); i += 3)
      if (!toLong(a[i], &n) || !toFloat(a[i + 1], &f) || !toFloat(a[i + 2], &f)) return "bad finger ID X Y";
    return "";
  }
  if (e.cmd == "tap") {
    // A single word is taken as an element name even if it looks like a number.
    if (a.size() == 1) return "";
    if (a.size() == 2 && toFloat(a[0], &f) && toFloat(a[1], &f)) return "";
    return "tap needs an element name or X Y";
  }
  if (e.cmd == "drag") {
    if (a.size() != 4 && a.size() != 5) return "drag needs X0 Y0 X1 Y1 [STEPS]";
    for (size_t i = 0; i < 4; ++i)
      if (!toFloat(a[i], &f)) return "bad coordinate \"" + a[i] + "\"";
    if (a.size() == 5 && (!toLong(a[4], &n) || n < 1 || n > 1000)) return "bad step count";
    return "";
  }
  if (e.cmd == "pad" || e.cmd == "dialog" || e.cmd == "record") {
    // The range covers both signed and unsigned 32-bit notation, so a word with its top bit set,
    // such as 0x80000000, can be written directly; run() narrows it to int.
    if (a.size() != 1 || !toLong(a[0], &n) || n < INT32_MIN || n > UINT32_MAX) return e.cmd + " needs a number";
    return "";
  }
  if (e.cmd == "stick") {
    if (a.size() != 2 || !toFloat(a[0], &f) || !toFloat(a[1], &f)) return "stick needs X Y";
    return "";
  }
  if (e.cmd == "padvisible") {
    if (a.size() != 2 || !toLong(a[0], &n) || !toLong(a[1], &n)) return "padvisible needs two 0/1 flags";
    return "";
  }
  if (e.cmd == "save" || e.cmd == "load") {
    // Limits the slot to 0..99.
    if (a.size() != 1 || !toLong(a[0], &n) || n < 0 || n > 99) return e.cmd + " needs a slot number";
    return "";
  }
  if (e.cmd == "shot") {
    if (a.size() != 1) return "shot needs a file name";
    if (a[0].find("..") != std::string::npos || a[0][0] == '/') return "shot names a file inside --out";
    return "";
  }
  if (e.cmd == "dump") {
    if (a.size() > 1) return "dump takes at most a file name";
    if (!a.empty() && (a[0].find("..") != std::string::npos || a[0][0] == '/')) return "dump names a file inside --out";
    return "";
  }
  if (e.cmd == "talk") {
    if (a.size() != 1 || (a[0] != "down" && a[0] != "up")) return "talk needs down or up";
    return "";
  }
  if (e.cmd == "cheat" || e.cmd == "signin" || e.cmd == "log" || e.cmd == "chat") {
    if (e.rest.empty()) return e.cmd + " needs a text";
    return "";
  }
  if (e.cmd == "mark") return a.size() == 1 ? "" : "mark needs a name";
  if (e.cmd == "room") return checkRoomEvent(a);
  if (e.cmd == "until") {
    // These two take no argument, so they are accepted before the test that asks for at least two
    // words. Any "within" part has been removed by parse() already.
    if (a.size() == 1 && (a[0] == "saved" || a[0] == "loaded")) return "";
    if (a.size() < 2) return "until needs log TEXT, elem NAME, gone NAME, file PATH, frames N, saved or loaded";
    const std::string& k = a[0];
    if (k == "frames") return a.size() == 2 && toLong(a[1], &n) && n >= 0 ? "" : "until frames needs a count";
    if (k == "log" || k == "elem" || k == "gone" || k == "file") return "";
    // The word "room" is dropped, so the checker sees the condition's own name first.
    if (k == "room") return checkRoomCondition(std::vector<std::string>(a.begin() + 1, a.end()));
    return "unknown until condition \"" + k + "\"";
  }
  // parse() has already checked the frame count, because it needs the number itself.
  if (e.cmd == "wait") return "";
  if (!a.empty()) return e.cmd + " takes no arguments";
  return "";
}

}  // namespace

Script::Script() = default;
// The entries are set to null, not erased, so the queues keep their length and completions for
// other scripts still match their own operations. The lock is let go at the end of this body,
// before the members and their operations are destroyed.
Script::~Script() {
  // Completions that still come must not reach freed operations.
  std::lock_guard<std::mutex> l(g_opMu);
  for (auto& op : m_ops)
    for (auto* q : {&g_pendingSaves, &g_pendingLoads})
      for (auto& p : *q)
        if (p == op.get()) p = nullptr;
}

bool Script::load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the script " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str(), path, error);
}

// Builds the events line by line and stops at the first bad line, leaving the list empty, so a
// script is either wholly loaded or not at all. Each line is an optional time, a command and its
// arguments.
bool Script::parse(const std::string& text, const std::string& name, std::string* error) {
  m_events.clear();
  m_next = 0;
  m_stopped = false;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // A # starts a comment only as the first character after blanks; later in a line it belongs to
    // the text.
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream ls(line);
    std::vector<std::string> words;
    std::string w;
    while (ls >> w) words.push_back(w);
    ScriptEvent e;
    e.line = n;
    size_t i = 0;
    auto bad = [&](const std::string& why) {
      *error = name + ":" + std::to_string(n) + ": " + why;
      m_events.clear();
      return false;
    };
    long long v;
    // "+30" counts from when the event before it ran, while a plain "30" names a frame outright.
    if (words[0][0] == '+') {
      if (!toLong(words[0].substr(1), &v) || v < 0) return bad("bad frame offset \"" + words[0] + "\"");
      e.after = v;
      ++i;
    } else if (toLong(words[0], &v)) {
      if (v < 0) return bad("negative frame");
      e.frame = v;
      ++i;
    }
    // A line holding just a number ends here, because that number was taken as the frame.
    if (i >= words.size()) return bad("an event needs a command");
    e.cmd = words[i];
    // "FRAME WORD": the short form of a pad word.
    if (toLong(e.cmd, &v)) {
      // "120 0x10" becomes the pad event with key word 16 at frame 120.
      e.args = {e.cmd};
      e.cmd = "pad";
    } else {
      if (!knownCommand(e.cmd)) return bad("unknown command \"" + e.cmd + "\"");
      e.args.assign(words.begin() + long(i) + 1, words.end());
    }
    // The text after the command word, for log texts and JSON.
    size_t at = line.find(words[i], start);
    at = line.find_first_not_of(" \t", at + words[i].size());
    // Taken from the line itself, not rejoined from the words, so repeated blanks inside a text
    // survive.
    e.rest = at == std::string::npos ? "" : line.substr(at);
    if (e.cmd == "until") {
      // "log all ready within 500" becomes a bound of 500 ms with the words "log all ready". Three
      // words is the least that leaves a condition in front of the bound.
      if (e.args.size() >= 3 && e.args[e.args.size() - 2] == "within") {
        if (!toLong(e.args.back(), &v) || v < 1 || v > 600000) return bad("bad bound \"" + e.args.back() + "\"");
        e.withinMs = int(v);
        e.args.resize(e.args.size() - 2);
        // Searches from the end because the text may contain "within" itself, and only the last
        // one is the bound.
        size_t cut = e.rest.rfind("within");
        e.rest = e.rest.substr(0, cut);
        while (!e.rest.empty() && (e.rest.back() == ' ' || e.rest.back() == '\t')) e.rest.pop_back();
      }
      // The condition's argument: the rest after the kind word.
      std::string kind = e.args.empty() ? "" : e.args[0];
      size_t k = e.rest.find(kind);
      std::string arg = k == std::string::npos ? "" : e.rest.substr(k + kind.size());
      size_t s = arg.find_first_not_of(" \t");
      // With the kind word cut off, rest is just the argument: "all ready" for "log all ready".
      // For a room condition it still begins with the condition's name, which roomConditionHolds()
      // expects.
      e.rest = s == std::string::npos ? "" : arg.substr(s);
    } else if (e.cmd == "wait") {
      if (e.args.size() != 1 || !toLong(e.args[0], &v) || v < 0) return bad("wait needs a frame count");
      // The wait is added to the event's offset, so "+5 wait 10" is due 15 frames after the event
      // before it. It does nothing when it runs except become the point from which the next offset
      // counts.
      e.after += v;
    }
    std::string why = checkArgs(e);
    if (!why.empty()) return bad(why);
    m_events.push_back(e);
  }
  return true;
}

// Records the failure in the log, on stderr and in m_failures, but does not stop the script;
// callers that need that do it themselves.
void Script::fail(const ScriptEvent& e, const std::string& why) {
  std::string msg = "script line " + std::to_string(e.line) + " (" + e.cmd + "): " + why;
  pf::alog(6, "mirelhost", "%s", msg.c_str());
  fprintf(stderr, "mirelhost: %s\n", msg.c_str());
  m_failures.push_back(msg);
}

// Plays as many events as are due, so several can run in one frame. It returns early when the next
// one is not due or an "until" is still open, and the next call resumes at that same event.
void Script::tick(long long frame) {
  while (m_next < m_events.size() && !m_end) {
    const ScriptEvent& e = m_events[m_next];
    // Offsets count from the frame at which the last event really ran. If an event due at 100 runs
    // at 103, a following "+10" is due at 113.
    long long due = e.frame >= 0 ? e.frame : m_lastFrame + e.after;
    if (frame < due) return;
    if (e.cmd == "until") {
      // Zero means that the wait has not begun. The bound counts from the first tick that reaches
      // the condition, not from when the script was loaded.
      if (m_untilStartUs == 0) {
        m_untilStartUs = wallUs();
        if (e.args[0] == "log" && !m_tap) m_tap.reset(new pf::LogTap);
      }
      if (!untilHolds(e)) {
        const bool hopeless = untilHopeless(e);
        // The condition was tested first, so one that becomes true on the last tick still passes
        // even if the bound has run out. A failed save or load ends the wait without using up the
        // bound.
        if (!hopeless && wallUs() - m_untilStartUs <= int64_t(e.withinMs) * 1000) return;
        fail(e, hopeless ? "the " + std::string(e.args[0] == "saved" ? "save" : "load") + " failed"
                         : "\"" + e.args[0] + " " + e.rest + "\" not met within " + std::to_string(e.withinMs) + " ms");
        m_next = m_events.size();  // what follows relied on it
        m_untilStartUs = 0;
        return;
      }
      m_untilStartUs = 0;
      // Dropped so that a later log condition starts with a new tap and cannot be met by lines
      // this one has gathered.
      m_tap.reset();
      pf::alog(4, "mirelhost", "script line %d: until %s %s held at frame %lld", e.line, e.args[0].c_str(),
               e.rest.c_str(), frame);
    } else if (!run(e, frame)) {
      return;
    }
    // For an "until" this is the frame at which it held, so what follows is timed from the end of
    // the wait.
    m_lastFrame = frame;
    ++m_next;
    if (m_stopped) {
      // Skips all remaining events, so finish() finds no open condition to report as well.
      m_next = m_events.size();
      return;
    }
    // A log condition watches from the event before it, so a line written by that event counts.
    if (m_next < m_events.size() && m_events[m_next].cmd == "until" && m_events[m_next].args[0] == "log" && !m_tap)
      m_tap.reset(new pf::LogTap);
  }
}

// Reports an "until" that was still waiting when the run ended. Other events that were not reached
// are not reported, nor is anything after a deliberate end or leave.
void Script::finish() {
  if (m_next < m_events.size() && !m_end && m_events[m_next].cmd == "until") {
    const ScriptEvent& e = m_events[m_next];
    fail(e, "\"" + e.args[0] + " " + e.rest + "\" not met before the run ended");
  }
}

bool Script::untilHopeless(const ScriptEvent& e) const {
  // A save or load that failed will not succeed by waiting.
  const std::string& kind = e.args[0];
  if (kind != "saved" && kind != "loaded") return false;
  // Searches from the newest operation and stops at the first of the right kind, so an older
  // failure does not count once a new attempt is under way.
  for (auto it = m_ops.rbegin(); it != m_ops.rend(); ++it)
    if ((*it)->save == (kind == "saved")) return (*it)->done.load() == 2;
  return false;
}

bool Script::untilHolds(const ScriptEvent& e) {
  const std::string& kind = e.args[0];
  if (kind == "log") {
    if (!m_tap) m_tap.reset(new pf::LogTap);
    // Looks for the text anywhere in what the tap has gathered, case by case on each tick.
    return m_tap->contains(e.rest);
  }
  if (kind == "elem" || kind == "gone") {
    pf::Stage* stage = pf::Loop::get().running();
    // The stage's own name is compared separately from the search below it. With no running stage,
    // "elem" is false and "gone" is true.
    pf::Elem* el = stage ? (stage->name() == e.rest ? stage : stage->find(e.rest)) : nullptr;
    bool shown = el && el->visibleInTree();
    return kind == "elem" ? shown : !shown;
  }
  if (kind == "file") {
    // A path starting with a slash is used as it stands; any other is looked for inside the output
    // folder.
    std::string p = e.rest[0] == '/' ? e.rest : m_out + "/" + e.rest;
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  if (kind == "saved" || kind == "loaded") {
    // The newest operation of that kind completed; a failed one fails the condition at once.
    for (auto it = m_ops.rbegin(); it != m_ops.rend(); ++it)
      if ((*it)->save == (kind == "saved")) return (*it)->done.load() == 1;
    // With no such operation asked for yet, the condition stays false until its bound runs out.
    return false;
  }
  if (kind == "frames") {
    EmulatorEngine* eng = EmuManager::Instance()->engine();
    long long n = 0;
    toLong(e.args[1], &n);
    // Without an engine the condition is false, even for a count of 0.
    return eng && eng->totalFrames() >= n;
  }
  if (kind == "room") return roomConditionHolds(std::vector<std::string>(e.args.begin() + 1, e.args.end()), e.rest);
  return false;
}

// Carries out one checked event. A failure is recorded through fail(), and most of them let the
// script go on. tick() would stay at the event on a false result, but every branch ends in true.
bool Script::run(const ScriptEvent& e, long long frame) {
  const auto& a = e.args;
  float x = 0, y = 0;
  pf::Touches& touches = pf::Touches::shared();
  auto num = [](const std::string& s) {
    long long v = 0;
    toLong(s, &v);
    return v;
  };
  auto flt = [](const std::string& s) {
    float v = 0;
    toFloat(s, &v);
    return v;
  };
  auto missing = [&](const char* entry) {
    pf::alog(5, "mirelhost", "script line %d: %s is not available in this library", e.line, entry);
  };
  if (e.cmd == "touch") {
    const std::string& ph = a[0];
    if (ph == "cancel") {
      for (size_t i = 1; i < a.size(); ++i) touches.cancel(int(num(a[i])));
    } else {
      std::vector<std::pair<int, pf::Vec2>> fingers;
      // Steps through groups of id, x and y, starting after the phase word.
      for (size_t i = 1; i + 2 < a.size(); i += 3) {
        fingers.emplace_back(int(num(a[i])), pf::Vec2(flt(a[i + 1]), flt(a[i + 2])));
      }
      // Moves are passed on as one group, while down and up are sent finger by finger in the order
      // written.
      if (ph == "move") {
        touches.move(fingers);
      } else {
        for (auto& f : fingers) ph == "down" ? touches.down(f.first, f.second) : touches.up(f.first, f.second);
      }
    }
  } else if (e.cmd == "tap") {
    if (a.size() == 2) {
      x = flt(a[0]);
      y = flt(a[1]);
      // Down and up follow at once at the same point and with the same finger id, so the pair
      // forms one touch.
      touches.down(97, pf::Vec2(x, y));
      touches.up(97, pf::Vec2(x, y));
    } else {
      pf::Stage* stage = pf::Loop::get().running();
      pf::Elem* el = stage ? stage->find(a[0]) : nullptr;
      if (!el) {
        // A missing element is a failure, while a hidden one gets only a warning and is tapped
        // anyway.
        fail(e, "no element \"" + a[0] + "\" on the running stage");
      } else {
        if (!el->visibleInTree()) pf::alog(5, "mirelhost", "script line %d: \"%s\" is hidden", e.line, a[0].c_str());
        touches.tap(el);
      }
    }
  } else if (e.cmd == "drag") {
    // Four steps when the script gives no count.
    int steps = a.size() == 5 ? int(num(a[4])) : 4;
    touches.drag(pf::Vec2(flt(a[0]), flt(a[1])), pf::Vec2(flt(a[2]), flt(a[3])), steps);
  } else if (e.cmd == "pad") {
    m_pad.setKey(int(num(a[0])));
  } else if (e.cmd == "stick") {
    // The stick of the game's pad, as its touch handling sets it.
    if (UILayer* pad = EmuManager::Instance()->uiLayer()) {
      pad->setAnalog(flt(a[0]), flt(a[1]));
    } else {
      // Logged as a warning and not counted as a failure.
      pf::alog(5, "mirelhost", "script line %d: no pad for the stick yet", e.line);
    }
  } else if (e.cmd == "padvisible") {
    if (emu::setPadVisible) emu::setPadVisible(num(a[0]) != 0, num(a[1]) != 0); else missing("setPadVisible");
  } else if (e.cmd == "dialog") {
    if (emu::showDailog) emu::showDailog(int(num(a[0]))); else missing("showDailog");
  } else if (e.cmd == "cheat") {
    if (emu::setPasteForCheat) emu::setPasteForCheat(e.rest); else missing("setPasteForCheat");
  } else if (e.cmd == "signin") {
    if (emu::requestOnsign) emu::requestOnsign(e.rest); else missing("requestOnsign");
  } else if (e.cmd == "record") {
    if (emu::onRecoderVideo) emu::onRecoderVideo(int(num(a[0]))); else missing("onRecoderVideo");
  } else if (e.cmd == "background" || e.cmd == "foreground") {
    AppLifecycle* app = AppLifecycle::instance();
    if (!app) {
      fail(e, "no application");
    } else if (e.cmd == "background") {
      app->enterBackground();
    } else {
      app->enterForeground();
    }
  } else if (e.cmd == "leave") {
    // A leave hook set on the script comes first, then the library's own exit entry if it is
    // defined, and otherwise the manager is asked directly.
    if (m_leave) {
      m_leave();
    } else if (emu::exitEmu) {
      emu::exitEmu();
    } else {
      EmuManager::Instance()->ExitEmu();
    }
    // Keeps tick() from running further events and finish() from reporting an open condition.
    m_end = true;
  } else if (e.cmd == "shot") {
    if (pf::Loop::get().capture(m_out + "/" + a[0])) {
      // Only shots that were written are listed.
      m_shots.push_back(a[0]);
    } else {
      fail(e, "cannot write " + m_out + "/" + a[0]);
    }
  } else if (e.cmd == "dump") {
    std::string file = a.empty() ? "tree.json" : a[0];
    if (!writeTreeDump(m_out + "/" + file)) fail(e, "cannot write " + m_out + "/" + file);
  } else if (e.cmd == "save" || e.cmd == "load") {
    bool save = e.cmd == "save";
    // m_ops owns the operation and keeps it after it has finished, because "until saved" and
    // "until loaded" look it up there later.
    StateOp* op = new StateOp;
    op->save = save;
    op->slot = int(num(a[0]));
    op->frameAsked = frame;
    m_ops.emplace_back(op);
    {
      // Queued before the command is pushed, so the completion finds its entry however soon it
      // comes. The inner block releases the lock before the push, since complete() takes the same
      // mutex, which is not recursive.
      std::lock_guard<std::mutex> l(g_opMu);
      (save ? g_pendingSaves : g_pendingLoads).push_back(op);
    }
    EmuManager::Instance()->pushCmd(save ? EMU_CMD_SAVE_STATE : EMU_CMD_LOAD_STATE, op->slot,
                                    reinterpret_cast<intptr_t>(save ? &onSaved : &onLoaded));
  } else if (e.cmd == "chat" || e.cmd == "talk") {
    // The chat panel of the game, as its send button and its push-to-talk button reach it.
    YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel();
    if (!panel) {
      fail(e, "no chat panel");
    } else if (e.cmd == "chat") {
      panel->sendTextToYv(e.rest.c_str());
    } else {
      // "down" is passed as the start of a touch and "up" as its end, so a script holds the button
      // for as long as it leaves between the two events.
      panel->onBTN_RECORDCallBack(nullptr, a[0] == "down" ? pf::TouchPhase::Began : pf::TouchPhase::Ended);
    }
  } else if (e.cmd == "room") {
    // What follows a room event acts on the state it made: a failed one stops the script.
    std::string why = runRoomEvent(a, e.rest, m_out);
    if (!why.empty()) {
      fail(e, why);
      // tick() sees this flag after the event and drops the rest of the script.
      m_stopped = true;
    }
  } else if (e.cmd == "log") {
    pf::alog(4, "mirelhost", "script: %s", e.rest.c_str());
  } else if (e.cmd == "mark") {
    // With no handler set, a mark passes without effect.
    if (m_mark) m_mark(a[0]);
  } else if (e.cmd == "end") {
    m_end = true;
  }
  return true;
}

// --- stage-tree dump ---

namespace {

// Writes one element and, through recursion, everything below it, indented two spaces a level.
// Both the element's own position and size and its box in world coordinates are written, so a
// misplaced parent can be told from a misplaced child.
void dumpElem(pf::Elem* e, std::ostringstream& o, int depth) {
  std::string pad(size_t(depth) * 2, ' ');
  std::string kind = pf::SceneFile::kindOf(e);
  // Elements the scene format has no kind for are written as "stage" or "other", so the field is
  // not left empty.
  if (kind.empty()) kind = dynamic_cast<pf::Stage*>(e) ? "stage" : "other";
  pf::Rect box = e->worldBox();
  o << pad << "{\"name\": " << jsonString(e->name()) << ", \"kind\": \"" << kind << "\", \"tag\": " << e->tag()
    << ", \"pos\": [" << e->position().x << ", " << e->position().y << "], \"size\": [" << e->contentSize().width
    << ", " << e->contentSize().height << "], \"world\": [" << box.minX() << ", " << box.minY() << ", "
    << box.size.width << ", " << box.size.height << "], \"z\": " << e->localZ()
    << ", \"visible\": " << (e->visible() ? "true" : "false") << ", \"opacity\": " << int(e->opacity());
  // Points at the element's own string without copying it, and stays null for elements that are
  // none of the three text types, which then get no "text" key.
  const std::string* text = nullptr;
  if (auto* c = dynamic_cast<pf::Caption*>(e)) text = &c->text();
  if (auto* c = dynamic_cast<pf::ui::Caption*>(e)) text = &c->text();
  if (auto* c = dynamic_cast<pf::ui::InputLine*>(e)) text = &c->text();
  if (text) o << ", \"text\": " << jsonString(*text);
  const auto& kids = e->children();
  // An element without children is closed on its own line and has no "children" key.
  if (kids.empty()) {
    o << "}";
    return;
  }
  o << ", \"children\": [\n";
  for (size_t i = 0; i < kids.size(); ++i) {
    dumpElem(kids[i], o, depth + 1);
    o << (i + 1 < kids.size() ? ",\n" : "\n");
  }
  o << pad << "]}";
}

}  // namespace

std::string dumpTree(pf::Elem* root) {
  std::ostringstream o;
  // A null root still gives valid JSON.
  if (!root) return "null\n";
  dumpElem(root, o, 0);
  o << "\n";
  return o.str();
}

bool writeTreeDump(const std::string& path) {
  // With no stage running, the file is still written and holds just null; a false result means
  // that the write itself failed.
  std::string text = dumpTree(pf::Loop::get().running());
  return pf::writeFileAtomic(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace host
