// The lobby schema as compiled: frames on the wire, parse results, names and tags.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <vector>

#include "battle.pb.h"
#include "rooms/SilentRoom.h"

namespace pb = zelk::battle;

namespace {

// Bytes are read as unsigned char because a plain char may be signed, and c >> 4 on a negative
// value would index before the digit table. The byte 0x8A gives "8A", and pairs are separated by
// one space.
std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Takes ints so that values such as 0xFF need no cast at the call. Zero bytes are kept, since the
// string grows by one char per value.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += char(b);
  return s;
}

// The frame SendRequest puts on a socket.
std::string framed(pb::Request& r) {
  int sv[2];
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
  // returns a value.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(SilentRoom::SendRequest(sv[0], r), 1);
  // The write end must be closed before the loop below: read returns 0 only once no writer is
  // left, otherwise it would block after the last byte.
  close(sv[0]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(sv[1], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(sv[1]);
  return out;
}

// Each expected frame is a four-byte big-endian body length followed by the serialized Request.
// The tests set no version, so the leading 08 01 (field 1, value 1) is added by SendRequest.
TEST(LobbySchema, RequestFramesAreTheGoldenBytes) {
  pb::Request create;
  create.set_type(pb::Request::CREATE_GAME_ROOM);
  create.set_requestid(2);
  create.mutable_params()->set_gameid(123);
  create.mutable_params()->set_silent(true);
  // Length 0x0C is 12 bytes: type 4, request id 2, then field 4 (params) of 4 bytes holding game
  // id 0x7B = 123 and field 12, silent, as 60 01.
  EXPECT_EQ(hex(framed(create)), "00 00 00 0C 08 01 10 04 18 02 22 04 18 7B 60 01");

  pb::Request start;
  start.set_type(pb::Request::LOBBY_START_GAME);
  start.set_requestid(3);
  start.mutable_params()->set_roomid(5);
  EXPECT_EQ(hex(framed(start)), "00 00 00 0A 08 01 10 14 18 03 22 02 20 05");

  pb::Request ping;
  ping.set_type(pb::Request::PING);
  // No request id and no params were set, so neither is written and the body is 4 bytes.
  EXPECT_EQ(hex(framed(ping)), "00 00 00 04 08 01 10 02");

  // A uid whose low 32 bits have the top bit set: a negative int32, ten bytes; the device id's
  // field 17 takes a two-byte tag.
  pb::Request login;
  login.set_type(pb::Request::LOGIN);
  login.set_requestid(1);
  // The value is -2147483647. Varints of negative int32 values are sign-extended to 64 bits, hence
  // the long run of FF in the expected frame.
  login.mutable_params()->set_uid(int32_t(uint32_t(0x80000001u)));
  login.mutable_params()->set_deviceid("d");
  EXPECT_EQ(hex(framed(login)),
            "00 00 00 17 08 01 10 01 18 01 22 0F 08 81 80 80 80 F8 FF FF FF FF 01 8A 01 01 64");
}

TEST(LobbySchema, ResponseParsing) {
  struct Case {
    const char* what;
    std::string body;
    bool parses;
  };
  // A tag is field number << 3 | wire type: 0x3A is field 7 with a length, A0 1F is 4000 = 500 <<
  // 3, and 0x0F is field 1 with the undefined wire type 7.
  const Case cases[] = {
      {"status 42 is kept as it stands", bytes({0x08, 42}), true},
      {"an error text of the byte FF alone", bytes({0x3A, 0x01, 0xFF}), false},
      {"an unknown field 500 is skipped", bytes({0x08, 6, 0xA0, 0x1F, 0x07}), true},
      {"broadcastUsers packed", bytes({0x32, 0x02, 0x01, 0x02}), true},
      {"broadcastUsers unpacked", bytes({0x30, 0x01, 0x30, 0x02}), true},
      {"a truncated varint", bytes({0x10, 0x80}), false},
      {"wire type 7", bytes({0x0F, 0x01}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pb::Response r;
    EXPECT_EQ(r.ParseFromArray(c.body.data(), int(c.body.size())), c.parses);
  }
  pb::Response r;
  std::string b = bytes({0x08, 42});
  ASSERT_TRUE(r.ParseFromArray(b.data(), int(b.size())));
  // Proto3 enums are open, so code switching on the status must expect numbers that have no name.
  EXPECT_EQ(int(r.statuscode()), 42);
  EXPECT_NE(r.statuscode(), pb::Response::RESULT_SUCCESS);

  b = bytes({0x08, 6, 0xA0, 0x1F, 0x07});
  // ParseFromArray clears the message first, so r can be reused and nothing of status 42 remains.
  ASSERT_TRUE(r.ParseFromArray(b.data(), int(b.size())));
  EXPECT_EQ(r.statuscode(), pb::Response::RESULT_SUCCESS);
  EXPECT_EQ(pb::Response::descriptor()->FindFieldByNumber(500), nullptr) << "no member reads it";

  for (const std::string& users : {bytes({0x32, 0x02, 0x01, 0x02}), bytes({0x30, 0x01, 0x30, 0x02})}) {
    ASSERT_TRUE(r.ParseFromArray(users.data(), int(users.size())));
    ASSERT_EQ(r.broadcastusers_size(), 2);
    EXPECT_EQ(r.broadcastusers(1), 2);
    // 0x32 is field 6 with wire type 2, whichever form was read. It comes first because no
    // lower-numbered field is set.
    EXPECT_EQ(uint8_t(r.SerializeAsString()[0]), 0x32) << "written packed";
  }

  // A start broadcast without a room reads default instances.
  b = bytes({0x08, 6, 0x18, 12});
  ASSERT_TRUE(r.ParseFromArray(b.data(), int(b.size())));
  EXPECT_EQ(r.type(), pb::Response::START_GAME_ROOM_BROADCAST);
  // Only has_room tells a missing room from one whose fields are all at their defaults; the
  // getters below return the same values for both.
  EXPECT_FALSE(r.has_room());
  EXPECT_FALSE(r.room().fastmode());
  EXPECT_EQ(r.room().battleserveraddr().host(), "");
  EXPECT_EQ(r.room().battleserveraddr().port(), 0u);
  EXPECT_EQ(r.room().battleserveraddr().battleroomid(), 0u);

  pb::Response tail;
  tail.set_enddelimiter("x");
  // Field 999 with wire type 2 is 999 << 3 | 2 = 7994, which as a varint is BA 3E.
  EXPECT_EQ(hex(tail.SerializeAsString()), "BA 3E 01 78");
}

TEST(LobbySchema, DescriptorNamesAndTags) {
  const google::protobuf::FileDescriptor* f =
      google::protobuf::DescriptorPool::generated_pool()->FindFileByName("battle.proto");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->package(), "zelk.battle");
  EXPECT_EQ(f->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(f->options().java_outer_classname(), "BattleProto");
  EXPECT_EQ(f->options().java_package(), "com.zelk47.battle");
  EXPECT_EQ(f->dependency_count(), 0);
  EXPECT_EQ(f->service_count(), 0);
  const char* order[] = {"KickInfo", "RoomCounter", "BattleServerAddr", "BattleTitle", "SimpleRoom", "RoomPosition",
                         "GameRoom", "Account", "Pong", "Params", "Request", "Response"};
  // ASSERT on the count keeps message_type(i) in range in the loop, which compares names in
  // declaration order.
  ASSERT_EQ(f->message_type_count(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(f->message_type(i)->name(), order[i]);
  // Counts top-level enums only; those nested in messages, such as Response::ProtoType, are not
  // included.
  ASSERT_EQ(f->enum_type_count(), 1);
  EXPECT_EQ(f->enum_type(0)->name(), "RoomState");

  struct Field {
    const char* message;
    const char* field;
    int number;
  };
  // Name lookup is exact, so the spellings here, backgroudColor included, must match the schema
  // letter for letter.
  const Field fields[] = {
      {"SimpleRoom", "challengeCoins", 12}, {"SimpleRoom", "sitDownloadNumber", 7}, {"BattleTitle", "backgroudColor", 2},
      {"GameRoom", "battleServerAddr", 21}, {"GameRoom", "fastMode", 19},          {"GameRoom", "gameType", 25},
      {"Params", "deviceId", 17},           {"Params", "silent", 12},              {"BattleServerAddr", "battleRoomId", 4},
      {"Response", "endDelimiter", 999},    {"Response", "kickInfo", 13},          {"Request", "account", 5},
  };
  for (const Field& x : fields) {
    SCOPED_TRACE(std::string(x.message) + "." + x.field);
    const google::protobuf::Descriptor* m = f->FindMessageTypeByName(x.message);
    // ASSERT ends the test here, as the next line dereferences the pointer.
    ASSERT_NE(m, nullptr);
    const google::protobuf::FieldDescriptor* fd = m->FindFieldByName(x.field);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->number(), x.number);
  }
  EXPECT_EQ(f->FindMessageTypeByName("SimpleRoom")->FindFieldByNumber(11), nullptr);
  // value(i) goes by place in the declaration, not by number: index 5 holds number 11.
  const google::protobuf::EnumDescriptor* types = pb::Response::ProtoType_descriptor();
  // Declared after UPDATE_ROOM_BROADCAST, before MULTI_USER_BROADCAST.
  EXPECT_EQ(types->value(5)->name(), "KICK_ROOM_BROADCAST");
  EXPECT_EQ(types->value(5)->number(), 11);
  EXPECT_EQ(types->value(6)->name(), "MULTI_USER_BROADCAST");
  EXPECT_EQ(pb::Response::LogicErrorCode_descriptor()->value(0)->name(), "UNDEFINED_EROR_CODE");
  EXPECT_EQ(pb::Request::ProtoType_descriptor()->FindValueByName("GET_KICK_OUT_ROOM_POSITION_INFO")->number(), 27);
  EXPECT_EQ(pb::RoomPosition::State_descriptor()->FindValueByName("START")->number(), 3);
  EXPECT_EQ(pb::BattleServerAddr::NetType_descriptor()->FindValueByName("UDP")->number(), 1);
}

}  // namespace
