// The adversarial peer against a real LAN host (loading thread, runner, test core, two-player
// service): whatever it sends, the host stays up, what it holds for the link stays within the
// bounds, and the link is dropped on the lost-link road or the battle goes on.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../common/menu_probe.h"
#include "../common/net_util.h"
#include "advpeer.h"
#include "android/alog.h"
#include "engine/uiqueue.h"
#include "netplay/NetMessages.h"
#include "netplay/NetPlayService.h"
#include "netplay/Socket.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session_env.h"

namespace {

class HostProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st::startRealNetplay());
  }
  void TearDown() override {
    st::endRealNetplay();
    Socket::SetBindAddress(nullptr);
  }

  // A LAN host session waiting for its client, with these settings as launch values.
  NetPlayService* host(std::vector<std::pair<std::string, std::string>> settings = {}) {
    port = tnet::freePort();
    sessionLog.reset(new pf::LogTap);
    std::string rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    settings.push_back({"gameMode", "FBA"});
    settings.push_back({"ugcPath", dir.file("game")});
    st::launch(settings, "{\"romPath\":\"" + rom + "\",\"startMode\":1,\"serverPort\":\"" +
                             std::to_string(port) + "\",\"userID\":\"1001\"}");
    mgr->update();
    return st::waitForListening(port);
  }
  // The session gives the link up on the lost-link road: toast 150, the network play ends. The
  // service is driven as the loading scene does (Update(0) each UI frame).
  bool endsOnTheLostLinkRoad() {
    return st::waitFor(
        [&] {
          if (NetPlay* n = mgr->netPlay()) n->Update(0);
          mgr->update();
          std::vector<int> tips = probe::toasts(*sessionLog);
          return !mgr->isNetActive() && !tips.empty() && tips.back() == 150;
        },
        5000);
  }

  // The host with the peer's hello taken and the runner playing (the peer sends no inputs, so the
  // host plays ahead on its own for a few seconds, well within the LAN lock limit).
  NetPlayService* battle(adv::Peer& peer, std::vector<std::pair<std::string, std::string>> settings = {}) {
    NetPlayService* svc = host(settings);
    if (!svc || !peer.connectTo(port) || !peer.send(CMD_HELLO, adv::helloBody(1002, 1))) return nullptr;
    if (!st::waitForRun()) return nullptr;
    svc->setFrameLimit(100000);
    EmulatorEngine* engine = mgr->engine();
    if (!engine) return nullptr;
    engine->setUiLayer(keys.layer());
    engine->start();
    engine->pushCmd(EMU_TYPE_SOUND, 1);
    if (!st::waitFor([&] { return svc->figures().netFrame > 10; })) return nullptr;
    return svc;
  }
  // Reads what the host sends for ms milliseconds; the count of frames with this command.
  int countFor(adv::Peer& peer, uint16_t cmd, int ms) {
    int n = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      std::string body;
      int c = peer.receive(&body, 50);
      if (c == -2) break;
      if (c == cmd) ++n;
    }
    return n;
  }

  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  st::PadKeys keys;
  int port = 0;
  std::unique_ptr<pf::LogTap> sessionLog;  // from the host's start on
};

adv::Body userInfo(uint64_t id, int seat, const std::string& json) {
  adv::Body b;
  b.i32(1).i64(int64_t(id)).u8(uint8_t(seat)).i32(int32_t(json.size())).raw(json);
  return b;
}

TEST_F(HostProbe, SpectatorFloodStopsAtTheRoomsSpectatorLimit) {
  adv::Peer peer;
  NetPlayService* svc = battle(peer);
  ASSERT_NE(svc, nullptr);
  pf::LogTap tap;
  const int kFlood = 1000;
  std::string burst;
  for (int i = 0; i < kFlood; ++i) burst += adv::frame(CMD_USER_INFO, userInfo(50000 + i, -1, "{}").bytes(), adv::Peer::kDefaultKey);
  ASSERT_TRUE(peer.sendRaw(burst));
  ASSERT_TRUE(st::waitFor([&] {
    countFor(peer, 0, 10);
    return tap.count("NETPLAY", 0, "handleUserInfo json = {}") >= kFlood;
  }, 10000));
  EmuPlayerManager* r = EmuPlayerManager::getInstance();
  {
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    EXPECT_EQ(r->getRoom()->spectators.size(), EmuPlayerManager::kMaxSpectators);
  }
  int refusals = tap.count("", 0, "refused: the room keeps at most 64");
  EXPECT_GE(refusals, 1);
  EXPECT_LE(refusals, 20) << "one line per burst, not one per announcement";
  EXPECT_EQ(svc->state(), NETPLAY_STATE_RUNNING);
}

