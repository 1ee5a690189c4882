// What the host's session runs share: the output folder, the engine's native start, the Java half's
// launch calls and the summary file.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace pf {
class Loop;
}

namespace host {

typedef std::vector<std::pair<std::string, std::string>> LaunchValues;

// The run's output folder (--out, else fallback), made, with the log file in it.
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
bool launchApp(LaunchValues values, const Options& opt, const std::string& json);
// Writes out/summary.json: the result, then `fields` (the members after it, without the closing
// brace), and prints where it is.
void writeSummary(const std::string& out, bool ok, const std::string& fields);

}  // namespace host
