/*
 * Converts netplay message records to body bytes and back, field by field in a fixed order, so a
 * ReadBody and its WriteBody must change together. BodyReader checks the bytes left before it
 * reads and remembers the first failure; a ReadBody returns false on such a failure or on a value
 * it refuses. Counts from the wire are bounded before they size a container or index an array.
 * LogBadFrame reports dropped frames at a limited rate.
 */
#include "netplay/NetMessages.h"

#include <cstring>

#include "netplay/NetLog.h"

namespace {
bool seatOk(int s) { return s >= 0 && s < netmsg::kMaxSeats; }
// A seat byte from the wire: negative means spectator (-1); above 3 is refused.
bool normaliseSeat(int8_t raw, int32_t* seat) {
  if (raw < 0) {
    *seat = -1;
    return true;
  }
  *seat = raw;
  // *seat is already written when this returns false, so a refused record holds the bad seat and
  // must not be used.
  return raw < netmsg::kMaxSeats;
}
int32_t clampPing(int32_t p) { return p < 0 ? 0 : (p > netmsg::kMaxPing ? netmsg::kMaxPing : p); }
}  // namespace

const char* NetCmdName(unsigned short cmd) {
  switch (cmd) {
// The macro makes both the case and its text from one name, so they cannot drift apart. Two
// commands with the same code would not compile, as duplicate cases.
#define NAME(c) \
  case c:       \
    return #c;
    NAME(CMD_HELLO) NAME(CMD_FRAME_UPDATE) NAME(CMD_POWER_ROM) NAME(CMD_RESET_ROM)
    NAME(CMD_SAVED_STATE) NAME(CMD_BATTLE_RESULT) NAME(CMD_BATTLE_START) NAME(CMD_LOGOUT)
    NAME(CMD_BATTLE_RESULT_END) NAME(CMD_HEART) NAME(CMD_FRAME_TEST) NAME(CMD_LOAD_STATE)
    NAME(CMD_RAM_CHECK) NAME(CMD_USER_INFO) NAME(CMD_STANDUP) NAME(CMD_SITDOWN)
    NAME(CMD_GAME_START) NAME(CMD_PROMOTE_KICK) NAME(CMD_VOTE_KICK) NAME(CMD_UPDATE_INFO)
    NAME(CMD_CHANGE_MASTER) NAME(CMD_RESET_REQ) NAME(CMD_RESET_OK) NAME(CMD_OPERATE_SEAT)
    NAME(CMD_SYNC_FRAME) NAME(CMD_COIN) NAME(CMD_KEY_LIST) NAME(CMD_KICK_REQ)
    NAME(CMD_FRAME_UPDATE_UDP) NAME(CMD_PING) NAME(CMD_USER_ERROR) NAME(CMD_USER_END)
    NAME(CMD_USER_OUTLINE) NAME(CMD_BATTLE_END) NAME(CMD_BATTLE_START_NOTIFY)
    NAME(CMD_FRAME_TEST_SERVER) NAME(CMD_FRAME_UPDATE_MULTI) NAME(CMD_ROOM_MASTER)
    NAME(CMD_STAND_RES) NAME(CMD_SIT_RES) NAME(CMD_HELLO_RES) NAME(CMD_PROMOTE_KICK_RES)
    NAME(CMD_VOTE_KICK_RES) NAME(CMD_VOTE_KICK_NOTIFY) NAME(CMD_NOTICE) NAME(CMD_NOTIFY_RESET)
    NAME(CMD_SEAT_OPT_RES) NAME(CMD_ROOM_LEADER) NAME(CMD_ROOM_INFO) NAME(CMD_COIN_RES)
    NAME(CMD_RESULT_REP) NAME(CMD_KEY_LIST2) NAME(CMD_KICK_REP)
#undef NAME
    default:
      return "CMD_UNKNOWN";
  }
}

// A command is known when NetCmdName lists it, so a new command has to be added there to be
// accepted here.
bool IsKnownCommand(unsigned short cmd) { return strcmp(NetCmdName(cmd), "CMD_UNKNOWN") != 0; }

