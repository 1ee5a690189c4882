/*
 * Turns fixed memory addresses of each supported game into battle reports. The versus side watches
 * two marker words for a start or a result, latches each one so that markers standing for many
 * frames report once, and builds the JSON text. The score side decodes scores and lives on each
 * update, compares the local seat's score with the room's target, then asks the game's end rule
 * whether the run is over. Per-battle flags live in one plain struct registered with the base
 * class, so that a rollback can put them back. The games differ by a constant layout table and,
 * for score games, an end rule.
 */
#include "netplay/GameReporters.h"

#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "session/core_bridge.h"

namespace {

// Memory bytes are compared by their low 8 bits whatever sign the bridge gives them.
uint8_t u8(int addr) { return static_cast<uint8_t>(emu_readRam8(addr)); }
// The cast keeps the low 16 bits, so a marker such as 0xB820 compares equal to its layout value
// even if it was read as a negative number.
uint16_t u16(int addr) { return static_cast<uint16_t>(emu_readRam16(addr)); }
int32_t be32(int a) {
  // The first byte is the most significant: 00 01 86 A0 gives 100000. Each byte is widened to
  // unsigned before shifting, so a high first byte does not overflow a signed int.
  uint32_t v = (uint32_t(u8(a)) << 24) | (uint32_t(u8(a + 1)) << 16) | (uint32_t(u8(a + 2)) << 8) | u8(a + 3);
  return static_cast<int32_t>(v);
}

using Json = rapidjson::Writer<ReportText>;

// The three versus games share these two marker addresses; just the values expected there differ
// between the layouts.
const int kMarkA = 0x108500;
const int kMarkB = 0x108502;

// Packed decimal: a byte below 10 as "0" and its digit, any other byte as its hex digits.
void packedText(int a, int count, char* out) {
  // snprintf returns the characters written, which moves p to the next free place. Bytes 01 23 45
  // become "012345". The longest use is five bytes, ten characters and the NUL, which fits the
  // caller's 16-byte buffer.
  char* p = out;
  for (int k = 0; k < count; ++k) {
    unsigned b = u8(a + k);
    p += b < 10 ? std::snprintf(p, 4, "0%u", b) : std::snprintf(p, 4, "%x", b);
  }
  *p = '\0';
}

// Digit bytes: each byte as its hex digits with no leading zero.
void digitText(int a, int count, char* out) {
  // A byte from 0x10 up gives two characters, so six bytes need at most twelve and the NUL. Bytes
  // 0 1 2 5 0 0 become "012500".
  char* p = out;
  for (int k = 0; k < count; ++k) p += std::snprintf(p, 4, "%x", unsigned(u8(a + k)));
  *p = '\0';
}

}  // namespace

namespace reporter {
// Reads the leading decimal digits and stops at the first other character, so "0012a4" gives 12.
// On false the output is untouched, and decode relies on this to keep the value already in the
// score.
bool readDigits(const char* text, int32_t* out) {
  if (!text || text[0] < '0' || text[0] > '9') return false;
  int64_t v = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = INT32_MAX;  // twelve digits at most: saturate, keep scanning
  }
  *out = static_cast<int32_t>(v);
  return true;
}
}  // namespace reporter

// ---------------------------------------------------------------------------------------------------
// Versus reporters

VersusReporter::VersusReporter(NetPlay* session, const VersusLayout& layout)
    : GameData2Server(session), m_st(), m_layout(layout) {
  // The base keeps a pointer to m_st and its size. A new per-battle flag belongs inside State; as
  // a separate member it would keep its value through a rollback.
  bindState(&m_st);
}

// Clearing both latches lets the next start and the next result be reported even if the markers
// have not changed.
void VersusReporter::reset() {
  m_st.startSent = 0;
  m_st.resultSent = 0;
}

// Builds {"player":[a,b,c]} from the order filled by update, so it must run after that. Seat 3
// maps to player 1 and lists order[3] to order[5]; a negative seat lists the first player's.
void VersusReporter::writeStart() {
  int seat = sessionSeat();
  int p = seat < 0 ? 0 : seat % 2;  // the games have two players; seats 2 and 3 take their side's
  Json w(m_start);
  w.StartObject();
  w.Key("player");
  w.StartArray();
  for (int k = 0; k < 3; ++k) w.Int(static_cast<int8_t>(m_st.order[p * 3 + k]));
  w.EndArray();
  w.EndObject();
}

