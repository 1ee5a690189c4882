// Room messages of the session: seats, players, votes, coins, resets and results. The handlers run
// on the runner thread (queued) except the hello result and the notice (receive thread); all of
// them run with the session lock held. The roster is written under its own lock, taken after the
// session lock and never held across a send; what the screen shows goes out as posted closures
// that carry values and look their target up when they run.
#include <rapidjson/document.h>

#include "engine/json.h"
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetLog.h"
#include "netplay/NetPlay.h"
#include "rooms/YVLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"

namespace {
using Lock = std::lock_guard<std::recursive_timed_mutex>;
using RosterLock = std::lock_guard<std::recursive_mutex>;

EmuPlayerManager* roster() { return EmuPlayerManager::getInstance(); }

// The room has seats 0 to 3. The spectator value -1 and anything from 4 up fail, so a number that
// passes can index room->seats.
bool seatOk(int seat) { return seat >= 0 && seat < 4; }

// --- JSON members ---------------------------------------------------------------------------------

const rapidjson::Value* member(const rapidjson::Value& obj, const char* key) {
  auto it = obj.FindMember(key);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A JSON number as int64 (doubles truncated, huge values saturated). False for anything else.
bool numberOf(const rapidjson::Value& v, int64_t* out) {
  // The signed test comes first because a small positive number satisfies both integer tests. The
  // unsigned branch is therefore reached by values above INT64_MAX alone, and those saturate.
  if (v.IsInt64()) {
    *out = v.GetInt64();
  } else if (v.IsUint64()) {
    *out = INT64_MAX;
  } else if (v.IsDouble()) {
    double d = v.GetDouble();
    // Converting NaN, an infinity or a double outside the int64 range is undefined in C++. The
    // bounds of 9.2e18 lie just inside 2^63 (about 9.223e18), so the cast below stays in range:
    // 2.7 gives 2, -2.7 gives -2 and 1e19 gives INT64_MAX.
    if (!std::isfinite(d)) return false;
    *out = d >= 9.2e18 ? INT64_MAX : (d <= -9.2e18 ? INT64_MIN : int64_t(d));
  } else {
    return false;
  }
  return true;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Integer member saturated to [lo, hi]; false when absent or not a number.
bool intMember(const rapidjson::Value& obj, const char* key, int64_t lo, int64_t hi, int64_t* out) {
  const rapidjson::Value* v = member(obj, key);
  int64_t n;
  // On failure *out keeps its old value, so callers must test the result before they read it. With
  // the range 0 to 255, 300 is stored as 255 and -5 as 0, while the text "7" counts as no number.
  if (!v || !numberOf(*v, &n)) return false;
  *out = clamp64(n, lo, hi);
  return true;
}

bool stringMember(const rapidjson::Value& obj, const char* key, std::string* out) {
  const rapidjson::Value* v = member(obj, key);
  if (!v || !v->IsString()) return false;
  // The explicit length keeps a zero character inside the JSON string from cutting the text short.
  out->assign(v->GetString(), v->GetStringLength());
  return true;
}

// A 64-bit id or score sent as a decimal text (a plain number is taken too). False when absent or
// unreadable.
bool decimal64Member(const rapidjson::Value& obj, const char* key, bool isUnsigned, int64_t* out) {
  const rapidjson::Value* v = member(obj, key);
  if (!v) return false;
  // An unsigned id above INT64_MAX keeps its 64 bits and merely reads as negative in the int64:
  // 2^64-1 is stored as -1 and becomes the same id again when cast back. A signed caller does not
  // enter here, and for such a value it gets false.
  if (v->IsUint64() && isUnsigned) {
    *out = int64_t(v->GetUint64());
    return true;
  }
  if (v->IsInt64()) {
    *out = v->GetInt64();
    return true;
  }
  if (!v->IsString() || v->GetStringLength() == 0) return false;
  const char* s = v->GetString();
  char* end = nullptr;
  // strtoull and strtoll report overflow through errno and return a saturated value, and they do
  // not clear errno on success. Without this reset an error left by an earlier call would make a
  // good number look unreadable.
  errno = 0;
  int64_t n;
  if (isUnsigned) {
    // strtoull accepts a minus sign and wraps the result, so "-1" would turn into 2^64-1, a
    // valid-looking id.
    if (*s == '-') return false;
    n = int64_t(strtoull(s, &end, 10));
  } else {
    n = strtoll(s, &end, 10);
  }
  // The end pointer must reach the full JSON length, which refuses "12ab" as well as digits
  // followed by an embedded zero character. The empty text was turned away earlier, since it would
  // pass this test as 0.
  if (errno != 0 || !end || end != s + v->GetStringLength()) return false;
  *out = n;
  return true;
}

// The player JSON into a record. withDefaults: every member, the defaults for absent ones
// (USER_INFO); otherwise only the members present (UPDATE_INFO). Members of the wrong type count
// as absent.
void applyPlayerJson(__EMU_PLAYER* p, const rapidjson::Value& obj, bool withDefaults) {
  // Each table row pairs a JSON key with a pointer to the record member it fills, and the three
  // loops apply the same rule to text, 32-bit and byte members. A new member needs a row here, and
  // also a line in ownPlayerJson if the own player is to publish it.
  struct Text {
    const char* key;
    std::string __EMU_PLAYER::*field;
    const char* def;
  };
  static const Text texts[] = {
      {"userName", &__EMU_PLAYER::userName, "null"}, {"userIcon", &__EMU_PLAYER::userIcon, ""},
      {"joyStick", &__EMU_PLAYER::joyStick, ""},     {"m_device", &__EMU_PLAYER::m_device, ""},
      {"title", &__EMU_PLAYER::title, ""},
  };
  for (const Text& t : texts) {
    std::string v;
    if (stringMember(obj, t.key, &v))
      p->*t.field = v;
    else if (withDefaults)
      p->*t.field = t.def;
  }
  struct Int {
    const char* key;
    int32_t __EMU_PLAYER::*field;
  };
  static const Int ints[] = {
      {"money", &__EMU_PLAYER::money},         {"winmoney", &__EMU_PLAYER::winmoney},
      {"wincount", &__EMU_PLAYER::wincount},   {"failcount", &__EMU_PLAYER::failcount},
      {"curlv", &__EMU_PLAYER::curlv},         {"nextexp", &__EMU_PLAYER::nextexp},
      {"proficiency", &__EMU_PLAYER::proficiency},
  };
  for (const Int& i : ints) {
    int64_t v;
    // Numbers too large for the member saturate instead of wrapping: a money value of 3000000000
    // is stored as 2147483647.
    if (intMember(obj, i.key, INT32_MIN, INT32_MAX, &v))
      p->*i.field = int32_t(v);
    else if (withDefaults)
      p->*i.field = 0;
  }
  struct Byte {
    const char* key;
    uint8_t __EMU_PLAYER::*field;
    uint8_t def;
  };
  static const Byte bytes[] = {
      {"vip", &__EMU_PLAYER::vip, 0}, {"svip", &__EMU_PLAYER::svip, 0}, {"phonetype", &__EMU_PLAYER::phonetype, 1}};
  for (const Byte& b : bytes) {
    int64_t v;
    // The clamp to 0..255 comes before the narrowing cast. Without it a vip of 256 would become 0,
    // where it now becomes 255.
    if (intMember(obj, b.key, 0, 255, &v))
      p->*b.field = uint8_t(v);
    else if (withDefaults)
      p->*b.field = b.def;
  }
}

bool parseObject(const std::string& json, rapidjson::Document* doc) {
  std::string why;
  // The depth limit bounds the nesting that a text from the network can make the parser follow.
  if (!pf::parseJsonDocument(*doc, json.data(), json.size(), pf::kJsonMaxDepth, &why)) {
    NETLOG("room JSON refused: %s", why.c_str());
    return false;
  }
  // An array or a bare number parses well but is refused here without a log line. The callers look
  // members up with FindMember, which RapidJSON allows on objects only.
  return doc->IsObject();
}

// "roomleader" and "seat" of a room JSON (roster lock held). An absent leader becomes 0 only where
// the room text is complete (the hello result).
void applyLeaderAndSeats(_EMU_ROOM_INFO* room, const rapidjson::Value& obj, bool absentLeaderIsZero) {
  int64_t leader;
  // The leader is read as unsigned and kept as the same 64 bits in a signed field, the form
  // handleRoomLeader stores too.
  if (decimal64Member(obj, "roomleader", true, &leader))
    room->roomLeader = leader;
  else if (absentLeaderIsZero)
    room->roomLeader = 0;
  const rapidjson::Value* seats = member(obj, "seat");
  if (seats && seats->IsArray()) {
    // Entries beyond the fourth are ignored. A 0 marks the seat with state 3, closed; other
    // entries leave the state as it is, so [1,0,1,1] closes seat 1 and touches nothing else. A
    // closed seat is not opened by this text; handleSeatOptRes does that.
    for (rapidjson::SizeType i = 0; i < seats->Size() && i < 4; ++i) {
      const rapidjson::Value& e = (*seats)[i];
      if (e.IsNumber() && e.GetDouble() == 0) room->seats[i].state = 3;
    }
  }
}

// --- session notices (the session manager shows what the room messages bring) -------------------------

EmuManager* session() { return EmuManager::Instance(); }

void reLoadUi() {
  NETLOG("reLoadUi");
  EmuManager::Instance()->reLoadUi();
}

}  // namespace

// Start state of a reset: the member the battle start read (arcade "_1", FC "_<net players>"); the
// core's frame numbering then goes on from `frame`.
bool NetPlay::loadResetStartState(int frame) {
  std::string rom;
  if (EmuConfig* cfg = EmuManager::Instance()->getEmuConfig()) rom = cfg->getString("romPath");
  std::string runner = EngineFactory::getFactory()->getCurMode();
  std::string gameMode;
  int netPlayers;
  {
    // The two room values are copied so that the roster lock is released before the archive is
    // read and the core mutex is taken. A slow file read then does not hold up other users of the
    // roster.
    RosterLock lock(roster()->mutex());
    gameMode = roster()->getRoom()->gameMode;
    netPlayers = roster()->getRoom()->netPlayers;
  }
  std::string archive = rom + ".lob";
  std::string entry;
  // The runner selects the member and the room's game mode selects the archive. For a ROM path
  // games/abc in mode FBA_V2 the archive is games/abc_v2.lob, while the member name still ends in
  // _1.lob. An FC room with two net players reads the member ending in _2.lob. Any other runner
  // leaves the entry empty, and the load fails below.
  if (runner == "FBA" || runner == "FBA_V2") {
    if (gameMode == "FBA_V2") archive = rom + "_v2.lob";
    entry = emu::baseName(rom) + "_1.lob";
  } else if (runner == "FC") {
    entry = emu::baseName(rom) + "_" + std::to_string(netPlayers) + ".lob";
  }
  std::vector<unsigned char> data;
  if (entry.empty() || !emu::readZipEntry(archive, entry, &data) || data.empty()) return false;
  // One hold of the core mutex covers the load and the frame number, so no other holder can run
  // the core on the new state with the old number. If the load is refused, the frame number stays
  // unchanged.
  std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
  if (mirel_emu_loadStateBuff_data(data.data(), int(data.size())) != 0) return false;
  mirel_emu_setFrame(frame);
  return true;
}

// --- hello result and room JSON -----------------------------------------------------------------------

bool NetPlay::applyHelloRoomJson(const std::string& json) {
  rapidjson::Document doc;
  // The text is parsed before the roster is touched, so an unreadable one leaves the room record
  // as it was.
  if (!parseObject(json, &doc)) return false;
  RosterLock lock(roster()->mutex());
  _EMU_ROOM_INFO* room = roster()->getRoom();
  applyLeaderAndSeats(room, doc, true);
  // This scratch value is read only in the branch where its member was found; an absent or
  // mistyped member gives 0. The challenge score goes through decimal64Member because it can
  // arrive as decimal text, which keeps all 64 bits.
  int64_t v;
  room->roomInfo[0] = room->roomInfo[1] = intMember(doc, "joinmoney", INT32_MIN, INT32_MAX, &v) ? int32_t(v) : 0;
  room->gameTime = intMember(doc, "gametime", INT32_MIN, INT32_MAX, &v) ? int32_t(v) : 0;
  room->challengeMoney = intMember(doc, "challengemoney", INT32_MIN, INT32_MAX, &v) ? int32_t(v) : 0;
  room->challengeScore = decimal64Member(doc, "challengescore", false, &v) ? v : 0;
  room->challengeScoreDepict =
      intMember(doc, "challengeScoreDepict", INT32_MIN, INT32_MAX, &v) ? int32_t(v) : 0;
  return true;
}

void NetPlay::handleHelloRes(ByteBuf& b) {
  // The network step ends before the answer is examined, so a refused hello finishes it as well.
  netFinish();
  _CMD_HELLO_RES m;
  bool parsed = ParseBody(b, m);
  if (parsed) markGreeted();
  // A body that parsed has already met the hello time limit, even if its room text is refused
  // here. The parse result is tested first, so the room text of a truncated body does not reach
  // the roster.
  if (!parsed || !applyHelloRoomJson(m.roomJson)) {
    // Refused hello (unreadable room text, seat above 3, truncated body): no seat is taken. State 0
    // lets the next Update tear down and show the start mode's dialog.
    NETLOG("handleHelloRes json error %s", m.roomJson.c_str());
    m_nState = NETPLAY_STATE_ERROR;
    return;
  }
  NETLOG("handleHelloRes json = %s", m.roomJson.c_str());
  if (roomSilent()) closeGroupSocket();
  NETLOG("handleHelloRes pos = %d, master = %llu, roominfo = %s\n", m.seat, (unsigned long long)m.masterId,
         m.roomJson.c_str());
  m_nPlayerOrder = m.seat;
  // The roster's own seat must be set before sendUserInfo below, because ownPlayerInfo takes the
  // seat it announces from the roster and not from m_nPlayerOrder.
  EmuPlayerManager::getInstance()->setOwnSeat(m.seat);
  // Mastership is decided by comparing user ids, not seats. A master on TCP announces the game at
  // once and starts it; a master on the UDP relay, like every non-master, goes to the waiting
  // state.
  if (m.masterId == m_hello.userId) {
    m_bMaster = true;
    m_bLoadPending = false;
    sendUserInfo();
    if (m_nTcpType == 1) {
      sendGameStart();
      // This handler runs on a receive thread, so the start is left to the next Update. The seat
      // and the master flag are set by then.
      deferCoreWork([this] { startNetPlay(); });
    } else {
      m_nState = NETPLAY_STATE_WAITING;
    }
  } else {
    m_bMaster = false;
    sendUserInfo();
    m_nState = NETPLAY_STATE_WAITING;
  }
}

void NetPlay::handleNotice(ByteBuf& b) {
  _CMD_NOTICE m;
  if (!ParseBody(b, m)) return;
  m_notice = m.text;
  NETLOG("handleNotice %s", m_notice.c_str());
  showTipsText(m_notice);
}

// --- players -------------------------------------------------------------------------------------------

void NetPlay::handleUserInfo(ByteBuf& b) {
  _CMD_USER_INFO m;
  if (!ParseBody(b, m)) return;  // truncated, or a seat above 3: ignored
  NETLOG("handleUserInfo json = %s", m.json.c_str());
  rapidjson::Document doc;
  if (!parseObject(m.json, &doc)) {
    NETLOG("handleUserInfo json error %s", m.json.c_str());
    return;
  }
  EmuPlayerManager* r = roster();
  // The own announcement is recognised by user id. m_pSelf is a separate record from the seat or
  // spectator entry, so each branch below copies the money over to keep the two in step.
  const bool own = m.userId == m_hello.userId;
  {
    RosterLock lock(r->mutex());
    _EMU_ROOM_INFO* room = r->getRoom();
    NETLOG("handleUserInfo protocal = %d ver = %d, userid = %llu, porder = %d, json = %s", room->protocol,
           m.infoVersion, (unsigned long long)m.userId, m.seat, m.json.c_str());
    if (m.seat < 0) {
      __EMU_PLAYER* listed = nullptr;
      for (__EMU_PLAYER* p : room->spectators)
        if (p && p->userID == m.userId) {
          listed = p;
          break;
        }
      if (listed) {
        // A repeated announcement refreshes the one record: a second entry would outlive the
        // spectator's departure, which removes only one.
        applyPlayerJson(listed, doc, true);
        if (own && m_pSelf) m_pSelf->money = listed->money;
        if (r->chatPanel()) r->postPlayerToPanel(*listed, -1);
      } else {
        auto* p = new __EMU_PLAYER;
        p->userID = m.userId;
        applyPlayerJson(p, doc, true);
        if (own && m_pSelf) m_pSelf->money = p->money;
        r->addSpectator(p);
      }
    } else {
      __EMU_PLAYER& seat = room->seats[m.seat];
      seat.userID = m.userId;
      applyPlayerJson(&seat, doc, true);
      r->addPlayer(m.seat);
      if (own && m_pSelf) m_pSelf->money = seat.money;
    }
  }
  // The own side stops being alone when another user takes a seat while this player has one. A
  // spectator's arrival, or any arrival while this player only watches, leaves the flag set.
  if (!own && m.seat >= 0 && m_nPlayerOrder >= 0) m_bAlone = false;
  if (!own && roomSilent()) {
    // Someone joined the silent room: from here on it is an ordinary battle room.
    sendSyncFrame(m_nNetFrame);
    {
      RosterLock lock(r->mutex());
      r->getRoom()->roomSilent = 0;
    }
    reLoadUi();
  }
}

void NetPlay::handleUpdateInfo(ByteBuf& b) {
  _CMD_UPDATE_INFO m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleUpdateInfo ver = %d, userid = %llu, porder = %d, json = %s", m.infoVersion,
         (unsigned long long)m.userId, m.seat, m.json.c_str());
  rapidjson::Document doc;
  if (!parseObject(m.json, &doc)) {
    NETLOG("handleUpdateInfo json error %s", m.json.c_str());
    return;
  }
  RosterLock lock(roster()->mutex());
  _EMU_ROOM_INFO* room = roster()->getRoom();
  __EMU_PLAYER* target = nullptr;
  if (m.seat < 0) {
    for (__EMU_PLAYER* p : room->spectators)
      if (p && p->userID == m.userId) {
        target = p;
        break;
      }
  } else if (room->seats[m.seat].userID == m.userId) {
    target = &room->seats[m.seat];
  }
  if (!target) {
    NETLOG("handleUpdateInfo error ver = %d, userid = %llu, porder = %d, json = %s", m.infoVersion,
           (unsigned long long)m.userId, m.seat, m.json.c_str());
    return;
  }
  applyPlayerJson(target, doc, false);
}

// --- room state ------------------------------------------------------------------------------------------

void NetPlay::handleNotifyReset(ByteBuf& b) {
  _CMD_NOTIFY_RESET m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleNotifyReset %d", int(m.flag));
  if (m.flag == 0) return;
  if (m_pGameData) m_pGameData->reset();
  // The core, the net frame and the local start frame must agree on 0 before the game goes on. The
  // answer is sent last, when the state is loaded and afterLoadState has run.
  if (loadResetStartState(0)) {
    m_nNetFrame = 0;
    m_nLocalStartFrame = 0;
    afterLoadState();
    sendResetOK();
    return;
  }
  NETLOG("handleNotifyReset get net state fail\n");
  // A master that could not load the start state cannot serve as the source of it, so it first
  // gives up mastership and then asks for a state. sendChangeMaster does nothing for a LAN pair. A
  // non-master just asks.
  if (m_bMaster) sendChangeMaster();
  sendLoadState(0);
}

void NetPlay::handleSeatOptRes(ByteBuf& b) {
  _CMD_SEAT_OPT_RES m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleSeatOptRes res = %d, pos = %d, opt = %d\n", int(m.result), int(m.seat), int(m.option));
  // A refusal is handled before the seat is checked, so its toast appears whatever seat it names.
  // Result 1 shows toast 211.
  if (m.result != 0) {
    pushToast(210 + m.result);
    return;
  }
  if (!seatOk(m.seat)) return;
  {
    RosterLock lock(roster()->mutex());
    __EMU_PLAYER& seat = roster()->getRoom()->seats[m.seat];
    if (seat.state == 1) {
      // Opening or closing never applies to a seat someone sits on: its player would vanish from
      // the seat count while still listed.
      NETLOG("handleSeatOptRes seat %d is taken; not changed", int(m.seat));
      return;
    }
    // A non-zero option opens the seat (state 0) and 0 closes it (state 3).
    seat.state = m.option != 0 ? 0 : 3;
  }
  session()->onOptSeatRes();
}

void NetPlay::handleRoomLeader(ByteBuf& b) {
  _CMD_ROOM_LEADER m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleRoomLeader %llu", (unsigned long long)m.userId);
  RosterLock lock(roster()->mutex());
  roster()->getRoom()->roomLeader = int64_t(m.userId);
}

void NetPlay::handleRoomInfo(ByteBuf& b) {
  _CMD_ROOM_INFO m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleRoomInfo json = %s", m.text.c_str());
  rapidjson::Document doc;
  if (!parseObject(m.text, &doc)) {
    NETLOG("handleRoomInfo json error %s", m.text.c_str());
    return;
  }
  RosterLock lock(roster()->mutex());
  applyLeaderAndSeats(roster()->getRoom(), doc, false);
}

// --- coins and results -------------------------------------------------------------------------------------

void NetPlay::handleCoinRes(ByteBuf& b) {
  _CMD_COIN_RES m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleCoinRes res = %d, money = %d", int(m.result), int(m.money));
  // The coin state runs from 1, set by sendCoin when the request goes out, to 2 here on success or
  // back to 0 on a refusal.
  if (m.result != 0) {
    m_nCoinState = 0;
    pushToast(230 + m.result);
    return;
  }
  {
    RosterLock lock(roster()->mutex());
    if (m_pSelf) m_pSelf->money = m.money;
  }
  m_nCoinState = 2;
}

void NetPlay::handleResultRep(ByteBuf& b) {
  _CMD_RESULT_REP m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleResultRep type = %d, id = %d, bonus = %d, money = %d", int(m.type), int(m.kind), int(m.bonus),
         int(m.money));
  {
    RosterLock lock(roster()->mutex());
    if (m_pSelf) m_pSelf->money = m.money;
    _EMU_ROOM_INFO* room = roster()->getRoom();
    int own = m_nPlayerOrder;
    // Wins are counted only in game type 0 and between seats 0 and 1, where 1 - own is the
    // opponent. The sign of the bonus is from this player's view: seat 1 with a bonus of -50 adds
    // a loss to seat 1 and a win to seat 0. A bonus of 0 counts for nobody.
    if (room->gametype == 0 && (own == 0 || own == 1) && m.bonus != 0) {
      __EMU_PLAYER& me = room->seats[own];
      __EMU_PLAYER& other = room->seats[1 - own];
      if (m.bonus > 0) {
        ++me.wincount;
        ++other.failcount;
      } else {
        ++me.failcount;
        ++other.wincount;
      }
    }
  }
  session()->onGameResult(uint8_t(m.type), uint8_t(m.kind), m.bonus);
}

