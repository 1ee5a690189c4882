// The host's real session: the Java half's three launch calls through the plain entries, the loading
// scene, the game on the test core with scripted keys, a state saved and loaded, screenshots.
#pragma once
#include "options.h"

namespace host {
// Exit code: 0 when every step completed.
int runSessionDemo(const Options& opt);
}  // namespace host
