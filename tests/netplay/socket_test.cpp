// Thread base, sockets and receive threads on 127.0.0.1: connect and accept, urgent and queued
// frames, broken streams, concurrent senders, and teardown while the receive thread blocks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "../common/net_util.h"
#include "android/alog.h"
#include "fuzz_bodies.h"
#include "netplay/CEnDeCode.h"
#include "npserver.h"
#include "test_handler.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls a condition until a deadline (for state that offers nothing to wait on).
bool eventually(const std::function<bool()>& pred, int ms = 5000) {
  // The condition is tested before the clock, so it runs at least once even with ms at 0. It is
  // called on the test's thread with no lock held, so whatever it reads must be atomic or do its
  // own locking.
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// --- CThread -----------------------------------------------------------------------------------

class Worker : public CThread {
 public:
  // Goes up after the body has returned, so it counts finished runs, not started ones.
  std::atomic<int> runs{0};
  std::mutex mu;
  std::condition_variable cv;
  // True lets Run pass straight through. A test that wants to hold the thread sets it to false
  // before Start, and later changes it under mu.
  bool release = true;
  std::atomic<bool> inside{false};
  std::function<void(Worker*)> body;
  // The thread has to be ended here and not in a base destructor: Run uses the members of this
  // class, which are gone by the time the base is destroyed.
  ~Worker() override { End(); }

 protected:
  void Run() override {
    // Set before the wait, so a test can tell that the thread is in Run while release still holds
    // it there.
    inside = true;
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return release; });
    // The body runs without mu, so it may call back into the worker or block without holding up a
    // test that needs the lock.
    l.unlock();
    if (body) body(this);
    ++runs;
    inside = false;
  }
};

// In these tests -1 is the state of an idle thread and 1 that of a started one; Join gives 0 when
// it joined a thread and -1 when there was none to join.
TEST(CThread, RunsOnceAndStartsAgainAfterItEnded) {
  Worker w;
  EXPECT_EQ(w.GetState(), -1);
  EXPECT_EQ(w.Start(), 1);
  EXPECT_EQ(w.Join(), 0);
  EXPECT_EQ(w.runs, 1);
  EXPECT_EQ(w.GetState(), -1);
  EXPECT_EQ(w.Start(), 1);  // joins nothing twice, makes a new gate and thread
  // End also waits for the thread, which is why runs can be read right after it.
  w.End();
  EXPECT_EQ(w.runs, 2);
  EXPECT_EQ(w.Join(), -1) << "nothing left to join";
}

TEST(CThread, StartWhileRunningReturnsTheStateAndEndWaits) {
  Worker w;
  w.release = false;
  ASSERT_EQ(w.Start(), 1);
  // Without this wait the second Start could be called before the thread had entered Run, and the
  // test would not show what Start does in the middle of a run.
  ASSERT_TRUE(eventually([&] { return w.inside.load(); }));
  EXPECT_EQ(w.Start(), 1);  // not idle: the current state
  {
    // The flag changes under mu because Run tests it under mu: otherwise the change and the notify
    // could fall between its test and its sleep, and the wake-up would be lost.
    std::lock_guard<std::mutex> l(w.mu);
    w.release = true;
  }
  w.cv.notify_all();
  w.End();
  EXPECT_EQ(w.runs, 1);
  EXPECT_FALSE(w.inside);
}

TEST(CThread, EndOnItsOwnThreadDoesNotJoinItself) {
  Worker w;
  // 99 is not a result that Join gives in these tests, so a final -1 proves that the body ran and
  // called Join.
  std::atomic<int> joined{99};
  w.body = [&](Worker* self) {
    // A thread that joined itself would wait forever, so End must return here without joining.
    self->End();
    joined = self->Join();
  };
  ASSERT_EQ(w.Start(), 1);
  // Also needed for lifetime: joined is destroyed before w, so the body that writes to it must
  // have finished by now.
  w.End();  // the owner's join still works
  EXPECT_EQ(w.runs, 1);
  EXPECT_EQ(joined, -1);
}

// --- connecting --------------------------------------------------------------------------------

using tnet::freePort;

