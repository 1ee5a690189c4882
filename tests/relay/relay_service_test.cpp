// The two-player service in a battle room over the relay transport, against the scripted test server
// and a relay that is a plain UDP socket of the test: the relay set-up of the hello result, the input
// lists it sends and what it takes from them (acknowledgements, repeats, other rooms, other senders,
// counts beyond the bytes), the key lists of a master and a spectator's playback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../common/menu_probe.h"
#include "../common/net_util.h"
#include "android/alog.h"
#include "engine/uiqueue.h"
#include "netplay/NetPlayService.h"
#include "npserver.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace {

const uint64_t kUser = 1001, kOther = 1002;
const uint64_t kRoom = 77;

using tnet::le32;

std::vector<uint8_t> le(int64_t v, int w) {
  std::vector<uint8_t> out;
  for (int i = 0; i < w; ++i) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
  return out;
}

// One datagram frame: u32 length, u16 command, body (relay datagrams are not scrambled).
std::vector<uint8_t> datagram(uint16_t cmd, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> d = le(int64_t(2 + body.size()), 4);
  d.push_back(uint8_t(cmd));
  d.push_back(uint8_t(cmd >> 8));
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

struct In {
  int frame, key;
};
// FRAME_UPDATE_UDP; byteCount < 0: 8 x the inputs.
std::vector<uint8_t> inputList(uint64_t user, uint64_t room, int ack, const std::vector<In>& inputs, int byteCount = -1) {
  std::vector<uint8_t> b;
  for (auto part : {le(int64_t(user), 8), le(int64_t(room), 8), le(ack, 4),
                    le(byteCount < 0 ? int64_t(8 * inputs.size()) : byteCount, 4)})
    b.insert(b.end(), part.begin(), part.end());
  for (const In& in : inputs)
    for (auto part : {le(in.frame, 4), le(in.key, 4)}) b.insert(b.end(), part.begin(), part.end());
  return datagram(CMD_FRAME_UPDATE_UDP, b);
}

// A UDP socket on a loopback address: the relay (127.0.0.1) or a stranger (127.0.0.2).
class UdpEnd {
 public:
  explicit UdpEnd(const char* ip) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~UdpEnd() { close(m_fd); }
  // Next datagram within ms; its sender becomes the peer.
  bool recv(std::vector<uint8_t>* out, int ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    uint8_t buf[2048];
    socklen_t len = sizeof m_peer;
    ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m_peer), &len);
    if (n <= 0) return false;
    m_havePeer = true;
    out->assign(buf, buf + n);
    return true;
  }
  void sendTo(const sockaddr_in& to, const std::vector<uint8_t>& d) {
    sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void send(const std::vector<uint8_t>& d) { sendTo(m_peer, d); }
  const sockaddr_in& peer() const { return m_peer; }
  bool havePeer() const { return m_havePeer; }
  bool ok = false;
  int port = 0;

 private:
  int m_fd = -1;
  sockaddr_in m_peer{};
  bool m_havePeer = false;
};

uint16_t cmdOf(const std::vector<uint8_t>& d) { return d.size() >= 6 ? uint16_t(d[4] | (d[5] << 8)) : 0; }

class RelayServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rom = st::startWithGameRom(dir);
    ASSERT_FALSE(rom.empty());
    tap.reset(new pf::LogTap);
    ASSERT_TRUE(relay.ok);
  }
  void TearDown() override {
    st::resetSession();
    if (server) server->stop();
  }
  // A battle room session over the relay; the hello result gives `seat`, master `master`, and
  // names the relay at `relayPort` (the test's socket by default).
  NetPlayService* join(int seat, uint64_t master, int relayPort = -1, bool withRelay = true) {
    st::launch({{"gameMode", "FBA"}}, "{\"romPath\":\"" + rom +
                                          "\",\"startMode\":8,\"userID\":\"1001\",\"roomID\":\"77\",\"tcptype\":2"
                                          ",\"serverIP\":\"127.0.0.1\",\"serverPort\":\"1\",\"porder\":" +
                                          std::to_string(seat) + "}");
    npsrv::Options o;
    o.answerHello = false;
    o.udp = false;
    server.reset(new npsrv::Server(o));
    EXPECT_TRUE(server->start());
    int port = relayPort < 0 ? relay.port : relayPort;
    server->onCommand(CMD_HELLO, {npsrv::send(withRelay ? npsrv::helloResRelay(seat, master, "{}", "127.0.0.1", port)
                                                        : npsrv::helloRes(seat, master, "{}"))});
    NetPlayService* n = new NetPlayService;
    mgr->setNetPlayForTest(n);
    std::string host = "127.0.0.1";
    n->Connect(&host[0], uint16_t(server->port()), nullptr, 0);
    EXPECT_TRUE(server->waitForCount(CMD_USER_INFO, 1, 3000));
    return n;
  }
  // One runner frame, on a thread of its own as the runner's (this test's thread is the UI thread,
  // whose Update runs no frame): Update, and the core frame when one is due. 1 when a frame ran.
  int frame(NetPlayService* n, int key = 0) {
    return std::async(std::launch::async, [n, key] {
             int r = n->Update(key);
             if (r == 1) mirel_emu_coreLoop(0, 1);
             return r;
           }).get();
  }
  bool runUntil(NetPlayService* n, const std::function<bool()>& pred, int ms = 3000, int key = 0) {
    return st::waitFor(
        [&] {
          frame(n, key);
          return pred();
        },
        ms);
  }
  // The relay's first datagram from the service (its ping) tells where the service listens.
  bool learnService() {
    std::vector<uint8_t> d;
    while (relay.recv(&d, 3000))
      if (cmdOf(d) == CMD_PING) return true;
    return false;
  }
  // A seated opponent is announced: the session is no longer alone.
  void announceOpponent(NetPlayService* n) {
    server->now({npsrv::send(npsrv::custom(CMD_USER_INFO, npsrv::Body().i32(1).i64(int64_t(kOther)).u8(1).text("{}")))});
    ASSERT_TRUE(st::waitFor([&] {
      frame(n);
      _EMU_ROOM_INFO r = EmuPlayerManager::getInstance()->copyRoom();
      return r.seats[1].userID == kOther;
    }));
  }
  // The newest input list the service sent, after `frames` more frames (key 0), read until no
  // other comes for a moment.
  std::vector<In> lastList(NetPlayService* n, int* ack, int frames = 0) {
    std::vector<In> out;
    std::vector<uint8_t> d;
    bool got = false;
    for (int i = 0; i <= frames; ++i) {
      if (i > 0) frame(n);
      while (relay.recv(&d, i == frames ? 200 : 5)) {
        if (cmdOf(d) != CMD_FRAME_UPDATE_UDP || d.size() < 30) continue;
        std::vector<uint8_t> body(d.begin() + 6, d.end());
        *ack = int(int32_t(le32(body, 16)));
        int count = int(le32(body, 20)) / 8;
        out.clear();
        for (int k = 0; k < count; ++k) out.push_back({int(int32_t(le32(body, 24 + 8 * k))), int(int32_t(le32(body, 28 + 8 * k)))});
        got = true;
      }
    }
    EXPECT_TRUE(got);
    return out;
  }

  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<npsrv::Server> server;
  UdpEnd relay{"127.0.0.1"};
  std::unique_ptr<pf::LogTap> tap;  // what the session asked of the menu
};

TEST_F(RelayServiceTest, TheHelloResultOpensTheRelayAndTheMasterStarts) {
  NetPlayService* n = join(0, kUser);
  ASSERT_TRUE(learnService());
  ASSERT_TRUE(server->waitForCount(CMD_GAME_START, 1, 3000));
  ASSERT_TRUE(runUntil(n, [&] { return n->figures().netFrame >= 5; }));
  EXPECT_EQ(n->state(), NETPLAY_STATE_RUNNING);
  _EMU_ROOM_INFO r = EmuPlayerManager::getInstance()->copyRoom();
  EXPECT_EQ(r.secondHost, "127.0.0.1");
  EXPECT_EQ(r.udpport, relay.port);
}

