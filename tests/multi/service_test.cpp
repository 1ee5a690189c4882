// The four-player service against the test server's four-seat rooms over 127.0.0.1, with the test
// core loaded: the key sets the server hands out drive the core (checked against a direct run of the
// same key sets), a frame named far ahead is bounded, the battle end tears down on the next Update,
// a seat that leaves is announced, a non-master plays on from the master's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/uiqueue.h"
#include "multiseat.h"
#include "netplay/NetPlayServiceMulti.h"
#include "npserver.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "../common/menu_probe.h"
#include "session/EmuSpKey.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "test_handler.h"

namespace {

uint64_t coreHash() { return st::coreRam(0x0010, 8); }

std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

class MultiService : public ::testing::Test {
 protected:
  void SetUp() override {
    rom = st::startWithGameRom(dir);
    ASSERT_FALSE(rom.empty());
    tap.clear();
    menu.reset(new probe::MenuStage);
  }
  void TearDown() override {
    if (server) server->stop();
    menu.reset();
    st::resetSession();
  }
  std::vector<int> netErrors() const { return probe::netDialogs(tap); }
  std::vector<std::string> tipTexts() const { return menu->toastTexts(); }
  void launch(int seat, int players = 4) {
    st::launch({{"gameMode", "FBA"}, {"appPath", dir.path() + "/"}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":9,\"userID\":\"" + std::to_string(500 + seat) +
                   "\",\"roomID\":\"7\",\"gameID\":\"0\",\"serverIP\":\"127.0.0.1\",\"serverPort\":\"1\"" +
                   ",\"porder\":" + std::to_string(seat) + ",\"gamePlayers\":" + std::to_string(players) + "}");
  }
  void startServer(int seats, int fps = 240, int lag = 3, int endFrame = -1) {
    npsrv::MultiSeatOptions mo;
    mo.endFrame = endFrame;
    mo.seats = seats;
    mo.fps = fps;
    mo.lagFrames = lag;
    multi.reset(new npsrv::MultiSeat(mo));
    server.reset(new npsrv::Server());
    server->setExtension(multi.get());
    ASSERT_TRUE(server->start());
  }
  NetPlayServiceMulti* makeService() {
    auto* s = new NetPlayServiceMulti;
    mgr->setNetPlayForTest(s);  // the session manager owns it
    return s;
  }
  void connect(NetPlayServiceMulti* s) {
    std::string host = "127.0.0.1";
    s->Connect(&host[0], uint16_t(server->port()), nullptr, 0);
  }
  // The runner's road: one Update per tick, a core frame when it says so (runner thread only).
  void tick(NetPlayServiceMulti* s, int key) {
    if (s->Update(key) == 1) mirel_emu_coreLoop(1, 1);
  }
  // Runs body on a runner thread of its own (the test thread is the UI thread, whose Update calls
  // run no frame) and returns its result.
  bool onRunner(const std::function<bool()>& body) {
    bool r = false;
    std::thread t([&] { r = body(); });
    t.join();
    return r;
  }
  // Ticks on a runner thread until done() or the deadline, kept a few frames ahead of the server's
  // key sets as a paced runner would be (lead < 0: free running).
  bool playUntil(NetPlayServiceMulti* s, const std::function<bool()>& done, int ms = 8000, int lead = 4) {
    return onRunner([&] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      int key = 0, n = 0;
      while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (lead < 0 || s->netFrame() < 0 || s->netFrame() <= multi->keySetsSent() + lead) {
          if (++n % 37 == 0) key = (key + 1) & 0x0F;
          tick(s, lead < 0 ? 0 : key);
        } else {
          std::this_thread::yield();
        }
      }
      return true;
    });
  }
  // The key sets the server sent to one client, from its journal.
  std::vector<netplay::_NetInput_Multi> sentKeySets(int client) {
    std::vector<netplay::_NetInput_Multi> out;
    std::string tag = "\"dir\":\"out\",\"proto\":\"tcp\",\"client\":" + std::to_string(client) + ",\"cmd\":108,";
    for (const std::string& line : server->journal()) {
      if (line.find(tag) == std::string::npos) continue;
      size_t at = line.find("\"body\":\"");
      std::vector<uint8_t> b = unhex(line.substr(at + 8, line.find('"', at + 8) - at - 8));
      if (b.size() < 22) continue;
      netplay::_NetInput_Multi k;
      memcpy(&k.frame, b.data(), 4);
      for (int i = 0; i < 4; ++i) memcpy(&k.keys[i], b.data() + 6 + 4 * i, 4);
      out.push_back(k);
    }
    return out;
  }
  // The core state after `frames` frames of the key sets, from the start state.
  uint64_t reference(const std::vector<unsigned char>& start, const std::vector<netplay::_NetInput_Multi>& t,
                     int frames) {
    std::vector<unsigned char> keep(netplay::MultiKeySets::kSlotBytes);
    mirel_emu_saveStateBuff_NC(keep.data(), int(keep.size()));
    std::vector<unsigned char> s0(start);
    mirel_emu_loadStateBuff_NC(s0.data(), int(s0.size()));
    int32_t keys[4] = {0, 0, 0, 0};
    size_t next = 0;
    for (int f = 0; f < frames; ++f) {
      while (next < t.size() && t[next].frame <= f) memcpy(keys, t[next++].keys, sizeof keys);
      for (int p = 0; p < 4; ++p) mirel_emu_setButton(p, mgr->translateKey(keys[p]));
      mirel_emu_coreLoop(0, 1);
    }
    uint64_t h = coreHash();
    mirel_emu_loadStateBuff_NC(keep.data(), int(keep.size()));
    return h;
  }
  std::vector<unsigned char> snapshot() {
    mirel_emu_setFrame(0);
    std::vector<unsigned char> s(netplay::MultiKeySets::kSlotBytes);
    mirel_emu_saveStateBuff_NC(s.data(), int(s.size()));
    return s;
  }

  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<npsrv::MultiSeat> multi;
  std::unique_ptr<npsrv::Server> server;
  pf::LogTap tap;
  std::unique_ptr<probe::MenuStage> menu;
};