void LogBadFrame(unsigned short cmd, const char* why) {
  // A peer can send bad frames as fast as it likes: a few lines a second per command, then a count.
  static LogBurst bursts[64];
  long long skipped = 0;
  // Codes 64 apart share one LogBurst, so the left-out count may include frames of another
  // command. With the default of 5 lines per 1000 ms, 12 bad frames within one window give 5
  // lines, and the next line let through reports 7 more.
  if (!bursts[cmd % 64].allow(&skipped)) return;
  if (skipped > 0)
    NETLOG("bad %s frame dropped: %s (%lld more bad frames not logged)", NetCmdName(cmd), why ? why : "malformed",
           skipped);
  else
    NETLOG("bad %s frame dropped: %s", NetCmdName(cmd), why ? why : "malformed");
}

// --- BodyReader ---------------------------------------------------------------------------------

bool BodyReader::fail(const char* why) {
  // Only the first reason is kept, since later failures may just follow from it. The constant
  // false lets a caller write "return r.fail(...)" or "condition || r.fail(...)".
  if (m_ok) m_why = why;
  m_ok = false;
  return false;
}

// A failed read yields 0 but does not stop the reader: after an i32 found only 2 bytes, an i8
// still reads one. A caller therefore has to check ok() before it uses the values.
int8_t BodyReader::i8() {
  if (m_spent) return 0;
  if (m_buf.ReadableBytes() < 1) return fail("truncated body"), 0;
  return int8_t(m_buf.ReadByte());
}
int16_t BodyReader::i16() {
  if (m_spent) return 0;
  if (m_buf.ReadableBytes() < 2) return fail("truncated body"), 0;
  return int16_t(m_buf.ReadShort());
}
int32_t BodyReader::i32() {
  if (m_spent) return 0;
  if (m_buf.ReadableBytes() < 4) return fail("truncated body"), 0;
  return int32_t(m_buf.ReadInt());
}
int64_t BodyReader::i64() {
  if (m_spent) return 0;
  if (m_buf.ReadableBytes() < 8) return fail("truncated body"), 0;
  return int64_t(m_buf.ReadLong());
}
bool BodyReader::text(std::string& out) {
  out.clear();
  if (m_spent) return true;
  int32_t n = i32();
  if (!m_ok) return false;
  // A count below 0, above kMaxText or beyond the bytes left is no failure: the text stays empty,
  // m_spent is set and true is returned. Numbers after it then read as 0 without touching the
  // buffer, and a later text is empty too.
  if (n < 0 || n > ByteBuf::kMaxText || n > m_buf.ReadableBytes()) {
    NETLOG("text count %d out of range (%d bytes left): empty text, the rest read as 0", n, m_buf.ReadableBytes());
    m_spent = true;
    return true;
  }
  const char* p = m_buf.ReadView(n);
  if (!p) return fail("text beyond the frame");
  out.assign(p, size_t(n));
  return true;
}
const char* BodyReader::view(int n) {
  // A raw block has no zero to fall back on, so after a bad text count this fails, unlike the
  // number reads.
  if (m_spent) return fail("bytes after a bad text count"), nullptr;
  const char* p = m_buf.ReadView(n);
  if (!p) fail("truncated body");
  return p;
}

// --- records ------------------------------------------------------------------------------------

void _CMD_HELLO::WriteBody(ByteBuf& b) const {
  b.WriteInt(version);
  b.WriteLong((long long)userId);
  b.WriteLong((long long)gameId);
  b.WriteLong((long long)roomId);
  b.WriteByte(char(seat));
  char chars[netmsg::kMd5Chars] = {};
  // The field has a fixed width: a shorter md5 is padded with zero bytes, and strnlen stops the
  // copy at kMd5Chars when no terminator comes earlier.
  memcpy(chars, md5, strnlen(md5, netmsg::kMd5Chars));
  b.WriteBytes(chars, netmsg::kMd5Chars);
}
bool _CMD_HELLO::ReadBody(BodyReader& r) {
  version = r.i32();
  userId = uint64_t(r.i64());
  gameId = uint64_t(r.i64());
  roomId = uint64_t(r.i64());
  int8_t s = r.i8();
  const char* p = r.view(netmsg::kMd5Chars);
  // p is null if the view failed, so this check must come before memcpy. The terminator is added
  // after the copy because a full-width field carries none.
  if (!r.ok()) return false;
  memcpy(md5, p, netmsg::kMd5Chars);
  md5[netmsg::kMd5Chars] = 0;
  return normaliseSeat(s, &seat) || r.fail("seat out of range");
}

