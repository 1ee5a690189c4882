// The host's --script: events by frame or after bounded "until" conditions, run on the UI thread
// before each frame. See the README's host section for the syntax.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>


namespace pf {
class Elem;
class LogTap;
}  // namespace pf

namespace host {

// The pad words the script plays, handed to the game's pad as external-controller keys (any thread
// reads them).
class ScriptPad {
 public:
  void setKey(int word) { m_word.store(uint32_t(word)); }
  uint32_t word() const { return m_word.load(); }

 private:
  std::atomic<uint32_t> m_word{0};
};

struct ScriptEvent {
  int line = 0;
  // When: at an absolute frame (frame >= 0), or `after` frames after the previous event ran.
  long long frame = -1;
  long long after = 0;
  std::string cmd;
  std::vector<std::string> args;
  std::string rest;  // the text after the command word, as written (log texts, JSON)
  int withinMs = 10000;  // "until" only
};

// What the run does with a save or load the script asked for (completion on the runner or a worker).
struct StateOp {
  bool save = true;
  int slot = 0;
  std::atomic<int> done{0};    // 0 pending, 1 ok, 2 failed
  long long frameAsked = 0;    // the script's frame when asked
};

class Script {
 public:
  Script();
  ~Script();

  // False with "FILE:LINE: why" in *error on a line that does not parse.
  bool load(const std::string& path, std::string* error);
  bool parse(const std::string& text, const std::string& name, std::string* error);
  bool empty() const { return m_events.empty(); }
  const std::vector<ScriptEvent>& events() const { return m_events; }

  // Where screenshots and dumps go; the pad the "pad" and "stick" events set.
  void setOut(const std::string& dir) { m_out = dir; }
  ScriptPad& pad() { return m_pad; }
  // The run's "leave" (the default calls the Java half's exit entry, else the session's leave).
  void setLeave(std::function<void()> fn) { m_leave = std::move(fn); }
  // "mark NAME": the run's own checkpoint (the demo reads the test core's markers there).
  void setMark(std::function<void(const std::string&)> fn) { m_mark = std::move(fn); }

  // UI thread, before each frame, with the mode's frame count: runs every event that is due.
  void tick(long long frame);
  // Every event ran (or the script stopped on a failure).
  bool finished() const { return m_next >= m_events.size(); }
  // A failed "until", a tap on a missing element, an unwritable screenshot...
  bool failed() const { return !m_failures.empty(); }
  const std::vector<std::string>& failures() const { return m_failures; }
  // The run ends early: "end", or "leave" ran.
  bool endAsked() const { return m_end; }
  // Marks a pending "until" as failed when the run ends before it held.
  void finish();

  const std::vector<std::string>& shots() const { return m_shots; }
  const std::vector<std::unique_ptr<StateOp>>& stateOps() const { return m_ops; }

 private:
  bool run(const ScriptEvent& e, long long frame);  // false: the event waits (an "until" not met yet)
  bool untilHolds(const ScriptEvent& e);
  bool untilHopeless(const ScriptEvent& e) const;
  void fail(const ScriptEvent& e, const std::string& why);

  std::vector<ScriptEvent> m_events;
  size_t m_next = 0;
  long long m_lastFrame = 0;  // when the previous event ran
  int64_t m_untilStartUs = 0;
  std::string m_out = ".";
  ScriptPad m_pad;
  std::function<void()> m_leave;
  std::function<void(const std::string&)> m_mark;
  std::vector<std::string> m_failures, m_shots;
  std::vector<std::unique_ptr<StateOp>> m_ops;
  std::unique_ptr<pf::LogTap> m_tap;
  bool m_end = false;
  bool m_stopped = false;  // a failed event that what follows relies on
};

// The running stage's element tree as JSON (name, kind, position, size, z, visible, opacity, text).
std::string dumpTree(pf::Elem* root);
// Writes the tree to path; false when it cannot be written.
bool writeTreeDump(const std::string& path);

}  // namespace host
