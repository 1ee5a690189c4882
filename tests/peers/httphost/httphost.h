// Test web host for avatar pictures and the play-state service: HTTP/1.1 on 127.0.0.1, port 0, one
// thread per connection, one request per connection (every answer says "Connection: close"). Its
// HTTP, PNG and MD5 code is its own. Ends by itself after Options::maxSeconds, or
// Options::idleSeconds after the last request.
//
// Default routes:
//   GET  /avatar/missing.png   404
//   GET  /avatar/notimage.png  200, a text body that claims to be image/png
//   GET  /avatar/slow.png      the PNG, after Options::slowMs
//   GET  /avatar/<name>        a 64 x 64 PNG whose colour comes from the name
//   POST /simulator/simulator_play_game_state%20 (the play-state path, its trailing blank encoded):
//        the body is recorded and decoded (member order, types, MD5 sign) and answered with flag "1"
//        and the default level data (defaultPlayData())
//   anything else              404
//
// Rules, one per line (script file, Options::rules or addRule): MATCH ACTION...
//   MATCH:  play      the play-state path (also reached with a raw blank or none at all)
//           avatar    any path below /avatar/
//           /path     that exact path; "/path*" is a prefix
//           an optional "#K" after MATCH applies the rule to the K-th matching request only (1-based)
//   ACTION: status N       the answer's status code
//           delay MS       wait before answering
//           flag V         play reply with "flag" "V"; "flag absent" leaves the member out
//           malformed      play reply cut off in the middle of the JSON
//           data JSON...   play reply's "messages"."data" is this JSON (rest of the line)
//           body TEXT...   the answer's body is exactly this text (rest of the line)
//           png            a PNG answer
//           text           a text answer that claims to be image/png
//           close          the link is closed without an answer
//           silent         no answer; the link stays open until the client gives up or the host stops
// The first rule that matches decides; actions not given keep the route's default. In the data and
// body texts, "$PORT" is replaced with the host's port.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httphost {

// The play-state path as it travels on the request line.
extern const char* const kPlayPath;  // "/simulator/simulator_play_game_state%20"
// The signing salt the host checks "sign" with when Options::salt is not set otherwise.
extern const char* const kDefaultSalt;

struct Options {
  int maxSeconds = 60;
  int idleSeconds = 0;      // end this long after the last request (0: never)
  int slowMs = 3000;        // how long /avatar/slow.png takes
  std::string salt = kDefaultSalt;
  std::string journalPath;  // JSONL, one line per request
  std::vector<std::string> rules;
};

// One request as the host read it.
struct Received {
  int n = 0;                   // 1-based, in arrival order
  std::string method;
  std::string target;          // as on the request line
  std::string path;            // target without its query, percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  int status = 0;              // status answered (0: none, the link was closed or left silent)
  std::string answer;          // what was answered: "png", "text", "play", "body", "close", "silent", ...

  // Play-state posts only.
  bool playState = false;
  bool bodyIsObject = false;                 // the body parsed as one JSON object
  std::vector<std::string> members;          // top-level member names, in order
  std::vector<std::string> messagesMembers;  // "messages" member names, in order
  std::vector<std::string> argsMembers;      // "messages"."args" member names, in order
  std::vector<std::string> wrongTypes;       // known members of another JSON type than expected
  std::string version, deviceId, sign, gameId, token;
  bool uidIsInt = false;
  int64_t uid = 0;
  bool signMatches = false;                  // sign == md5(deviceid + salt) in lower-case hex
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
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path

  // Rules can change while the host runs (tests switch replies between requests).
  bool addRule(const std::string& line);
  void clearRules();

  // Readable from any thread.
  std::vector<Received> received();
  int connections();
  // Waits until pred() holds (checked whenever a request arrives or is answered) or the timeout passes.
  bool waitFor(const std::function<bool()>& pred, int timeoutMs);
  bool finished();  // maxSeconds or idleSeconds passed, or stop() was called

  // The play reply's default "messages"."data" object, with this host's port in its links.
  std::string defaultPlayData() const;
  // The PNG the host answers for an avatar path.
  static std::string pngFor(const std::string& path);
  static std::string md5Hex(const std::string& bytes);

 private:
  struct Rule {
    std::string match;
    bool prefix = false;
    int nth = 0;    // 0: every request
    int seen = 0;   // matching requests so far
    int status = -1;
    int delayMs = 0;
    bool close = false, silent = false, malformed = false, png = false, text = false;
    bool hasFlag = false, flagAbsent = false, hasData = false, hasBody = false;
    std::string flag, data, body;
  };
  bool parseRule(const std::string& line, Rule* out);
  bool matches(const Rule& r, const std::string& path) const;
  void acceptLoop();
  void serve(int fd);
  bool readRequest(int fd, Received* r, std::string* bad);
  void decodePlay(Received* r);
  bool waitStop(int ms);  // true when stop() came first
  void journal(const Received& r);
  void keep(const Received& r);  // under m_mu
  bool writeAll(int fd, const std::string& s);

  Options m_opt;
  std::string m_error;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<Rule> m_rules;
  std::vector<std::thread> m_conns;
  std::vector<Received> m_received;  // kept in arrival order (n), whatever order the answers end in
  int m_arrived = 0;
  int m_connections = 0;
  std::mutex m_journalMu;
  int64_t m_startMs = 0;
  int64_t m_lastMs = 0;
};

}  // namespace httphost
