// Base of the per-game battle reporters: reads game memory each emulated frame and reports starts and
// results through the netplay session (none in a challenge run).
#pragma once
#include <cstdint>
#include <string>

class NetPlay;

class GameData2Server {
 public:
  explicit GameData2Server(NetPlay* session) : m_session(session) {}
  virtual ~GameData2Server() = default;

  // -1 nothing to report, 0 draw, 1 or 2 the winner's seat + 1, 3 a score-attack run ended.
  virtual int update() { return -1; }
  virtual void reset() {}
  virtual void setResult(char result) { m_result = static_cast<int8_t>(result); }
  virtual void sendStart() { m_start.clear(); }
  virtual void sendResult() { m_resultText.clear(); }
  virtual void sendResultEnd() { m_resultEnd.clear(); }
  virtual const char* getStartJson() { return m_start.c_str(); }
  virtual const char* getResultJson() { return m_resultText.c_str(); }
  virtual const char* getResultEndJson() { return m_resultEnd.c_str(); }
  virtual int8_t getResult() { return m_result; }

  int32_t score[4] = {0, 0, 0, 0};
  int8_t life[4] = {0, 0, 0, 0};

 protected:
  NetPlay* m_session;
  int8_t m_result = 0;
  std::string m_start;
  std::string m_resultEnd;
  std::string m_resultText;
};

// The challenge-run reporter for a game id, or null when the game has none.
GameData2Server* createChallengeReporter(int64_t gameId, NetPlay* session);