// Reads the markers and the gate once at the top, so the branches, setResult and the returned
// value all judge the same readings within a call.
int VersusReporter::update() {
  const VersusLayout& L = m_layout;
  if (L.hasMode) m_st.markM = u8(L.modeAddr);
  m_st.markA = u16(kMarkA);
  m_st.markB = u16(kMarkB);
  m_st.gate[0] = u8(L.gate1);
  m_st.gate[1] = u8(L.gate2);
  const uint16_t A = m_st.markA, B = m_st.markB;

  if (A == L.startA && B == L.startB && (!L.hasMode || m_st.markM == L.startMode)) {
    // A start re-arms the result, and a result re-arms the start further down, so the two latches
    // alternate from battle to battle.
    m_st.resultSent = 0;
    if (!m_st.startSent) {
      const int chars[2] = {L.chars1, L.chars2};
      const int orders[2] = {L.order1, L.order2};
      for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 3; ++k) m_st.chosen[p * 3 + k] = u8(chars[p] + k);
      // With chosen characters 5, 9, 2 and order bytes 2, 0, 1 the order is 2, 5, 9. The chosen
      // row must be complete before this loop, because an order byte may point at a later
      // character.
      for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 3; ++k) {
          uint8_t o = u8(orders[p] + k);
          // An order byte outside 0..2 keeps the k-th chosen character in place.
          m_st.order[p * 3 + k] = m_st.chosen[p * 3 + (o <= 2 ? o : k)];
        }
      writeStart();
      sendStart();
      m_st.startSent = 1;
    }
    return -1;
  }
  if (A == L.resultA && B == L.resultB) {
    m_st.startSent = 0;
    if (m_st.resultSent) return -1;
    // Latched before the winner byte is examined, so that byte is read once for each appearance of
    // the result markers.
    m_st.resultSent = 1;
    m_st.winner = u8(L.winner);
    // A winner byte of 1 gives result 2 and a byte of 2 gives result 1, so the numbers cross over;
    // 3 is a draw. The result is returned just when the gate holds, the same test that decides
    // whether setResult builds a text.
    switch (m_st.winner) {
      case 1: setResult(2); return gateHolds() ? 2 : -1;
      case 2: setResult(1); return gateHolds() ? 1 : -1;
      case 3: setResult(0); return gateHolds() ? 0 : -1;
      default: return -1;
    }
  }
  if (L.hasDraw && B == L.drawB) {
    if (m_st.resultSent) return 0;
    m_st.startSent = 0;
    m_st.resultSent = 1;
    setResult(0);
    return gateHolds() ? 0 : -1;
  }
  // Clears just the start latch, so the next start markers send a fresh text while the result
  // latch stays as it was.
  if (L.hasRearm && m_st.markM == L.rearmMode && A == L.rearmA && B == L.rearmB) m_st.startSent = 0;
  return -1;
}

// The result and its state are stored before the gate test, so getResult sees them even when no
// text is built. With the gate held, a win for 2 gives {"ID":1,"result":2}.
void VersusReporter::setResult(char r) {
  m_result = static_cast<int8_t>(r);
  m_st.resultState = 2;
  if (!gateHolds()) return;
  Json w(m_resultText);
  w.StartObject();
  w.Key("ID");
  w.Int(1);
  w.Key("result");
  w.Int(static_cast<int8_t>(r));
  w.EndObject();
  sendResult();
}

namespace {
// These tables are filled by position, so their values must follow the field order of VersusLayout
// exactly.
const VersusLayout kKof97 = {false, 0, 0, 0x0200, 0xB820, 0x0600, 0xFFD6, true, 0x2C40, false, 0, 0, 0,
                             0x108270, 0x108470, 0x10A84B, 0x10A85C, 0x10A851, 0x10A862, 0x10EC75};
const VersusLayout kKof98 = {false, 0, 0, 0x0200, 0xFFE6, 0x0800, 0xFFD2, false, 0, false, 0, 0, 0,
                             0x108270, 0x108470, 0x10A84E, 0x10A85F, 0x10A854, 0x10A865, 0x10EC35};
// Start and result share the A value 0x0100 here, so B tells them apart. The mode byte is 1 for a
// start and 0 for the re-arm marker.
const VersusLayout kKof2k2 = {true, 0x10DB5F, 1, 0x0100, 0x4613, 0x0100, 0x2A1B, false, 0, true, 0, 0x0900,
                              0xFFDF, 0x108271, 0x108471, 0x10A7EE, 0x10A814, 0x10A7F8, 0x10A81E, 0x10E2A9};
}  // namespace

