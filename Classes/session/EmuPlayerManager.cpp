/*
 * Keeps the room's roster: four seats stored by value, a list of heap-allocated spectators owned
 * by the room record, and the own player, all behind one recursive mutex. A change is written to
 * the record first, then a closure is posted to the UI thread, which looks up the chat panel or
 * menu hub when it runs. Closures carry copies or shared ownership of player records, so they do
 * not depend on what the roster holds by then. The mutex is recursive because the moves between
 * seat and spectator call the simpler add, copy and delete methods while holding it.
 */
#include "session/EmuPlayerManager.h"

#include <android/log.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/uiqueue.h"
#include "netplay/NetLog.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/YVLayer.h"
#include "rooms/YVChat.h"
#include "session/EmuManager.h"
#include "menu/UIMenuLayer.h"

#define TAG "UIMenuLayer"

// The members start at their defaults, with an empty spectator list, and the assignment below does
// the deep copy.
_EMU_ROOM_INFO::_EMU_ROOM_INFO(const _EMU_ROOM_INFO& other) { *this = other; }

// Spectators are cloned, so each room record owns its own and a copy can be read without the
// roster lock. No lock is taken here: whoever copies the shared room must hold it. A member added
// to the struct has to be added here too, or copies silently miss it.
_EMU_ROOM_INFO& _EMU_ROOM_INFO::operator=(const _EMU_ROOM_INFO& other) {
  if (this == &other) return *this;
  // The old spectators are set aside and freed only at the end, which leaves the list empty for
  // the clones.
  std::vector<__EMU_PLAYER*> mine;
  mine.swap(spectators);
  protocol = other.protocol;
  gameMode = other.gameMode;
  romExt = other.romExt;
  serverIP = other.serverIP;
  fastIP = other.fastIP;
  serverPort = other.serverPort;
  secondHost = other.secondHost;
  udpport = other.udpport;
  tcptype = other.tcptype;
  gameID = other.gameID;
  roomID = other.roomID;
  clientIp = other.clientIp;
  pluginAreaVal = other.pluginAreaVal;
  netPlayers = other.netPlayers;
  gamePlayers = other.gamePlayers;
  roomInfo[0] = other.roomInfo[0];
  roomInfo[1] = other.roomInfo[1];
  challengeMoney = other.challengeMoney;
  challengeScore = other.challengeScore;
  challengeScoreDepict = other.challengeScoreDepict;
  roomLeader = other.roomLeader;
  for (int i = 0; i < 4; ++i) seats[i] = other.seats[i];
  for (const __EMU_PLAYER* p : other.spectators)
    if (p) spectators.push_back(new __EMU_PLAYER(*p));
  promoteSeat = other.promoteSeat;
  kickSeat = other.kickSeat;
  for (int i = 0; i < 4; ++i) votes[i] = other.votes[i];
  voterCount = other.voterCount;
  groupId = other.groupId;
  area = other.area;
  roomSilent = other.roomSilent;
  gameTime = other.gameTime;
  gametype = other.gametype;
  rankingID = other.rankingID;
  RoomMode = other.RoomMode;
  for (__EMU_PLAYER* p : mine) delete p;
  return *this;
}

_EMU_ROOM_INFO::~_EMU_ROOM_INFO() {
  for (__EMU_PLAYER* p : spectators) delete p;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool isArcade(const std::string& mode) { return mode == "FBA" || mode == "FBA_V2"; }

// Takes a spectator out of the list (roster lock held by the caller). The record is not freed: closures
// posted earlier may still hand it to the chat panel, so it goes in a later UI-thread closure.
std::shared_ptr<__EMU_PLAYER> unlinkSpectator(_EMU_ROOM_INFO* room, uint64_t userId) {
  auto& list = room->spectators;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->userID == userId) {
      // Ownership passes from the list to the shared pointer, so the raw pointer has to leave the
      // list without being deleted.
      std::shared_ptr<__EMU_PLAYER> record(*it);
      list.erase(it);
      return record;
    }
  }
  return nullptr;
}

// The chat panel drops the spectator's item, then the record is freed (UI thread, FIFO after every
// closure that could still show it).
void postSpectatorRemoval(uint64_t userId, std::shared_ptr<__EMU_PLAYER> record) {
  pf::UiQueue::post([userId, record]() mutable {
    if (YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel())
      panel->delSpectItem(userId);
    record.reset();
  });
}

}  // namespace