// --- seats ---------------------------------------------------------------------------------------------------

void NetPlay::handleStandRes(ByteBuf& b) {
  _CMD_STAND_RES m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleStandRes res = %d, userid = %llu, pos = %d, selfid = %llu\n", int(m.result),
         (unsigned long long)m.userId, m.seat, (unsigned long long)m_hello.userId);
  if (m.result != 0) {
    NETLOG("handleStandRes fail res = %d, userid = %llu, pos = %d\n", int(m.result), (unsigned long long)m.userId,
           m.seat);
    pushToast(180 + m.result);
    return;
  }
  // The roster moves the player first. If it reports a failure, the own seat and mastership stay
  // as they were.
  if (roster()->Player2Spect(m.seat, m.userId) != 0) {
    NETLOG("handleStandRes error userid = %llu, pos = %d\n", (unsigned long long)m.userId, m.seat);
    return;
  }
  // Leaving the seat makes this player a spectator, and a spectator does not stay master. Another
  // player's departure changes only the roster.
  if (m.userId == m_hello.userId) {
    m_nPlayerOrder = -1;
    roster()->setOwnSeat(-1);
    m_bMaster = false;
  }
}

void NetPlay::handleSitRes(ByteBuf& b) {
  _CMD_SIT_RES m;
  applySitRes(b, &m);
}

