/*
 * Holds back the report texts a game reporter builds until their frame is confirmed, so a rollback
 * can still withdraw them. update(frame) saves the reporter's state, then runs the game's own
 * update(), whose texts go through hand() into a queue. confirm() releases the queue to the
 * sender, while rollback() drops the texts of undone frames and puts the saved state back, so that
 * the re-run starts from the same values. The factories at the end pick the reporter by game id.
 */
#include "netplay/GameData2Server.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "netplay/GameReporters.h"
#include "netplay/NetLog.h"
#include "netplay/NetMessages.h"
#include "netplay/NetPlay.h"
#include "session/EmuPlayerManager.h"

// ---------------------------------------------------------------------------------------------------
// ReportText

ReportText::ReportText() { reserve(256); }

// Grows to double the capacity or to the need, whichever is larger: from 256, a need of 300 gives
// 512 and a need of 600 gives 600. Doubling keeps long runs of Put() from reallocating at each
// character.
void ReportText::reserve(size_t need) {
  if (need <= m_cap) return;
  size_t cap = std::max(m_cap * 2, need);
  std::unique_ptr<char[]> grown(new char[cap]);
  if (m_size) std::memcpy(grown.get(), m_data.get(), m_size);
  m_data = std::move(grown);
  m_cap = cap;
}

void ReportText::Put(char c) {
  reserve(m_size + 1);
  m_data[m_size++] = c;
}

void ReportText::append(const char* s) {
  size_t n = std::strlen(s);
  reserve(m_size + n);
  std::memcpy(m_data.get() + m_size, s, n);
  m_size += n;
}

// The terminator sits past m_size and is not counted, so the next append overwrites it. The
// pointer holds only until the buffer grows again.
const char* ReportText::c_str() {
  reserve(m_size + 1);
  m_data[m_size] = '\0';
  return m_data.get();
}

// ---------------------------------------------------------------------------------------------------
// GameData2Server

GameData2Server::GameData2Server(NetPlay* session)
    : m_session(session), m_history(new Snapshot[kHistoryFrames]) {}

GameData2Server::~GameData2Server() = default;

void GameData2Server::sendStart() { hand(CMD_BATTLE_START, m_start); }
void GameData2Server::sendResult() { hand(CMD_BATTLE_RESULT, m_resultText); }
void GameData2Server::sendResultEnd() { hand(CMD_BATTLE_RESULT_END, m_resultEnd); }

// A built text is held until its frame is confirmed; the buffer is emptied in the same step, so a text
// is never handed twice and a text without a sender leaves nothing behind.
void GameData2Server::hand(int cmd, ReportText& text) {
  if (m_sender && !text.empty()) {
    std::string body(text.c_str(), text.size());
    if (m_frame <= m_handedThrough) {
      // A re-run of a frame whose texts already went out (a rollback behind the confirmed frame).
      NETLOG("report %d of frame %d already sent, dropped", cmd, m_frame);
    } else if (m_frame <= m_confirmed) {
      // The frame is already confirmed and cannot be withdrawn, so the text skips the queue.
      m_sender(cmd, body);
    } else {
      if (static_cast<int>(m_pending.size()) >= kMaxPending) {
        NETLOG("report queue full, dropping report %d of frame %d", m_pending.front().cmd,
               m_pending.front().frame);
        m_pending.pop_front();
      }
      m_pending.push_back(Held{m_frame, cmd, std::move(body)});
    }
  }
  text.clear();
}

// The remainder takes the frame's sign, so a negative frame is shifted into range: frame -1 lands
// in the last slot.
static int slotOf(int frame) {
  int m = frame % GameData2Server::kHistoryFrames;
  return m < 0 ? m + GameData2Server::kHistoryFrames : m;
}

// Overwrites whichever older frame shared the slot, which limits how far back a rollback finds its
// exact state. The game's own block is copied as raw bytes, so it must be plain data without
// owning members and must fit s.own.
void GameData2Server::remember(int frame) {
  Snapshot& s = m_history[slotOf(frame)];
  s.frame = frame;
  s.valid = true;
  s.result = m_result;
  std::memcpy(s.score, score, sizeof score);
  std::memcpy(s.life, life, sizeof life);
  if (m_own) std::memcpy(s.own, m_own, m_ownSize);
}

void GameData2Server::restore(const Snapshot& s) {
  m_result = s.result;
  std::memcpy(score, s.score, sizeof score);
  std::memcpy(life, s.life, sizeof life);
  if (m_own) std::memcpy(m_own, s.own, m_ownSize);
}