TEST_F(MultiService, TheServersKeySetsDriveTheCore) {
  launch(0);
  startServer(1, 240, 3, 300);  // key sets for frames 0 to 299
  std::vector<unsigned char> start = snapshot();
  NetPlayServiceMulti* s = makeService();
  connect(s);
  ASSERT_TRUE(playUntil(s, [&] { return multi->keySetsSent() >= 300; }));
  // The last key sets may still be on their way: the runner goes on until they are applied.
  ASSERT_TRUE(playUntil(s, [&] { return s->confirmedFrame() >= 299; }, 8000, -1));
  EXPECT_TRUE(s->isMaster());
  int last = multi->keySetsSent();
  EXPECT_EQ(last, 300);
  std::vector<netplay::_NetInput_Multi> t = sentKeySets(0);
  ASSERT_GE(int(t.size()), last - 1);
  // The own pad words went up and came back in the key sets.
  bool ownKeyBack = false;
  for (const auto& k : t) ownKeyBack = ownKeyBack || k.keys[0] != 0;
  EXPECT_TRUE(ownKeyBack);
  EXPECT_EQ(st::coreRam(0x0000, 4), uint64_t(s->netFrame()));
  EXPECT_EQ(coreHash(), reference(start, t, s->netFrame()));
}

TEST_F(MultiService, AFrameNamedFarAheadIsFastForwardedAtMost119Frames) {
  launch(0);
  startServer(1);
  NetPlayServiceMulti* s = makeService();
  connect(s);
  ASSERT_TRUE(playUntil(s, [&] { return multi->keySetsSent() >= 60; }));
  int before = s->netFrame();
  server->now({npsrv::send(npsrv::custom(108, npsrv::Body().i32(2000000000).i16(4).i32(1).i32(2).i32(3).i32(4)))});
  ASSERT_TRUE(playUntil(s, [&] { return s->keySetStats().farAhead == 1; }, 8000, -1));
  EXPECT_LE(s->netFrame(), before + 119 + 60);  // plus the runner frames until the message came
  EXPECT_GE(s->netFrame(), before + 119);
  EXPECT_EQ(s->keySetStats().maxFastForward, 119);
  // The battle goes on: the server's own key sets are older than the confirmed frame now and
  // dropped until the server's clock catches up.
  int at = s->netFrame();
  ASSERT_TRUE(playUntil(s, [&] { return s->netFrame() >= at + 30; }, 8000, 200));
}