// Each case fails at a different point: nothing listens on the free port, 999 is no valid address
// part, "localhost" is a name where a numeric address is required, and the last host is null. The
// outcome must be the same for all four.
TEST(Socket, FailedConnectsCloseWhatTheyOpenedAndReportOnClose) {
  struct {
    const char* host;
    unsigned short port;
    const char* log;
  } cases[] = {{"127.0.0.1", freePort(), "Connect connect socket error"},
               {"999.1.1.1", 5369, "Connect bad host address"},
               {"localhost", 5369, "Connect bad host address"},
               {nullptr, 5369, "Connect bad host address"}};
  for (auto& c : cases) {
    pf::LogTap tap;
    RecordingHandler h;
    std::unique_ptr<Link> link(Link::tcp(&h));
    EXPECT_EQ(link->socket->Connect(c.host, c.port), -1);
    EXPECT_EQ(link->socket->GetSocketId(), -1);
    // Exactly one close is reported and no open. byExit is false, which tells the handler that the
    // attempt failed and that no teardown was asked for.
    ASSERT_EQ(h.count(RecordingHandler::CLOSE), 1);
    EXPECT_FALSE(h.events()[0].byExit);
    EXPECT_EQ(h.count(RecordingHandler::OPEN), 0);
    EXPECT_TRUE(tap.find("NETPLAY", c.log)) << c.log;
    EXPECT_EQ(link->listener->GetState(), -1) << "no receive thread";
  }
}

TEST(Socket, CloseTwiceAndSendAfterClose) {
  npsrv::Server server;
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  // Shutdown makes the blocked recv return, End then joins the thread, and only after that is the
  // descriptor closed. Closing first could leave the thread reading a descriptor number that the
  // system has already given to something else.
  link->socket->Shutdown();
  link->listener->End();  // receive thread ends (recv fails) and is joined
  EXPECT_EQ(link->socket->Close(), 0);
  // The second call finds nothing open and says so with -1.
  EXPECT_EQ(link->socket->Close(), -1);
  _CMD_HEART heart;
  // A send on a closed socket reports 0 bytes.
  EXPECT_EQ(SendMsg(link->socket, heart), 0);
}

TEST(Socket, OpenRunsOnTheCallerBeforeTheReceiveThreadAndUrgentFramesOnTheReceiveThread) {
  npsrv::Server server;
  // Queued for sending as soon as the client connects, so data may already be waiting while the
  // open action is still running.
  server.onConnect({npsrv::send(npsrv::notice("hi"))});
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  h.openAction = [](Socket* s) {
    _CMD_HELLO hello;
    hello.userId = 10;
    hello.seat = 0;
    SendMsg(s, hello);
  };
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  ASSERT_TRUE(h.waitCount(RecordingHandler::URGENT, CMD_HELLO_RES, 1));
  ASSERT_TRUE(h.waitCount(RecordingHandler::QUEUED, CMD_ROOM_MASTER, 1));
  ASSERT_TRUE(h.waitCount(RecordingHandler::URGENT, CMD_NOTICE, 1));
  auto ev = h.events();
  EXPECT_EQ(ev[0].kind, RecordingHandler::OPEN);
  // Connect calls the open handler itself, so the hello can be sent before any frame is handled.
  EXPECT_EQ(ev[0].thread, std::this_thread::get_id());
  for (size_t i = 1; i < ev.size(); ++i) EXPECT_NE(ev[i].thread, std::this_thread::get_id());
  // drain hands the messages over to the caller, who deletes them below. Of the three messages
  // only the room master took the queue, hence one entry.
  std::deque<MsgData*> batch;
  h.queue.drain(batch);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]->cmd, CMD_ROOM_MASTER);
  _CMD_ROOM_MASTER rm;
  EXPECT_TRUE(ParseBody(*batch[0]->data, rm));
  EXPECT_EQ(rm.masterId, 10u);
  for (MsgData* m : batch) delete m;
}

// The room info comes first in the bytes, yet the notice behind it must not wait for the queue to
// be emptied.
TEST(Socket, NoticeAndRoomInfoInOneReadAreSplitBetweenReceiveThreadAndQueue) {
  int key = CEnDeCode::GetKey();
  std::vector<uint8_t> both = npsrv::wireFrame(npsrv::roomInfo("{\"r\":1}"), key);
  std::vector<uint8_t> n = npsrv::wireFrame(npsrv::notice("now"), key);
  // Joins both frames into one block, so that a single send carries them and the reader has to
  // find the border between them.
  both.insert(both.end(), n.begin(), n.end());
  npsrv::Options o;
  o.answerHello = false;
  npsrv::Server server(o);
  // The user error is sent last and is urgent, so when it arrives both joined frames have been
  // dealt with.
  server.onConnect({npsrv::sendRaw(both), npsrv::delay(1), npsrv::send(npsrv::userError(3))});
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  ASSERT_TRUE(h.waitCount(RecordingHandler::URGENT, CMD_USER_ERROR, 1));
  EXPECT_EQ(h.count(RecordingHandler::URGENT, CMD_NOTICE), 1);
  EXPECT_EQ(h.count(RecordingHandler::QUEUED, CMD_ROOM_INFO), 1);
  EXPECT_EQ(h.queue.size(), 1u) << "room info waits for the runner; the user error did not";
}

