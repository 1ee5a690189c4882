// The host's --demo: a small scene drawn by the engine stand-in, stepped headless and captured.
#pragma once
#include "options.h"

namespace host {
int runDemo(const Options& opt);  // exit code
}
