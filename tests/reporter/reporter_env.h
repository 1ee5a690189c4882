// Shared helpers of the reporter tests: a loaded test core whose RAM the tests write, a sender that
// records what it is handed, and the roster values the reporters read.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay/GameData2Server.h"

namespace rtest {

struct Sent {
  int cmd;
  std::string text;
  bool operator==(const Sent& o) const { return cmd == o.cmd && text == o.text; }
};
std::ostream& operator<<(std::ostream& os, const Sent& s);

// Installs a sender on the reporter that appends to `out`.
void capture(GameData2Server& r, std::vector<Sent>* out);

// Own seat, game player count and challenge score in the roster.
void setRoom(int ownSeat, int gamePlayers, int64_t challengeScore);

std::string writeRom(const std::string& json);
std::string corePath();

// The full test core loaded through the bridge with a ROM script ("{}" by default).
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void loadRom(const std::string& json);
  void poke(int addr, int value) { emu_poke(addr, value); }
  void poke16(int addr, int value);
  // Distinct addresses the core was asked to read since the last clearJournal().
  std::vector<int> readsSinceClear();
  void clearJournal();
  static void emu_poke(int addr, int value);
  void* dlsymCore(const char* name);
  void* m_core = nullptr;
};

}  // namespace rtest