// A frame with a believable length can be skipped, because the start of the next one is still
// known. With a length above the limit there is no next start to trust, so the link has to end.
TEST(Socket, BrokenStreamsDropTheFrameOrTheLinkWithALogLine) {
  int key = CEnDeCode::GetKey();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool linkSurvives;
    const char* log;
  };
  // A body of three bytes ends before the fields of a hello result do.
  npsrv::Msg shortHelloRes = npsrv::custom(CMD_HELLO_RES, npsrv::Body().u8(0).u8(1).u8(2));
  // Complete and well formed, but with a seat that the parser must refuse.
  npsrv::Msg seat9 = npsrv::helloRes(9, 1, "{}");
  // The length field says 1 and one byte follows, so the stream stays in step, but a command takes
  // two bytes. The lengths in the table are little-endian too: 01 00 10 00 is 0x00100001, or
  // 1048577, and four FF bytes are 4294967295, which a signed int would read as -1.
  std::vector<uint8_t> noCmd = {1, 0, 0, 0, 0x55};
  const Case cases[] = {
      {"length above the limit", {0x01, 0x00, 0x10, 0x00, 1, 2, 3}, false, "above the limit"},
      {"length of 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF}, false, "above the limit"},
      {"frame without command", noCmd, true, "without command dropped"},
      {"truncated hello result", npsrv::wireFrame(shortHelloRes, key), true, "bad CMD_HELLO_RES"},
      {"hello result with seat 9", npsrv::wireFrame(seat9, key), true, "seat out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap tap;
    npsrv::Options o;
    o.answerHello = false;
    npsrv::Server server(o);
    // The notice follows directly after the broken bytes and shows whether the reader found its
    // place again.
    server.onConnect({npsrv::sendRaw(c.bytes), npsrv::send(npsrv::notice("after"))});
    ASSERT_TRUE(server.start());
    RecordingHandler h;
    std::atomic<int> refused{0};
    // The frame itself arrives intact in the two hello result cases; it is the parse inside the
    // handler that refuses it.
    h.urgentAction = [&](Socket*, unsigned short cmd, ByteBuf& f) {
      if (!ParseAndRebuild(cmd, f, nullptr)) ++refused;
    };
    std::unique_ptr<Link> link(Link::tcp(&h));
    ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
    if (c.linkSurvives) {
      ASSERT_TRUE(h.waitCount(RecordingHandler::URGENT, CMD_NOTICE, 1));
      EXPECT_EQ(h.count(RecordingHandler::ERROR), 0);
    } else {
      ASSERT_TRUE(h.waitCount(RecordingHandler::ERROR, -1, 1));
      EXPECT_TRUE(tap.find("NETPLAY", "Socket recv error"));
      // Nothing behind a bad length may be read as a frame.
      EXPECT_EQ(h.count(RecordingHandler::URGENT, CMD_NOTICE), 0);
    }
    EXPECT_TRUE(tap.find("NETPLAY", c.log));
    // Only the two hello result cases get as far as the parser with a bad body, so only they have
    // a refusal to count. The notice after them parses, which leaves the count at 1.
    if (std::string(c.log).find("CMD_HELLO_RES") != std::string::npos ||
        std::string(c.log).find("seat") != std::string::npos) {
      EXPECT_EQ(refused, 1);
    }
  }
}

TEST(Socket, PeerClosingEndsTheReceiveThreadThroughOnError) {
  pf::LogTap tap;
  npsrv::Server server;
  server.onConnect({npsrv::drop()});
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  ASSERT_TRUE(h.waitCount(RecordingHandler::ERROR, -1, 1));
  EXPECT_TRUE(tap.find("NETPLAY", "Socket recv error"));
  // The receive thread has marked itself as exiting by the time the error is seen.
  EXPECT_TRUE(link->listener->IsExiting());
  // A lost peer is reported as an error, not as a close: the socket object is still there for its
  // owner to destroy.
  EXPECT_EQ(h.count(RecordingHandler::CLOSE), 0);
}

TEST(Socket, ConcurrentSendersNeverInterleaveFrames) {
  npsrv::Options o;
  o.answerHello = false;
  npsrv::Server server(o);
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  const int kThreads = 4, kFrames = 250;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      std::vector<char> payload;
      for (int i = 0; i < kFrames; ++i) {
        // Sizes run from 1000 to 6999 and differ between threads: thread 1 at i = 2 sends 1000 +
        // (74 + 911) % 6000 = 1985 bytes. The payload is filled with the sender's own letter, so a
        // foreign byte gives away a mixed frame.
        payload.assign(size_t(1000 + (i * 37 + t * 911) % 6000), char('A' + t));
        _CMD_SAVED_STATE s;
        // Packs sender and counter into one number: thread 2 at i = 17 gives 200017. This works
        // while kFrames stays below 100000.
        s.frame = t * 100000 + i;
        s.length = int(payload.size());
        s.data = payload.data();
        // The result is the size of the whole frame: 4 bytes of length, 2 of command and 8 in
        // front of the data make 14. A partly written frame would be noticed here as well.
        EXPECT_EQ(SendMsg(link->socket, s), 14 + s.length);
      }
    });
  for (auto& s : senders) s.join();
  ASSERT_TRUE(server.waitForCount(CMD_SAVED_STATE, kThreads * kFrames, 10000));
  // The next counter expected from each sender. Frames of different threads may arrive in any
  // order, but those of one thread must keep theirs, without gaps or repeats.
  std::vector<int> next(kThreads, 0);
  for (const npsrv::Received& r : server.received()) {
    ASSERT_EQ(r.cmd, CMD_SAVED_STATE);
    // Stays in scope until the payload check below is over, because s.data is a bare pointer.
    ByteBuf f(int(r.body.size()));
    f.WriteBytes(reinterpret_cast<const char*>(r.body.data()), int(r.body.size()));
    _CMD_SAVED_STATE s;
    ASSERT_TRUE(ParseBody(f, s));
    int t = s.frame / 100000;
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(s.frame % 100000, next[t]++);
    for (int i = 0; i < s.length; ++i) ASSERT_EQ(s.data[i], char('A' + t));
  }
}

