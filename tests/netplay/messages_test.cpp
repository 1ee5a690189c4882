// The message set: every record built, checked against its length field, parsed back and rebuilt
// to the same bytes; malformed bodies refused; the same frames across real TCP and UDP sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "android/alog.h"
#include "fuzz_bodies.h"
#include "netplay/CEnDeCode.h"
#include "npserver.h"
#include "test_handler.h"

namespace {

// Takes the whole message set through one table, in which each row builds a frame and names its
// command and length. The round-trip test parses and rebuilds those frames, and the socket tests
// send the same ones to a server over TCP, receive them from it, and pass them between two UDP
// links. Values that the parsers cut, clamp or refuse come from two further tables of raw bodies,
// put together byte by byte so that they do not depend on the builders. A new message needs a row
// in the first table, or the round-trip test fails.
struct MsgCase {
  const char* name;
  unsigned short cmd;
  // Counts the 2 command bytes and the body but not the field itself, so the whole frame is 4 + n
  // bytes and a message without fields has 2. Sums in the table show the fixed part first and the
  // variable part after it.
  int n;  // expected length field
  std::function<ByteBuf*()> build;
};

// Wraps a fill function into a builder. Each call starts from a fresh record, so fields that fill
// leaves alone keep their defaults and repeated builds do not affect each other. The caller owns
// the frame.
template <class M>
std::function<ByteBuf*()> B(std::function<void(M&)> fill) {
  return [fill] {
    M m;
    fill(m);
    return BuildFrame(m);
  };
}

// The array size includes the closing zero, so the saved-state row carries 16 + 1 = 17 bytes.
const char kState[] = "core state bytes";

std::vector<MsgCase> allCases() {
  std::vector<MsgCase> v = {
      {"hello", CMD_HELLO, 62, B<_CMD_HELLO>([](_CMD_HELLO& m) {
         // The 62 is made of command 2, version 4, three ids of 8, seat 1 and 31 digest
         // characters. The version is left at the record's default.
         m.userId = 0x1122334455667788ULL;
         m.gameId = 42;
         m.roomId = 9000000000ULL;
         m.seat = 1;
         strcpy(m.md5, "0123456789abcdef0123456789abcde");
       })},
      {"frame update", CMD_FRAME_UPDATE, 14, B<_CMD_FRAME_UPDATE>([](_CMD_FRAME_UPDATE& m) {
         m.frame = 1234;
         // A negative key with its low 16 bits clear: losing the upper half on the way would turn
         // it into 0.
         m.key = -0x10000;
       })},
      {"power rom", CMD_POWER_ROM, 2, B<_CMD_POWER_ROM>([](_CMD_POWER_ROM&) {})},
      {"reset rom", CMD_RESET_ROM, 2, B<_CMD_RESET_ROM>([](_CMD_RESET_ROM&) {})},
      {"saved state", CMD_SAVED_STATE, 10 + 17, B<_CMD_SAVED_STATE>([](_CMD_SAVED_STATE& m) {
         m.frame = 77;
         m.length = sizeof kState;
         m.data = kState;
       })},
      {"battle result", CMD_BATTLE_RESULT, 6 + 9, B<_CMD_BATTLE_RESULT>([](_CMD_BATTLE_RESULT& m) { m.text = "{\"r\":\"w\"}"; })},
      {"battle start", CMD_BATTLE_START, 6 + 2, B<_CMD_BATTLE_START>([](_CMD_BATTLE_START& m) { m.text = "{}"; })},
      {"logout", CMD_LOGOUT, 2, B<_CMD_LOGOUT>([](_CMD_LOGOUT&) {})},
      {"battle result end", CMD_BATTLE_RESULT_END, 6 + 3, B<_CMD_BATTLE_RESULT_END>([](_CMD_BATTLE_RESULT_END& m) { m.text = "end"; })},
      {"heart", CMD_HEART, 6, B<_CMD_HEART>([](_CMD_HEART& m) { m.value = 600; })},
      {"frame test", CMD_FRAME_TEST, 22, B<_CMD_FRAME_TEST>([](_CMD_FRAME_TEST& m) {
         // The 22 is command 2, a byte count of 4, sequence 4, ping 4 and send time 8. The byte
         // count on the wire covers the 16 bytes after it.
         m.sequence = 3;
         m.ping = 45;
         m.sendTime = 1700000000123456LL;
       })},
      {"load state", CMD_LOAD_STATE, 3, B<_CMD_LOAD_STATE>([](_CMD_LOAD_STATE& m) { m.reason = 2; })},
      {"ram check", CMD_RAM_CHECK, 10 + 12, B<_CMD_RAM_CHECK>([](_CMD_RAM_CHECK& m) {
         // The fixed 10 is command, byte count and frame; each value then takes 4 bytes, so three
         // of them add 12.
         m.frame = 510;
         m.count = 3;
         m.values[0] = -1;
         m.values[1] = 0x7FFF;
         m.values[2] = 5;
       })},
      {"user info", CMD_USER_INFO, 19 + 13, B<_CMD_USER_INFO>([](_CMD_USER_INFO& m) {
         // The fixed 19 is command 2, version 4, user 8, seat 1 and text count 4. The text is 12
         // characters plus the space added below.
         m.userId = 5;
         m.seat = -1;
         m.json = "{\"name\":\"x\"}";
         m.json += ' ';
       })},
      {"standup", CMD_STANDUP, 2, B<_CMD_STANDUP>([](_CMD_STANDUP&) {})},
      {"sitdown", CMD_SITDOWN, 3, B<_CMD_SITDOWN>([](_CMD_SITDOWN& m) { m.seat = 3; })},
      {"game start", CMD_GAME_START, 2, B<_CMD_GAME_START>([](_CMD_GAME_START&) {})},
      {"promote kick", CMD_PROMOTE_KICK, 4, B<_CMD_PROMOTE_KICK>([](_CMD_PROMOTE_KICK& m) {
         m.fromSeat = 0;
         m.targetSeat = 2;
       })},
      {"vote kick", CMD_VOTE_KICK, 3, B<_CMD_VOTE_KICK>([](_CMD_VOTE_KICK& m) { m.vote = 1; })},
      {"update info", CMD_UPDATE_INFO, 19 + 2, B<_CMD_UPDATE_INFO>([](_CMD_UPDATE_INFO& m) {
         m.infoVersion = 2;
         // Only the top bit is set, so an id cut to 32 bits anywhere on the way would come back as
         // 0.
         m.userId = 1ULL << 63;
         m.seat = 3;
         m.json = "{}";
       })},
      {"change master", CMD_CHANGE_MASTER, 10, B<_CMD_CHANGE_MASTER>([](_CMD_CHANGE_MASTER& m) { m.userId = 99; })},
      {"reset req", CMD_RESET_REQ, 7, B<_CMD_RESET_REQ>([](_CMD_RESET_REQ& m) {
         m.answer = 1;
         m.players = 2;
       })},
      {"reset ok", CMD_RESET_OK, 2, B<_CMD_RESET_OK>([](_CMD_RESET_OK&) {})},
      {"operate seat", CMD_OPERATE_SEAT, 4, B<_CMD_OPERATE_SEAT>([](_CMD_OPERATE_SEAT& m) {
         m.seat = 2;
         m.option = 1;
       })},
      {"sync frame", CMD_SYNC_FRAME, 6, B<_CMD_SYNC_FRAME>([](_CMD_SYNC_FRAME& m) { m.frame = 31; })},
      {"coin", CMD_COIN, 2, B<_CMD_COIN>([](_CMD_COIN&) {})},
      {"key list", CMD_KEY_LIST, 14 + 24, B<_CMD_KEY_LIST>([](_CMD_KEY_LIST& m) {
         // The fixed 14 is command 2, pair count 4, first frame 4 and byte count 4; each pair of
         // keys adds 8, so three pairs make 24.
         m.firstFrame = 1790;
         m.keys = {{1, 2}, {3, 4}, {-1, 0x40000000}};
       })},
      {"kick req", CMD_KICK_REQ, 4, B<_CMD_KICK_REQ>([](_CMD_KICK_REQ& m) {
         m.fromSeat = 1;
         m.targetSeat = 0;
       })},
      {"frame update udp", CMD_FRAME_UPDATE_UDP, 26 + 16, B<_CMD_FRAME_UPDATE_UDP>([](_CMD_FRAME_UPDATE_UDP& m) {
         // The fixed 26 is command 2, two ids of 8, confirmed frame 4 and byte count 4. Each input
         // adds a frame and a key, 8 bytes together.
         m.userId = 7;
         m.roomId = 8;
         m.confirmedFrame = 100;
         m.inputs = {{101, 0x10}, {102, 0x20}};
       })},
      {"ping", CMD_PING, 38, B<_CMD_PING>([](_CMD_PING& m) {
         m.userId = 7;
         m.roomId = 8;
         m.sequence = 12;
         m.ping = 80;
         m.sendTime = 1700000000000001LL;
       })},
      {"user error", CMD_USER_ERROR, 3, B<_CMD_USER_ERROR>([](_CMD_USER_ERROR& m) { m.code = 3; })},
      {"user end", CMD_USER_END, 11, B<_CMD_USER_END>([](_CMD_USER_END& m) {
         // This byte has its top bit set and must come back unchanged, while a plain 5 in the same
         // place is refused in the malformed table.
         m.userId = 11;
         m.player = 0x81;
       })},
      {"user outline", CMD_USER_OUTLINE, 11, B<_CMD_USER_OUTLINE>([](_CMD_USER_OUTLINE& m) {
         m.userId = 12;
         m.player = 1;
       })},
      {"battle end", CMD_BATTLE_END, 2, B<_CMD_BATTLE_END>([](_CMD_BATTLE_END&) {})},
      {"battle start notify", CMD_BATTLE_START_NOTIFY, 18, B<_CMD_BATTLE_START_NOTIFY>([](_CMD_BATTLE_START_NOTIFY& m) {
         m.currentArea = 1;
         m.province = 200;
         m.battleArea = 3;
         // Needs more than 32 bits, so a battle number cut to an int would not match.
         m.battleNumber = 123456789012LL;
         m.netType = 2;
         m.userType = 1;
         m.robot = 4;
       })},
      {"frame test server", CMD_FRAME_TEST_SERVER, 22, B<_CMD_FRAME_TEST_SERVER>([](_CMD_FRAME_TEST_SERVER& m) {
         m.sequence = 250;
         m.sendTime = 5;
       })},
      {"frame update multi", CMD_FRAME_UPDATE_MULTI, 8 + 16, B<_CMD_FRAME_UPDATE_MULTI>([](_CMD_FRAME_UPDATE_MULTI& m) {
         // All four keys are sent, 4 bytes each, although two are set here; the other two keep the
         // record's defaults.
         m.frame = 60;
         m.count = 4;
         m.keys[0] = 1;
         m.keys[3] = 4;
       })},
      {"room master", CMD_ROOM_MASTER, 10, B<_CMD_ROOM_MASTER>([](_CMD_ROOM_MASTER& m) { m.masterId = 3; })},
      {"room master with frame", CMD_ROOM_MASTER, 14, B<_CMD_ROOM_MASTER>([](_CMD_ROOM_MASTER& m) {
         // The flag itself is not sent. The frame adds 4 bytes to the 10 of the row above, and the
         // parser knows it is there because bytes are left after the id.
         m.masterId = 3;
         m.hasKeyListFrame = true;
         m.keyListFrame = 20;
       })},
      {"stand res", CMD_STAND_RES, 12, B<_CMD_STAND_RES>([](_CMD_STAND_RES& m) {
         m.userId = 4;
         m.seat = 1;
       })},
      {"sit res refused", CMD_SIT_RES, 12, B<_CMD_SIT_RES>([](_CMD_SIT_RES& m) {
         // A seat of -1 is legal in this answer, unlike in the stand answer, where the malformed
         // table expects it to be refused.
         m.userId = 4;
         m.seat = -1;
         m.result = 2;
       })},
      {"hello res", CMD_HELLO_RES, 15 + 7, B<_CMD_HELLO_RES>([](_CMD_HELLO_RES& m) {
         m.seat = 0;
         m.masterId = 77;
         m.roomJson = "{\"a\":1}";
       })},
      {"hello res relay", CMD_HELLO_RES, 15 + 2 + 8 + 9, B<_CMD_HELLO_RES>([](_CMD_HELLO_RES& m) {
         // With a relay the frame gains 4 bytes of host count, 9 of host text and 4 of port. Here
         // the sum is 15 + 2 + 8 + 9 = 34.
         m.seat = -1;
         m.masterId = 77;
         m.roomJson = "{}";
         m.hasRelay = true;
         m.relayHost = "127.0.0.1";
         m.relayPort = 5370;
       })},
      {"promote kick res", CMD_PROMOTE_KICK_RES, 6, B<_CMD_PROMOTE_KICK_RES>([](_CMD_PROMOTE_KICK_RES& m) {
         m.promoterSeat = 1;
         m.targetSeat = 0;
         m.voters = 3;
       })},
      {"vote kick res", CMD_VOTE_KICK_RES, 3, B<_CMD_VOTE_KICK_RES>([](_CMD_VOTE_KICK_RES& m) { m.outcome = 0; })},
      {"vote kick notify", CMD_VOTE_KICK_NOTIFY, 4, B<_CMD_VOTE_KICK_NOTIFY>([](_CMD_VOTE_KICK_NOTIFY& m) {
         m.voter = 2;
         m.vote = 1;
       })},
      {"notice", CMD_NOTICE, 6 + 6, B<_CMD_NOTICE>([](_CMD_NOTICE& m) { m.text = "注意"; })},
      {"notify reset", CMD_NOTIFY_RESET, 3, B<_CMD_NOTIFY_RESET>([](_CMD_NOTIFY_RESET&) {})},
      {"notify reset value", CMD_NOTIFY_RESET, 7, B<_CMD_NOTIFY_RESET>([](_CMD_NOTIFY_RESET& m) {
         // With the flag at 1 a 4-byte value follows, which takes the length from 3 to 7. A body
         // with this flag and just 2 bytes behind it is refused further down.
         m.flag = 1;
         m.value = 2;
       })},
      {"seat opt res", CMD_SEAT_OPT_RES, 5, B<_CMD_SEAT_OPT_RES>([](_CMD_SEAT_OPT_RES& m) {
         m.seat = 3;
         m.option = 1;
       })},
      {"room leader", CMD_ROOM_LEADER, 10, B<_CMD_ROOM_LEADER>([](_CMD_ROOM_LEADER& m) { m.userId = 1; })},
      {"room info", CMD_ROOM_INFO, 6 + 2, B<_CMD_ROOM_INFO>([](_CMD_ROOM_INFO& m) { m.text = "{}"; })},
      {"coin res", CMD_COIN_RES, 7, B<_CMD_COIN_RES>([](_CMD_COIN_RES& m) {
         m.result = 0;
         m.money = -50;
       })},
      {"result rep", CMD_RESULT_REP, 12, B<_CMD_RESULT_REP>([](_CMD_RESULT_REP& m) {
         m.type = 1;
         m.kind = 2;
         m.bonus = 300;
         m.money = 1000;
       })},
      {"key list 2", CMD_KEY_LIST2, 14 + 8, B<_CMD_KEY_LIST2>([](_CMD_KEY_LIST2& m) {
         m.firstFrame = 0;
         m.keys = {{5, 6}};
       })},
      {"kick rep", CMD_KICK_REP, 15, B<_CMD_KICK_REP>([](_CMD_KICK_REP& m) {
         m.flag = 1;
         m.cost = 10;
         m.secondCost = 20;
         m.money = 30;
       })},
  };
  return v;
}

// Copies up to the writer, not the capacity, and leaves ownership of the frame with the caller.
std::vector<uint8_t> bytesOf(ByteBuf* f) {
  return std::vector<uint8_t>(f->GetRaw(), f->GetRaw() + f->WriterIndex());
}

TEST(NetMessages, EveryMessageRoundTripsWithItsLengthField) {
  std::vector<unsigned short> covered;
  for (const MsgCase& c : allCases()) {
    std::unique_ptr<ByteBuf> f(c.build());
    std::vector<uint8_t> wire = bytesOf(f.get());
    ASSERT_EQ(int(wire.size()), 4 + c.n) << c.name;
    EXPECT_EQ(f->WritableBytes(), 0) << c.name << ": built at its exact size";
    // The two reads below do more than check the header: they leave the reader at offset 6, where
    // the body starts, and ParseAndRebuild goes on from there.
    f->ReaderIndex(0);
    EXPECT_EQ(f->ReadInt(), c.n) << c.name;
    EXPECT_EQ((unsigned short)f->ReadShort(), c.cmd) << c.name;
    std::vector<uint8_t> again;
    ASSERT_TRUE(ParseAndRebuild(c.cmd, *f, &again)) << c.name;
    EXPECT_EQ(again, wire) << c.name;
    covered.push_back(c.cmd);
  }
  // Keeps the table complete: a command listed in AllCommands without a row above fails here under
  // its own name.
  for (unsigned short cmd : AllCommands())
    EXPECT_NE(std::find(covered.begin(), covered.end(), cmd), covered.end()) << NetCmdName(cmd);
}

TEST(NetMessages, HelloLayoutKeepsThirtyOneDigestCharacters) {
  _CMD_HELLO h;
  h.userId = 0x0102030405060708ULL;
  h.seat = -1;
  strcpy(h.md5, "abcdefabcdefabcdefabcdefabcdefa");
  std::unique_ptr<ByteBuf> f(BuildFrame(h));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(f->GetRaw());
  EXPECT_EQ(p[0], 62);
  EXPECT_EQ(p[4], 1);  // command, little-endian
  EXPECT_EQ(p[6], 3);  // version
  // The user id is sent low byte first, so its last byte, 0x08, stands at offset 10 and its first,
  // 0x01, at offset 17.
  EXPECT_EQ(p[10], 0x08);
  EXPECT_EQ(p[17], 0x01);
  EXPECT_EQ(p[34], 0xFF);  // spectator seat
  // The digest fills offsets 35 to 65, the end of the 66-byte frame, so no closing zero is sent.
  EXPECT_EQ(memcmp(p + 35, h.md5, 31), 0);
  _CMD_HELLO back;
  ASSERT_TRUE(ParseFrame(*f, back));
  EXPECT_EQ(back.userId, h.userId);
  EXPECT_EQ(back.seat, -1);
  // As the wire holds no zero, this comparison also shows that the parsed digest is terminated.
  EXPECT_STREQ(back.md5, h.md5);
}

TEST(NetMessages, ParsedValuesAreClampedOrCut) {
  // A ping from the wire is clamped, a key list count is cut to the pairs present, a multi frame
  // to the four seats, a udp input count to the bytes present.
  ByteBuf* raw = new ByteBuf(0);
  std::unique_ptr<ByteBuf> guard(raw);
  struct Cut {
    const char* name;
    unsigned short cmd;
    std::vector<uint8_t> body;
    std::function<void(ByteBuf&)> check;
  };
  // Writes the w lowest bytes, low byte first: -5 with width 4 gives FB FF FF FF. The cast to
  // unsigned keeps the shift well defined for negative values.
  auto le = [](int64_t v, int w) {
    std::vector<uint8_t> out;
    for (int i = 0; i < w; ++i) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return out;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Cut cuts[] = {
      {"ping clamp", CMD_PING, cat({le(1, 8), le(2, 8), le(16, 4), le(0, 4), le(123456, 4), le(9, 8)}),
       [](ByteBuf& f) {
         _CMD_PING m;
         // The body carries a ping of 123456, and the message is accepted with the upper bound in
         // its place.
         ASSERT_TRUE(ParseBody(f, m));
         EXPECT_EQ(m.ping, 9999);
       }},
      {"ping negative", CMD_PING, cat({le(1, 8), le(2, 8), le(16, 4), le(0, 4), le(-5, 4)}),
       [](ByteBuf& f) {
         _CMD_PING m;
         // The byte count still says 16 while 8 bytes follow, so the send time is judged missing
         // by the bytes that are left, not by the count.
         ASSERT_TRUE(ParseBody(f, m));
         EXPECT_EQ(m.ping, 0);
         EXPECT_FALSE(m.hasSendTime);  // another user's ping may end after its ping field
       }},
      {"key list cut", CMD_KEY_LIST2, cat({le(1000, 4), le(4, 4), le(8000, 4), le(1, 4), le(2, 4), le(3, 4), le(4, 4)}),
       [](ByteBuf& f) {
         _CMD_KEY_LIST2 m;
         // The body announces 1000 pairs in 8000 bytes but holds four keys, which make two pairs.
         ASSERT_TRUE(ParseBody(f, m));
         EXPECT_EQ(m.keys.size(), 2u);
       }},
      {"multi cut", CMD_FRAME_UPDATE_MULTI, cat({le(5, 4), le(9, 2), le(1, 4), le(2, 4), le(3, 4), le(4, 4), le(5, 4)}),
       [](ByteBuf& f) {
         _CMD_FRAME_UPDATE_MULTI m;
         // The count says 9 and five keys are present. Four are kept, so the last one read is 4
         // and the value 5 is left out.
         ASSERT_TRUE(ParseBody(f, m));
         EXPECT_EQ(m.count, 4);
         EXPECT_EQ(m.keys[3], 4);
       }},
      {"frame update byte count other than 8", CMD_FRAME_UPDATE, cat({le(9, 4), le(7, 4), le(3, 4)}),
       [](ByteBuf& f) {
         _CMD_FRAME_UPDATE m;
         ASSERT_TRUE(ParseBody(f, m));  // the word is only read
         EXPECT_EQ(m.frame, 7);
         EXPECT_EQ(m.key, 3);
       }},
      {"room master negative key-list frame", CMD_ROOM_MASTER, cat({le(1, 8), le(-40, 4)}),
       [](ByteBuf& f) {
         _CMD_ROOM_MASTER m;
         ASSERT_TRUE(ParseBody(f, m));  // kept: the key-list sender starts at frame 0 or later
         EXPECT_TRUE(m.hasKeyListFrame);
         EXPECT_EQ(m.keyListFrame, -40);
       }},
      {"notice text count beyond its bytes", CMD_NOTICE, cat({le(5, 4), {'a', 'b'}}),
       [](ByteBuf& f) {
         _CMD_NOTICE m;
         ASSERT_TRUE(ParseBody(f, m));  // an empty text
         EXPECT_EQ(m.text, "");
       }},
      {"notice text count negative or too long", CMD_NOTICE, cat({le(40000, 4), std::vector<uint8_t>(40000, 'x')}),
       [](ByteBuf& f) {
         _CMD_NOTICE m;
         // All 40000 bytes are present, so it is the text limit of 32767 and not a lack of data
         // that empties the text.
         ASSERT_TRUE(ParseBody(f, m));
         EXPECT_EQ(m.text, "");
       }},
      {"hello result: a bad room text count, the fields after it 0", CMD_HELLO_RES,
       cat({le(1, 1), le(999, 8), le(-3, 4), {'{', '}'}, le(3, 4), {'1', '.', '2'}, le(7000, 4)}),
       [](ByteBuf& f) {
         _CMD_HELLO_RES m;
         // The count of -3 sends the reader to the end of the body. The host and port bytes behind
         // it are therefore not taken for a relay, while the seat and master id read before it
         // keep their values.
         ASSERT_TRUE(ParseBody(f, m));
         EXPECT_EQ(m.seat, 1);
         EXPECT_EQ(m.masterId, 999u);
         EXPECT_EQ(m.roomJson, "");
         EXPECT_FALSE(m.hasRelay);
         EXPECT_EQ(m.relayPort, 0);
       }},
      {"player information: a text count beyond its bytes gives an empty text", CMD_USER_INFO,
       cat({le(1, 4), le(7, 8), le(0, 1), le(50, 4), {'{', '}'}}),
       [](ByteBuf& f) {
         _CMD_USER_INFO m;
         // The count asks for 50 bytes and two are there. The text comes out empty, but the
         // message still counts as parsed and the user id stays.
         ASSERT_TRUE(ParseBody(f, m));
         EXPECT_EQ(m.userId, 7u);
         EXPECT_EQ(m.json, "");
       }},
      {"udp cut", CMD_FRAME_UPDATE_UDP, cat({le(1, 8), le(2, 8), le(0, 4), le(800, 4), le(3, 4), le(4, 4)}),
       [](ByteBuf& f) {
         _CMD_FRAME_UPDATE_UDP m;
         // The count announces 800 bytes; the 8 that are present make one input, frame 3 with key
         // 4.
         ASSERT_TRUE(ParseBody(f, m));
         ASSERT_EQ(m.inputs.size(), 1u);
         EXPECT_EQ(m.inputs[0].key, 4);
       }},
  };
  for (const Cut& c : cuts) {
    // The check functions do not know which case they run in, so the trace adds its name to their
    // failures.
    SCOPED_TRACE(c.name);
    // The body starts at the first field, without length or command, so a fresh buffer with its
    // reader at 0 is already where ParseBody has to begin.
    ByteBuf f(int(c.body.size()));
    f.WriteBytes(reinterpret_cast<const char*>(c.body.data()), int(c.body.size()));
    c.check(f);
  }
}

struct BadCase {
  const char* name;
  unsigned short cmd;
  // What follows the command on the wire; the 6 header bytes are left out.
  std::vector<uint8_t> body;
};

TEST(NetMessages, MalformedBodiesAreRefusedWithALogLine) {
  auto le = [](int64_t v, int w) {
    std::vector<uint8_t> out;
    for (int i = 0; i < w; ++i) out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return out;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The start shared by the hello rows: version 3, then user, game and room id, 28 bytes in all.
  std::vector<uint8_t> ids = cat({le(3, 4), le(1, 8), le(2, 8), le(3, 8)});
  std::vector<uint8_t> md5(31, 'a');
  // Most rows sit just past an edge: seat 4 where 3 is the last, a state of 524289 bytes where
  // 524288 is the most, or 99 bytes where 100 are announced. A RAM check of 6 bytes fails because
  // its values take 4 each, and a relay port of 70000 because ports end at 65535.
  const BadCase bad[] = {
      {"hello truncated", CMD_HELLO, cat({ids, le(0, 1), std::vector<uint8_t>(30, 'a')})},
      {"hello seat 4", CMD_HELLO, cat({ids, le(4, 1), md5})},
      {"user info seat 5", CMD_USER_INFO, cat({le(1, 4), le(1, 8), le(5, 1), le(0, 4)})},
      {"hello res seat 4", CMD_HELLO_RES, cat({le(4, 1), le(1, 8), le(0, 4)})},
      {"hello res relay host long", CMD_HELLO_RES,
       cat({le(0, 1), le(1, 8), le(0, 4), le(300, 4), std::vector<uint8_t>(300, 'h'), le(1, 4)})},
      {"hello res relay port", CMD_HELLO_RES, cat({le(0, 1), le(1, 8), le(0, 4), le(1, 4), {'h'}, le(70000, 4)})},
      {"hello res half relay", CMD_HELLO_RES, cat({le(0, 1), le(1, 8), le(0, 4), le(0, 2)})},
      {"saved state empty", CMD_SAVED_STATE, cat({le(1, 4), le(0, 4)})},
      {"saved state too big", CMD_SAVED_STATE, cat({le(1, 4), le(524289, 4), std::vector<uint8_t>(16)})},
      {"saved state beyond", CMD_SAVED_STATE, cat({le(1, 4), le(100, 4), std::vector<uint8_t>(99)})},
      {"saved state negative frame", CMD_SAVED_STATE, cat({le(-1, 4), le(1, 4), {0}})},
      {"frame update negative frame", CMD_FRAME_UPDATE, cat({le(8, 4), le(-5, 4), le(1, 4)})},
      {"frame update truncated", CMD_FRAME_UPDATE, cat({le(8, 4), le(5, 4), le(1, 2)})},
      {"ram check too many", CMD_RAM_CHECK, cat({le(24, 4), le(1, 4), std::vector<uint8_t>(20)})},
      {"ram check odd count", CMD_RAM_CHECK, cat({le(6, 4), le(1, 4), std::vector<uint8_t>(8)})},
      {"ram check negative frame", CMD_RAM_CHECK, cat({le(8, 4), le(-1, 4), le(0, 4)})},
      {"ram check truncated", CMD_RAM_CHECK, cat({le(12, 4), le(1, 4), le(0, 4)})},
      {"key list negative count", CMD_KEY_LIST2, cat({le(-1, 4), le(0, 4), le(0, 4)})},
      {"key list negative frame", CMD_KEY_LIST2, cat({le(1, 4), le(-1, 4), le(8, 4), le(0, 8)})},
      {"udp negative count", CMD_FRAME_UPDATE_UDP, cat({le(1, 8), le(2, 8), le(0, 4), le(-8, 4)})},
      {"udp negative input frame", CMD_FRAME_UPDATE_UDP, cat({le(1, 8), le(2, 8), le(0, 4), le(8, 4), le(-2, 4), le(0, 4)})},
      {"multi negative count", CMD_FRAME_UPDATE_MULTI, cat({le(1, 4), le(-1, 2)})},
      {"multi negative frame", CMD_FRAME_UPDATE_MULTI, cat({le(-1, 4), le(0, 2)})},
      {"sit res seat 4", CMD_SIT_RES, cat({le(1, 8), le(4, 1), le(0, 1)})},
      {"stand res seat -1", CMD_STAND_RES, cat({le(1, 8), le(-1, 1), le(0, 1)})},
      {"promote kick seat 7", CMD_PROMOTE_KICK, cat({le(7, 1), le(0, 1)})},
      {"kick req seat -2", CMD_KICK_REQ, cat({le(0, 1), le(-2, 1)})},
      {"sitdown seat 4", CMD_SITDOWN, le(4, 1)},
      {"operate seat 9", CMD_OPERATE_SEAT, cat({le(9, 1), le(1, 1)})},
      {"promote kick res seat", CMD_PROMOTE_KICK_RES, cat({le(0, 1), le(5, 1), le(0, 1), le(2, 1)})},
      {"promote kick res voters", CMD_PROMOTE_KICK_RES, cat({le(0, 1), le(0, 1), le(1, 1), le(9, 1)})},
      {"seat opt res seat", CMD_SEAT_OPT_RES, cat({le(0, 1), le(4, 1), le(1, 1)})},
      {"reset req players", CMD_RESET_REQ, cat({le(1, 1), le(5, 4)})},
      {"ping negative sequence", CMD_PING, cat({le(1, 8), le(2, 8), le(16, 4), le(-1, 4), le(0, 4), le(0, 8)})},
      {"ping truncated", CMD_PING, cat({le(1, 8), le(2, 8), le(16, 4), le(1, 4)})},
      {"frame test server negative", CMD_FRAME_TEST_SERVER, cat({le(0, 4), le(-1, 4), le(0, 4), le(0, 8)})},
      {"frame test truncated", CMD_FRAME_TEST, cat({le(16, 4), le(1, 4), le(1, 4), le(0, 7)})},
      {"user end seat 5", CMD_USER_END, cat({le(1, 8), le(5, 1)})},
      {"notify reset without value", CMD_NOTIFY_RESET, cat({le(1, 1), le(0, 2)})},
      {"battle start notify truncated", CMD_BATTLE_START_NOTIFY, std::vector<uint8_t>(15)},
      {"result rep truncated", CMD_RESULT_REP, std::vector<uint8_t>(9)},
      {"kick rep truncated", CMD_KICK_REP, std::vector<uint8_t>(12)},
      {"user error empty", CMD_USER_ERROR, {}},
  };
  for (const BadCase& c : bad) {
    // The tap lives for one case, so the count below belongs to this body alone.
    pf::LogTap tap;
    ByteBuf f(int(c.body.size()));
    f.WriteBytes(reinterpret_cast<const char*>(c.body.data()), int(c.body.size()));
    EXPECT_FALSE(ParseAndRebuild(c.cmd, f, nullptr)) << c.name;
    // Exactly one line at the Android error priority, 6: a silent refusal fails the test, and so
    // does a refusal logged twice.
    EXPECT_EQ(tap.count("NETPLAY", 6, std::string("bad ") + NetCmdName(c.cmd)), 1) << c.name;
  }
}

// --- over real sockets -------------------------------------------------------------------------

TEST(NetMessagesOnSockets, EveryMessageReachesAnIndependentServerUnscrambled) {
  npsrv::Server server;
  ASSERT_TRUE(server.start());
  // Declared before the link, so it is destroyed after it and is still there for callbacks while
  // the link closes.
  RecordingHandler h;
  std::unique_ptr<Link> link(Link::tcp(&h));
  ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
  std::vector<MsgCase> cases = allCases();
  std::vector<std::vector<uint8_t>> sent;
  for (const MsgCase& c : cases) {
    std::unique_ptr<ByteBuf> f(c.build());
    // The copy is taken before Send, so the comparison does not depend on what sending does to the
    // buffer.
    sent.push_back(bytesOf(f.get()));
    EXPECT_EQ(link->socket->Send(f.get()), 4 + c.n) << c.name;
  }
  // Send can return before the server has read the bytes, so the test waits up to five seconds for
  // the last message.
  ASSERT_TRUE(server.waitFor([&] { return server.received().size() >= cases.size(); }, 5000));
  std::vector<npsrv::Received> got = server.received();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].cmd, cases[i].cmd) << cases[i].name;
    EXPECT_EQ(int(got[i].len), cases[i].n) << cases[i].name;
    // Skips the 4 length bytes and the 2 command bytes, because the server reports those
    // separately.
    std::vector<uint8_t> body(sent[i].begin() + 6, sent[i].end());
    EXPECT_EQ(got[i].body, body) << cases[i].name;
  }
}

