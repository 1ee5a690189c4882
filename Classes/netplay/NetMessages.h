// The netplay message set: command codes and one record per message with its exact wire body.
// Building: BuildFrame(record) gives a frame of exact size (length, command, body). Reading:
// ParseBody(frame, record) on a frame positioned after the command code (as handlers get it).
// Readers are strict: a truncated body, a negative or out-of-range seat, frame number or count
// makes ParseBody log one line and return false, and the caller drops the frame. Counts too big
// for the bytes that are there are cut to what the frame holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "netplay/ByteBuf.h"

enum NetCmd : unsigned short {
  CMD_HELLO = 1,
  CMD_FRAME_UPDATE = 2,
  CMD_POWER_ROM = 3,
  CMD_RESET_ROM = 4,
  CMD_SAVED_STATE = 5,
  CMD_BATTLE_RESULT = 6,
  CMD_BATTLE_START = 7,
  CMD_LOGOUT = 8,
  CMD_BATTLE_RESULT_END = 9,
  CMD_HEART = 10,
  CMD_FRAME_TEST = 11,
  CMD_LOAD_STATE = 14,
  CMD_RAM_CHECK = 15,
  CMD_USER_INFO = 17,
  CMD_STANDUP = 18,
  CMD_SITDOWN = 19,
  CMD_GAME_START = 20,
  CMD_PROMOTE_KICK = 21,
  CMD_VOTE_KICK = 22,
  CMD_UPDATE_INFO = 24,
  CMD_CHANGE_MASTER = 25,
  CMD_RESET_REQ = 27,
  CMD_RESET_OK = 28,
  CMD_OPERATE_SEAT = 29,
  CMD_SYNC_FRAME = 30,
  CMD_COIN = 31,
  CMD_KEY_LIST = 32,
  CMD_KICK_REQ = 33,
  CMD_FRAME_UPDATE_UDP = 50,
  CMD_PING = 51,
  CMD_USER_ERROR = 101,
  CMD_USER_END = 102,
  CMD_USER_OUTLINE = 103,
  CMD_BATTLE_END = 104,
  CMD_BATTLE_START_NOTIFY = 106,
  CMD_FRAME_TEST_SERVER = 107,
  CMD_FRAME_UPDATE_MULTI = 108,
  CMD_ROOM_MASTER = 109,
  CMD_STAND_RES = 110,
  CMD_SIT_RES = 111,
  CMD_HELLO_RES = 112,
  CMD_PROMOTE_KICK_RES = 113,
  CMD_VOTE_KICK_RES = 114,
  CMD_VOTE_KICK_NOTIFY = 115,
  CMD_NOTICE = 116,
  CMD_NOTIFY_RESET = 117,
  CMD_SEAT_OPT_RES = 118,
  CMD_ROOM_LEADER = 119,
  CMD_ROOM_INFO = 120,
  CMD_COIN_RES = 121,
  CMD_RESULT_REP = 122,
  CMD_KEY_LIST2 = 123,
  CMD_KICK_REP = 124,
};

namespace netmsg {
const int kProtocolVersion = 3;
const int kMd5Chars = 31;            // the hello carries the first 31 of the 32 hex characters
const int kMaxStateBytes = 524288;   // one core state slot
const int kMaxRamWatch = 4;
const int kMaxKeyList = 1800;        // the spectator key list ring
const int kMaxSeats = 4;
const int kMaxPing = 9999;           // ms; every ping from the wire is clamped to 0..kMaxPing
const int kMaxHostText = 255;        // host texts end up in 256-byte fields
// Highest netplay frame a state from the wire may carry (about 200 days at 60 fps): frame sums
// such as frame + ring size stay far from the int32 limit.
const int64_t kMaxStateFrame = 0x3FFFFFFF;
}  // namespace netmsg

// Name of a command for logs ("CMD_HELLO"); "CMD_UNKNOWN" for codes outside the set.
const char* NetCmdName(unsigned short cmd);
// True for every code of the set.
bool IsKnownCommand(unsigned short cmd);