TEST(Socket, TeardownWhileTheReceiveThreadBlocksEndsPromptly) {
  npsrv::Options o;
  o.answerHello = false;
  npsrv::Server server(o);
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  Link* link = Link::tcp(&h);
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  // Makes sure that the server has taken the connection, so that the drop to 0 clients at the end
  // really means this one has gone.
  ASSERT_TRUE(server.waitFor([&] { return server.clients() == 1; }, 5000));
  ASSERT_EQ(link->listener->GetState(), 1);
  // Runs on another thread so that the test can put a limit of 10 seconds on the wait.
  auto done = std::async(std::launch::async, [&] { return DestroyLink(link->socket, link->listener); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // DestroyLink takes both pointers by reference and nulls them, so the Link does not keep the
  // address of a destroyed object.
  EXPECT_EQ(link->socket, nullptr);
  EXPECT_EQ(link->listener, nullptr);
  delete link;
  EXPECT_TRUE(server.waitFor([&] { return server.clients() == 0; }, 5000)) << "the peer saw the close";
}

TEST(Socket, TeardownOnTheReceiveThreadIsRefused) {
  npsrv::Server server;
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  // -1 means not tried yet, 0 refused and 1 destroyed. Only the first urgent message makes an
  // attempt.
  std::atomic<int> result{-1};
  h.urgentAction = [&](Socket*, unsigned short, ByteBuf&) {
    if (result == -1) result = DestroyLink(link->socket, link->listener) ? 1 : 0;
  };
  h.openAction = [](Socket* s) { SendMsg(s, _CMD_HELLO()); };
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  ASSERT_TRUE(h.waitCount(RecordingHandler::URGENT, CMD_HELLO_RES, 1));
  // The teardown has to join the receive thread, which it cannot do from that thread itself. A
  // refusal must leave the link whole for its owner.
  EXPECT_EQ(result, 0);
  EXPECT_NE(link->socket, nullptr);
}

// Sets up a circle: the handler waits for the session mutex, its holder waits for the teardown,
// and the teardown waits for the handler's thread. It can only be broken if the handler stops
// waiting once its thread is told to exit.
TEST(Socket, HandlerWaitingForTheSessionMutexGivesUpWhenTheTeardownHoldsIt) {
  npsrv::Options o;
  o.answerHello = false;
  npsrv::Server server(o);
  ASSERT_TRUE(server.start());
  std::recursive_timed_mutex session;
  RecordingHandler h;
  Link* link = Link::tcp(&h);
  // gotLock starts as true, so the false expected at the end can only come from LockUnlessExiting.
  std::atomic<bool> waiting{false}, gotLock{true};
  h.urgentAction = [&](Socket* s, unsigned short, ByteBuf&) {
    waiting = true;
    gotLock = s->GetListerner()->LockUnlessExiting(session);
    if (gotLock) session.unlock();
  };
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  // Taken before the notice is sent, so the handler is sure to find the mutex held. It belongs to
  // the test's thread, so being recursive does not help the receive thread.
  std::unique_lock<std::recursive_timed_mutex> held(session);
  server.now({npsrv::send(npsrv::notice("x"))});
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  auto done = std::async(std::launch::async, [&] { return DestroyLink(link->socket, link->listener); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(gotLock);
  delete link;
}

// --- accepting ---------------------------------------------------------------------------------

TEST(Socket, AcceptWaitCanBeAbandoned) {
  // The bind address is shared by all sockets, so each test that sets it puts it back to null at
  // the end.
  Socket::SetBindAddress("127.0.0.1");
  pf::LogTap tap;
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  std::atomic<int> r{1};
  // Accept blocks and therefore needs its own thread. Port 0 lets the system choose a free port,
  // and a local port other than 0 shows that the socket has been bound.
  std::thread host([&] { r = link->socket->Accept(0); });
  ASSERT_TRUE(eventually([&] { return link->socket->GetLocalPort() != 0; }));
  // Called from a second thread while the first is in Accept; this is how a host gives up waiting
  // for a guest.
  link->socket->Shutdown();
  host.join();
  EXPECT_EQ(r, -1);
  ASSERT_EQ(h.count(RecordingHandler::CLOSE), 1);
  EXPECT_FALSE(h.events()[0].byExit);
  EXPECT_TRUE(tap.find("NETPLAY", "Accept accept socket error"));
  EXPECT_EQ(link->socket->GetSocketId(), -1);
  Socket::SetBindAddress(nullptr);
}

TEST(Socket, LanHostAndClientExchangeHellos) {
  Socket::SetBindAddress("127.0.0.1");
  RecordingHandler hostH, clientH;
  // Makes an open action that holds its own copies of the id and seat, so both sides can use the
  // same code with different values.
  auto hello = [](uint64_t id, int seat) {
    return [id, seat](Socket* s) {
      _CMD_HELLO m;
      m.userId = id;
      m.seat = seat;
      SendMsg(s, m);
    };
  };
  hostH.openAction = hello(1, 0);
  clientH.openAction = hello(2, 1);
  std::unique_ptr<Link> host(Link::tcp(&hostH));
  std::unique_ptr<Link> client(Link::tcp(&clientH));
  std::atomic<int> r{1};
  std::thread t([&] { r = host->socket->Accept(0); });
  ASSERT_TRUE(eventually([&] { return host->socket->GetLocalPort() != 0; }));
  // The client can connect only after the host's port is known, hence the wait before it.
  ASSERT_EQ(client->socket->Connect("127.0.0.1", host->socket->GetLocalPort()), 0);
  t.join();
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(hostH.waitCount(RecordingHandler::URGENT, CMD_HELLO, 1));
  ASSERT_TRUE(clientH.waitCount(RecordingHandler::URGENT, CMD_HELLO, 1));
  for (auto* hh : {&hostH, &clientH}) {
    for (const auto& e : hh->events()) {
      if (e.kind != RecordingHandler::URGENT) continue;
      ByteBuf f(int(e.body.size()));
      f.WriteBytes(reinterpret_cast<const char*>(e.body.data()), int(e.body.size()));
      _CMD_HELLO m;
      ASSERT_TRUE(ParseBody(f, m));
      // Each side must see the other's hello: the host gets user 2 and the client user 1.
      EXPECT_EQ(m.userId, hh == &hostH ? 2u : 1u);
    }
  }
  Socket::SetBindAddress(nullptr);
}

// --- UDP ---------------------------------------------------------------------------------------

int rawUdp(const char* bindIp) {
  // The port is left at 0, so bind picks a free one. The caller closes the descriptor.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, bindIp, &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Sends the bytes just as given, with no framing added, so a test can also send what the library
// itself would never build.
void rawSend(int fd, const std::vector<uint8_t>& d, const char* ip, unsigned short port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &to.sin_addr);
  to.sin_port = htons(port);
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

TEST(Socket, RelaySocketKeepsOnlyDatagramsFromTheRelayAddress) {
  Socket::SetBindAddress("127.0.0.2");
  pf::LogTap tap;
  RecordingHandler relayH, clientH;
  std::unique_ptr<Link> relay(Link::udp(&relayH));
  // On UDP there is no peer to wait for: Accept returns at once and needs no thread, unlike on
  // TCP.
  ASSERT_EQ(relay->socket->Accept(0), 0);
  std::unique_ptr<Link> client(Link::udp(&clientH));
  ASSERT_EQ(client->socket->Connect("127.0.0.2", relay->socket->GetLocalPort()), 0);
  int stray = rawUdp("127.0.0.1");
  // A correct frame, so its sender's address is the only reason to drop it.
  std::unique_ptr<ByteBuf> heart(BuildFrame(_CMD_HEART()));
  rawSend(stray, std::vector<uint8_t>(heart->GetRaw(), heart->GetRaw() + heart->WriterIndex()), "127.0.0.1",
          client->socket->GetLocalPort());
  // Waits until the client has seen and refused the stray datagram before the real exchange
  // starts; otherwise the final count could be taken too early.
  ASSERT_TRUE(eventually([&] { return tap.count("NETPLAY", 6, "not the relay") == 1; }));
  close(stray);
  // Has to come first: until a datagram has arrived, the relay side has no address to send its
  // answer to.
  SendMsg(client->socket, _CMD_HEART());  // the relay learns the client's address
  ASSERT_TRUE(relayH.waitCount(RecordingHandler::QUEUED, CMD_HEART, 1));
  _CMD_HEART back;
  back.value = 9;
  SendMsg(relay->socket, back);
  ASSERT_TRUE(clientH.waitCount(RecordingHandler::QUEUED, CMD_HEART, 1));
  EXPECT_EQ(clientH.count(RecordingHandler::QUEUED), 1) << "the stray datagram was not queued";
  Socket::SetBindAddress(nullptr);
}

// Each datagram stands alone, so a bad one costs nothing but itself. On TCP a length that cannot
// be believed ends the link.
TEST(Socket, DatagramShorterThanItsLengthFieldIsDroppedAndTheUdpThreadGoesOn) {
  Socket::SetBindAddress("127.0.0.1");
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {{"length 100 in 10 bytes", {100, 0, 0, 0, 10, 0, 1, 2, 3, 4}},
               {"three bytes", {1, 2, 3}},
               {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0}}};
  // The three cases claim more than was sent, are shorter than the length field itself, and give
  // 2147483647, the largest signed int, where adding the 4 bytes of the length field would
  // overflow.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pf::LogTap tap;
    RecordingHandler h;
    std::unique_ptr<Link> host(Link::udp(&h));
    ASSERT_EQ(host->socket->Accept(0), 0);
    int fd = rawUdp("127.0.0.1");
    rawSend(fd, c.bytes, "127.0.0.1", host->socket->GetLocalPort());
    // A good datagram after it still arrives: only the bad one was lost.
    std::unique_ptr<ByteBuf> heart(BuildFrame(_CMD_HEART()));
    rawSend(fd, std::vector<uint8_t>(heart->GetRaw(), heart->GetRaw() + heart->WriterIndex()), "127.0.0.1",
            host->socket->GetLocalPort());
    close(fd);
    ASSERT_TRUE(h.waitCount(RecordingHandler::QUEUED, CMD_HEART, 1));
    EXPECT_TRUE(tap.find("NETPLAY", "UDP Socket recv data error"));
    EXPECT_EQ(h.count(RecordingHandler::ERROR), 0);
    // The one message is the heart; no part of the bad datagram was handed on.
    EXPECT_EQ(h.count(RecordingHandler::QUEUED) + h.count(RecordingHandler::URGENT), 1);
  }
  Socket::SetBindAddress(nullptr);
}

TEST(Socket, UdpTeardownWhileBlockedEndsPromptly) {
  RecordingHandler h;
  Link* link = Link::udp(&h);
  // UDP has no handshake, so this succeeds whether or not anything listens on the port. No data is
  // expected, which leaves the receive thread blocked for the teardown to wake.
  ASSERT_EQ(link->socket->Connect("127.0.0.1", 9), 0);
  ASSERT_EQ(link->listener->GetState(), 1);
  auto done = std::async(std::launch::async, [&] { return DestroyLink(link->socket, link->listener); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  delete link;
}

}  // namespace