TEST(NetMessagesOnSockets, EveryMessageFromTheServerArrivesWhateverTheSplit) {
  // The server writes all frames of the set as one stream, first in one write, then byte by byte.
  for (bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "byte by byte" : "one write");
    npsrv::Options o;
    // With its own answers switched off, the server adds none to the scripted stream. An extra
    // frame would shift the events that are compared by index below.
    o.answerHello = false;
    o.echoPing = false;
    npsrv::Server server(o);
    std::vector<MsgCase> cases = allCases();
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> bodies;
    for (const MsgCase& c : cases) {
      std::unique_ptr<ByteBuf> f(c.build());
      npsrv::Msg m;
      m.cmd = c.cmd;
      m.body.assign(f->GetRaw() + 6, f->GetRaw() + f->WriterIndex());
      bodies.push_back(m.body);
      // The frame is made with the client's current key, since the client unscrambles with that
      // key when the bytes arrive.
      std::vector<uint8_t> w = npsrv::wireFrame(m, CEnDeCode::GetKey());
      stream.insert(stream.end(), w.begin(), w.end());
    }
    std::vector<npsrv::Action> acts;
    if (byteByByte) {
      // Each byte is a write of its own. TCP may still join some of them on the way, which the
      // client has to cope with as well.
      for (uint8_t b : stream) acts.push_back(npsrv::sendRaw({b}));
    } else {
      acts.push_back(npsrv::sendRaw(stream));
    }
    // The script is set before the server starts, so the first connection already finds it.
    server.onConnect(acts);
    ASSERT_TRUE(server.start());
    RecordingHandler h;
    std::unique_ptr<Link> link(Link::tcp(&h));
    ASSERT_EQ(link->socket->Connect("127.0.0.1", uint16_t(server.port())), 0);
    // A message is reported either as urgent or as queued, so the two counts are added to know
    // when the whole set is in.
    ASSERT_TRUE(h.waitFor([&] { return h.count(RecordingHandler::URGENT) + h.count(RecordingHandler::QUEUED) >= int(cases.size()); }));
    std::vector<RecordingHandler::Event> ev;
    // Other kinds of event are dropped, while the order of the messages is kept across both kinds,
    // so index i still belongs to case i.
    for (const auto& e : h.events())
      if (e.kind == RecordingHandler::URGENT || e.kind == RecordingHandler::QUEUED) ev.push_back(e);
    ASSERT_EQ(ev.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(ev[i].cmd, cases[i].cmd) << cases[i].name;
      EXPECT_EQ(ev[i].body, bodies[i]) << cases[i].name;
      // Also checks the route: a command must come in as urgent exactly when IsUrgentTcpCommand
      // says so.
      EXPECT_EQ(ev[i].kind == RecordingHandler::URGENT, IsUrgentTcpCommand(cases[i].cmd)) << cases[i].name;
    }
  }
}

