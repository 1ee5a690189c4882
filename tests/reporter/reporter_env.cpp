/*
 * Puts a real test core behind the bridge for each test and gives the tests ways to drive and
 * observe it. SetUp clears bridge and roster, loads the core, and takes its own handle to the same
 * library to reach functions the bridge does not offer. Tests then write RAM through the bridge
 * and read back from the core's journal which addresses were asked for. TearDown clears the shared
 * bridge and roster again, so nothing carries over to the next test.
 */
#include "reporter_env.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"
#include "testcore.h"

namespace rtest {

std::ostream& operator<<(std::ostream& os, const Sent& s) { return os << s.cmd << ":" << s.text; }

void capture(GameData2Server& r, std::vector<Sent>* out) {
  // The lambda keeps the raw pointer, so the vector must outlive every send of this reporter.
  r.setSender([out](int cmd, const std::string& text) { out->push_back(Sent{cmd, text}); });
}

void setRoom(int ownSeat, int gamePlayers, int64_t challengeScore) {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  roster->setOwnSeat(ownSeat);
  roster->getRoom()->gamePlayers = gamePlayers;
  roster->getRoom()->challengeScore = challengeScore;
}

std::string writeRom(const std::string& json) {
  char dir[] = "/tmp/reporterXXXXXX";
  const char* made = mkdtemp(dir);
  // If no directory could be made, the script goes straight into /tmp.
  std::string path = std::string(made ? made : "/tmp") + "/game.json";
  std::ofstream(path) << json;
  return path;
}

std::string corePath() { return std::string(MIREL_CORE_DIR) + "/full/libfba.so"; }

void CoreTest::SetUp() {
  emu::bridgeResetForTest();
  EmuPlayerManager::getInstance()->resetForTest();
  setRoom(0, 2, 0);
  emu_so_Init(corePath().c_str());
  // RTLD_NOLOAD loads nothing: it yields a handle only if emu_so_Init already brought this library
  // in, so null here means that load failed.
  m_core = dlopen(corePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(m_core, nullptr);
  auto reset = reinterpret_cast<testcore_reset_fn>(dlsym(m_core, "testcore_reset"));
  if (reset) reset();
  loadRom("{}");
}

void CoreTest::TearDown() {
  if (m_core) dlclose(m_core);
  emu::bridgeResetForTest();
  EmuPlayerManager::getInstance()->resetForTest();
}

void CoreTest::loadRom(const std::string& json) {
  std::string rom = writeRom(json);
  ASSERT_EQ(mirel_emu_loadRom(rom.c_str(), "/tmp/"), 0);
  std::remove(rom.c_str());
}

void CoreTest::emu_poke(int addr, int value) { emu_writeRam8(addr, static_cast<char>(value)); }

void CoreTest::poke16(int addr, int value) {
  // Low byte first: 0x1234 at 0x100 stores 0x34 at 0x100 and 0x12 at 0x101.
  emu_poke(addr, value & 0xFF);
  emu_poke(addr + 1, (value >> 8) & 0xFF);
}

void* CoreTest::dlsymCore(const char* name) { return m_core ? dlsym(m_core, name) : nullptr; }

void CoreTest::clearJournal() {
  auto clear = reinterpret_cast<testcore_journal_clear_fn>(dlsym(m_core, "testcore_journal_clear"));
  if (clear) clear();
}

std::vector<int> CoreTest::readsSinceClear() {
  auto count = reinterpret_cast<testcore_journal_count_fn>(dlsym(m_core, "testcore_journal_count"));
  auto get = reinterpret_cast<testcore_journal_get_fn>(dlsym(m_core, "testcore_journal_get"));
  // The set drops repeats and sorts, so the result does not show read order or counts.
  std::set<int> seen;
  if (!count || !get) return {};
  for (int i = 0, n = count(); i < n; ++i) {
    char name[64] = {0}, args[64] = {0};
    long long tid = 0;
    int frame = 0;
    if (get(i, name, sizeof name, args, sizeof args, &tid, &frame) < 0) continue;
    // strtol stops at the first character that is not a hex digit, so arguments beginning "0300 "
    // give 768.
    if (std::string(name) == "emu_ReadRam") seen.insert(static_cast<int>(std::strtol(args, nullptr, 16)));
  }
  return std::vector<int>(seen.begin(), seen.end());
}

}  // namespace rtest
