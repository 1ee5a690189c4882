// The host as one of two LAN players (start mode 1 host, 2 client): the launch JSON's session runs
// with scripted pad words for a fixed number of netplay frames, then waits until both sides know each
// other's keys through the last frame and writes the final core state's MD5 into summary.json.
#pragma once
#include <string>

#include "options.h"

namespace host {
// Exit code: 0 when the battle reached its last frame and settled.
int runNetplay(const Options& opt);
// The start-state archive rom + ext (entry: the ROM's name, "_", robot, ext) from a second copy of the
// plug-in (made at scratch) that loads the ROM. False when it cannot be made.
bool makeStartArchive(const std::string& plugin, const std::string& scratch, const std::string& rom,
                      const std::string& ext, int robot);
}  // namespace host
