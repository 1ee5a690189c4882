// The "PSP" demo: the test core in the PSP role, its performance panel opened, a preset switched and a
// row stepped, and what the core received read back from its own setting storage.
#pragma once
#include "options.h"

namespace host {
int runPspDemo(const Options& opt);
}  // namespace host