int GameData2Server::update(int frame) {
  if (m_hasFrame && frame < m_frame) {
    NETLOG("reporter update %d after %d without a rollback", frame, m_frame);
    rollback(frame);
  }
  // Repeated calls for one frame (no frame ran in between) keep the state from before the first.
  const Snapshot& s = m_history[slotOf(frame)];
  // Must run before update() below changes the state. After a rollback m_frame is frame - 1, so
  // the re-run frame counts as new and is saved again.
  if (!m_hasFrame || frame > m_frame || !s.valid || s.frame != frame) remember(frame);
  m_hasFrame = true;
  m_frame = frame;
  return update();
}

// The confirmed frame only moves forward; older or repeated values are ignored. The queue is in
// ascending frame order, because rollback() removes the later texts before m_frame goes back, so
// checking the front is enough.
void GameData2Server::confirm(int upToFrame) {
  if (upToFrame <= m_confirmed) return;
  m_confirmed = upToFrame;
  // One text at a time, re-reading the queue: the sender may call back into the reporter.
  while (!m_pending.empty() && m_pending.front().frame <= m_confirmed) {
    // Taken out of the queue before the sender runs, so a call back into confirm() cannot send it
    // twice.
    Held h = std::move(m_pending.front());
    m_pending.pop_front();
    if (m_sender) m_sender(h.cmd, h.text);
  }
}

void GameData2Server::rollback(int toFrame) {
  // The re-run builds these texts again, so keeping them would report the same frame twice.
  m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                 [toFrame](const Held& h) { return h.frame >= toFrame; }),
                  m_pending.end());
  if (toFrame <= m_confirmed) {
    NETLOG("reporter rollback to %d behind confirmed frame %d", toFrame, m_confirmed);
    // Texts up to the confirmed frame have gone out already. With 120 confirmed and a rollback to
    // 118, hand() drops what frames 118 to 120 build again, and frame 121 is queued as usual.
    m_handedThrough = std::max(m_handedThrough, m_confirmed);
  }
  if (!m_hasFrame || toFrame > m_frame) return;  // nothing has run from there on
  // The state before update(toFrame): its own snapshot, or when that frame was never updated, the
  // first one after it (nothing ran in between).
  const Snapshot* best = nullptr;
  // Looks for the lowest saved frame from toFrame on. If frames 8, 12 and 13 were updated and
  // toFrame is 10, the snapshot of 12 is taken, since it holds the state left by 8.
  for (int i = 0; i < kHistoryFrames; ++i) {
    Snapshot& s = m_history[i];
    if (!s.valid || s.frame < toFrame || s.frame > m_frame) continue;
    if (!best || s.frame < best->frame) best = &s;
  }
  if (best) {
    // Widened to 64 bits because the subtraction could overflow for frames near INT32_MIN.
    if (best->frame != toFrame && int64_t(toFrame) <= int64_t(m_frame) - kHistoryFrames)
      NETLOG("reporter rollback to %d beyond its history, from %d", toFrame, best->frame);
    restore(*best);
  } else {
    NETLOG("reporter rollback to %d without history", toFrame);
  }
  // The undone frames' snapshots describe a discarded run; left valid, they could be picked by a
  // later rollback.
  for (int i = 0; i < kHistoryFrames; ++i)
    if (m_history[i].valid && m_history[i].frame >= toFrame) m_history[i].valid = false;
  // toFrame - 1 would overflow here, so the reporter returns to having no frame and accepts
  // whichever comes next as its first.
  if (toFrame == INT32_MIN)
    m_hasFrame = false;
  else
    m_frame = toFrame - 1;
}

// A seat source, when set, takes precedence over the roster's own seat.
int GameData2Server::sessionSeat() const { return m_seatSource ? m_seatSource() : rosterSeat(); }

int GameData2Server::rosterSeat() { return EmuPlayerManager::getInstance()->getOwnSeat(); }

// The room is read under the roster's mutex, and the count is clamped to 0 to 4, so a reporter can
// use it as a loop bound over four seats.
int GameData2Server::roomPlayers() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  return std::min(std::max(roster->getRoom()->gamePlayers, 0), 4);
}

int64_t GameData2Server::roomChallengeScore() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  return roster->getRoom()->challengeScore;
}

// ---------------------------------------------------------------------------------------------------
// Selection