// The base holds the layout by reference, so it must be an object that outlives the reporter, as
// these file-level constants do.
game_kof97_L::game_kof97_L(NetPlay* session) : VersusReporter(session, kKof97) {}
game_kof98_L::game_kof98_L(NetPlay* session) : VersusReporter(session, kKof98) {}
game_kof2k2_L::game_kof2k2_L(NetPlay* session) : VersusReporter(session, kKof2k2) {}

// ---------------------------------------------------------------------------------------------------
// Score-attack reporters

ScoreReporter::ScoreReporter(NetPlay* session, const ScoreLayout& layout)
    : GameData2Server(session), m_st(), m_layout(layout) {
  bindState(&m_st);
}

// Fills score[i] and life[i] for one player. The caller keeps i within 0..3, the size of both
// arrays.
void ScoreReporter::decode(int i) {
  const ScoreLayout& L = m_layout;
  if (i >= L.players) {  // beyond the game's tables: nothing is read
    score[i] = 0;
    life[i] = 0;
    return;
  }
  const int a = L.scoreAddr[i];
  char text[16];
  switch (L.form) {
    case ScoreForm::BigEndian:
      score[i] = be32(a);
      break;
    case ScoreForm::Packed5:
      // Ten digits can exceed the int32 range, in which case the score saturates at 2147483647.
      // Text that does not begin with a digit leaves the previous score in place.
      packedText(a, 5, text);
      reporter::readDigits(text, &score[i]);
      break;
    case ScoreForm::Packed4:
      // The raw big-endian value stands in when the text does not begin with a digit; otherwise
      // readDigits overwrites it.
      score[i] = be32(a);
      packedText(a, 4, text);
      reporter::readDigits(text, &score[i]);
      break;
    case ScoreForm::Packed4FromBefore:
      // The table address is the second of the four bytes: 0xFFAA75 reads 0xFFAA74 to 0xFFAA77.
      packedText(a - 1, 4, text);
      reporter::readDigits(text, &score[i]);
      break;
    case ScoreForm::DigitBytes:
      score[i] = be32(a);
      digitText(a, 6, text);
      reporter::readDigits(text, &score[i]);
      break;
    case ScoreForm::DigitTens: {
      int32_t v = 0, scale = 10;
      // The lowest digit comes first and counts tens: bytes 3, 2, 1, 0, 0, 0 give 30 + 200 + 1000
      // = 1230.
      for (int k = 0; k < 6; ++k, scale *= 10) v += scale * u8(a + k);
      score[i] = v;
      break;
    }
  }
  switch (L.life) {
    case LifeRule::Byte:
      life[i] = static_cast<int8_t>(u8(L.lifeAddr[i]));
      break;
    case LifeRule::ByteNegPlus16: {
      int v = emu_readRam8(L.lifeAddr[i]);
      // A negative reading is moved up by 16, so -1 becomes 15.
      if (v < 0) v += 16;
      life[i] = static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF));
      break;
    }
    case LifeRule::PlayerIndex:
      life[i] = static_cast<int8_t>(i);
      break;
    case LifeRule::Mla: {
      uint8_t b = u8(0x75A);
      std::printf("mla  shengming = %x\n", unsigned(b));
      life[i] = static_cast<int8_t>(b);
      break;
    }
    case LifeRule::None:
      break;
  }
}

// The order matters: scores are decoded first, the target is checked against them, then the game's
// own writes are made, and the end rule gives the return value.
int ScoreReporter::update() {
  const int players = roomPlayers();
  for (int i = 0; i < players; ++i) decode(i);
  const int seat = rosterSeat();
  // A spectator's seat is -1 and reports no target. A result end also makes resultState non-zero,
  // so a target reached after the end of the run is not reported.
  if (m_st.resultState == 0 && seat >= 0 && seat < 4) {
    const uint64_t target = static_cast<uint64_t>(roomChallengeScore());
    // Both sides are compared unsigned. A score with its top bit set counts as large, a negative
    // target becomes too large to reach, and a target of 0 is met on the first check.
    if (uint64_t(uint32_t(score[seat])) >= target) {
      m_st.resultState = 1;
      // The int argument selects the overload that builds the text; a char would go to the base
      // version, which does nothing.
      setResult(static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(target))));
    }
  }
  afterTarget();
  return endRule();
}

