/*
 * Measures how long emulated frames take and writes the session's totals as a small JSON text.
 * onFrameStart stores a clock reading, onFrameEnd turns it into a duration and adds it to the
 * totals and to a ring of the last 1000 counted frames, and sendData builds the JSON and hands it
 * to the file writer. setGame has to come before sendData, or the summary is built but not
 * written. A non-recursive mutex guards the shared state, so code that already holds it must not
 * call a method that locks again.
 */
#include "session/EmuAnalytics.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/time.h>

#include <cstring>

#include "session/FileIO.h"

namespace {
// The most one frame may count for, so a pause or stall adds at most 30 ms. A full ring then sums
// to at most 30,000,000, which fits the 32-bit m_ringSum.
constexpr uint32_t kFrameCapUs = 30000;
constexpr int kRing = 1000;
}  // namespace

EmuAnalytics* EmuAnalytics::getInstance() {
  static EmuAnalytics* instance = new EmuAnalytics;  // lives for the process
  return instance;
}

EmuAnalytics::EmuAnalytics() {
  std::memset(m_ring, 0, sizeof m_ring);
  m_json.SetObject();
}

void EmuAnalytics::initialize() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::memset(m_ring, 0, sizeof m_ring);
  m_json.SetObject();
}

void EmuAnalytics::reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_totalTime = 0;
  m_frameCount = 0;
  m_frameStart = 0;
  std::memset(m_ring, 0, sizeof m_ring);
  m_ringSum = 0;
  m_maxFrameTime = 0;
  m_maxAvgFrameTime = 0;
  m_skipped = 0;
  m_gameName.clear();
  m_profPath.clear();
  m_json.SetObject();
}

void EmuAnalytics::setClock(uint32_t (*clock)()) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_clock = clock;
}

// Takes no lock, because onFrameStart and onFrameEnd call it with m_mutex already held.
uint32_t EmuAnalytics::getTimeOfDay() const {
  if (m_clock) return m_clock();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec));
}

void EmuAnalytics::setGame(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Without a game path there is nowhere to write (not the working folder).
  m_profPath = path.empty() ? std::string() : path + ".prof";
  // "/roms/a.gba" gives the name "a.gba"; a path without '/' is the name as it stands.
  size_t slash = path.rfind('/');
  m_gameName = slash == std::string::npos ? path : path.substr(slash + 1);
}

void EmuAnalytics::onFrameStart() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_frameStart = getTimeOfDay();
}

void EmuAnalytics::onFrameEnd(bool skipped, bool fast) {
  if (fast) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_frameCount;
  // Start 4294967290 and end 10 give 16.
  uint32_t t = getTimeOfDay() - m_frameStart;  // unsigned difference survives the clock wrap
  if (t > kFrameCapUs) t = kFrameCapUs;
  m_totalTime += t;
  if (skipped) ++m_skipped;
  // The slot about to be overwritten holds the frame from 1000 frames ago, or 0 in the first
  // round, so swapping it for the new time keeps the sum right without adding up the ring.
  const int i = static_cast<int>(m_frameCount % kRing);
  m_ringSum += t - static_cast<uint32_t>(m_ring[i]);
  m_ring[i] = static_cast<int32_t>(t);
  if (t > m_maxFrameTime) m_maxFrameTime = t;
  if (m_ringSum / kRing > m_maxAvgFrameTime) m_maxAvgFrameTime = m_ringSum / kRing;
}

std::string EmuAnalytics::jsonLocked() const {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
  m_json.Accept(writer);
  return std::string(buf.GetString(), buf.GetSize());
}

std::string EmuAnalytics::getJsonString() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return jsonLocked();
}

void EmuAnalytics::sendData() {
  std::string text, path;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frameCount == 0) return;
    // The ring average divides by 1000 even while the ring is part empty. Ten frames of 20000 give
    // 200 there, so short sessions take the plain mean, 20000, instead.
    if (m_frameCount < kRing) m_maxAvgFrameTime = static_cast<uint32_t>(m_totalTime / m_frameCount);
    // Rebuilt on every call, so a second summary does not repeat its members.
    m_json.SetObject();
    auto& a = m_json.GetAllocator();
    m_json.AddMember("game_name", rapidjson::Value(m_gameName.c_str(), a), a);
    m_json.AddMember("total_frame_time", rapidjson::Value(static_cast<int64_t>(m_totalTime)), a);
    m_json.AddMember("total_frame_count", rapidjson::Value(static_cast<int64_t>(m_frameCount)), a);
    m_json.AddMember("avg_frame_time", rapidjson::Value(static_cast<int64_t>(m_totalTime / m_frameCount)), a);
    m_json.AddMember("max_frame_time", rapidjson::Value(m_maxFrameTime), a);
    m_json.AddMember("max_avg_frame_time", rapidjson::Value(m_maxAvgFrameTime), a);
    m_json.AddMember("frame_skipped", rapidjson::Value(static_cast<int64_t>(m_skipped)), a);
    // Scaled to 60 frames a second: 30 skipped out of 600 frames give 3.0.
    m_json.AddMember("frame_skipped_per_sec",
                     rapidjson::Value(static_cast<double>(m_skipped) * 60.0 / static_cast<double>(m_frameCount)), a);
    text = jsonLocked();
    path = m_profPath;
  }
  if (path.empty()) return;  // no game was set: there is nowhere to write
  // Written after the lock is released, so counting frames does not wait for the disk.
  emu::fio::writeAtomic(path, text);
}