namespace {

enum class Which {
  None, Kof97, Kof98, Kof2k2, Dino, Kovsh, Mslug3, Hdl1, Sengoku3, Punisher, Kod, Knights, Mla, Wofa,
  Captcomm, Xrxd
};

// The two flags tell which kinds of netplay the game reports in. Several ids may share one
// reporter.
struct NetEntry {
  uint64_t id;
  Which which;
  bool twoPlayer;
  bool multi;
};
const NetEntry kNetTable[] = {
    {0x1E5DF78Eull, Which::Kof97, true, true},  {0xE5F3A1DBull, Which::Kof97, true, true},
    {0xDE2DE3AFull, Which::Kof97, true, true},  {0xF05396A2ull, Which::Kof98, true, true},
    {0x9E4F9775ull, Which::Kof2k2, true, true}, {0x01E67103ull, Which::Kof2k2, true, false},
    {0xE948A7E3ull, Which::Dino, true, true},   {0x67814F2Aull, Which::Kovsh, true, true},
};

struct ChallengeEntry {
  uint64_t id;
  Which which;
};
// Separate from the netplay table because the mode decides what is reported: 0xE948A7E3 is in
// both, the other ids here only in this one.
const ChallengeEntry kChallengeTable[] = {
    {0x002B02D6ull, Which::Mslug3}, {0x1AF6BB6Full, Which::Hdl1},     {0x2B065115ull, Which::Sengoku3},
    {0x3BAB2C7Full, Which::Punisher}, {0x427794DBull, Which::Kod},    {0x4CAC1CE9ull, Which::Knights},
    {0x632A03CBull, Which::Mla},    {0x7041F659ull, Which::Wofa},     {0x8EFBED1Eull, Which::Captcomm},
    {0xD1E9B99Full, Which::Xrxd},   {0xE948A7E3ull, Which::Dino},
};

// The caller owns the new object; None gives null.
GameData2Server* make(Which which, NetPlay* session) {
  switch (which) {
    case Which::Kof97: return new game_kof97_L(session);
    case Which::Kof98: return new game_kof98_L(session);
    case Which::Kof2k2: return new game_kof2k2_L(session);
    case Which::Dino: return new game_dino(session);
    case Which::Kovsh: return new game_kovsh(session);
    case Which::Mslug3: return new game_mslug3(session);
    case Which::Hdl1: return new game_hdl1(session);
    case Which::Sengoku3: return new game_sengoku3(session);
    case Which::Punisher: return new game_punisher(session);
    case Which::Kod: return new game_kod(session);
    case Which::Knights: return new game_knights(session);
    case Which::Mla: return new game_mla(session);
    case Which::Wofa: return new game_wofa(session);
    case Which::Captcomm: return new game_captcomm(session);
    case Which::Xrxd: return new game_xrxd(session);
    case Which::None: break;
  }
  return nullptr;
}

const char* nameOf(Which which) {
  switch (which) {
    case Which::Kof97: return "game_kof97_L";
    case Which::Kof98: return "game_kof98_L";
    case Which::Kof2k2: return "game_kof2k2_L";
    case Which::Dino: return "game_dino";
    case Which::Kovsh: return "game_kovsh";
    case Which::Mslug3: return "game_mslug3";
    case Which::Hdl1: return "game_hdl1";
    case Which::Sengoku3: return "game_sengoku3";
    case Which::Punisher: return "game_punisher";
    case Which::Kod: return "game_kod";
    case Which::Knights: return "game_knights";
    case Which::Mla: return "game_mla";
    case Which::Wofa: return "game_wofa";
    case Which::Captcomm: return "game_captcomm";
    case Which::Xrxd: return "game_xrxd";
    case Which::None: break;
  }
  return "";
}

}  // namespace

GameData2Server* createNetplayReporter(int64_t gameId, emu::NetPlayKind kind, int startMode, NetPlay* session) {
  const bool two = kind == emu::NetPlayKind::TwoPlayer;
  if (two && (startMode == 1 || startMode == 2)) return nullptr;  // LAN play reports to nobody
  for (const NetEntry& e : kNetTable) {
    // The id is compared as 64 bits. One that passed through a signed 32-bit variable, such as
    // 0xE5F3A1DB, would arrive sign-extended and match no row.
    if (e.id != static_cast<uint64_t>(gameId)) continue;
    // The first row with the id decides: 0x01E67103 gets a reporter in two-player games and null
    // in the other kind.
    if (!(two ? e.twoPlayer : e.multi)) return nullptr;
    NETLOG("%s", nameOf(e.which));
    return make(e.which, session);
  }
  return nullptr;
}

// Looks at the id alone, with no check of start mode or player count; null means the game has no
// challenge reporter.
GameData2Server* createChallengeReporter(int64_t gameId, NetPlay* session) {
  for (const ChallengeEntry& e : kChallengeTable) {
    if (e.id != static_cast<uint64_t>(gameId)) continue;
    __android_log_print(3, "UIMenuLayer", "%s", nameOf(e.which));
    return make(e.which, session);
  }
  return nullptr;
}
