// The host's --replay-demo: a challenge run of the test core recorded to a replay file, that file played
// back at double speed with the replay controls shown, and the quick menu bar opened in a local game.
// Each part is a session of its own (a child process); summary.json says what each gave.
#pragma once
#include "options.h"

namespace host {
int runReplayDemo(const Options& opt);  // exit code
}  // namespace host
