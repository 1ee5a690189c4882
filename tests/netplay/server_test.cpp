// The test netplay server against the library's sockets: the hello exchange, scripted server
// messages, the journal, dropping the link, and the program's own start-up and time limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz_bodies.h"
#include "npserver.h"
#include "test_handler.h"

namespace {

// Rebuilds a ByteBuf from the recorded body bytes so that ParseBody can read them like a received
// message. The buffer lives only for this call, so a message type whose fields pointed into it
// could not be used after the return.
template <class M>
bool parseEvent(const RecordingHandler::Event& e, M& m) {
  ByteBuf f(int(e.body.size()));
  f.WriteBytes(reinterpret_cast<const char*>(e.body.data()), int(e.body.size()));
  return ParseBody(f, m);
}

// Returns the earliest recorded message with this command, or null if there is none. The pointer
// leads into ev, so the list must outlive its use. Other kinds of event are passed over whatever
// their cmd holds.
const RecordingHandler::Event* firstOf(const std::vector<RecordingHandler::Event>& ev, unsigned short cmd) {
  for (const auto& e : ev)
    if ((e.kind == RecordingHandler::URGENT || e.kind == RecordingHandler::QUEUED) && e.cmd == cmd) return &e;
  return nullptr;
}

TEST(NetplayServer, AnswersTheHelloAndJournalsIt) {
  npsrv::Options o;
  o.roomJson = "{\"roomID\":5}";
  npsrv::Server server(o);
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  // Has to be set before Connect, because the open action runs inside that call.
  h.openAction = [](Socket* s) {
    _CMD_HELLO m;
    m.userId = 4242;
    m.gameId = 7;
    m.roomId = 5;
    m.seat = 1;
    // 31 digits and the ending zero: 32 bytes are written into md5.
    strcpy(m.md5, "00112233445566778899aabbccddeef");
    SendMsg(s, m);
  };
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  // The room master message follows the hello result on the same stream, so waiting for it means
  // that the snapshot below holds both.
  ASSERT_TRUE(h.waitCount(RecordingHandler::QUEUED, CMD_ROOM_MASTER, 1));
  auto ev = h.events();
  const auto* res = firstOf(ev, CMD_HELLO_RES);
  ASSERT_NE(res, nullptr);
  _CMD_HELLO_RES hr;
  ASSERT_TRUE(parseEvent(*res, hr));
  EXPECT_EQ(hr.seat, 1);
  // The only client in the room becomes its master, so its own user id comes back.
  EXPECT_EQ(hr.masterId, 4242u);
  EXPECT_EQ(hr.roomJson, "{\"roomID\":5}");
  EXPECT_FALSE(hr.hasRelay);
  // All four needles must sit in one journal line. The comma after the command number keeps 1 from
  // matching 10 or 12.
  bool journaled = false;
  for (const std::string& line : server.journal())
    if (line.find("\"cmd\":1,") != std::string::npos && line.find("\"user\":4242") != std::string::npos &&
        line.find("\"seat\":1") != std::string::npos && line.find("\"md5\":\"00112233445566778899aabbccddeef\"") != std::string::npos)
      journaled = true;
  EXPECT_TRUE(journaled);
}

TEST(NetplayServer, ScriptedMessagesArriveInOrderAndParse) {
  npsrv::Server server;
  // The script is registered before start and is played when a hello arrives, after the server's
  // own answer to it, as the expected order below shows.
  server.onCommand(CMD_HELLO, {npsrv::send(npsrv::battleStartNotify(1, 2, 3, 987654321, 1, 1, 2)),
                               npsrv::send(npsrv::ping(1, 5, 0, 30, 1700000000000000LL)),
                               npsrv::send(npsrv::frameTestServer(7, 1700000000000001LL)),
                               npsrv::send(npsrv::frameTest(8, 55, 3)),
                               npsrv::send(npsrv::notice("maintenance")),
                               npsrv::send(npsrv::userError(3)),
                               npsrv::send(npsrv::resultRep(1, 2, 300, 1000)),
                               npsrv::send(npsrv::battleEnd())});
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  h.openAction = [](Socket* s) { SendMsg(s, _CMD_HELLO()); };
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  // The battle end is sent last and TCP keeps the order, so once it is queued everything before it
  // has been recorded.
  ASSERT_TRUE(h.waitCount(RecordingHandler::QUEUED, CMD_BATTLE_END, 1));
  auto ev = h.events();
  // Urgent and queued messages go into one list as they arrived; the open event is left out since
  // it carries no message.
  std::vector<unsigned short> order;
  for (const auto& e : ev)
    if (e.kind == RecordingHandler::URGENT || e.kind == RecordingHandler::QUEUED) order.push_back(e.cmd);
  std::vector<unsigned short> want = {CMD_HELLO_RES, CMD_ROOM_MASTER, CMD_BATTLE_START_NOTIFY,
                                      CMD_PING, CMD_FRAME_TEST_SERVER, CMD_FRAME_TEST, CMD_NOTICE,
                                      CMD_USER_ERROR, CMD_RESULT_REP, CMD_BATTLE_END};
  EXPECT_EQ(order, want);
  _CMD_BATTLE_START_NOTIFY bs;
  ASSERT_TRUE(parseEvent(*firstOf(ev, CMD_BATTLE_START_NOTIFY), bs));
  // 987654321 is the fourth argument of battleStartNotify and the robot value 2 the last, so a
  // field that was skipped or swapped in the body would show here.
  EXPECT_EQ(bs.battleNumber, 987654321);
  EXPECT_EQ(bs.robot, 2);
  _CMD_FRAME_TEST_SERVER fts;
  ASSERT_TRUE(parseEvent(*firstOf(ev, CMD_FRAME_TEST_SERVER), fts));
  EXPECT_EQ(fts.sequence, 7);
  // The value needs 64 bits; a field cut to 32 bits would not compare equal.
  EXPECT_EQ(fts.sendTime, 1700000000000001LL);
  _CMD_FRAME_TEST ft;
  ASSERT_TRUE(parseEvent(*firstOf(ev, CMD_FRAME_TEST), ft));
  EXPECT_EQ(ft.ping, 55);
  _CMD_NOTICE nt;
  ASSERT_TRUE(parseEvent(*firstOf(ev, CMD_NOTICE), nt));
  EXPECT_EQ(nt.text, "maintenance");
  _CMD_USER_ERROR ue;
  ASSERT_TRUE(parseEvent(*firstOf(ev, CMD_USER_ERROR), ue));
  EXPECT_EQ(ue.code, 3);
  _CMD_RESULT_REP rr;
  ASSERT_TRUE(parseEvent(*firstOf(ev, CMD_RESULT_REP), rr));
  EXPECT_EQ(rr.bonus, 300);
  EXPECT_EQ(rr.money, 1000);
  // These commands must reach the handler on the urgent path. The room master, result and battle
  // end messages are not in the list; the wait above already requires the battle end to be queued.
  for (unsigned short urgent : {CMD_HELLO_RES, CMD_BATTLE_START_NOTIFY, CMD_PING, CMD_FRAME_TEST_SERVER,
                                CMD_FRAME_TEST, CMD_NOTICE, CMD_USER_ERROR})
    EXPECT_EQ(firstOf(ev, urgent)->kind, RecordingHandler::URGENT) << NetCmdName(urgent);
}

TEST(NetplayServer, EchoesPingsOnTcpAndUdp) {
  npsrv::Server server;
  ASSERT_TRUE(server.start());
  _CMD_PING p;
  p.userId = 3;
  p.roomId = 4;
  p.sequence = 9;
  p.ping = 12;
  p.sendTime = 123456789;
  // Declared before the links and so destroyed after them: no receive thread can outlive the
  // handler that it calls.
  RecordingHandler th, uh;
  std::unique_ptr<Link> tcp(Link::tcp(&th));
  ASSERT_EQ(tcp->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  SendMsg(tcp->socket, p);
  std::unique_ptr<Link> udp(Link::udp(&uh));
  ASSERT_EQ(udp->socket->Connect("127.0.0.1", uint16_t(server.udpPort())), 0);
  SendMsg(udp->socket, p);
  for (RecordingHandler* h : {&th, &uh}) {
    ASSERT_TRUE(h->waitCount(RecordingHandler::URGENT, CMD_PING, 1));
    _CMD_PING back;
    // The event is parsed within the same expression that fetches the list, so the pointer from
    // firstOf is still valid even if events() returns a temporary.
    ASSERT_TRUE(parseEvent(*firstOf(h->events(), CMD_PING), back));
    EXPECT_EQ(back.sequence, 9);
    EXPECT_EQ(back.sendTime, 123456789);
  }
  // The count covers both transports: one ping over TCP and one over UDP make 2.
  EXPECT_TRUE(server.waitFor([&] { return server.count(CMD_PING) == 2; }, 5000));
}

TEST(NetplayServer, DropsTheLinkOnItsSecondHeart) {
  npsrv::Server server;
  // The last argument picks the occurrence: the first heart is only received, the second one
  // triggers the drop.
  server.onCommand(CMD_HEART, {npsrv::drop()}, 2);
  ASSERT_TRUE(server.start());
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  SendMsg(link->socket, _CMD_HEART());
  // Waits until the first heart has reached the server, so that the check for no error comes after
  // it was handled there and not while it was still under way.
  ASSERT_TRUE(server.waitForCount(CMD_HEART, 1, 5000));
  EXPECT_EQ(h.count(RecordingHandler::ERROR), 0);
  SendMsg(link->socket, _CMD_HEART());
  ASSERT_TRUE(h.waitCount(RecordingHandler::ERROR, -1, 1));
}

TEST(NetplayServer, ProgramPrintsItsPortServesAndEndsAfterMaxSeconds) {
  std::string cmd = std::string(MIREL_BUILD_DIR) + "/bin/netplay-server --max-seconds 2";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  int port = 0;
  // Blocks until the program prints its line. For "PORT 40123" one value is converted, so fscanf
  // returns 1 and port is 40123.
  ASSERT_EQ(fscanf(p, "PORT %d", &port), 1);
  ASSERT_GT(port, 0);
  RecordingHandler h;
  h.openAction = [](Socket* s) { SendMsg(s, _CMD_HELLO()); };
  {
    // The inner scope destroys the link before pclose waits for the program.
    std::unique_ptr<Link> link(Link::tcp(&h));
    ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(port)), 0);
    ASSERT_TRUE(h.waitCount(RecordingHandler::URGENT, CMD_HELLO_RES, 1));
    // The program ends by itself and closes the link.
    ASSERT_TRUE(h.waitCount(RecordingHandler::ERROR, -1, 1, 10000));
  }
  // pclose waits for the process and returns its wait status; 0 means a normal exit with code 0,
  // not an end by a signal.
  EXPECT_EQ(pclose(p), 0);
}

}  // namespace
