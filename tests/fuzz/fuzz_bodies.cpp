/*
 * Turns arbitrary bytes into message frames and checks that parsing and building agree, and that a
 * reassembler fed in pieces hands out well-formed frames. Both fuzz entry points reach the parsers
 * through ParseAndRebuild, which looks the command up in one table of typed functions. Input that
 * does not parse is an ordinary outcome and returns quietly, while a broken invariant aborts the
 * process. Every frame is a heap object that the code receiving it must delete.
 */
#include "fuzz_bodies.h"

#include <cstdlib>
#include <cstring>

#include "netplay/ByteBuf.h"
#include "netplay/NetMessages.h"
#include "netplay/Protocal.h"

namespace {

// Aborting makes a failed invariant a crash, which a fuzzer records together with the input that
// caused it.
[[noreturn]] void broken(const char* what) {
  fprintf(stderr, "fuzz invariant broken: %s\n", what);
  abort();
}

// Gives the table one function signature for every message type. When the body is malformed it
// returns false before touching out; a null out skips only the copy, so the build and its size
// check still run.
template <class M>
bool parseRebuild(ByteBuf& frame, std::vector<uint8_t>* out) {
  M m;
  if (!ParseBody(frame, m)) return false;
  ByteBuf* b = BuildFrame(m);
  if (b->WritableBytes() != 0) broken("built frame not exactly sized");
  if (out) out->assign(b->GetRaw(), b->GetRaw() + b->WriterIndex());
  delete b;
  return true;
}

typedef bool (*ParseFn)(ByteBuf&, std::vector<uint8_t>*);
struct Entry {
  unsigned short cmd;
  ParseFn fn;
};

// Takes the code from the type itself, so a code cannot be paired with the parser of another
// message.
#define E(T) {T::kCmd, &parseRebuild<T>}
const Entry kTable[] = {
    E(_CMD_HELLO), E(_CMD_FRAME_UPDATE), E(_CMD_POWER_ROM), E(_CMD_RESET_ROM), E(_CMD_SAVED_STATE),
    E(_CMD_BATTLE_RESULT), E(_CMD_BATTLE_START), E(_CMD_LOGOUT), E(_CMD_BATTLE_RESULT_END),
    E(_CMD_HEART), E(_CMD_FRAME_TEST), E(_CMD_LOAD_STATE), E(_CMD_RAM_CHECK), E(_CMD_USER_INFO),
    E(_CMD_STANDUP), E(_CMD_SITDOWN), E(_CMD_GAME_START), E(_CMD_PROMOTE_KICK), E(_CMD_VOTE_KICK),
    E(_CMD_UPDATE_INFO), E(_CMD_CHANGE_MASTER), E(_CMD_RESET_REQ), E(_CMD_RESET_OK),
    E(_CMD_OPERATE_SEAT), E(_CMD_SYNC_FRAME), E(_CMD_COIN), E(_CMD_KEY_LIST), E(_CMD_KICK_REQ),
    E(_CMD_FRAME_UPDATE_UDP), E(_CMD_PING), E(_CMD_USER_ERROR), E(_CMD_USER_END),
    E(_CMD_USER_OUTLINE), E(_CMD_BATTLE_END), E(_CMD_BATTLE_START_NOTIFY),
    E(_CMD_FRAME_TEST_SERVER), E(_CMD_FRAME_UPDATE_MULTI), E(_CMD_ROOM_MASTER), E(_CMD_STAND_RES),
    E(_CMD_SIT_RES), E(_CMD_HELLO_RES), E(_CMD_PROMOTE_KICK_RES), E(_CMD_VOTE_KICK_RES),
    E(_CMD_VOTE_KICK_NOTIFY), E(_CMD_NOTICE), E(_CMD_NOTIFY_RESET), E(_CMD_SEAT_OPT_RES),
    E(_CMD_ROOM_LEADER), E(_CMD_ROOM_INFO), E(_CMD_COIN_RES), E(_CMD_RESULT_REP), E(_CMD_KEY_LIST2),
    E(_CMD_KICK_REP),
};
#undef E

// A heap frame holding exactly the bytes (so reading past them is caught by the sanitizer).
ByteBuf* frameOf(unsigned short cmd, const uint8_t* body, size_t n) {
  ByteBuf* f = new ByteBuf(int(6 + n));
  // The length counts the 2-byte code and the body but not its own 4 bytes: a 3-byte body gives
  // length 5 in a 9-byte buffer. The reader is then put at 6, where the body starts.
  f->WriteInt(int(2 + n));
  f->WriteShort(short(cmd));
  f->WriteBytes(reinterpret_cast<const char*>(body), int(n));
  f->ReaderIndex(6);
  return f;
}

void checkFixedPoint(unsigned short cmd, const std::vector<uint8_t>& first) {
  // Parsing what we built must succeed, and building again must give the same bytes.
  if (first.size() < 6) broken("rebuilt frame too short");
  // The 6 header bytes are dropped because frameOf writes them again. The first build only has to
  // parse; the byte comparison is between the second and third.
  ByteBuf* f = frameOf(cmd, first.data() + 6, first.size() - 6);
  std::vector<uint8_t> second;
  if (!ParseAndRebuild(cmd, *f, &second)) broken("own frame does not parse");
  delete f;
  f = frameOf(cmd, second.data() + 6, second.size() - 6);
  std::vector<uint8_t> third;
  if (!ParseAndRebuild(cmd, *f, &third)) broken("own frame does not parse twice");
  delete f;
  if (second != third) broken("parse and build not a fixed point");
}

}  // namespace