EmuPlayerManager* EmuPlayerManager::getInstance() {
  // Lives for the process; threads may use it during static teardown.
  static EmuPlayerManager* instance = new EmuPlayerManager;
  return instance;
}

EmuPlayerManager::~EmuPlayerManager() = default;

// The returned record, spectators included, belongs to the caller and does not follow later roster
// changes.
_EMU_ROOM_INFO EmuPlayerManager::copyRoom() {
  Lock lock(m_mutex);
  return room;
}

// The pointer leads into the live roster, so the caller has to hold the roster lock for as long as
// it uses it. Spectators are searched before seats. An id of 0 can match a seat that delPlayerPos
// emptied.
__EMU_PLAYER* EmuPlayerManager::get_player(uint64_t userId) {
  Lock lock(m_mutex);
  for (__EMU_PLAYER* p : room.spectators)
    if (p->userID == userId) return p;
  for (auto& seat : room.seats)
    if (seat.userID == userId) return &seat;
  return nullptr;
}

// Copies everything except tourist and proficiency, which keep the destination's values. Null
// pointers and a copy onto itself do nothing.
void EmuPlayerManager::copyPlayer(__EMU_PLAYER* to, const __EMU_PLAYER* from) {
  if (!to || !from || to == from) return;
  Lock lock(m_mutex);
  uint8_t tourist = to->tourist;
  int32_t proficiency = to->proficiency;
  *to = *from;
  to->tourist = tourist;
  to->proficiency = proficiency;
}

// Marks the seat as taken and shows it in the panel. The seat's other fields must be filled in
// before the call, because the panel gets them as they stand now. Returns 0, or 1 for a bad seat.
int EmuPlayerManager::addPlayer(int seat) {
  if (!validSeat(seat)) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::addPlayer bad seat %d", seat);
    return 1;
  }
  Lock lock(m_mutex);
  room.seats[seat].state = 1;
  if (m_chatPanel) postPlayerToPanel(room.seats[seat], seat);
  return 0;
}

int EmuPlayerManager::delPlayerPos(int seat) {
  if (!validSeat(seat)) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::delPlayerPos bad seat %d", seat);
    return 1;
  }
  Lock lock(m_mutex);
  // A seat that is already empty counts as a failure, so no second removal is posted to the panel.
  if (room.seats[seat].state == 0) return 1;
  room.seats[seat].state = 0;
  // Only state and id are cleared; the name and the other fields stay until the next player is
  // copied in, so state decides whether a seat is taken.
  room.seats[seat].userID = 0;
  if (m_chatPanel) {
    pf::UiQueue::post([seat] {
      if (YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel()) panel->delPlayerItem(seat);
    });
  }
  return 0;
}

// Returns 1 when no seat has this id, otherwise the result of delPlayerPos.
int EmuPlayerManager::delPlayer(uint64_t userId) {
  Lock lock(m_mutex);
  for (int i = 0; i < 4; ++i)
    if (room.seats[i].userID == userId) return delPlayerPos(i);
  return 1;
}

int EmuPlayerManager::delAllPlayers() {
  Lock lock(m_mutex);
  int result = 1;
  for (int i = 0; i < 4; ++i) result = delPlayerPos(i);
  return result;
}

// Takes ownership of player in every case: it is either listed or deleted here. After false the
// caller must not touch the pointer again.
bool EmuPlayerManager::addSpectator(__EMU_PLAYER* player) {
  if (!player) return false;
  Lock lock(m_mutex);
  if (room.spectators.size() >= kMaxSpectators) {
    static LogBurst burst(1, 1000);
    long long skipped = 0;
    if (burst.allow(&skipped))
      __android_log_print(ANDROID_LOG_ERROR, TAG,
                          "EmuPlayerManager spectator %llu refused: the room keeps at most %zu (%lld more refused before)",
                          static_cast<unsigned long long>(player->userID), kMaxSpectators, skipped);
    delete player;
    return false;
  }
  for (const __EMU_PLAYER* p : room.spectators) {
    if (p->userID != player->userID) continue;
    // A second announcement of the same watcher would leave two records behind one overlay item.
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager spectator %llu already listed: dropped",
                        static_cast<unsigned long long>(player->userID));
    delete player;
    return false;
  }
  __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager  addSpectator %llu",
                      static_cast<unsigned long long>(player->userID));
  // State 2 marks a spectator; seats use 1 for taken and 0 for empty.
  player->state = 2;
  room.spectators.push_back(player);
  if (m_chatPanel) {
    // The closure shows a copy, since the listed record can be changed or removed before the UI
    // thread gets to it.
    auto copy = std::make_shared<__EMU_PLAYER>(*player);
    pf::UiQueue::post([copy] {
      YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel();
      if (!panel) return;
      __android_log_print(ANDROID_LOG_DEBUG, TAG, "getchild by name EmuPlayerManageraddSpectator %p",
                          static_cast<void*>(panel));
      if (UIMenuLayer* hub = UIMenuLayer::running())
        hub->showTips(emu::formatPrompt(emu::promptText("SpectJoin"), {copy->userName}));
      // Seat -1 tells the panel that this player has no seat.
      panel->addPlayer(copy.get(), -1);
    });
  }
  return true;
}