TEST(NetMessagesOnSockets, EveryMessageOverUdpUnscrambled) {
  Socket::SetBindAddress("127.0.0.1");
  RecordingHandler host, client;
  std::unique_ptr<Link> a(Link::udp(&host));
  // Port 0 lets the system choose a free port, which the client then learns through GetLocalPort.
  ASSERT_EQ(a->socket->Accept(0), 0);
  std::unique_ptr<Link> b(Link::udp(&client));
  ASSERT_EQ(b->socket->Connect("127.0.0.1", a->socket->GetLocalPort()), 0);
  std::vector<MsgCase> cases = allCases();
  // Some commands have two rows, such as the room master with and without a frame. The count per
  // command makes the second one wait for a second arrival instead of being satisfied by the
  // first.
  std::map<int, int> sentOf;
  for (const MsgCase& c : cases) {
    std::unique_ptr<ByteBuf> f(c.build());
    // A datagram larger than one read could not arrive whole, so such a frame is left out.
    if (f->WriterIndex() > Socket::kUdpReadSize) continue;
    // A UDP send reports success as 0, where the TCP send above returns the number of bytes.
    EXPECT_EQ(b->socket->Send(f.get()), 0);
    int want = ++sentOf[c.cmd];
    // One at a time: loopback UDP keeps them, but the test must not depend on socket buffers.
    ASSERT_TRUE(host.waitFor([&] {
      return host.count(RecordingHandler::URGENT, c.cmd) + host.count(RecordingHandler::QUEUED, c.cmd) >= want;
    })) << c.name;
  }
  int pings = 0;
  for (const auto& e : host.events()) {
    if (e.kind == RecordingHandler::URGENT) {
      // Over UDP the ping is the one command expected on the urgent path, and the table has a
      // single ping row, hence the total of 1 below.
      EXPECT_EQ(e.cmd, CMD_PING);
      ++pings;
    }
  }
  EXPECT_EQ(pings, 1);
  // The host answers the address it learned.
  _CMD_HEART heart;
  heart.value = 5;
  // This has to come after the loop: Accept was given no peer, so the host has an address to
  // answer once a datagram has reached it.
  SendMsg(a->socket, heart);
  ASSERT_TRUE(client.waitCount(RecordingHandler::QUEUED, CMD_HEART, 1));
  // The bind address is a static setting, so it is cleared here for sockets that other tests open
  // later.
  Socket::SetBindAddress(nullptr);
}

}  // namespace