void _CMD_FRAME_UPDATE::WriteBody(ByteBuf& b) const {
  // 8 is the size of what follows, a 4-byte frame and a 4-byte key.
  b.WriteInt(8);
  b.WriteInt(frame);
  b.WriteInt(key);
}
bool _CMD_FRAME_UPDATE::ReadBody(BodyReader& r) {
  r.i32();  // the byte count of the one input: read, not relied on
  frame = r.i32();
  key = r.i32();
  if (!r.ok()) return false;
  return frame >= 0 || r.fail("negative frame");
}

void _CMD_SAVED_STATE::WriteBody(ByteBuf& b) const {
  // Without data, or with a length below 1, the body says 0 and carries no state bytes. ReadBody
  // refuses such a body, as it wants at least one.
  int n = length > 0 && data ? length : 0;
  b.WriteInt(frame);
  b.WriteInt(n);
  b.WriteBytes(data, n);
}
bool _CMD_SAVED_STATE::ReadBody(BodyReader& r) {
  frame = r.i32();
  length = r.i32();
  if (!r.ok()) return false;
  if (frame < 0) return r.fail("negative frame");
  if (length < 1 || length > netmsg::kMaxStateBytes) return r.fail("state length out of range");
  // data is the pointer view returned, with no copy made here, so it must be used before the frame
  // is destroyed.
  data = r.view(length);
  return data != nullptr;
}

bool _CMD_HEART::ReadBody(BodyReader& r) {
  value = r.i32();
  return r.ok();
}

void _CMD_FRAME_TEST::WriteBody(ByteBuf& b) const {
  b.WriteInt(16);
  b.WriteInt(sequence);
  b.WriteInt(ping);
  b.WriteLong(sendTime);
}
bool _CMD_FRAME_TEST::ReadBody(BodyReader& r) {
  r.i32();
  sequence = r.i32();
  ping = r.i32();
  sendTime = r.i64();
  if (!r.ok()) return false;
  // A ping outside 0..kMaxPing is pulled to the nearest bound and the message is kept, whereas a
  // negative sequence has it refused.
  ping = clampPing(ping);
  return sequence >= 0 || r.fail("negative sequence");
}

bool _CMD_LOAD_STATE::ReadBody(BodyReader& r) {
  reason = r.i8();
  return r.ok();
}

void _CMD_RAM_CHECK::WriteBody(ByteBuf& b) const {
  int w = count < 0 ? 0 : (count > netmsg::kMaxRamWatch ? netmsg::kMaxRamWatch : count);
  // The byte count covers the frame as well as the values: 3 values give (3 + 1) * 4 = 16, and
  // ReadBody gets back 16 / 4 - 1 = 3.
  b.WriteInt((w + 1) * 4);
  b.WriteInt(frame);
  for (int i = 0; i < w; ++i) b.WriteInt(values[i]);
}
bool _CMD_RAM_CHECK::ReadBody(BodyReader& r) {
  int32_t bytes = r.i32();
  frame = r.i32();
  if (!r.ok()) return false;
  if (bytes < 4 || bytes > 4 * (netmsg::kMaxRamWatch + 1) || bytes % 4 != 0)
    return r.fail("watch count out of range");
  if (frame < 0) return r.fail("negative frame");
  count = bytes / 4 - 1;
  // The check on bytes keeps count within kMaxRamWatch. If the frame holds fewer values than
  // announced, i32 fails and the final ok() reports it.
  for (int i = 0; i < count; ++i) values[i] = r.i32();
  return r.ok();
}