TEST_F(RelayServiceTest, AHelloResultWithoutAUsableRelayEndsTheSessionWithItsDialog) {
  struct Case {
    const char* name;
    int port;
    bool withRelay;
  } cases[] = {{"relay port 0", 0, true}, {"no relay address", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetPlayService* n = join(1, 999, c.port, c.withRelay);
    ASSERT_TRUE(st::waitFor([&] {
      n->Update(0);
      mgr->Exec();
      return !n->connected();
    }));
    mgr->Exec();
    EXPECT_EQ(probe::netDialogs(*tap), std::vector<int>{141});
    TearDown();
    SetUp();
  }
}

TEST_F(RelayServiceTest, InputListsAreTakenOnlyFromTheRelayForThisRoomAndAnotherUser) {
  NetPlayService* n = join(0, kUser);
  ASSERT_TRUE(learnService());
  announceOpponent(n);
  ASSERT_TRUE(runUntil(n, [&] { return n->figures().netFrame >= 10; }));
  UdpEnd stranger("127.0.0.2");
  ASSERT_TRUE(stranger.ok);
  struct Case {
    const char* name;
    std::vector<uint8_t> d;
    bool fromStranger;
    int taken;        // inputs added
    const char* log;  // expected log line, or null
  } cases[] = {
      {"another room", inputList(kOther, 78, 0, {{1, 5}}), false, 0, "is not ours"},
      {"the own user id", inputList(kUser, kRoom, 0, {{1, 5}}), false, 0, "own user id"},
      {"another address", inputList(kOther, kRoom, 0, {{1, 5}}), true, 0, "not the relay"},
      {"a count beyond its bytes", inputList(kOther, kRoom, 0, {{2, 6}}, 800), false, 1, nullptr},
      // Nothing pending: the whole list is taken; the repeat of frame 2 only confirms it again.
      {"a repeat and one new", inputList(kOther, kRoom, 0, {{2, 6}, {4, 7}}), false, 2, nullptr},
      {"an old list", inputList(kOther, kRoom, 0, {{1, 5}}), false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap tap;
    int before = n->figures().inputsReceived;
    if (c.fromStranger)
      stranger.sendTo(relay.peer(), c.d);
    else
      relay.send(c.d);
    if (c.log) {
      ASSERT_TRUE(runUntil(n, [&] { return tap.contains(c.log); }));
    } else {
      // What the service took shows in the opponent's known frames.
      runUntil(n, [&] { return n->figures().inputsReceived > before; }, 300);
    }
    EXPECT_EQ(n->figures().inputsReceived - before, c.taken);
  }
  EXPECT_EQ(n->figures().remoteKnown, 4);
}

TEST_F(RelayServiceTest, OwnInputsRepeatUntilAcknowledgedAndTheListStaysBounded) {
  NetPlayService* n = join(0, kUser);
  ASSERT_TRUE(learnService());
  announceOpponent(n);
  // 25 key changes, none acknowledged: the newest 20 are listed, oldest first.
  for (int k = 1; k <= 25; ++k) ASSERT_TRUE(runUntil(n, [&] { return true; }, 100, k));
  int ack = -5;
  std::vector<In> list = lastList(n, &ack);
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().key, 6);
  EXPECT_EQ(list.back().key, 25);
  EXPECT_EQ(ack, -1);  // nothing of the opponent taken yet
  EXPECT_EQ(n->figures().maxUnacked, 20);
  // The opponent acknowledges up to the frame of key 15: the list goes on from key 16.
  int ackFrame = list[9].frame;
  const int theirs = n->figures().confirmed;  // an opponent input the service still takes
  relay.send(inputList(kOther, kRoom, ackFrame, {{theirs, 0}}));
  ASSERT_TRUE(runUntil(n, [&] { return n->figures().inputsReceived >= 1; }));
  list = lastList(n, &ack, 4);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().frame, ackFrame + 1);
  EXPECT_EQ(list.front().key, 16);
  EXPECT_EQ(ack, theirs);  // the opponent's input was taken
}

