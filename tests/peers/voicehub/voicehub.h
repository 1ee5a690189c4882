// Voice hub for tests, written from the line format alone (no kit code): one JSON object per line over
// TCP. A client logs in ({"op":"login","uid","nick",...}: a login answer with its kit id, then a
// channel-login answer), joins a channel by key ({"op":"join","join","index","key"}) and sends texts
// ({"op":"text","index","text","ext"}) and recordings ({"op":"voice","index","time","ext","ms","file"}),
// which the hub passes as {"op":"msg",...} to every member of that channel, the sender included.
// Scripted faults: refused logins by uid, refused joins by key, a hub that never answers joins.
// Everything decoded and sent is journaled as JSONL.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace voicehub {

struct Options {
  int maxSeconds = 60;   // ends by itself after this long
  int idleSeconds = 0;   // > 0: ends once no client has been connected for this long (after the first)
  std::set<std::string> failLoginUids;  // these logins are refused (result 1)
  std::set<std::string> failJoinKeys;   // joins of these keys are refused (result 2)
  std::string journalPath;              // JSONL file; empty: memory only
  size_t maxLine = 1u << 20;            // a longer line drops the client
};

struct Stats {
  int64_t lines = 0;      // well-formed lines taken
  int64_t malformed = 0;  // not JSON objects, unknown ops, wrong member types
  int64_t relayed = 0;    // channel messages passed on (one per receiving member)
  int64_t dropped = 0;    // texts or recordings from clients without a channel
  int clients = 0;        // connections accepted
};

class Hub {
 public:
  explicit Hub(const Options& o) : m_opt(o) {}
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;
  bool start();  // binds 127.0.0.1 port 0 and starts the thread
  void stop();
  void wait();   // until it ended by itself or stop()
  int port() const { return m_port; }
  Stats stats() const;
  std::vector<std::string> journal() const;
  // Blocks until pred(journal) holds or timeoutMs passes; returns the last check.
  bool waitJournal(const std::function<bool(const std::vector<std::string>&)>& pred, int timeoutMs) const;

 private:
  struct Client {
    int fd = -1;
    int id = 0;
    uint32_t kitId = 0;
    bool loggedIn = false;
    std::string uid, nick, channel, in;
  };
  void loop();
  void handleLine(Client& c, const std::string& line);
  void sendTo(Client& c, const std::string& line);
  void record(const std::string& line);

  Options m_opt;
  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_done{false};
  std::vector<Client> m_clients;  // hub thread only
  uint32_t m_nextKitId = 7001;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_cv;
  Stats m_stats;
  std::vector<std::string> m_journal;
};

}  // namespace voicehub