bool NetPlay::applySitRes(ByteBuf& b, _CMD_SIT_RES* out) {
  _CMD_SIT_RES& m = *out;
  // The message is parsed into the caller's record, so the caller can still read a refusal's
  // result and user after false comes back.
  if (!ParseBody(b, m)) return false;
  NETLOG("handleSitRes res = %d, userid = %llu, pos = %d\n", int(m.result), (unsigned long long)m.userId, m.seat);
  if (m.result != 0) {
    NETLOG("handleSitRes fail res = %d, userid = %llu, pos = %d\n", int(m.result), (unsigned long long)m.userId,
           m.seat);
    pushToast(180 + m.result);
    return false;
  }
  EmuPlayerManager* r = roster();
  if (r->Spect2Player(m.seat, m.userId) != 0) {
    NETLOG("handleSitRes error userid = %llu, pos = %d\n", (unsigned long long)m.userId, m.seat);
    return false;
  }
  if (m.userId == m_hello.userId) {
    m_nPlayerOrder = m.seat;
    r->setOwnSeat(m.seat);
    r->setAutoCoin(true);
  } else if (m_nPlayerOrder >= 0 && EngineFactory::getFactory()->isFCEngine()) {
    session()->onResetFcGames(true);
  }
  // A new pairing starts its count afresh.
  RosterLock lock(r->mutex());
  // Seats 0 and 1 are the pair whose wins and losses handleResultRep counts; seats 2 and 3 are
  // left alone.
  for (int i = 0; i < 2; ++i) {
    r->getRoom()->seats[i].wincount = 0;
    r->getRoom()->seats[i].failcount = 0;
  }
  return true;
}