TEST_F(HostProbe, AStatePushedUnaskedOrFarAheadIsDroppedAndTheBattleGoesOn) {
  adv::Peer peer;
  NetPlayService* svc = battle(peer);
  ASSERT_NE(svc, nullptr);
  pf::LogTap tap;
  int loads = st::coreCount("emu_LoadStateBuff");
  const int32_t kFar = 0x7FFFFFFC;
  ASSERT_TRUE(peer.send(CMD_SAVED_STATE, adv::Body().i32(kFar).i32(8192).zeros(8192).bytes()));
  ASSERT_TRUE(peer.send(CMD_FRAME_UPDATE, adv::Body().i32(8).i32(kFar).i32(0x10).bytes()));
  ASSERT_TRUE(st::waitFor([&] {
    countFor(peer, 0, 10);
    return tap.contains("no state was asked for") && svc->figures().rollback.droppedFuture >= 1;
  }));
  int before = svc->figures().netFrame;
  ASSERT_TRUE(st::waitFor([&] {
    countFor(peer, 0, 10);
    return svc->figures().netFrame > before + 30;
  }));
  EXPECT_EQ(st::coreCount("emu_LoadStateBuff"), loads);
  EXPECT_LT(svc->figures().netFrame, 100000);
  EXPECT_EQ(svc->figures().remoteKnown, -1) << "a frame far ahead confirmed nothing";
  EXPECT_FALSE(svc->settled());
  EXPECT_EQ(svc->state(), NETPLAY_STATE_RUNNING);
}

TEST_F(HostProbe, HellosDuringPlayBringBackNoStates) {
  adv::Peer peer;
  NetPlayService* svc = battle(peer);
  ASSERT_NE(svc, nullptr);
  pf::LogTap tap;
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += adv::frame(CMD_HELLO, adv::helloBody(1002, 1), adv::Peer::kDefaultKey);
  ASSERT_TRUE(peer.sendRaw(burst));
  EXPECT_EQ(countFor(peer, CMD_SAVED_STATE, 1500), 0);
  EXPECT_TRUE(tap.contains("handleHello repeated on the same link dropped"));
  EXPECT_LE(tap.count("NETPLAY", 0, "handleHello repeated"), 20);
  EXPECT_EQ(svc->state(), NETPLAY_STATE_RUNNING);
  EXPECT_GT(svc->figures().netFrame, 30) << "play was not restarted";
}

TEST_F(HostProbe, FramesBeforeTheHelloAreHeldOnlyUpToTheQueueBounds) {
  struct Case {
    const char* name;
    int frames;
    size_t bodyBytes;
  } cases[] = {
      {"large frames of an unknown command", 400, 32 * 1024},
      {"tiny frames of an unknown command", 20000, 0},
  };
  const size_t kMessages = 200, kBytes = 512 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetPlayService* svc = host({{NetPlay::kQueueMessagesSetting, std::to_string(kMessages)},
                                {NetPlay::kQueueBytesSetting, std::to_string(kBytes)}});
    ASSERT_NE(svc, nullptr);
    pf::LogTap tap;
    adv::Peer peer;
    ASSERT_TRUE(peer.connectTo(port));
    std::string body(c.bodyBytes, 'x'), burst;
    for (int i = 0; i < c.frames; ++i) burst += adv::frame(9999, body, adv::Peer::kDefaultKey);
    peer.sendRaw(burst);  // fails part way once the host has dropped the link
    ASSERT_TRUE(peer.waitClosed(5000)) << "the host kept the link";
    NetPlay::QueueFigures f = svc->queueFigures();
    EXPECT_LE(f.peakMessages, kMessages);
    EXPECT_LE(f.peakBytes, kBytes);
    EXPECT_EQ(tap.count("NETPLAY", 0, "link dropped: the peer's queued messages passed the bound"), 1);
    EXPECT_TRUE(endsOnTheLostLinkRoad());
    if (EmulatorEngine* e = mgr->engine()) e->reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    netplay::installNetPlayServices();
  }
}

// Bytes one at a time, each followed by a short look for the host's close, while the session runs
// as the loading scene drives it; true once the host closed the link.
bool trickleUntilClosed(adv::Peer& peer, const std::string& bytes, int everyMs, int timeoutMs) {
  EmuManager* mgr = EmuManager::Instance();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t at = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (at < bytes.size() && !peer.sendRaw(bytes.substr(at++, 1))) return true;
    std::string body;
    for (int left = everyMs; left > 0; left -= 20) {
      if (NetPlay* n = mgr->netPlay()) n->Update(0);
      pf::UiQueue::drain();
      if (peer.receive(&body, 20) == -2) return true;
    }
  }
  return false;
}

