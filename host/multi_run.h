// The host as one seat of a battle room for up to four players (start mode 9 or 10): the launch
// JSON's session runs against a netplay server with pad words scripted by netplay frame until the
// key sets through the last frame (--frames N: the server hands out frames 0 to N-1) are applied,
// and the battle end or the deadline (--seconds) comes. summary.json gets the core's hash at frame
// N, the confirmed frame and the key-set figures. Script lines: "FRAME WORD" (WORD decimal or 0x
// hex, held from FRAME on); "drop FRAME" kills the process at that frame (SIGKILL) without leaving
// (a seat whose link is cut); "leave FRAME" leaves the game there (logout).
#pragma once
#include "options.h"

namespace host {
// Exit code: 0 when the battle reached its last frame and settled (or the seat dropped as asked).
int runMultiNetplay(const Options& opt);
}  // namespace host