// --- kick votes ------------------------------------------------------------------------------------------------

void NetPlay::handlePromoteKickRes(ByteBuf& b) {
  _CMD_PROMOTE_KICK_RES m;
  if (!ParseBody(b, m)) return;
  EmuPlayerManager* r = roster();
  // The old vote is cleared before the result is examined, so a refusal also wipes it.
  r->clearVoteKick();
  {
    RosterLock lock(r->mutex());
    _EMU_ROOM_INFO* room = r->getRoom();
    // A refusal's seats are not checked on the wire; the record keeps only seats that exist.
    room->promoteSeat = int8_t(seatOk(m.promoterSeat) ? m.promoterSeat : -1);
    room->kickSeat = int8_t(seatOk(m.targetSeat) ? m.targetSeat : -1);
    // The count is brought into 0..4 before it is narrowed to a byte: -1 would otherwise become
    // 255 voters.
    room->voterCount = uint8_t(m.voters < 0 ? 0 : (m.voters > 4 ? 4 : m.voters));
  }
  NETLOG("handlePromoteKickRes %d promote %d kick %d\n", int(m.result), m.promoterSeat, m.targetSeat);
  if (m.result != 0) {
    pushToast(170 + m.result);
    return;
  }
  NETLOG("handlePromoteKick promote %d kick %d players = %d\n", m.promoterSeat, m.targetSeat, m.voters);
  session()->startVotePlayer();
}

