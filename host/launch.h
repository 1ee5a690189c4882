// What the host's session runs share: the output folder, the engine's native start, the Java half's
// launch calls and the summary file.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace pf {
class Loop;
}

namespace host {

typedef std::vector<std::pair<std::string, std::string>> LaunchValues;

// The run's output folder (--out, else fallback), made, with the log file in it. "" when the folder
// cannot be made or written.
std::string openOut(const Options& opt, const char* fallback);
// Copies a file byte for byte; false when it cannot be read or written.
bool copyFile(const std::string& from, const std::string& to);
// The whole file as text; "" when it cannot be read.
std::string readText(const std::string& path);
// The engine's native start: display clock, resource root (the folder holding "res"), render hook,
// then the library's init hook (which installs the netplay services).
pf::Loop& startEngine();
// The Java half, in its order: launch values (these, then the --value pairs), launch JSON, core
// load; then the engine launches the application. False (said on stderr) when it did not start.
// beforeCore runs after the launch JSON, before the core load; false stops the launch.
bool launchApp(LaunchValues values, const Options& opt, const std::string& json,
               const std::function<bool()>& beforeCore = nullptr);
// The launch values after the --value pairs replaced the defaults of the same key.
LaunchValues mergedValues(LaunchValues defaults, const Options& opt);
std::string valueOf(const LaunchValues& values, const std::string& key);
// Checks a core plug-in before the session loads it: the file, that it loads, and the entry points
// every runner calls. "" when fine, else why not.
std::string checkPlugin(const std::string& path);
class Script;
// What every mode does before each host frame: the script's events due (host frames count), and a
// screenshot every --shot-every frames. Call it from the frame predicates.
class FrameChores {
 public:
  FrameChores(const Options& opt, const std::string& out, Script* script)
      : m_every(opt.shotEvery), m_out(out), m_script(script) {}
  void operator()();
  const std::vector<std::string>& shots() const { return m_shots; }

 private:
  int m_every;
  std::string m_out;
  Script* m_script;
  long long m_frame = 0;
  std::vector<std::string> m_shots;
};
// JSON string literal of s.
std::string jsonString(const std::string& s);
// Writes out/summary.json: the result, then `fields` (the members after it, without the closing
// brace), and prints where it is.
void writeSummary(const std::string& out, bool ok, const std::string& fields);

}  // namespace host