template <unsigned short C>
void PlayerInfoMsg<C>::WriteBody(ByteBuf& b) const {
  b.WriteInt(infoVersion);
  b.WriteLong((long long)userId);
  b.WriteByte(char(seat));
  b.WriteUTF8(json.data(), int(json.size()));
}
template <unsigned short C>
bool PlayerInfoMsg<C>::ReadBody(BodyReader& r) {
  infoVersion = r.i32();
  userId = uint64_t(r.i64());
  int8_t s = r.i8();
  if (!r.ok()) return false;
  if (!normaliseSeat(s, &seat)) return r.fail("seat out of range");
  return r.text(json);
}
// The template bodies are in this .cpp, so each command that uses them needs an explicit
// instantiation here, or other units fail to link.
template struct PlayerInfoMsg<CMD_USER_INFO>;
template struct PlayerInfoMsg<CMD_UPDATE_INFO>;

bool _CMD_SITDOWN::ReadBody(BodyReader& r) {
  seat = r.i8();
  if (!r.ok()) return false;
  // A negative seat is refused here, where a hello takes it as spectator.
  return seatOk(seat) || r.fail("seat out of range");
}

template <unsigned short C>
void SeatPairMsg<C>::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(fromSeat));
  b.WriteByte(char(targetSeat));
}
template <unsigned short C>
bool SeatPairMsg<C>::ReadBody(BodyReader& r) {
  fromSeat = r.i8();
  targetSeat = r.i8();
  if (!r.ok()) return false;
  return (seatOk(fromSeat) && seatOk(targetSeat)) || r.fail("seat out of range");
}
template struct SeatPairMsg<CMD_PROMOTE_KICK>;
template struct SeatPairMsg<CMD_KICK_REQ>;

bool _CMD_VOTE_KICK::ReadBody(BodyReader& r) {
  vote = r.i8();
  return r.ok();
}

template <unsigned short C>
bool UserIdMsg<C>::ReadBody(BodyReader& r) {
  userId = uint64_t(r.i64());
  return r.ok();
}
template struct UserIdMsg<CMD_CHANGE_MASTER>;
template struct UserIdMsg<CMD_ROOM_LEADER>;

void _CMD_RESET_REQ::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(answer));
  b.WriteInt(players);
}
bool _CMD_RESET_REQ::ReadBody(BodyReader& r) {
  answer = r.i8();
  players = r.i32();
  if (!r.ok()) return false;
  // This is a count and not a seat index, so kMaxSeats itself is allowed.
  return (players >= 0 && players <= netmsg::kMaxSeats) || r.fail("player count out of range");
}

void _CMD_OPERATE_SEAT::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(seat));
  b.WriteByte(char(option));
}
bool _CMD_OPERATE_SEAT::ReadBody(BodyReader& r) {
  seat = r.i8();
  option = r.i8();
  if (!r.ok()) return false;
  return seatOk(seat) || r.fail("seat out of range");
}

bool _CMD_SYNC_FRAME::ReadBody(BodyReader& r) {
  frame = r.i32();
  if (!r.ok()) return false;
  return frame >= 0 || r.fail("negative frame");
}

template <unsigned short C>
void KeyListMsg<C>::WriteBody(ByteBuf& b) const {
  int n = int(keys.size());
  b.WriteInt(n);
  b.WriteInt(firstFrame);
  b.WriteInt(8 * n);
  for (const KeyPair& k : keys) {
    b.WriteInt(k.port0);
    b.WriteInt(k.port1);
  }
}
template <unsigned short C>
bool KeyListMsg<C>::ReadBody(BodyReader& r) {
  keys.clear();
  int32_t n = r.i32();
  firstFrame = r.i32();
  r.i32();  // 8n, implied by n
  if (!r.ok()) return false;
  if (n < 0) return r.fail("negative key count");
  if (firstFrame < 0) return r.fail("negative frame");
  // n is cut to the whole pairs present before resize, so a count from the wire cannot ask for
  // more memory than the frame justifies: 1000 with 80 bytes left becomes 10. The shortened list
  // is accepted, and pairs beyond kMaxKeyList stay unread.
  int cap = r.left() / 8;
  if (n > cap) n = cap;
  if (n > netmsg::kMaxKeyList) n = netmsg::kMaxKeyList;
  keys.resize(size_t(n));
  for (KeyPair& k : keys) {
    k.port0 = r.i32();
    k.port1 = r.i32();
  }
  return r.ok();
}
template struct KeyListMsg<CMD_KEY_LIST>;
template struct KeyListMsg<CMD_KEY_LIST2>;