void NetPlay::handleVoteKick(ByteBuf& b) {
  _CMD_VOTE_KICK_NOTIFY m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleVoteKick player %d vote %d\n", int(m.voter), int(m.vote));
  bool stored = false;
  {
    RosterLock lock(roster()->mutex());
    _EMU_ROOM_INFO* room = roster()->getRoom();
    // A value of 255 marks an open slot. Votes fill the slots in order of arrival, not by the
    // voter's seat, which is only logged. With three voters and slots 1, 255, 255, a no gives 1,
    // 0, 255. When no slot is open the vote is dropped and the screen is not refreshed.
    int n = room->voterCount > 4 ? 4 : room->voterCount;
    for (int i = 0; i < n; ++i)
      if (room->votes[i] == 255) {
        // Yes or no only: any other byte (255 above all) would read as a slot still open.
        room->votes[i] = m.vote != 0 ? 1 : 0;
        stored = true;
        break;
      }
  }
  if (stored) session()->updataVote();
}

void NetPlay::handleVoteKickRes(ByteBuf& b) {
  _CMD_VOTE_KICK_RES m;
  if (!ParseBody(b, m)) return;
  NETLOG("handleVoteKickRes %d\n", int(m.outcome));
  session()->endVote(char(m.outcome));
}

void NetPlay::handleKickRep(ByteBuf& b) {
  _CMD_KICK_REP m;
  if (!ParseBody(b, m)) return;
  {
    RosterLock lock(roster()->mutex());
    if (m_pSelf) m_pSelf->money = m.money;
  }
  NETLOG("handleKickReq vip = %d, cost = %d, costvip = %d, money = %d\n", int(m.flag), int(m.cost),
         int(m.secondCost), int(m.money));
  session()->onKickRes(uint8_t(m.flag), uint32_t(m.cost), uint32_t(m.secondCost));
}

