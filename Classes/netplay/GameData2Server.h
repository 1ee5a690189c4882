// Base of the per-game battle reporters: reads game memory each emulated frame and reports starts and
// results through the netplay session (none in a challenge run).
//
// Reports are never sent from a frame that may still be rolled back. Every text a reporter makes is held
// with the frame it was made on and handed to the sender only once that frame is confirmed:
//   update(frame)   runs the reporter before core frame `frame` runs (first runs and re-runs alike);
//   confirm(upTo)   no frame <= upTo will ever run again: hands over the held texts of those frames;
//   rollback(to)    frames >= to are about to be re-run: drops their held texts and puts the reporter's
//                   own flags back to what they were before update(to), so the re-run makes them again.
// All of these, and reset(), run on the thread that runs the session's Update (under its session lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

class NetPlay;
namespace emu {
enum class NetPlayKind;
}

// Growable text buffer the reporters write their JSON into (rapidjson output stream). Starts with room
// for 256 bytes and grows to twice its capacity or the needed size, whichever is larger.
class ReportText {
 public:
  typedef char Ch;
  ReportText();
  void Put(char c);
  void Flush() {}
  void append(const char* s);
  // The content followed by a NUL that is not counted; valid until the next write or clear.
  const char* c_str();
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  void clear() { m_size = 0; }
  size_t capacity() const { return m_cap; }

 private:
  void reserve(size_t need);
  std::unique_ptr<char[]> m_data;
  size_t m_size = 0;
  size_t m_cap = 0;
};

class GameData2Server {
 public:
  // cmd is CMD_BATTLE_START (7), CMD_BATTLE_RESULT (6) or CMD_BATTLE_RESULT_END (9).
  using Sender = std::function<void(int cmd, const std::string& text)>;

  explicit GameData2Server(NetPlay* session);
  virtual ~GameData2Server();

  // -1 nothing to report, 0 draw, 1 or 2 the winner's seat + 1, 3 a score-attack run ended.
  virtual int update() { return -1; }
  virtual void reset() {}
  virtual void setResult(char result) {}
  virtual void sendStart();
  virtual void sendResult();
  virtual void sendResultEnd();
  virtual const char* getStartJson() { return m_start.c_str(); }
  virtual const char* getResultJson() { return m_resultText.c_str(); }
  virtual const char* getResultEndJson() { return m_resultEnd.c_str(); }
  virtual int8_t getResult() { return m_result; }

  // The frame-aware road the netplay services use (see the top of this file). update(frame) returns what
  // update() returns. A frame lower than the last one updated without a rollback first counts as one.
  int update(int frame);
  void confirm(int upToFrame);
  void rollback(int toFrame);

  // Where confirmed texts go. Without a sender every text is dropped once built (a challenge run).
  void setSender(Sender sender) { m_sender = std::move(sender); }
  // The session's own seat for the versus start text; the roster's own seat when not set.
  void setSeatSource(std::function<int()> seat) { m_seatSource = std::move(seat); }

  NetPlay* session() const { return m_session; }
  int pendingCount() const { return static_cast<int>(m_pending.size()); }
  int confirmedFrame() const { return m_confirmed; }

  int32_t score[4] = {0, 0, 0, 0};
  int8_t life[4] = {0, 0, 0, 0};

  static constexpr int kHistoryFrames = 128;  // beyond the services' 120-frame rollback window
  static constexpr int kMaxPending = 64;      // texts held at once; reports are a few per battle
  static constexpr size_t kMaxOwnState = 64;

 protected:
  // A derived reporter registers its own per-battle state (flags, end state) so that a rollback can put
  // it back. Plain data only; it lives inside the derived object.
  template <typename T>
  void bindState(T* state) {
    static_assert(std::is_trivially_copyable<T>::value, "reporter state must be plain data");
    static_assert(sizeof(T) <= kMaxOwnState, "reporter state too large");
    m_own = state;
    m_ownSize = sizeof(T);
  }
  // Seat whose characters the versus start text lists (session seat, else roster seat).
  int sessionSeat() const;
  // The roster's own seat, -1 for a spectator.
  static int rosterSeat();
  // The room's game player count, clamped to 0..4.
  static int roomPlayers();
  static int64_t roomChallengeScore();

  NetPlay* m_session;
  int8_t m_result = 0;
  ReportText m_start;
  ReportText m_resultEnd;
  ReportText m_resultText;

 private:
  struct Snapshot {
    int frame = 0;
    bool valid = false;
    int8_t result = 0;
    int32_t score[4] = {0, 0, 0, 0};
    int8_t life[4] = {0, 0, 0, 0};
    unsigned char own[kMaxOwnState] = {};
  };
  struct Held {
    int frame;
    int cmd;
    std::string text;
  };
  void hand(int cmd, ReportText& text);
  void remember(int frame);
  void restore(const Snapshot& s);

  Sender m_sender;
  std::function<int()> m_seatSource;
  void* m_own = nullptr;
  size_t m_ownSize = 0;
  std::unique_ptr<Snapshot[]> m_history;
  std::deque<Held> m_pending;
  bool m_hasFrame = false;
  int m_frame = 0;                 // frame of the latest update(frame); texts are tagged with it
  int m_confirmed = INT32_MIN;     // highest confirmed frame
  int m_handedThrough = INT32_MIN; // texts of frames up to this were handed over before a late rollback
};

// Netplay reporter for the room's game id, or null: none for an unknown id, none for the two-player
// service in the LAN start modes (1 and 2). Logs the class name (tag "NETPLAY").
GameData2Server* createNetplayReporter(int64_t gameId, emu::NetPlayKind kind, int startMode, NetPlay* session);
// The challenge-run reporter for a game id, or null when the game has none (tag "UIMenuLayer").
GameData2Server* createChallengeReporter(int64_t gameId, NetPlay* session);
