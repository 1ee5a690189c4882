// The adversarial peer against a real LAN host (loading thread, runner, test core, two-player
// service): whatever it sends, the host stays up, what it holds for the link stays within the
// bounds, and the link is dropped on the lost-link road or the battle goes on.
#include <gtest/gtest.h>

#include <string>

#include "../common/net_util.h"
#include "advpeer.h"
#include "android/alog.h"
#include "engine/uiqueue.h"
#include "netplay/NetMessages.h"
#include "netplay/NetPlayService.h"
#include "netplay/Socket.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/KeySource.h"
#include "session/SessionUi.h"
#include "session_env.h"

namespace {

class HostProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    netplay::installNetPlayServices();
    Socket::SetBindAddress("127.0.0.1");
    emu::MenuHub hub;
    hub.showTips = [this](int code) { tips.push_back(code); };
    emu::setMenuHub(hub);
  }
  void TearDown() override {
    if (EmulatorEngine* e = mgr->engine()) e->reset();
    st::resetSession();
    emu::setNetPlayMaker(nullptr);
    Socket::SetBindAddress(nullptr);
  }

  // A LAN host session waiting for its client, with these settings as launch values.
  NetPlayService* host(std::vector<std::pair<std::string, std::string>> settings = {}) {
    port = tnet::freePort();
    std::string rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    settings.push_back({"gameMode", "FBA"});
    settings.push_back({"ugcPath", dir.file("game")});
    st::launch(settings, "{\"romPath\":\"" + rom + "\",\"startMode\":1,\"serverPort\":\"" +
                             std::to_string(port) + "\",\"userID\":\"1001\"}");
    mgr->update();
    NetPlayService* svc = nullptr;
    st::waitFor([&] {
      svc = dynamic_cast<NetPlayService*>(mgr->netPlay());
      return svc && svc->localPort() == port;
    });
    return svc;
  }
  // The session gives the link up on the lost-link road: toast 150, the network play ends. The
  // service is driven as the loading scene does (Update(0) each UI frame).
  bool endsOnTheLostLinkRoad() {
    return st::waitFor(
        [&] {
          if (NetPlay* n = mgr->netPlay()) n->Update(0);
          mgr->update();
          return !mgr->isNetActive() && !tips.empty() && tips.back() == 150;
        },
        5000);
  }

  st::TempDir dir;
  EmuManager* mgr = EmuManager::Instance();
  int port = 0;
  std::vector<int> tips;
};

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
    tips.clear();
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
    emu::MenuHub hub;
    hub.showTips = [this](int code) { tips.push_back(code); };
    emu::setMenuHub(hub);
  }
}

}  // namespace