// Returns 0 once the record is out of the list, 1 when the list is empty or the id is not in it.
// The panel's item goes later, on the UI thread.
int EmuPlayerManager::delSpectator(uint64_t userId) {
  Lock lock(m_mutex);
  unsigned long long id = userId;
  if (room.spectators.empty()) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::delSpectator %llu error none spectator", id);
    return 1;
  }
  std::shared_ptr<__EMU_PLAYER> record = unlinkSpectator(&room, userId);
  if (!record) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::delSpectator %llu error no user", id);
    return 1;
  }
  postSpectatorRemoval(userId, std::move(record));
  return 0;
}

void EmuPlayerManager::delAllSpectators() {
  // The list empties at once; the records are freed on the UI thread after the overlay has let go.
  std::vector<std::shared_ptr<__EMU_PLAYER>> gone;
  {
    Lock lock(m_mutex);
    // Each record gets a shared owner before the list is cleared, as clearing a list of raw
    // pointers frees nothing.
    for (__EMU_PLAYER* p : room.spectators) gone.emplace_back(p);
    room.spectators.clear();
  }
  pf::UiQueue::post([] {
    if (YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel())
      if (BattleRoomLayer* overlay = panel->getBattleRoomLayer()) overlay->clearSpectators();
  });
  pf::UiQueue::post([gone]() mutable { gone.clear(); });
}

int EmuPlayerManager::Player2Spect(int seat, uint64_t userId) {
  if (!validSeat(seat)) return 1;
  Lock lock(m_mutex);
  // The id must match the seat's present player, so a late request cannot move someone who has
  // since taken the seat.
  if (room.seats[seat].userID != userId) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::Player2Spect %llu error no user",
                        static_cast<unsigned long long>(userId));
    return 1;
  }
  auto* spectator = new __EMU_PLAYER;
  // The copy has to come before delPlayerPos, which sets the seat's id to 0; the other way round
  // the spectator would be listed under id 0.
  copyPlayer(spectator, &room.seats[seat]);
  std::string name = room.seats[seat].userName;
  addSpectator(spectator);
  delPlayerPos(seat);
  pf::UiQueue::post([seat, name] {
    if (UIMenuLayer* hub = UIMenuLayer::running())
      hub->showTips(emu::formatPrompt(emu::promptText("Player2Spect"), {std::to_string(seat + 1), name}));
  });
  return 0;
}

// Returns 0 when the spectator was moved, 1 for a bad seat or an unknown id, and 2 when the seat
// is taken.
int EmuPlayerManager::Spect2Player(int seat, uint64_t userId) {
  if (!validSeat(seat)) return 1;
  Lock lock(m_mutex);
  unsigned long long id = userId;
  if (room.spectators.empty()) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::Spect2Player %llu error none spectator", id);
    return 1;
  }
  __EMU_PLAYER* spectator = nullptr;
  for (__EMU_PLAYER* p : room.spectators)
    if (p->userID == userId) {
      spectator = p;
      break;
    }
  if (!spectator) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::Spect2Player %llu error no user", id);
    return 1;
  }
  // Checked before anything is changed, so a refused move leaves both the seat and the spectator
  // list as they were.
  if (room.seats[seat].state == 1) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "EmuPlayerManager::Spect2Player %llu error, have pos = %d", id,
                        seat);
    return 2;
  }
  copyPlayer(&room.seats[seat], spectator);
  // Unlinked now, so a second call for the same user fails its checks; freed after the panel's removal.
  std::shared_ptr<__EMU_PLAYER> record = unlinkSpectator(&room, userId);
  // These values are fixed under the lock at the time of the move; the closure runs later and
  // without it, when the seat may hold someone else.
  bool myself = userId == m_ownPlayer.userID;
  bool arcade = isArcade(room.gameMode);
  std::string name = room.seats[seat].userName;
  pf::UiQueue::post([seat, userId, myself, arcade, name, record]() mutable {
    UIMenuLayer* hub = UIMenuLayer::running();
    // The own move into a seat opens dialog 190 in the arcade modes and shows nothing in the
    // others; another player's move is a toast in every mode.
    if (hub && myself && arcade) {
      hub->showDialog(190, emu::formatPrompt(emu::promptText("Spect2Player_myself"), {std::to_string(seat + 1)}),
                      nullptr);
    } else if (hub && !myself) {
      hub->showTips(emu::formatPrompt(emu::promptText("Spect2Player"), {name, std::to_string(seat + 1)}));
    }
    if (YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel()) panel->delSpectItem(userId);
    record.reset();
  });
  // copyPlayer brought the spectator's state 2 into the seat, and addPlayer turns it into 1. Its
  // panel closure is posted after the one above, so the spectator item is gone before the seat's
  // item appears.
  addPlayer(seat);
  return 0;
}

