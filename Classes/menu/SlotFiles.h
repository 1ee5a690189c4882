// Save-slot file names and checks shared by the menu hub and the save-slot panel. A reader always uses the
// naming of the writer its start mode uses: local saves (start modes 0 and 14, silent rooms) are written by
// the save worker, network saves by the runner's state command.
#pragma once
#include <string>
#include <vector>

namespace slots {

// True when saves of this session go to the local slots.
bool localNaming();
// P + kind + "." + n: the save worker's name ("vba" for VBA, "_v2" for FBA_V2 and MD_V2, none for PSP).
std::string localPath(int slot);
// P + ("_v2" for FBA_V2) + net-save suffix + "." + n: the runner's name.
std::string netPath(int slot);
// The name the current start mode writes and reads.
std::string path(int slot);

enum class State { Missing, Damaged, Good };
// Whether a slot file can be handed to the core: empty, unreadable, a network state whose header or digest
// does not match, or a state whose length is not the running core's (truncated, another core version) is
// damaged. coreStateSize 0 skips the length check (unknown for this core).
State check(const std::string& file, int coreStateSize);
// The running core's state length (0 when it cannot tell). Only asked in the local start modes, where
// nothing else holds a core state buffer.
int coreStateSize();

struct Entry {
  std::string path, picture, date;
  int slot = -1;
};
// Parses the list text ("path,picture,date;" entries, read from their end). Entries with fewer than two ","
// or no digits after the last "." of the path are skipped; a piece after the last ";" is ignored.
std::vector<Entry> parseList(const std::string& text);
// "%Y/%m/%d %H:%M:%S" in local time.
std::string dateText(long long seconds);
// The list text of files base + "." + n for n in [first, last] that exist. Network form (byDate): slot 0
// first, the rest by access-date text ascending (equal dates: higher slot first). Otherwise in slot order
// with modification dates (the local list when the Java half has none to give).
std::string listOnDisk(const std::string& base, int first, int last, bool byDate);

}  // namespace slots