void _CMD_FRAME_UPDATE_UDP::WriteBody(ByteBuf& b) const {
  b.WriteLong((long long)userId);
  b.WriteLong((long long)roomId);
  b.WriteInt(confirmedFrame);
  b.WriteInt(8 * int(inputs.size()));
  for (const NetInput& in : inputs) {
    b.WriteInt(in.frame);
    b.WriteInt(in.key);
  }
}
bool _CMD_FRAME_UPDATE_UDP::ReadBody(BodyReader& r) {
  inputs.clear();
  userId = uint64_t(r.i64());
  roomId = uint64_t(r.i64());
  confirmedFrame = r.i32();
  int32_t bytes = r.i32();
  if (!r.ok()) return false;
  if (bytes < 0) return r.fail("negative input count");
  if (confirmedFrame < -1) return r.fail("confirmed frame out of range");
  int n = bytes / 8;
  // The division above drops a partial pair: 20 announced bytes make 2 inputs. The bytes left then
  // limit n again, so resize never exceeds what arrived.
  if (n > r.left() / 8) n = r.left() / 8;
  inputs.resize(size_t(n));
  for (NetInput& in : inputs) {
    in.frame = r.i32();
    in.key = r.i32();
    if (r.ok() && in.frame < 0) return r.fail("negative frame");
  }
  return r.ok();
}

void _CMD_PING::WriteBody(ByteBuf& b) const {
  b.WriteLong((long long)userId);
  b.WriteLong((long long)roomId);
  b.WriteInt(16);
  b.WriteInt(sequence);
  b.WriteInt(ping);
  b.WriteLong(sendTime);
}
bool _CMD_PING::ReadBody(BodyReader& r) {
  userId = uint64_t(r.i64());
  roomId = uint64_t(r.i64());
  r.i32();
  sequence = r.i32();
  ping = r.i32();
  if (!r.ok()) return false;
  ping = clampPing(ping);
  if (sequence < 0) return r.fail("negative sequence");
  // The send time may be missing at the end of the body; hasSendTime tells a sent 0 from an absent
  // one.
  hasSendTime = r.left() >= 8;
  sendTime = hasSendTime ? r.i64() : 0;
  return r.ok();
}

bool _CMD_USER_ERROR::ReadBody(BodyReader& r) {
  code = r.i8();
  return r.ok();
}

template <unsigned short C>
void UserLeftMsg<C>::WriteBody(ByteBuf& b) const {
  b.WriteLong((long long)userId);
  b.WriteByte(char(player));
}
template <unsigned short C>
bool UserLeftMsg<C>::ReadBody(BodyReader& r) {
  userId = uint64_t(r.i64());
  player = r.u8();
  if (!r.ok()) return false;
  // A byte of kMaxSeats or more passes only when IsSpectator() holds.
  return IsSpectator() || player < netmsg::kMaxSeats || r.fail("seat out of range");
}
template struct UserLeftMsg<CMD_USER_END>;
template struct UserLeftMsg<CMD_USER_OUTLINE>;

void _CMD_BATTLE_START_NOTIFY::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(currentArea));
  b.WriteByte(char(province));
  b.WriteByte(char(unused1));
  b.WriteByte(char(battleArea));
  b.WriteLong(battleNumber);
  b.WriteByte(char(unused2));
  b.WriteByte(char(netType));
  b.WriteByte(char(userType));
  b.WriteByte(char(robot));
}
bool _CMD_BATTLE_START_NOTIFY::ReadBody(BodyReader& r) {
  currentArea = r.u8();
  province = r.u8();
  // The unused bytes are read to keep the fields after them in place. No value is range checked,
  // so only a short body fails.
  unused1 = r.u8();
  battleArea = r.u8();
  battleNumber = r.i64();
  unused2 = r.u8();
  netType = r.u8();
  userType = r.u8();
  robot = r.u8();
  return r.ok();
}