// Puts the vote back to its idle values: -1 for both seats, because 0 is a real seat, and 255 in
// each vote slot.
void EmuPlayerManager::clearVoteKick() {
  Lock lock(m_mutex);
  room.promoteSeat = -1;
  room.kickSeat = -1;
  for (auto& v : room.votes) v = 255;
  room.voterCount = 0;
}

// Counts taken seats only, so the result is 0 to 4 and spectators are left out.
int EmuPlayerManager::getPlayerMount() {
  Lock lock(m_mutex);
  int n = 0;
  for (const auto& seat : room.seats)
    if (seat.state == 1) ++n;
  return n;
}

int EmuPlayerManager::getOwnSeat() {
  Lock lock(m_mutex);
  return m_ownSeat;
}

void EmuPlayerManager::setOwnSeat(int seat) {
  Lock lock(m_mutex);
  m_ownSeat = seat;
}

__EMU_PLAYER EmuPlayerManager::copyOwnPlayer() {
  Lock lock(m_mutex);
  return m_ownPlayer;
}

std::string EmuPlayerManager::startStateDigest() {
  Lock lock(m_mutex);
  return m_startStateDigest;
}

void EmuPlayerManager::setStartStateDigest(const std::string& digest) {
  Lock lock(m_mutex);
  // Longer text is cut to 32 characters, the length of an MD5 digest in hex; shorter text is kept
  // as it is.
  m_startStateDigest = digest.substr(0, 32);
}

// player may be a reference into the live roster, so it is copied under the lock and the closure
// shows that copy. Callers may already hold the lock.
void EmuPlayerManager::postPlayerToPanel(const __EMU_PLAYER& player, int seat) {
  std::shared_ptr<__EMU_PLAYER> copy;
  {
    Lock lock(m_mutex);
    copy = std::make_shared<__EMU_PLAYER>(player);
  }
  pf::UiQueue::post([copy, seat] {
    if (YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel()) panel->addPlayer(copy.get(), seat);
  });
}

// The lock covers the pointer, not the panel behind it. In this code the panel is used inside
// UI-thread closures, which fetch it afresh and accept null.
YVLayer* EmuPlayerManager::chatPanel() {
  Lock lock(m_mutex);
  return m_chatPanel;
}

void EmuPlayerManager::setChatPanel(YVLayer* panel) {
  Lock lock(m_mutex);
  m_chatPanel = panel;
}

void EmuPlayerManager::resetForTest() {
  Lock lock(m_mutex);
  // Assigning a fresh room frees the spectators at once, without the posted removal used
  // elsewhere.
  room = _EMU_ROOM_INFO();
  m_exitCode = 0;
  m_ownSeat = 0;
  m_ownPlayer = __EMU_PLAYER();
  m_autoCoin = true;
  m_startStateDigest.clear();
  m_chatPanel = nullptr;
  chat::ChatRecords::get().clear();
}

namespace emu {

// For example, "%s took seat %d, 100%" with {"abc", "2"} gives "abc took seat 2, 100%": the last
// '%' has no character after it and is copied as text.
std::string formatPrompt(const std::string& pattern, const std::vector<std::string>& args) {
  // Only "%s" and "%d" take a value (the next one, or the empty text when none is left); every other
  // '%' sequence is ordinary text.
  std::string out;
  out.reserve(pattern.size());
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd')) {
      if (next < args.size()) out += args[next];
      // Counts on even when the values have run out, so surplus placeholders vanish instead of
      // repeating the last value.
      ++next;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace emu