// --- senders -----------------------------------------------------------------------------------------------------

namespace {
// The own player's published members.
std::string ownPlayerJson(const __EMU_PLAYER& p) {
  // The key names must match those in applyPlayerJson, or a reader using it would treat the member
  // as absent. Money and the win and loss counts are not published here. The writer escapes quotes
  // and control characters, so a player name cannot break the JSON.
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  w.StartObject();
  w.Key("userName");
  w.String(p.userName.c_str(), rapidjson::SizeType(p.userName.size()));
  w.Key("userIcon");
  w.String(p.userIcon.c_str(), rapidjson::SizeType(p.userIcon.size()));
  w.Key("joyStick");
  w.String(p.joyStick.c_str(), rapidjson::SizeType(p.joyStick.size()));
  w.Key("m_device");
  w.String(p.m_device.c_str(), rapidjson::SizeType(p.m_device.size()));
  w.Key("vip");
  w.Uint(p.vip);
  w.Key("svip");
  w.Uint(p.svip);
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

template <class M>
M ownPlayerInfo(bool fromTourist) {
  M m;
  EmuPlayerManager* r = roster();
  // Everything is copied into the message under the roster lock and returned by value, so the
  // callers send after the lock is released.
  RosterLock lock(r->mutex());
  __EMU_PLAYER* self = r->getOwnPlayer();
  int seat = r->getOwnSeat();
  // The player information carries the tourist mark in its version word; the update stays at 1.
  m.infoVersion = fromTourist ? int32_t(self->tourist) : 1;
  m.userId = self->userID;
  // Any own seat outside 0 to 3 is announced as -1, a spectator.
  m.seat = seatOk(seat) ? seat : -1;
  m.json = ownPlayerJson(*self);
  return m;
}
}  // namespace

void NetPlay::sendUserInfo() {
  // The mutex is recursive, so a handler that already holds the session lock can call this, as
  // handleHelloRes does. The connection is tested under the lock, so a teardown cannot clear it
  // between the test and the send.
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  _CMD_USER_INFO m = ownPlayerInfo<_CMD_USER_INFO>(true);
  NETLOG("sendUserInfo %d, %s\n", m.seat, m.json.c_str());
  sendMsg(m);
}

void NetPlay::sendUpdateInfo() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  _CMD_UPDATE_INFO m = ownPlayerInfo<_CMD_UPDATE_INFO>(false);
  NETLOG("sendUpdateInfo %d, %s\n", m.seat, m.json.c_str());
  sendMsg(m);
}

