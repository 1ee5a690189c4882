/*
 * Collects log lines from any thread into one process-wide sink, which keeps them in a bounded
 * ring and can also copy them to stderr and a file. The printf-style entries, including the two
 * Android C functions, format through valog() and end in alogWrite(), which numbers the line and
 * stores it under the sink's mutex. A LogTap holds only a starting sequence number and filters the
 * ring by it.
 */
#include "android/alog.h"

#include <android/log.h>
#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <deque>
#include <mutex>

namespace pf {
namespace {

constexpr size_t kRingSize = 65536;

struct Sink {
  // Guards every other member, including the writes to the file.
  std::mutex mu;
  std::deque<LogLine> ring;
  uint64_t nextSeq = 1;
  bool echo = false;
  FILE* file = nullptr;
};

Sink& sink() {
  static Sink* s = new Sink;  // never destroyed: threads may log during exit
  return *s;
}

int64_t nowUs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

const char* prioName(int prio) {
  static const char* names[] = {"?", "?", "V", "D", "I", "W", "E", "F", "S"};
  return (prio >= 0 && prio <= 8) ? names[prio] : "?";
}

}  // namespace

// Time and thread are taken before the lock, so under contention neighbouring lines may carry
// slightly swapped times; seq gives the true order.
void alogWrite(int prio, const char* tag, const std::string& text) {
  LogLine line;
  line.timeUs = nowUs();
  line.thread = uint64_t(pthread_self());
  line.prio = prio;
  line.tag = tag ? tag : "";
  line.text = text;
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  // Numbered under the same lock as the push below, so ring order is sequence order.
  line.seq = s.nextSeq++;
  if (s.echo || s.file) {
    char head[64];
    // 1234567 microseconds at priority 3 become "1.234567 D/".
    snprintf(head, sizeof head, "%lld.%06lld %s/", (long long)(line.timeUs / 1000000),
             (long long)(line.timeUs % 1000000), prioName(prio));
    if (s.echo) fprintf(stderr, "%s%s: %s\n", head, line.tag.c_str(), line.text.c_str());
    if (s.file) {
      fprintf(s.file, "%s%s: %s\n", head, line.tag.c_str(), line.text.c_str());
      // Flushed per line so that a crash doesn't lose lines still in the stdio buffer.
      fflush(s.file);
    }
  }
  s.ring.push_back(std::move(line));
  if (s.ring.size() > kRingSize) s.ring.pop_front();
}

void valog(int prio, const char* tag, const char* fmt, va_list ap) {
  va_list copy;
  // The first vsnprintf uses up ap, so a long line needs this copy for its second pass.
  va_copy(copy, ap);
  char small[512];
  int n = vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(copy);
    alogWrite(prio, tag, "(bad log format)");
    return;
  }
  // n leaves out the terminator: 511 characters still fit here, 512 take the second pass.
  if (size_t(n) < sizeof small) {
    va_end(copy);
    alogWrite(prio, tag, std::string(small, size_t(n)));
    return;
  }
  std::string big(size_t(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), fmt, copy);
  va_end(copy);
  big.resize(size_t(n));
  alogWrite(prio, tag, big);
}

void alog(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  valog(prio, tag, fmt, ap);
  va_end(ap);
}

void logSetEcho(bool toStderr) {
  std::lock_guard<std::mutex> lock(sink().mu);
  sink().echo = toStderr;
}

bool logSetFile(const std::string& path) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  // The old file is closed first, so a failed open leaves no file logging at all.
  if (s.file) fclose(s.file);
  s.file = nullptr;
  if (path.empty()) return true;
  s.file = fopen(path.c_str(), "a");
  return s.file != nullptr;
}

uint64_t logSequence() {
  std::lock_guard<std::mutex> lock(sink().mu);
  return sink().nextSeq;
}

LogTap::LogTap() : from_(logSequence()) {}

std::vector<LogLine> LogTap::lines() const {
  Sink& s = sink();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<LogLine> out;
  // Lines already pushed out of the ring are missing here, even if they came after from_.
  for (const LogLine& l : s.ring)
    if (l.seq >= from_) out.push_back(l);
  return out;
}

int LogTap::count(const std::string& tag, int prio, const std::string& substring) const {
  int n = 0;
  for (const LogLine& l : lines())
    if ((tag.empty() || l.tag == tag) && (prio == 0 || l.prio == prio) &&
        (substring.empty() || l.text.find(substring) != std::string::npos))
      ++n;
  return n;
}

bool LogTap::find(const std::string& tag, const std::string& substring, LogLine* out) const {
  for (const LogLine& l : lines())
    if ((tag.empty() || l.tag == tag) && l.text.find(substring) != std::string::npos) {
      // The oldest match wins; out is left untouched when nothing matches.
      if (out) *out = l;
      return true;
    }
  return false;
}

// Only moves this tap's start; the ring and other taps keep their lines.
void LogTap::clear() { from_ = logSequence(); }

}  // namespace pf

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  pf::alogWrite(prio, tag, text ? text : "");
  return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  pf::valog(prio, tag, fmt, ap);
  va_end(ap);
  return 1;
}
