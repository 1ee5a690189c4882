// Frame-time profile of a session, written as "<ugcPath>.prof" when the player leaves.
#pragma once
#include <rapidjson/document.h>

#include <cstdint>
#include <mutex>
#include <string>

class EmuAnalytics {
 public:
  static EmuAnalytics* getInstance();

  void initialize();
  void setGame(const std::string& path);
  void onFrameStart();
  void onFrameEnd(bool skipped, bool fast);
  // Microseconds, modulo 2^32; only differences are used.
  uint32_t getTimeOfDay() const;
  std::string getJsonString();
  void sendData();

  // Replaces the clock (null restores the real one); lets tests drive frame times.
  void setClock(uint32_t (*clock)());
  // Forgets every counted frame and the game (a new session).
  void reset();

 private:
  EmuAnalytics();
  std::string jsonLocked() const;

  mutable std::mutex m_mutex;  // the runner counts frames, the UI thread writes the summary
  int64_t m_totalTime = 0;     // 64-bit: a 32-bit sum turns negative after about 36 minutes
  int64_t m_frameCount = 0;
  uint32_t m_frameStart = 0;
  int32_t m_ring[1000];
  uint32_t m_ringSum = 0;
  uint32_t m_maxFrameTime = 0;
  uint32_t m_maxAvgFrameTime = 0;
  int64_t m_skipped = 0;
  std::string m_gameName;
  std::string m_profPath;
  rapidjson::Document m_json;
  uint32_t (*m_clock)() = nullptr;
};