// Strict reading of one body: every read past the end marks the reader failed.
class BodyReader {
 public:
  explicit BodyReader(ByteBuf& b) : m_buf(b), m_ok(true), m_spent(false), m_why(nullptr) {}
  int8_t i8();
  uint8_t u8() { return uint8_t(i8()); }
  int16_t i16();
  int32_t i32();
  int64_t i64();
  // Count 0..32767 and within the frame. A count outside that gives an empty text, and every field
  // after it reads as 0 (logged once); the message itself is still taken.
  bool text(std::string& out);
  const char* view(int n);            // n bytes inside the frame, no copy
  int left() const { return m_spent ? 0 : m_buf.ReadableBytes(); }
  bool ok() const { return m_ok; }
  // Marks the body bad with a reason (kept for the log line); returns false for chaining.
  bool fail(const char* why);
  const char* why() const { return m_why ? m_why : "truncated body"; }

 private:
  ByteBuf& m_buf;
  bool m_ok;
  bool m_spent;  // a bad text count: the rest of the body reads as zeros
  const char* m_why;
};

// ----------------------------------------------------------------------------------------------
// Records. Each has kCmd, BodySize(), WriteBody(ByteBuf&), ReadBody(BodyReader&).

// Own identities, sent in the hello (1); seat and MD5 characters complete the message.
struct _CMD_HELLO {
  static const unsigned short kCmd = CMD_HELLO;
  int32_t version = netmsg::kProtocolVersion;
  uint64_t userId = 0;
  uint64_t gameId = 0;
  uint64_t roomId = 0;
  int32_t seat = -1;                   // -1 spectator, 0..3
  char md5[netmsg::kMd5Chars + 1] = {};
  int BodySize() const { return 60; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

template <unsigned short C>
struct NoBodyMsg {
  static const unsigned short kCmd = C;
  int BodySize() const { return 0; }
  void WriteBody(ByteBuf&) const {}
  bool ReadBody(BodyReader&) { return true; }
};
typedef NoBodyMsg<CMD_POWER_ROM> _CMD_POWER_ROM;
typedef NoBodyMsg<CMD_RESET_ROM> _CMD_RESET_ROM;
typedef NoBodyMsg<CMD_LOGOUT> _CMD_LOGOUT;
typedef NoBodyMsg<CMD_STANDUP> _CMD_STANDUP;
typedef NoBodyMsg<CMD_GAME_START> _CMD_GAME_START;
typedef NoBodyMsg<CMD_RESET_OK> _CMD_RESET_OK;
typedef NoBodyMsg<CMD_COIN> _CMD_COIN;
typedef NoBodyMsg<CMD_BATTLE_END> _CMD_BATTLE_END;

template <unsigned short C>
struct TextMsg {
  static const unsigned short kCmd = C;
  std::string text;
  int BodySize() const { return 4 + int(text.size()); }
  void WriteBody(ByteBuf& b) const { b.WriteUTF8(text.data(), int(text.size())); }
  bool ReadBody(BodyReader& r) { return r.text(text); }
};
typedef TextMsg<CMD_BATTLE_RESULT> _CMD_BATTLE_RESULT;
typedef TextMsg<CMD_BATTLE_START> _CMD_BATTLE_START;
typedef TextMsg<CMD_BATTLE_RESULT_END> _CMD_BATTLE_RESULT_END;
typedef TextMsg<CMD_NOTICE> _CMD_NOTICE;
typedef TextMsg<CMD_ROOM_INFO> _CMD_ROOM_INFO;

struct _CMD_FRAME_UPDATE {  // 2
  static const unsigned short kCmd = CMD_FRAME_UPDATE;
  int32_t frame = 0;
  int32_t key = 0;
  int BodySize() const { return 12; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_SAVED_STATE {  // 5
  static const unsigned short kCmd = CMD_SAVED_STATE;
  int32_t frame = 0;
  int32_t length = 0;
  const char* data = nullptr;  // reading: points into the frame; writing: the caller's bytes
  int BodySize() const { return 8 + (length > 0 ? length : 0); }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_HEART {  // 10
  static const unsigned short kCmd = CMD_HEART;
  int32_t value = 0;
  int BodySize() const { return 4; }
  void WriteBody(ByteBuf& b) const { b.WriteInt(value); }
  bool ReadBody(BodyReader& r);
};

struct _CMD_FRAME_TEST {  // 11
  static const unsigned short kCmd = CMD_FRAME_TEST;
  int32_t sequence = 0;
  int32_t ping = 0;
  int64_t sendTime = 0;
  int BodySize() const { return 20; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_LOAD_STATE {  // 14
  static const unsigned short kCmd = CMD_LOAD_STATE;
  int8_t reason = 0;
  int BodySize() const { return 1; }
  void WriteBody(ByteBuf& b) const { b.WriteByte(char(reason)); }
  bool ReadBody(BodyReader& r);
};

struct _CMD_RAM_CHECK {  // 15
  static const unsigned short kCmd = CMD_RAM_CHECK;
  int32_t frame = 0;
  int32_t count = 0;  // watched values, 0..4
  int32_t values[netmsg::kMaxRamWatch] = {};
  int BodySize() const { return 8 + 4 * count; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

template <unsigned short C>
struct PlayerInfoMsg {  // 17, 24
  static const unsigned short kCmd = C;
  int32_t infoVersion = 1;
  uint64_t userId = 0;
  int32_t seat = -1;
  std::string json;
  int BodySize() const { return 17 + int(json.size()); }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};
typedef PlayerInfoMsg<CMD_USER_INFO> _CMD_USER_INFO;
typedef PlayerInfoMsg<CMD_UPDATE_INFO> _CMD_UPDATE_INFO;

struct _CMD_SITDOWN {  // 19
  static const unsigned short kCmd = CMD_SITDOWN;
  int32_t seat = 0;
  int BodySize() const { return 1; }
  void WriteBody(ByteBuf& b) const { b.WriteByte(char(seat)); }
  bool ReadBody(BodyReader& r);
};

template <unsigned short C>
struct SeatPairMsg {  // 21 promoter/target, 33 kicker/target
  static const unsigned short kCmd = C;
  int32_t fromSeat = 0;
  int32_t targetSeat = 0;
  int BodySize() const { return 2; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};
typedef SeatPairMsg<CMD_PROMOTE_KICK> _CMD_PROMOTE_KICK;
typedef SeatPairMsg<CMD_KICK_REQ> _CMD_KICK_REQ;

struct _CMD_VOTE_KICK {  // 22
  static const unsigned short kCmd = CMD_VOTE_KICK;
  int8_t vote = 0;
  int BodySize() const { return 1; }
  void WriteBody(ByteBuf& b) const { b.WriteByte(char(vote)); }
  bool ReadBody(BodyReader& r);
};

template <unsigned short C>
struct UserIdMsg {  // 25 change master, 119 room leader
  static const unsigned short kCmd = C;
  uint64_t userId = 0;
  int BodySize() const { return 8; }
  void WriteBody(ByteBuf& b) const { b.WriteLong((long long)userId); }
  bool ReadBody(BodyReader& r);
};
typedef UserIdMsg<CMD_CHANGE_MASTER> _CMD_CHANGE_MASTER;
typedef UserIdMsg<CMD_ROOM_LEADER> _CMD_ROOM_LEADER;

struct _CMD_RESET_REQ {  // 27
  static const unsigned short kCmd = CMD_RESET_REQ;
  int8_t answer = 0;
  int32_t players = 0;  // 0..4
  int BodySize() const { return 5; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_OPERATE_SEAT {  // 29
  static const unsigned short kCmd = CMD_OPERATE_SEAT;
  int32_t seat = 0;
  int8_t option = 0;  // 1 open, 0 close
  int BodySize() const { return 2; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_SYNC_FRAME {  // 30
  static const unsigned short kCmd = CMD_SYNC_FRAME;
  int32_t frame = 0;
  int BodySize() const { return 4; }
  void WriteBody(ByteBuf& b) const { b.WriteInt(frame); }
  bool ReadBody(BodyReader& r);
};

struct KeyPair {
  int32_t port0 = 0;
  int32_t port1 = 0;
};

template <unsigned short C>
struct KeyListMsg {  // 32 (master sends), 123 (spectators receive)
  static const unsigned short kCmd = C;
  int32_t firstFrame = 0;
  std::vector<KeyPair> keys;  // frames firstFrame .. firstFrame + n - 1
  int BodySize() const { return 12 + 8 * int(keys.size()); }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};
typedef KeyListMsg<CMD_KEY_LIST> _CMD_KEY_LIST;
typedef KeyListMsg<CMD_KEY_LIST2> _CMD_KEY_LIST2;

struct NetInput {
  int32_t frame = 0;
  int32_t key = 0;
};

struct _CMD_FRAME_UPDATE_UDP {  // 50
  static const unsigned short kCmd = CMD_FRAME_UPDATE_UDP;
  uint64_t userId = 0;
  uint64_t roomId = 0;
  int32_t confirmedFrame = 0;
  std::vector<NetInput> inputs;  // the sender promises at most 20
  int BodySize() const { return 24 + 8 * int(inputs.size()); }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_PING {  // 51
  static const unsigned short kCmd = CMD_PING;
  uint64_t userId = 0;
  uint64_t roomId = 0;
  int32_t sequence = 0;
  int32_t ping = 0;       // clamped to 0..9999 when read
  int64_t sendTime = 0;
  bool hasSendTime = true;  // reading: a ping for another user may stop after its ping field
  int BodySize() const { return 36; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_USER_ERROR {  // 101
  static const unsigned short kCmd = CMD_USER_ERROR;
  int8_t code = 0;
  int BodySize() const { return 1; }
  void WriteBody(ByteBuf& b) const { b.WriteByte(char(code)); }
  bool ReadBody(BodyReader& r);
};

template <unsigned short C>
struct UserLeftMsg {  // 102, 103
  static const unsigned short kCmd = C;
  uint64_t userId = 0;
  uint8_t player = 0;  // seat; bit 7 set: spectator
  bool IsSpectator() const { return (player & 0x80) != 0; }
  int BodySize() const { return 9; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};
typedef UserLeftMsg<CMD_USER_END> _CMD_USER_END;
typedef UserLeftMsg<CMD_USER_OUTLINE> _CMD_USER_OUTLINE;

struct _CMD_BATTLE_START_NOTIFY {  // 106
  static const unsigned short kCmd = CMD_BATTLE_START_NOTIFY;
  uint8_t currentArea = 0;
  uint8_t province = 0;
  uint8_t unused1 = 0;
  uint8_t battleArea = 0;
  int64_t battleNumber = 0;
  uint8_t unused2 = 0;
  uint8_t netType = 0;
  uint8_t userType = 0;
  uint8_t robot = 0;
  int BodySize() const { return 16; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_FRAME_TEST_SERVER {  // 107
  static const unsigned short kCmd = CMD_FRAME_TEST_SERVER;
  int32_t unused1 = 0;
  int32_t sequence = 0;
  int32_t unused2 = 0;
  int64_t sendTime = 0;  // echoed
  int BodySize() const { return 20; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_FRAME_UPDATE_MULTI {  // 108
  static const unsigned short kCmd = CMD_FRAME_UPDATE_MULTI;
  int32_t frame = 0;
  int32_t count = 0;  // pad words read, 0..4
  int32_t keys[netmsg::kMaxSeats] = {};
  int BodySize() const { return 6 + 4 * count; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_ROOM_MASTER {  // 109
  static const unsigned short kCmd = CMD_ROOM_MASTER;
  uint64_t masterId = 0;
  bool hasKeyListFrame = false;
  int32_t keyListFrame = 0;
  int BodySize() const { return hasKeyListFrame ? 12 : 8; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

template <unsigned short C>
struct SeatResMsg {  // 110, 111
  static const unsigned short kCmd = C;
  uint64_t userId = 0;
  int32_t seat = 0;
  uint8_t result = 0;  // 0 success
  int BodySize() const { return 10; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};
typedef SeatResMsg<CMD_STAND_RES> _CMD_STAND_RES;
typedef SeatResMsg<CMD_SIT_RES> _CMD_SIT_RES;

struct _CMD_HELLO_RES {  // 112
  static const unsigned short kCmd = CMD_HELLO_RES;
  int32_t seat = -1;
  uint64_t masterId = 0;
  std::string roomJson;
  bool hasRelay = false;  // two-player service over the UDP relay
  std::string relayHost;
  int32_t relayPort = 0;
  int BodySize() const {
    return 13 + int(roomJson.size()) + (hasRelay ? 8 + int(relayHost.size()) : 0);
  }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_PROMOTE_KICK_RES {  // 113
  static const unsigned short kCmd = CMD_PROMOTE_KICK_RES;
  uint8_t result = 0;
  int32_t promoterSeat = 0;
  int32_t targetSeat = 0;
  int32_t voters = 0;
  int BodySize() const { return 4; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_VOTE_KICK_RES {  // 114
  static const unsigned short kCmd = CMD_VOTE_KICK_RES;
  int8_t outcome = 0;  // 0: the target is removed
  int BodySize() const { return 1; }
  void WriteBody(ByteBuf& b) const { b.WriteByte(char(outcome)); }
  bool ReadBody(BodyReader& r);
};

struct _CMD_VOTE_KICK_NOTIFY {  // 115
  static const unsigned short kCmd = CMD_VOTE_KICK_NOTIFY;
  int8_t voter = 0;
  int8_t vote = 0;
  int BodySize() const { return 2; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_NOTIFY_RESET {  // 117
  static const unsigned short kCmd = CMD_NOTIFY_RESET;
  uint8_t flag = 0;
  int32_t value = 0;  // only when flag != 0
  int BodySize() const { return flag ? 5 : 1; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_SEAT_OPT_RES {  // 118
  static const unsigned short kCmd = CMD_SEAT_OPT_RES;
  uint8_t result = 0;
  uint8_t seat = 0;
  uint8_t option = 0;
  int BodySize() const { return 3; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_COIN_RES {  // 121
  static const unsigned short kCmd = CMD_COIN_RES;
  uint8_t result = 0;
  int32_t money = 0;
  int BodySize() const { return 5; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_RESULT_REP {  // 122
  static const unsigned short kCmd = CMD_RESULT_REP;
  uint8_t type = 0;
  uint8_t kind = 0;
  int32_t bonus = 0;
  int32_t money = 0;
  int BodySize() const { return 10; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

struct _CMD_KICK_REP {  // 124
  static const unsigned short kCmd = CMD_KICK_REP;
  uint8_t flag = 0;
  int32_t cost = 0;
  int32_t secondCost = 0;
  int32_t money = 0;
  int BodySize() const { return 13; }
  void WriteBody(ByteBuf& b) const;
  bool ReadBody(BodyReader& r);
};

// ----------------------------------------------------------------------------------------------

void LogBadFrame(unsigned short cmd, const char* why);

// A frame of exactly 4 + N bytes: length N, command, body. The caller owns it.
template <class M>
ByteBuf* BuildFrame(const M& m) {
  int n = 2 + m.BodySize();
  ByteBuf* b = new ByteBuf(4 + n);
  b->WriteInt(n);
  b->WriteShort(short(M::kCmd));
  m.WriteBody(*b);
  return b;
}

// Reads the body of a frame positioned after its command code. False (and one log line) when the
// body is malformed; the record is then not to be used.
template <class M>
bool ParseBody(ByteBuf& frame, M& m) {
  BodyReader r(frame);
  bool ok = m.ReadBody(r) && r.ok();
  if (!ok) LogBadFrame(M::kCmd, r.why());
  return ok;
}

// Whole frame from offset 0: checks the length field against the frame and the command code.
template <class M>
bool ParseFrame(ByteBuf& frame, M& m) {
  frame.ReaderIndex(0);
  int n = frame.ReadInt();
  if (n < 2 || n != frame.ReadableBytes() || (unsigned short)frame.ReadShort() != M::kCmd) {
    LogBadFrame(M::kCmd, "length or command does not match");
    return false;
  }
  return ParseBody(frame, m);
}
