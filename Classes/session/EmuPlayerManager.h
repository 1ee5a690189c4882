// The room roster: the room record with its four seats and spectators, the own seat and player, and the
// notices the roster posts to the chat panel, the room overlay and the menu hub.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class YVLayer;

struct __EMU_PLAYER {
  uint8_t tourist = 1;
  uint64_t userID = 0;  // 0 marks a free seat
  int32_t state = 0;    // 0 free, 1 seated, 2 spectator, 3 seat closed
  int32_t money = 0;
  int32_t ping = 0;
  int32_t winmoney = 0;
  std::string userName;
  std::string userIcon;
  std::string joyStick;
  std::string m_device;
  std::string title;
  uint8_t vip = 0;
  uint8_t svip = 0;
  int32_t wincount = 0;
  int32_t failcount = 0;
  int32_t curlv = 0;
  int32_t nextexp = 0;
  std::string token;
  uint8_t phonetype = 1;
  int32_t proficiency = 0;
};

// Address texts keep the 256-byte limit of the wire records: longer texts are cut to 255 bytes.
constexpr size_t kRoomTextMax = 255;

struct _EMU_ROOM_INFO {
  int32_t protocol = 1;
  std::string gameMode;
  std::string romExt = ".zip";
  std::string serverIP;
  std::string fastIP;
  uint16_t serverPort = 0;
  std::string secondHost;
  int32_t udpport = 0;
  int32_t tcptype = 0;
  int64_t gameID = 0;
  int64_t roomID = 0;
  std::string clientIp;
  int32_t pluginAreaVal = 0;
  int32_t netPlayers = 1;
  int32_t gamePlayers = 4;
  int32_t roomInfo[2] = {0, 0};
  int32_t challengeMoney = 0;
  int64_t challengeScore = 0;
  int32_t challengeScoreDepict = 0;
  int64_t roomLeader = 0;
  __EMU_PLAYER seats[4];
  std::vector<__EMU_PLAYER*> spectators;  // owned
  int8_t promoteSeat = -1;                // 255 = none
  int8_t kickSeat = -1;
  uint8_t votes[4] = {255, 255, 255, 255};
  uint8_t voterCount = 0;
  int32_t groupId = 10000;
  std::string area;
  int32_t roomSilent = 0;
  int32_t gameTime = 0;
  uint8_t gametype = 0;
  std::string rankingID = "10000";
  int32_t RoomMode = 0;

  _EMU_ROOM_INFO() = default;
  // Copies are deep: the copy owns its own spectator records.
  _EMU_ROOM_INFO(const _EMU_ROOM_INFO& other);
  _EMU_ROOM_INFO& operator=(const _EMU_ROOM_INFO& other);
  ~_EMU_ROOM_INFO();
};

class EmuPlayerManager {
 public:
  static EmuPlayerManager* getInstance();
  virtual ~EmuPlayerManager();

  // Guards every write to the room record, the seats, the spectators and the own player, and whole copies.
  std::recursive_mutex& mutex() { return m_mutex; }

  _EMU_ROOM_INFO* getRoom() { return &room; }
  _EMU_ROOM_INFO copyRoom();  // deep copy taken under the roster lock (for UI code)
  __EMU_PLAYER* get_player(uint64_t userId);
  void copyPlayer(__EMU_PLAYER* to, const __EMU_PLAYER* from);
  int addPlayer(int seat);
  int delPlayerPos(int seat);
  int delPlayer(uint64_t userId);
  int delAllPlayers();
  // Most spectators a room keeps: well above any real room's watchers, far below what a flood of
  // announcements would make.
  static constexpr size_t kMaxSpectators = 64;
  // Takes ownership. With kMaxSpectators listed the record is deleted, the refusal logged (once
  // per burst, with a count) and false returned; so is a record for a user id already listed.
  bool addSpectator(__EMU_PLAYER* player);
  int delSpectator(uint64_t userId);
  void delAllSpectators();
  int Player2Spect(int seat, uint64_t userId);
  int Spect2Player(int seat, uint64_t userId);
  void clearVoteKick();
  int getPlayerMount();

  int getExitCode() const { return m_exitCode; }
  void setExitCode(int code) { m_exitCode = code; }
  int getOwnSeat();
  void setOwnSeat(int seat);
  __EMU_PLAYER* getOwnPlayer() { return &m_ownPlayer; }
  __EMU_PLAYER copyOwnPlayer();
  bool autoCoin() const { return m_autoCoin; }
  void setAutoCoin(bool on) { m_autoCoin = on; }
  std::string startStateDigest();
  void setStartStateDigest(const std::string& digest);
  // Posts a copy of the record (taken now, under the roster lock) to the chat panel's addPlayer; the panel
  // never sees the roster's own records, which other threads write and delete.
  void postPlayerToPanel(const __EMU_PLAYER& player, int seat);
  YVLayer* chatPanel();
  void setChatPanel(YVLayer* panel);

  // Back to the construction values (test support and a fresh launch).
  void resetForTest();

 private:
  EmuPlayerManager() = default;
  static bool validSeat(int seat) { return seat >= 0 && seat < 4; }

  _EMU_ROOM_INFO room;
  int m_exitCode = 0;
  int m_ownSeat = 0;
  __EMU_PLAYER m_ownPlayer;
  bool m_autoCoin = true;
  std::string m_startStateDigest;
  YVLayer* m_chatPanel = nullptr;
  std::recursive_mutex m_mutex;
};

namespace emu {
// Fills the "%s" and "%d" placeholders of a configured text, in order, with the given texts; anything
// else is copied as it stands. Configured texts are data, never handed to printf as formats.
std::string formatPrompt(const std::string& pattern, const std::vector<std::string>& args);
}  // namespace emu
