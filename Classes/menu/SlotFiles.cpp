/*
 * Builds the file names of save slots, decides whether a slot file can be loaded, and writes and
 * parses the text that lists the slots. The session's start mode and room pick between local and
 * network naming, and path() follows that choice. listOnDisk() produces the same
 * "path,picture,date;" entries that parseList() takes apart, so the two must change together.
 * Apart from coreStateSize(), which asks the core, and check(), which reads the file, the
 * functions work on names, text and file attributes.
 */
#include "menu/SlotFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <mutex>

#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"

namespace slots {

namespace {

int roomSilent() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // The room is read under the roster's lock, which is held until the value has been copied out.
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  return roster->getRoom()->roomSilent;
}

}  // namespace

bool localNaming() {
  int mode = EmuManager::Instance()->getStartMode();
  // The room is consulted only when the start mode has not already settled the answer.
  return mode == START_MODE_LOCAL || mode == START_MODE_CHALLENGE || roomSilent() == 1;
}

std::string localPath(int slot) {
  EmuManager* mgr = EmuManager::Instance();
  std::string kind = mgr->getGameMode();
  // For state path P and slot 3 this gives "Pvba.3" for VBA, "P_v2.3" for FBA_V2 and MD_V2, and
  // "P.3" for any other mode. netPath() differs: there MD_V2 gets no "_v2".
  std::string x = kind == "VBA" ? "vba" : (kind == "FBA_V2" || kind == "MD_V2") ? "_v2" : "";
  return mgr->getStatePath() + x + "." + std::to_string(slot);
}

std::string netPath(int slot) {
  EmuManager* mgr = EmuManager::Instance();
  std::string y = mgr->getGameMode() == "FBA_V2" ? "_v2" : "";
  return mgr->getStatePath() + y + mgr->netSaveSuffix() + "." + std::to_string(slot);
}

std::string path(int slot) { return localNaming() ? localPath(slot) : netPath(slot); }

State check(const std::string& file, int coreStateSize) {
  long long size = emu::fileSize(file);
  if (size < 0) return State::Missing;
  if (size == 0) return State::Damaged;
  FILE* f = std::fopen(file.c_str(), "rb");
  // The file exists but cannot be opened, so it counts as damaged rather than missing.
  if (!f) return State::Damaged;
  unsigned char head[6] = {0};
  size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  long long body = size;
  static const unsigned char kNetMagic[6] = {'K', 'A', 'R', 'V', 'O', 0};
  if (got == sizeof head && std::memcmp(head, kNetMagic, sizeof head) == 0) {
    std::vector<unsigned char> state;
    if (emu::readNetStateFile(file, &state) != emu::NetStateError::None) return State::Damaged;
    // For a network file the decoded state's length is compared with the core's, since the file
    // size also covers its wrapping.
    body = static_cast<long long>(state.size());
  }
  if (coreStateSize > 0 && body != coreStateSize) return State::Damaged;
  return State::Good;
}

int coreStateSize() {
  int size = 0;
  mirel_emu_saveStateBuff(&size);  // the core owns the buffer; only its length is kept
  return size > 0 ? size : 0;
}

std::vector<Entry> parseList(const std::string& text) {
  std::vector<Entry> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) break;
    std::string piece = text.substr(at, end - at);
    at = end + 1;
    size_t c2 = piece.rfind(',');
    // A comma at position 0 is refused because c2 - 1 would wrap around and make the next rfind
    // search the whole piece.
    if (c2 == std::string::npos || c2 == 0) continue;
    size_t c1 = piece.rfind(',', c2 - 1);
    if (c1 == std::string::npos) continue;
    Entry e;
    e.date = piece.substr(c2 + 1);
    e.picture = piece.substr(c1 + 1, c2 - c1 - 1);
    // Whatever precedes the last two commas is the path, so it may hold commas itself:
    // "a,b.3,c.png,d" gives path "a,b.3", picture "c.png", date "d" and slot 3.
    e.path = piece.substr(0, c1);
    size_t dot = e.path.rfind('.');
    if (dot == std::string::npos || dot + 1 >= e.path.size()) continue;
    std::string digits = e.path.substr(dot + 1);
    // At most six digits are accepted, which keeps the value within int for atoi.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
      continue;
    e.slot = std::atoi(digits.c_str());
    out.push_back(e);
  }
  return out;
}

std::string dateText(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tmv);
  return buf;
}

std::string listOnDisk(const std::string& base, int first, int last, bool byDate) {
  struct Row {
    int slot;
    std::string path, date;
  };
  std::vector<Row> rows;
  for (int n = first; n <= last; ++n) {
    std::string p = base + "." + std::to_string(n);
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    rows.push_back({n, p, dateText(byDate ? st.st_atime : st.st_mtime)});
  }
  if (byDate) std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if ((a.slot == 0) != (b.slot == 0)) return a.slot == 0;
    // Comparing text works as comparing time because dateText() writes year first with zero-padded
    // fields. With slot 1 at 10:00, slots 2 and 3 at 09:00 and slot 0 at any time, the order is 0,
    // 3, 2, 1.
    if (a.date != b.date) return a.date < b.date;
    return a.slot > b.slot;
  });
  std::string text;
  for (const Row& r : rows) text += r.path + "," + r.path + ".png," + r.date + ";";
  return text;
}

}  // namespace slots
