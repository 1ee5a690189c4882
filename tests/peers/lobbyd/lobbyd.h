// Test lobby server for silent rooms: 4-byte big-endian length, then one serialised message of the
// lobby schema (Request in, Response out). Its framing is its own; only the schema's classes are
// shared with the library. Binds 127.0.0.1, port 0; one thread per client; ends by itself after
// Options::maxSeconds, or Options::idleSeconds after its last link closed.
//
// Default behaviour: LOGIN, CREATE_GAME_ROOM and LOBBY_START_GAME are answered with RESULT_SUCCESS
// (or the scripted status). Clients creating a silent room for the same game share one lobby room;
// once `seats` of them asked to start it, every one of them gets START_GAME_ROOM_BROADCAST with the
// battle server's address. PING is answered with PONG; the link stays open after the hand-over.
//
// Rules, one per line (script file or Options::rules): TRIGGER ACTION...
//   TRIGGER: CONNECT | LOGIN | CREATE_GAME_ROOM | LOBBY_START_GAME | PING | BROADCAST (the start
//            broadcast); an optional "#K" applies it to the K-th client only (1-based)
//   ACTION:  status N     the answer's status code
//            delay MS     wait before answering
//            split        header written as 2 + 2 bytes with a pause between
//            split-close  2 header bytes, then the link is closed
//            length N     a header announcing N (no body), then the link stays open
//            pad N        the answer's body made exactly N bytes long (through its unread error text)
//            seats4       the answer's room carries four seats with long avatar addresses
//            utf8         the answer's error text is the single byte 0xFF (invalid UTF-8)
//            garbage      a body that is no Response
//            repeat       the answer is sent twice
//            before T     a broadcast of Response type T (number) goes out before the answer
//            close        the link is closed instead of answering
//            reset-after MS  after the answer, wait MS and reset the link (so the next send fails)
//            silent       no answer; the link stays open
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lobbyd {

struct Options {
  int maxSeconds = 60;
  int idleSeconds = 0;                 // end this long after the last link closed (0: never)
  std::string journalPath;             // JSONL of decoded requests and sent answers
  int seats = 1;                       // clients that must ask to start before the broadcast
  std::string battleHost = "127.0.0.1";
  uint32_t battlePort = 0;
  uint64_t battleRoomId = 0;
  bool fastMode = false;
  int firstRoomId = 5;                 // lobby room ids handed out from here on
  std::vector<std::string> rules;      // as script lines
};

// One request as the server decoded it.
struct Received {
  int client = 0;
  int version = 0;
  int type = 0;
  int64_t requestId = 0;
  bool hasParams = false;
  int32_t uid = 0;
  std::string token, deviceId;
  int64_t gameId = 0;
  int32_t roomId = 0;
  bool silent = false;
  std::vector<uint8_t> frame;  // the whole frame as it arrived, header included
};

class Server {
 public:
  explicit Server(Options o);
  ~Server();
  // False (with the reason in error()) when a rule does not parse or the socket cannot be bound.
  bool start();
  void stop();
  int port() const { return m_port; }
  const std::string& error() const { return m_error; }

  // Readable from any thread.
  std::vector<Received> received();
  int connections();
  int openLinks();      // links the server still holds open
  int broadcastsSent();
  // Waits until pred() holds (checked whenever something arrives) or the timeout passes.
  bool waitFor(const std::function<bool()>& pred, int timeoutMs);
  bool finished();      // maxSeconds passed or stop() was called

 private:
  struct Rule {
    std::string trigger;
    int client = 0;  // 0: every client
    int status = -1;
    int delayMs = 0;
    bool split = false, splitClose = false, utf8 = false, garbage = false, repeat = false, close = false,
         silent = false, seats4 = false;
    int64_t length = -1;
    int pad = -1, before = -1, resetAfterMs = -1;
  };
  struct Client {
    int id = 0;
    int fd = -1;
    bool open = true;
    std::mutex wmu;  // one writer at a time (its own thread, a broadcast)
    std::thread th;
  };
  bool parseRule(const std::string& line);
  const Rule* ruleFor(const std::string& trigger, int client);
  void acceptLoop();
  void serve(Client* c);
  // Writes an answer with the rule applied; false when the link is to end.
  bool answer(Client* c, const std::string& trigger, std::string body, int type, int64_t requestId);
  bool writeAll(int fd, const void* p, size_t n);
  void journal(const std::string& line);
  void broadcastStart(int roomId);
  void closeClient(Client* c);
  void resetClient(Client* c);

  Options m_opt;
  std::vector<Rule> m_rules;
  std::string m_error;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<Client*> m_clients;
  std::vector<Received> m_received;
  std::map<int64_t, int> m_roomOfGame;             // game id -> lobby room id
  std::map<int, std::vector<Client*>> m_starting;  // room id -> clients that asked to start
  int m_nextRoom = 0;
  int m_broadcasts = 0;
  std::mutex m_journalMu;
  int64_t m_startMs = 0;
  int64_t m_lastOpenMs = 0;  // when a link was last seen open
};

}  // namespace lobbyd