TEST_F(RelayServiceTest, ASpectatorPlaysItsLeadThenOnlyWhatKeyListsBring) {
  NetPlayService* n = join(-1, 999);
  ASSERT_TRUE(learnService());
  pf::LogTap tap;
  // Twenty frames of zero keys, then it waits for the lists.
  ASSERT_TRUE(runUntil(n, [&] { return n->figures().netFrame == 20; }));
  for (int i = 0; i < 30; ++i) frame(n);
  EXPECT_EQ(n->figures().netFrame, 20);
  EXPECT_EQ(tap.count("NETPLAY", 6, "showNetWaitOnJoing"), 1);
  // The joining waiting layer is shown on the UI thread while the spectator waits.
  pf::UiQueue::drain();
  pf::Elem* joining = mgr->joinWaitLayer();
  ASSERT_NE(joining, nullptr);
  EXPECT_TRUE(joining->visible());
  auto keyList = [](int first, int n, int byteCount) {
    npsrv::Body b;
    b.i32(n).i32(first).i32(byteCount);
    for (int i = 0; i < n; ++i) b.i32(0x10 + i).i32(0x20 + i);
    return npsrv::custom(CMD_KEY_LIST2, b);
  };
  struct Case {
    const char* name;
    npsrv::Msg msg;
    int reach;        // netFrame the spectator gets to
    const char* log;
  } cases[] = {
      {"a list from frame 0 to 39", keyList(0, 40, 320), 40, nullptr},
      {"a count beyond its bytes is cut", npsrv::custom(CMD_KEY_LIST2, npsrv::Body().i32(500).i32(40).i32(4000).i32(1).i32(2)), 41, nullptr},
      {"frames beyond the key list", keyList(5000, 4, 32), 41, "beyond the key list"},
      {"a negative first frame", keyList(-10, 4, 32), 41, "bad CMD_KEY_LIST2"},
      {"a list after a gap", keyList(60, 4, 32), 41, "missing: the list waits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap t;
    server->now({npsrv::send(c.msg)});
    if (c.log) { ASSERT_TRUE(runUntil(n, [&] { return t.contains(c.log); })); }
    ASSERT_TRUE(runUntil(n, [&] { return n->figures().netFrame == c.reach; }));
    for (int i = 0; i < 10; ++i) frame(n);
    EXPECT_EQ(n->figures().netFrame, c.reach);
  }
  EXPECT_EQ(n->figures().spectatorFrames, 41);
  pf::UiQueue::drain();
  EXPECT_FALSE(joining->visible());  // the frames that came closed it
  KeyPair k = n->keyListEntry(39);
  EXPECT_EQ(k.port0, 0x10 + 39);
  EXPECT_EQ(k.port1, 0x20 + 39);
}

TEST_F(RelayServiceTest, TheMasterSendsEveryConfirmedFrameOnceAndANewMasterStartsNoEarlierThanZero) {
  NetPlayService* n = join(0, kUser);
  ASSERT_TRUE(learnService());
  // Alone, every frame is final at once: the lists follow one another without gaps.
  ASSERT_TRUE(runUntil(n, [&] { return server->count(CMD_KEY_LIST) >= 3; }, 5000, 0x4));
  // A ROOM_MASTER naming us with a negative key-list frame: the next list starts at frame 0.
  server->now({npsrv::send(npsrv::custom(CMD_ROOM_MASTER, npsrv::Body().i64(int64_t(kUser)).i32(-500)))});
  int lists = server->count(CMD_KEY_LIST);
  ASSERT_TRUE(runUntil(n, [&] { return server->count(CMD_KEY_LIST) > lists + 1; }, 5000, 0x4));
  int expectFirst = 0;
  bool restarted = false;
  for (auto& r : server->received()) {
    if (r.cmd != CMD_KEY_LIST) continue;
    int count = int(le32(r.body, 0)), first = int(int32_t(le32(r.body, 4)));
    ASSERT_EQ(int(le32(r.body, 8)), 8 * count);
    ASSERT_EQ(r.body.size(), size_t(12 + 8 * count));
    if (first == 0 && expectFirst > 0) {
      restarted = true;  // the new master's start
      expectFirst = 0;
    }
    EXPECT_EQ(first, expectFirst);
    // Port 0 is the own seat's: the held key.
    if (count > 0 && first > 0) { EXPECT_EQ(int(le32(r.body, 12)), 0x4); }
    expectFirst = first + count;
  }
  EXPECT_TRUE(restarted);
}

// The room's own answers through the two-player service reach the screen: standing up shows the
// network waiting layer, sitting down again hides it, and a player leaving brings its toast.
TEST_F(RelayServiceTest, StandingUpWaitsSittingDownEndsTheWaitAndALeavingPlayerIsAnnounced) {
  probe::MenuStage menu;
  NetPlayService* n = join(0, kUser);
  ASSERT_TRUE(learnService());
  announceOpponent(n);
  mgr->networkFinish();  // the loading scene has seen the network ready
  {
    EmuPlayerManager* r = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> l(r->mutex());
    r->getRoom()->seats[0].userID = kUser;
    r->getRoom()->seats[0].state = 1;
  }
  auto own = [] { return EmuPlayerManager::getInstance()->getOwnSeat(); };
  server->now({npsrv::send(npsrv::standRes(kUser, 0, 0))});
  ASSERT_TRUE(runUntil(n, [&] { return own() == -1; }));
  pf::UiQueue::drain();
  pf::Elem* wait = mgr->netWaitLayer();
  ASSERT_NE(wait, nullptr);
  EXPECT_TRUE(wait->visible());
  EXPECT_EQ(wait->parent(), pf::Loop::get().running());

  server->now({npsrv::send(npsrv::userEnd(kOther, 1))});
  ASSERT_TRUE(runUntil(n, [&] { return EmuPlayerManager::getInstance()->copyRoom().seats[1].userID == 0; }));
  pf::UiQueue::drain();
  EXPECT_EQ(menu.toastTexts(), std::vector<std::string>{"2P退出游戏"});

  server->now({npsrv::send(npsrv::sitRes(kUser, 0, 0))});
  ASSERT_TRUE(runUntil(n, [&] { return own() == 0; }));
  pf::UiQueue::drain();
  EXPECT_FALSE(wait->visible());
}

}  // namespace