void NetPlay::sendGameStart() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendGameStart\n");
  sendMsg(_CMD_GAME_START());
}

void NetPlay::sendChangeMaster() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected || !m_bMaster || m_bEndedByServer) return;
  // A LAN pair has no server to pass mastership on: the host stays the master, or the two sides
  // would wait on each other's state request until the lock ends the battle.
  const int mode = startMode();
  if (mode == 1 || mode == 2) return;
  NETLOG("sendChangeMaster\n");
  _CMD_CHANGE_MASTER m;
  m.userId = m_hello.userId;
  sendMsg(m);
  // Giving up the role at once makes a second call return at the check above, so one loss of
  // mastership is announced once.
  m_bMaster = false;
}

void NetPlay::sendResetReq(unsigned char answer) {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendResetReq %d\n", int(answer));
  _CMD_RESET_REQ m;
  m.answer = int8_t(answer);
  m.players = roster()->getPlayerMount();
  sendMsg(m);
}

void NetPlay::sendResetOK() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendResetOK\n");
  sendMsg(_CMD_RESET_OK());
}

void NetPlay::sendOpreateSeat(unsigned char seat, unsigned char option) {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendOpreateSeat pos = %d, opt = %d\n", int(seat), int(option));
  if (!seatOk(seat)) {
    NETLOG("sendOpreateSeat seat %d out of range; not sent", int(seat));
    return;
  }
  _CMD_OPERATE_SEAT m;
  m.seat = seat;
  m.option = int8_t(option);
  sendMsg(m);
}