void _CMD_FRAME_TEST_SERVER::WriteBody(ByteBuf& b) const {
  b.WriteInt(unused1);
  b.WriteInt(sequence);
  b.WriteInt(unused2);
  b.WriteLong(sendTime);
}
bool _CMD_FRAME_TEST_SERVER::ReadBody(BodyReader& r) {
  unused1 = r.i32();
  sequence = r.i32();
  unused2 = r.i32();
  sendTime = r.i64();
  if (!r.ok()) return false;
  return sequence >= 0 || r.fail("negative sequence");
}

void _CMD_FRAME_UPDATE_MULTI::WriteBody(ByteBuf& b) const {
  int n = count < 0 ? 0 : (count > netmsg::kMaxSeats ? netmsg::kMaxSeats : count);
  b.WriteInt(frame);
  b.WriteShort(short(n));
  for (int i = 0; i < n; ++i) b.WriteInt(keys[i]);
}
bool _CMD_FRAME_UPDATE_MULTI::ReadBody(BodyReader& r) {
  frame = r.i32();
  int16_t n = r.i16();
  if (!r.ok()) return false;
  if (frame < 0) return r.fail("negative frame");
  if (n < 0) return r.fail("negative seat count");
  // The seat count is cut to the whole words present and then to kMaxSeats. n = 6 with 24 bytes
  // left gives 4 and leaves two words unread; n = 4 with 8 bytes left gives 2.
  count = n;
  if (count > r.left() / 4) count = r.left() / 4;
  if (count > netmsg::kMaxSeats) count = netmsg::kMaxSeats;
  for (int i = 0; i < count; ++i) keys[i] = r.i32();
  // Seats without a word get 0, so a record used again does not keep keys from an earlier read.
  for (int i = count; i < netmsg::kMaxSeats; ++i) keys[i] = 0;
  return r.ok();
}

void _CMD_ROOM_MASTER::WriteBody(ByteBuf& b) const {
  b.WriteLong((long long)masterId);
  if (hasKeyListFrame) b.WriteInt(keyListFrame);
}
bool _CMD_ROOM_MASTER::ReadBody(BodyReader& r) {
  masterId = uint64_t(r.i64());
  if (!r.ok()) return false;
  // The frame is optional: at least 4 bytes after the master id mean it was sent.
  hasKeyListFrame = r.left() >= 4;
  // A negative key-list frame is kept: the key-list sender starts no earlier than frame 0.
  keyListFrame = hasKeyListFrame ? r.i32() : 0;
  return r.ok();
}

template <unsigned short C>
void SeatResMsg<C>::WriteBody(ByteBuf& b) const {
  b.WriteLong((long long)userId);
  b.WriteByte(char(seat));
  b.WriteByte(char(result));
}
template <unsigned short C>
bool SeatResMsg<C>::ReadBody(BodyReader& r) {
  userId = uint64_t(r.i64());
  seat = r.i8();
  result = r.u8();
  if (!r.ok()) return false;
  // The seat is checked only for result 0; with another result, whatever seat was sent is
  // accepted.
  return result != 0 || seatOk(seat) || r.fail("seat out of range");
}
template struct SeatResMsg<CMD_STAND_RES>;
template struct SeatResMsg<CMD_SIT_RES>;