// The text carries the value passed in, which from update is the target and not the player's
// current score. For seat 1 and 50000 it is {"ID":2,"pos":1,"score":"50000"}, with the score as a
// string.
void ScoreReporter::setResult(int v) {
  m_result = static_cast<int8_t>(v & 0xFF);
  m_st.resultState = 2;
  Json w(m_resultText);
  w.StartObject();
  w.Key("ID");
  w.Int(2);
  w.Key("pos");
  w.Int(rosterSeat());
  w.Key("score");
  w.String(std::to_string(v).c_str());
  w.EndObject();
  sendResult();
}

void ScoreReporter::setResultEnd() {
  m_st.resultState = 2;
  Json w(m_resultEnd);
  w.StartObject();
  w.Key("ID");
  w.Int(3);
  w.Key("pos");
  w.Int(rosterSeat());
  w.EndObject();
  sendResultEnd();
}

namespace {
// The player count must match the addresses listed, because decode reads every index below it and
// an omitted entry would be address 0.
const ScoreLayout kDino = {ScoreForm::BigEndian, 3, {0xFFB374, 0xFFB4F4, 0xFFB674}, LifeRule::Byte,
                           {0xFFB277, 0xFFB3F7, 0xFFB577}};
// The life addresses can stay empty because this rule reads no memory; the same holds for the
// PlayerIndex and Mla rules.
const ScoreLayout kKovsh = {ScoreForm::BigEndian, 4, {0x811B08, 0x811DE6, 0x8120C4, 0x8123A2}, LifeRule::None, {}};
const ScoreLayout kHdl1 = {ScoreForm::BigEndian, 3, {0xFF12C2, 0xFF13C2, 0xFF14C2}, LifeRule::Byte,
                           {0x000054, 0xFF1391, 0xFF1491}};
const ScoreLayout kKnights = {ScoreForm::Packed5, 3, {0xFFAC8B, 0xFFADAB, 0xFFAECB}, LifeRule::Byte,
                              {0xFFAC4C, 0xFFAD6C, 0xFFAE8C}};
const ScoreLayout kKod = {ScoreForm::Packed4, 3, {0xFF12C2, 0xFF13C2, 0xFF14C2}, LifeRule::ByteNegPlus16,
                          {0xFF1290, 0xFF1390, 0xFF1490}};
const ScoreLayout kMslug3 = {ScoreForm::BigEndian, 2, {0x10ED18, 0x10ED20}, LifeRule::Byte, {0x1002BA, 0x10036A}};
const ScoreLayout kPunisher = {ScoreForm::BigEndian, 3, {0xFF5BAA, 0xFF5BAE, 0xFF5B3D}, LifeRule::PlayerIndex, {}};
const ScoreLayout kSengoku3 = {ScoreForm::BigEndian, 2, {0x1083E6, 0x108404}, LifeRule::Byte, {0x1083CA, 0x1083CC}};
const ScoreLayout kXrxd = {ScoreForm::DigitTens, 2, {0x000724, 0x00072C}, LifeRule::PlayerIndex, {}};
const ScoreLayout kWofa = {ScoreForm::BigEndian, 3, {0xFF7F8C, 0xFF7F90, 0xFF7F94}, LifeRule::Byte,
                           {0xFFBE3D, 0xFFBF1D, 0xFFBFFD}};
const ScoreLayout kMla = {ScoreForm::DigitBytes, 1, {0x0007DE}, LifeRule::Mla, {}};
const ScoreLayout kCaptcomm = {ScoreForm::Packed4FromBefore, 4, {0xFFAA75, 0xFFAB75, 0xFFAC75, 0xFFAD75},
                               LifeRule::Byte, {0xFFAA34, 0xFFAB34, 0xFFAC34, 0xFFAD34}};
}  // namespace