const std::vector<unsigned short>& AllCommands() {
  // Built once, on the first call, from the parser table, so a message added there is listed here
  // too.
  static const std::vector<unsigned short> all = [] {
    std::vector<unsigned short> v;
    for (const Entry& e : kTable) v.push_back(e.cmd);
    return v;
  }();
  return all;
}

// Parsing moves the frame's reader, so a frame serves for one call; it stays the caller's to
// delete. An unknown command returns false and leaves rebuilt untouched.
bool ParseAndRebuild(unsigned short cmd, ByteBuf& frame, std::vector<uint8_t>* rebuilt) {
  for (const Entry& e : kTable)
    if (e.cmd == cmd) return e.fn(frame, rebuilt);
  return false;
}

int FuzzMessages(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  // Low byte first: 0x34 0x12 gives 0x1234.
  unsigned short chosen = (unsigned short)(data[0] | (data[1] << 8));
  const uint8_t* body = data + 2;
  size_t n = size - 2;
  // The chosen code, folded onto the set so most inputs hit a real parser.
  unsigned short cmd = IsKnownCommand(chosen) ? chosen : AllCommands()[chosen % AllCommands().size()];
  ByteBuf* f = frameOf(cmd, body, n);
  std::vector<uint8_t> out;
  if (ParseAndRebuild(cmd, *f, &out)) checkFixedPoint(cmd, out);
  delete f;
  // Small bodies: every parser must cope with them too.
  if (n <= 64) {
    for (unsigned short c : AllCommands()) {
      // Each parser needs a new frame, since the previous one has moved the reader.
      ByteBuf* g = frameOf(c, body, n);
      ParseAndRebuild(c, *g, nullptr);
      delete g;
    }
  }
  return 0;
}

int FuzzReassembler(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: how many split sizes follow (each one byte, 0 meaning "the rest").
  size_t splits = data[0] % 8;
  // With data[0] = 2, sizes 3 and 0, and 10 stream bytes, the pieces are 3 bytes and then the
  // remaining 7.
  if (size < 1 + splits) return 0;
  const uint8_t* sizes = data + 1;
  const uint8_t* stream = data + 1 + splits;
  size_t left = size - 1 - splits;
  LVProtocal proto;
  size_t pos = 0;
  size_t piece = 0;
  while (pos < left && !proto.Failed()) {
    // The sizes are reused in rotation. Zero or too large a size becomes the remainder, so each
    // round advances by at least one byte and the loop ends.
    size_t want = splits ? sizes[piece++ % splits] : left;
    if (want == 0 || want > left - pos) want = left - pos;
    ByteBuf in(static_cast<int>(want));
    in.WriteBytes(reinterpret_cast<const char*>(stream + pos), int(want));
    pos += want;
    // One piece can complete several frames, so this repeats until none comes out; proto lives
    // across pieces to join a frame split between them.
    while (ByteBuf* frame = proto.TranslateFrame(&in)) {
      int len = frame->ReadInt();
      if (len < 0 || len > LVProtocal::kMaxFrameLength) broken("frame length beyond the limit");
      if (frame->Capacity() != len + 4 || frame->WriterIndex() != len + 4) broken("frame size");
      // A shorter frame has no room for a command code. Reading the code leaves the reader at the
      // body, as ParseAndRebuild expects.
      if (len >= 2) {
        unsigned short cmd = (unsigned short)frame->ReadShort();
        ParseAndRebuild(cmd, *frame, nullptr);
      }
      delete frame;
    }
    // The piece's buffer is discarded after this round, so bytes left in it would be lost to the
    // stream.
    if (in.ReadableBytes() != 0 && !proto.Failed()) broken("input not consumed");
  }
  return 0;
}