void _CMD_HELLO_RES::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(seat));
  b.WriteLong((long long)masterId);
  b.WriteUTF8(roomJson.data(), int(roomJson.size()));
  if (hasRelay) {
    b.WriteUTF8(relayHost.data(), int(relayHost.size()));
    b.WriteInt(relayPort);
  }
}
bool _CMD_HELLO_RES::ReadBody(BodyReader& r) {
  int8_t s = r.i8();
  masterId = uint64_t(r.i64());
  if (!r.ok()) return false;
  if (!normaliseSeat(s, &seat)) return r.fail("seat out of range");
  if (!r.text(roomJson)) return false;
  // The body may end after the room text; anything left is read as relay host and port. Both are
  // emptied before the early return, so a record read twice does not keep the old relay.
  hasRelay = r.left() > 0;
  relayHost.clear();
  relayPort = 0;
  if (!hasRelay) return true;
  if (!r.text(relayHost)) return false;
  if (int(relayHost.size()) > netmsg::kMaxHostText) return r.fail("relay host too long");
  relayPort = r.i32();
  if (!r.ok()) return false;
  return (relayPort >= 0 && relayPort <= 65535) || r.fail("relay port out of range");
}

void _CMD_PROMOTE_KICK_RES::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(result));
  b.WriteByte(char(promoterSeat));
  b.WriteByte(char(targetSeat));
  b.WriteByte(char(voters));
}
bool _CMD_PROMOTE_KICK_RES::ReadBody(BodyReader& r) {
  result = r.u8();
  promoterSeat = r.i8();
  targetSeat = r.i8();
  voters = r.i8();
  if (!r.ok()) return false;
  if (result != 0) return true;  // a refusal carries nothing that is used
  if (!seatOk(promoterSeat) || !seatOk(targetSeat)) return r.fail("seat out of range");
  return (voters >= 0 && voters <= netmsg::kMaxSeats) || r.fail("voter count out of range");
}

bool _CMD_VOTE_KICK_RES::ReadBody(BodyReader& r) {
  outcome = r.i8();
  return r.ok();
}

void _CMD_VOTE_KICK_NOTIFY::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(voter));
  b.WriteByte(char(vote));
}
bool _CMD_VOTE_KICK_NOTIFY::ReadBody(BodyReader& r) {
  voter = r.i8();
  vote = r.i8();
  return r.ok();
}

void _CMD_NOTIFY_RESET::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(flag));
  // The value is on the wire only with a non-zero flag, so the body has 1 or 5 bytes; ReadBody
  // branches on the same flag.
  if (flag) b.WriteInt(value);
}
bool _CMD_NOTIFY_RESET::ReadBody(BodyReader& r) {
  flag = r.u8();
  value = flag ? r.i32() : 0;
  return r.ok();
}

void _CMD_SEAT_OPT_RES::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(result));
  b.WriteByte(char(seat));
  b.WriteByte(char(option));
}
bool _CMD_SEAT_OPT_RES::ReadBody(BodyReader& r) {
  result = r.u8();
  seat = r.u8();
  option = r.u8();
  if (!r.ok()) return false;
  // seat was read unsigned, so a wire byte of 0xFF is 255 and fails the upper bound; no test for
  // negative is needed.
  return result != 0 || seat < netmsg::kMaxSeats || r.fail("seat out of range");
}

void _CMD_COIN_RES::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(result));
  b.WriteInt(money);
}
bool _CMD_COIN_RES::ReadBody(BodyReader& r) {
  result = r.u8();
  money = r.i32();
  return r.ok();
}

void _CMD_RESULT_REP::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(type));
  b.WriteByte(char(kind));
  b.WriteInt(bonus);
  b.WriteInt(money);
}
bool _CMD_RESULT_REP::ReadBody(BodyReader& r) {
  type = r.u8();
  kind = r.u8();
  bonus = r.i32();
  money = r.i32();
  return r.ok();
}

void _CMD_KICK_REP::WriteBody(ByteBuf& b) const {
  b.WriteByte(char(flag));
  b.WriteInt(cost);
  b.WriteInt(secondCost);
  b.WriteInt(money);
}
// No value is judged here: the read fails only when fewer than 13 bytes are there, 1 for the flag
// and 4 for each number.
bool _CMD_KICK_REP::ReadBody(BodyReader& r) {
  flag = r.u8();
  cost = r.i32();
  secondCost = r.i32();
  money = r.i32();
  return r.ok();
}