// A reset starts the room's game again at frame 0 with a new count of key sets: those of the game
// before it never come back into force (they would confirm the new frames with old keys).
TEST_F(MultiService, AResetStartsAgainAtFrame0WithOnlyTheNewKeySets) {
  launch(0);
  std::vector<unsigned char> start = snapshot();
  int len = 0;
  unsigned char* state = mirel_emu_saveStateBuff(&len);
  ASSERT_TRUE(state && len > 0);
  st::writeZip(rom + ".lob", "game_1.lob", std::string(reinterpret_cast<char*>(state), size_t(len)));
  startServer(1, 240, 3, 80);  // key sets for frames 0 to 79
  NetPlayServiceMulti* s = makeService();
  connect(s);
  ASSERT_TRUE(playUntil(s, [&] { return multi->keySetsSent() >= 80; }));
  ASSERT_TRUE(playUntil(s, [&] { return s->confirmedFrame() >= 79; }, 8000, -1));
  std::vector<npsrv::Action> again = {npsrv::send(npsrv::notifyReset(1, 0))};
  std::vector<netplay::_NetInput_Multi> t;
  for (int f = 0; f < 30; ++f) {
    netplay::_NetInput_Multi k;
    k.frame = f;
    k.keys[0] = 1 << (f / 8);
    t.push_back(k);
    again.push_back(npsrv::send(npsrv::custom(108, npsrv::Body().i32(f).i16(4).i32(k.keys[0]).i32(0).i32(0).i32(0))));
  }
  int dropped = s->keySetStats().droppedOld;
  server->now(again);
  ASSERT_TRUE(playUntil(s, [&] { return tap.contains("handleNotifyReset 1") && s->confirmedFrame() >= 29 &&
                                        s->netFrame() >= 50; }, 8000, -1))
      << "confirmed " << s->confirmedFrame() << ", frame " << s->netFrame() << ", reset "
      << tap.contains("handleNotifyReset 1");
  EXPECT_EQ(s->confirmedFrame(), 29) << "confirmed by the new key sets only";
  EXPECT_EQ(s->keySetStats().droppedOld, dropped) << "no new key set was older than the confirmed frame";
  EXPECT_EQ(coreHash(), reference(start, t, s->netFrame()));
}

TEST_F(MultiService, TheLoadingScenesUpdateTakesMessagesButPreparesNoFrame) {
  launch(0);
  startServer(1);
  NetPlayServiceMulti* s = makeService();
  connect(s);
  ASSERT_TRUE(st::waitFor([&] {
    EXPECT_EQ(s->Update(0), 0);  // UI thread, as the loading scene calls it
    return s->state() == NETPLAY_STATE_RUNNING && multi->keySetsSent() > 10;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s->Update(0), 0);
  EXPECT_EQ(s->netFrame(), 0);
  ASSERT_TRUE(playUntil(s, [&] { return s->netFrame() >= 5; }));
}

TEST_F(MultiService, BattleEndEndsTheStateAndTheNextUpdateDisconnects) {
  launch(0);
  startServer(1);
  NetPlayServiceMulti* s = makeService();
  connect(s);
  ASSERT_TRUE(playUntil(s, [&] { return multi->keySetsSent() >= 30; }));
  server->now({npsrv::send(npsrv::battleEnd()),
               npsrv::send(npsrv::custom(108, npsrv::Body().i32(s->netFrame() + 2).i16(4).i32(9).i32(9).i32(9).i32(9)))});
  ASSERT_TRUE(st::waitFor([&] {
    s->Update(0);
    return s->state() == NETPLAY_STATE_ENDED;
  }));
  EXPECT_TRUE(s->connected());
  EXPECT_EQ(s->Update(0), 0);  // state 5: the teardown, outside the drain
  EXPECT_FALSE(s->connected());
  mgr->Exec();
  pf::UiQueue::drain();
  EXPECT_EQ(netErrors(), std::vector<int>{29});
}

TEST_F(MultiService, ASeatThatLeavesIsAnnouncedAndTheGameGoesOn) {
  launch(0, 2);
  startServer(2);
  NetPlayServiceMulti* s = makeService();
  connect(s);
  RecordingHandler other;
  other.openAction = [](Socket* sock) {
    _CMD_HELLO h;
    h.userId = 601;
    h.seat = 1;
    SendMsg(sock, h);
  };
  std::unique_ptr<Link> link(Link::tcp(&other));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server->port())), 0);
  ASSERT_TRUE(playUntil(s, [&] { return multi->keySetsSent() >= 40; }));
  {
    // The roster knows the other player (as its player information would have said).
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    r->getRoom()->seats[1].userID = 601;
    r->getRoom()->seats[1].state = 1;
  }
  link.reset();
  ASSERT_TRUE(st::waitFor([&] { return multi->seatsLeft() == 1; }));
  int at = s->netFrame();
  ASSERT_TRUE(playUntil(s, [&] { return s->netFrame() >= at + 60; }));
  ASSERT_TRUE(st::waitFor([&] { return !tipTexts().empty(); }));  // posted to the UI thread
  EXPECT_EQ(tipTexts(), std::vector<std::string>{"2P退出游戏"});
  EXPECT_TRUE(s->connected());
  EXPECT_EQ(s->state(), NETPLAY_STATE_RUNNING);
}

}  // namespace