void NetPlay::sendSyncFrame(int frame) {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendSyncFrame frame %d \n", frame);
  _CMD_SYNC_FRAME m;
  m.frame = frame;
  sendMsg(m);
}

void NetPlay::sendCoin() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  // The state changes only when a connection exists; without one the request is dropped and no
  // coin is shown as pending.
  m_nCoinState = 1;
  NETLOG("sendCoin\n");
  sendMsg(_CMD_COIN());
}

void NetPlay::sendStandup() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendStandup\n");
  sendMsg(_CMD_STANDUP());
}

void NetPlay::sendSitdown(unsigned char seat) {
  Lock lock(m_sessionMutex);
  // Only a spectator can ask for a seat. A seated player's request is dropped without a log line.
  if (!m_bConnected || m_nPlayerOrder >= 0) return;
  if (!seatOk(seat)) {
    NETLOG("sendSitdown seat %d out of range; not sent", int(seat));
    return;
  }
  NETLOG("sendSitdown\n");
  _CMD_SITDOWN m;
  m.seat = seat;
  sendMsg(m);
}

namespace {
// The vote state's two seats; false (with a log line) when the target is not a seat.
bool kickSeats(const char* what, int* promoter, int* target) {
  RosterLock lock(roster()->mutex());
  _EMU_ROOM_INFO* room = roster()->getRoom();
  *promoter = room->promoteSeat;
  *target = room->kickSeat;
  // Only the target is checked; the promoter is passed on as stored. handlePromoteKickRes stores
  // -1 for a target that is not a seat, and that value stops the send here.
  if (seatOk(*target)) return true;
  NETLOG("%s kick seat %d out of range; not sent", what, *target);
  return false;
}
}  // namespace

void NetPlay::sendPromoteKick() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  int promoter, target;
  // The two seats are copies, and the roster lock is released when kickSeats returns, so it is not
  // held across the send.
  if (!kickSeats("sendPromoteKick", &promoter, &target)) return;
  NETLOG("sendPromoteKick promote %d kick %d\n", promoter, target);
  _CMD_PROMOTE_KICK m;
  m.fromSeat = promoter;
  m.targetSeat = target;
  sendMsg(m);
}

void NetPlay::sendKickReq() {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  int promoter, target;
  if (!kickSeats("sendKickReq", &promoter, &target)) return;
  NETLOG("sendKickReq promote %d kick %d\n", promoter, target);
  _CMD_KICK_REQ m;
  m.fromSeat = promoter;
  m.targetSeat = target;
  sendMsg(m);
}

void NetPlay::sendVoteKick(unsigned char vote) {
  Lock lock(m_sessionMutex);
  if (!m_bConnected) return;
  NETLOG("sendVoteKick player %d vote %d\n", m_nPlayerOrder, int(vote));
  _CMD_VOTE_KICK m;
  m.vote = int8_t(vote);
  sendMsg(m);
}