TEST_F(HostProbe, APeerTricklingBytesIsDroppedAtTheHelloOrFrameLimit) {
  struct Case {
    const char* name;
    bool helloFirst;
    const char* log;
  } cases[] = {
      {"no hello comes", false, "tcp link dropped: no hello within 600 ms"},
      {"a frame after the hello never ends", true, "tcp link dropped: a frame took longer than 600 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetPlayService* svc = host({{NetPlay::kHelloTimeoutSetting, c.helloFirst ? "60000" : "600"},
                                {NetPlay::kFrameTimeoutSetting, c.helloFirst ? "600" : "60000"}});
    ASSERT_NE(svc, nullptr);
    pf::LogTap tap;
    adv::Peer peer;
    ASSERT_TRUE(peer.connectTo(port));
    if (c.helloFirst) { ASSERT_TRUE(peer.send(CMD_HELLO, adv::helloBody(1002, 1))); }
    // A long notice, one byte every 100 ms.
    std::string slow = adv::frame(CMD_NOTICE, adv::Body().i32(200).raw(std::string(200, 'n')).bytes(), adv::Peer::kDefaultKey);
    EXPECT_TRUE(trickleUntilClosed(peer, slow, 100, 8000)) << "the host kept the link";
    EXPECT_TRUE(tap.contains(c.log));
    EXPECT_TRUE(endsOnTheLostLinkRoad());
    if (EmulatorEngine* e = mgr->engine()) e->reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    netplay::installNetPlayServices();
  }
}

TEST_F(HostProbe, APeerThatStopsReadingNeverHoldsTheSessionLockAndIsDropped) {
  // Large states, asked for again and again by a peer that reads nothing: either nothing moves for
  // the send limit, or the outgoing bytes reach their bound first.
  struct Case {
    const char* name;
    const char* sendMs;
    const char* queueBytes;
    int askEveryMs;
    const char* log;
  } cases[] = {
      {"stalled", "1000", "67108864", 250, "tcp link lost: the peer took no bytes for 1000 ms"},
      {"outgoing bound", "60000", "8388608", 20, "the peer takes no bytes and the outgoing buffer is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adv::Peer peer;
    port = tnet::freePort();
    sessionLog.reset(new pf::LogTap);
    std::string rom = st::writeRom(dir, "big", R"({"stateSize":524288})");
    st::launch({{"gameMode", "FBA"},
                {"ugcPath", dir.file("big")},
                {NetPlay::kSendTimeoutSetting, c.sendMs},
                {NetPlay::kQueueBytesSetting, c.queueBytes}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":1,\"serverPort\":\"" + std::to_string(port) +
                   "\",\"userID\":\"1001\"}");
    mgr->update();
    NetPlayService* svc = st::waitForListening(port);
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(peer.connectTo(port, 3000, 4096));
    ASSERT_TRUE(peer.send(CMD_HELLO, adv::helloBody(1002, 1)));
    ASSERT_TRUE(st::waitForRun());
    EmulatorEngine* engine = mgr->engine();
    ASSERT_NE(engine, nullptr);
    engine->setUiLayer(keys.layer());
    engine->start();
    engine->pushCmd(EMU_TYPE_SOUND, 1);
    ASSERT_TRUE(st::waitFor([&] { return svc->figures().netFrame > 5; }));
    pf::LogTap tap;
    bool dropped = false, lockFree = true;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!dropped && std::chrono::steady_clock::now() < end) {
      peer.send(CMD_LOAD_STATE, adv::Body().u8(1).bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(c.askEveryMs));
      // The runner's frame takes the session lock and gives it back: never held through a send.
      // (Against the wall clock: the form ThreadSanitizer follows, as the receive threads use.)
      if (svc->sessionMutex().try_lock_until(std::chrono::system_clock::now() + std::chrono::seconds(2)))
        svc->sessionMutex().unlock();
      else
        lockFree = false;
      dropped = tap.contains(c.log);
    }
    EXPECT_TRUE(lockFree) << "a blocked send held the session lock";
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(endsOnTheLostLinkRoad());
    if (EmulatorEngine* e = mgr->engine()) e->reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    netplay::installNetPlayServices();
  }
}

TEST_F(HostProbe, APeerSilentDuringTheBattleIsDroppedAsLost) {
  adv::Peer peer;
  NetPlayService* svc = battle(peer, {{NetPlay::kSilenceTimeoutSetting, "800"}});
  ASSERT_NE(svc, nullptr);
  // Make the opponent count: one input, then silence (the peer still reads).
  ASSERT_TRUE(peer.send(CMD_FRAME_UPDATE, adv::Body().i32(8).i32(1).i32(0).bytes()));
  pf::LogTap tap;
  ASSERT_TRUE(st::waitFor([&] {
    countFor(peer, 0, 20);
    return tap.contains("link dropped: nothing heard from the peer for 800 ms");
  }, 8000));
  EXPECT_TRUE(endsOnTheLostLinkRoad());
}

}  // namespace