game_dino::game_dino(NetPlay* s) : ScoreReporter(s, kDino) {}
game_kovsh::game_kovsh(NetPlay* s) : ScoreReporter(s, kKovsh) {}
game_hdl1::game_hdl1(NetPlay* s) : ScoreReporter(s, kHdl1) {}
game_knights::game_knights(NetPlay* s) : ScoreReporter(s, kKnights) {}
game_kod::game_kod(NetPlay* s) : ScoreReporter(s, kKod) {}
game_mslug3::game_mslug3(NetPlay* s) : ScoreReporter(s, kMslug3) {}
game_punisher::game_punisher(NetPlay* s) : ScoreReporter(s, kPunisher) {}
game_sengoku3::game_sengoku3(NetPlay* s) : ScoreReporter(s, kSengoku3) {}
game_xrxd::game_xrxd(NetPlay* s) : ScoreReporter(s, kXrxd) {}
game_wofa::game_wofa(NetPlay* s) : ScoreReporter(s, kWofa) {}
game_mla::game_mla(NetPlay* s) : ScoreReporter(s, kMla) {}
game_captcomm::game_captcomm(NetPlay* s) : ScoreReporter(s, kCaptcomm) {}

int game_dino::endRule() {
  int16_t* h = m_st.endValues;
  h[0] = static_cast<int16_t>(u16(0xFFD5A1));
  h[1] = static_cast<int16_t>(u16(0xFFD4C1));
  h[2] = static_cast<int16_t>(u16(0xFFD3E1));
  if (m_st.endState == 0) {
    // Values from 0x8000 up turn negative in the int16_t cast, so 0xFFFF counts as -1. One
    // negative word is enough to arm the rule, and the arming call still returns -1.
    if (h[0] < 0 || h[1] < 0 || h[2] < 0) m_st.endState = 1;
    return -1;
  }
  if (m_st.endState == 1) {
    if (h[0] == 0 && h[1] == 0 && h[2] == 0) setResultEnd();
    m_st.endState = 2;
    return 3;
  }
  return -1;
}

// One-step end rules: the condition, then the end text, the next state and 3.
#define ONE_STEP_END(cls, cond)             \
  int cls::endRule() {                      \
    if (m_st.endState == 0 && (cond)) {     \
      setResultEnd();                       \
      m_st.endState = 1;                    \
      return 3;                             \
    }                                       \
    return -1;                              \
  }
// endState stays at 1 after firing, so a condition that remains true is reported once. A rollback
// to an earlier frame restores endState and lets the re-run fire again.
ONE_STEP_END(game_kovsh, u8(0x81B1D9) == 7)
ONE_STEP_END(game_mslug3, u8(0x10ED7B) == 5 && u8(0x10ED7A) == 4)
ONE_STEP_END(game_punisher, u8(0xFF5BB9) == 5 && u8(0xFF5BDA) == 1)
ONE_STEP_END(game_sengoku3, u8(0x10838F) == 6)
ONE_STEP_END(game_xrxd, u8(0x73) == 0x32)
ONE_STEP_END(game_wofa, u8(0xFF01EB) == 0x0B)
ONE_STEP_END(game_mla, u8(0x75F) == 7 && u8(0x75C) == 3 && u8(0x772) == 4)
ONE_STEP_END(game_captcomm, u8(0xFFA8CE) == 8 && u8(0xFFA8D1) == 1)
#undef ONE_STEP_END

// Two-step end rules: armed when the first condition holds, fired when the done byte reads 1.
#define TWO_STEP_END(cls, armCond, doneAddr)                         \
  int cls::endRule() {                                               \
    if (m_st.endState == 0) {                                        \
      if ((armCond) && u8(doneAddr) != 1) m_st.endState = 1;         \
      return -1;                                                     \
    }                                                                \
    if (m_st.endState == 1 && u8(doneAddr) == 1) {                   \
      setResultEnd();                                                \
      m_st.endState = 2;                                             \
      return 3;                                                      \
    }                                                                \
    return -1;                                                       \
  }
TWO_STEP_END(game_hdl1, u8(0x30) == 7, 0x3B)
TWO_STEP_END(game_knights, u8(0xFFA4C4) == 6, 0xFFA4C6)
TWO_STEP_END(game_kod, u8(0xFF0E49) == 0x0F, 0xFF0E4B)
#undef TWO_STEP_END

void game_xrxd::afterTarget() {
  // These writes happen on each update, whether or not the target was reached, so re-run frames
  // get the same bytes as first runs. They touch none of the addresses this game's score or end
  // rule reads.
  emu_writeRam8(0x76, 0x0A);
  emu_writeRam8(0x77, 0x0A);
  emu_writeRam8(0xC4, 0x0F);
}
