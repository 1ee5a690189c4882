// Stand-in for the Android log: one thread-safe sink with an in-memory ring that tests read through LogTap.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pf {

struct LogLine {
  int64_t timeUs = 0;    // wall clock, microseconds
  uint64_t thread = 0;   // pthread id of the writer
  int prio = 0;          // Android priority (3 debug, 6 error, ...)
  std::string tag;
  std::string text;      // bytes as given, no trailing newline added
  uint64_t seq = 0;      // global sequence number
};

// printf-style, any thread; lines are never cut.
void alog(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void valog(int prio, const char* tag, const char* fmt, va_list ap);
void alogWrite(int prio, const char* tag, const std::string& text);

// Sink settings (process-wide).
void logSetEcho(bool toStderr);
// Appends every later line to this file ("" closes it). Returns false when the file cannot be opened.
bool logSetFile(const std::string& path);
uint64_t logSequence();  // sequence number the next line will get

// Reads the lines logged since it was made (from the ring, which keeps the newest 65536 lines).
class LogTap {
 public:
  LogTap();
  std::vector<LogLine> lines() const;
  // tag "" and prio 0 match anything; substring "" matches anything.
  int count(const std::string& tag, int prio = 0, const std::string& substring = "") const;
  bool find(const std::string& tag, const std::string& substring, LogLine* out = nullptr) const;
  bool contains(const std::string& substring) const { return find("", substring); }
  void clear();  // forget what was seen so far
 private:
  uint64_t from_;
};

}  // namespace pf