namespace {

// The own pad word goes through the macro player before it is sent: the inputs the server receives carry
// the skill's steps, two frames each, instead of the SP button.
TEST_F(MultiService, AnSpButtonSendsTheMacrosSteps) {
  st::writeFile(dir.file("skill_table.json"), R"({"step":2,"skills_table":[{"mount":1,"skill":[{"skill_key":"236A"}]}]})");
  launch(0);
  mgr->setSpKeyForTest(new EmuSpKey);
  ASSERT_TRUE(mgr->spKey()->isEnabled());
  startServer(1, 240, 3, 120);
  NetPlayServiceMulti* s = makeService();
  connect(s);
  const int sp0 = 0x4000000;
  // A runner that falls behind the server catches up inside Update, so the frame a key goes out
  // with can be later than the one read before the tick: note where the release really went.
  int released = -1;
  ASSERT_TRUE(onRunner([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (multi->keySetsSent() < 120) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      int f = s->netFrame();
      if (f >= 0 && f > multi->keySetsSent() + 4) {
        std::this_thread::yield();
        continue;
      }
      bool held = f >= 40 && f < 80;
      tick(s, held ? sp0 : 0);
      if (!held && f >= 80 && released < 0 && s->netFrame() > f) released = s->netFrame() - 1;
    }
    return true;
  }));
  ASSERT_GE(released, 80);
  // The client's inputs (frame, key) as the server got them.
  std::vector<std::pair<int, int>> changes;
  const std::string tag = "\"dir\":\"in\",\"proto\":\"tcp\",\"client\":0,\"cmd\":2,";
  for (const std::string& line : server->journal()) {
    if (line.find(tag) == std::string::npos) continue;
    size_t at = line.find("\"body\":\"");
    std::vector<uint8_t> b = unhex(line.substr(at + 8, line.find('"', at + 8) - at - 8));
    if (b.size() < 12) continue;
    int frame = 0, key = 0;
    memcpy(&frame, b.data() + 4, 4);
    memcpy(&key, b.data() + 8, 4);
    if (changes.empty() || changes.back().second != key) changes.emplace_back(frame, key);
  }
  auto start = std::find_if(changes.begin(), changes.end(), [](const std::pair<int, int>& c) { return c.second == 0x2; });
  ASSERT_NE(start, changes.end()) << "no macro step reached the server";
  const int f0 = start->first;
  EXPECT_GE(f0, 40);
  std::vector<std::pair<int, int>> got(start, changes.end());
  got.resize(std::min<size_t>(got.size(), 6));
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                     {f0, 0x2}, {f0 + 2, 0x6}, {f0 + 4, 0x4}, {f0 + 6, 0x10}, {f0 + 8, sp0}, {released, 0}}));
}

}  // namespace
