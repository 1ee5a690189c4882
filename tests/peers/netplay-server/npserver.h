// Scripted netplay server for tests, written from the wire layouts alone (no library code):
// u32 little-endian length N, then N bytes (16-bit command + body) that are scrambled on TCP with
// the shared key; UDP datagrams carry one unscrambled frame. Binds 127.0.0.1, port 0.
//
// Default behaviour: answers HELLO with HELLO_RES (seat of the hello, master = first hello's user,
// the room JSON) and ROOM_MASTER; echoes PING on TCP and UDP. Scripts add rules: on connect, on a
// received command (optionally its n-th arrival), or after a delay since the first connection, run
// a list of actions (send a message, send raw bytes, delay, drop the link). Commands listed in
// Options::relay are forwarded to the other clients. Everything received
// and sent is journaled as JSONL.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace npsrv {

const int kDefaultKey = 0x2B5F3A17;  // the project's default shared key

// Little-endian body builder.
struct Body {
  std::vector<uint8_t> b;
  Body& u8(unsigned v);
  Body& i16(int v);
  Body& i32(int64_t v);
  Body& i64(int64_t v);
  Body& text(const std::string& s);  // u32 count + bytes
  Body& raw(const void* p, size_t n);
};

// A message to send: command code and body. The server adds length and scrambling.
struct Msg {
  uint16_t cmd = 0;
  std::vector<uint8_t> body;
};

// Builders for what a server sends.
Msg helloRes(int seat, uint64_t master, const std::string& roomJson);
Msg helloResRelay(int seat, uint64_t master, const std::string& roomJson, const std::string& host,
                  int port);
Msg roomMaster(uint64_t master);
Msg roomMasterAt(uint64_t master, int keyListFrame);
Msg notifyReset(int flag, int value);
Msg battleStartNotify(int area, int province, int battleArea, int64_t battleNo, int netType,
                      int userType, int robot);
Msg ping(uint64_t user, uint64_t room, int seq, int pingMs, int64_t sendTimeUs);
Msg frameTestServer(int seq, int64_t sendTimeUs);
Msg frameTest(int seq, int pingMs, int64_t sendTimeUs);
Msg notice(const std::string& text);
Msg userError(int code);
Msg resultRep(int type, int kind, int bonus, int money);
Msg battleEnd();
Msg userEnd(uint64_t user, int player);
Msg roomInfo(const std::string& json);
Msg savedState(int frame, const std::vector<uint8_t>& state);
Msg loadState(int reason);
Msg ramCheck(int frame, const std::vector<int>& values);
Msg powerRom();
Msg heart(int value);
// Room answers and notices of a battle room's server.
Msg standRes(uint64_t user, int seat, int result);
Msg sitRes(uint64_t user, int seat, int result);
Msg seatOptRes(int result, int seat, int option);
Msg roomLeader(uint64_t user);
Msg coinRes(int result, int money);
Msg promoteKickRes(int result, int promoter, int target, int voters);
Msg voteKickNotify(int voter, int vote);
Msg voteKickRes(int outcome);
Msg kickRep(int flag, int cost, int secondCost, int money);
Msg custom(uint16_t cmd, const Body& body);

struct Action {
  enum Kind { SEND, SEND_RAW, DELAY, DROP } kind = SEND;
  Msg msg;                    // SEND
  std::vector<uint8_t> raw;   // SEND_RAW: written exactly as given (no length, no scrambling)
  int ms = 0;                 // DELAY
};
Action send(const Msg& m);
Action sendRaw(const std::vector<uint8_t>& bytes);
Action delay(int ms);
Action drop();
// Frame bytes as they go on TCP (length, then scrambled command and body); for SEND_RAW scripts.
std::vector<uint8_t> wireFrame(const Msg& m, int key, bool scramble = true);

class Server;

// Behaviour beside the scripted rules (the four-seat key sets, ...). Called on the server's thread
// with its lock held; it answers through Server::sendFromLoop.
class Extension {
 public:
  virtual ~Extension() {}
  // True: the default answers (hello result, ping echo) are skipped for this frame.
  virtual bool onFrame(Server& s, int client, uint16_t cmd, const uint8_t* body, size_t n) { return false; }
  virtual void onClosed(Server& s, int client) {}
  virtual void onTick(Server& s, int64_t nowMs) {}
};

struct Options {
  int maxSeconds = 60;
  int key = kDefaultKey;
  std::string journalPath;          // JSONL file; empty: memory only
  std::string roomJson = "{}";
  bool answerHello = true;
  bool echoPing = true;
  bool udp = true;                  // also open a UDP socket (echoes PING, journals the rest)
  int maxFrame = 16 * 1024 * 1024;  // longer announced frames drop the client
  // Commands forwarded unchanged to every other connected client (saved-state and RAM-check relay:
  // a state request reaches the master, the master's state reaches the requester).
  std::vector<uint16_t> relay;
  // What a real server does between the two seated players of a match: announces the battle
  // (BATTLE_START_NOTIFY, this number and robot) once seats 0 and 1 have said hello, passes
  // FRAME_UPDATE and RAM_CHECK to the other player, LOAD_STATE to the master and SAVED_STATE from the
  // master to the other player.
  bool relayTwoPlayers = false;
  int64_t battleNo = 77;
  int robot = 1;
  // Hello results name this UDP relay (the room's transport 2) when relayPort > 0.
  std::string relayHost = "127.0.0.1";
  int relayPort = 0;
  // What a two-player battle room's server does (start mode 8): the master is the first seated
  // hello; player information is passed on and replayed to newcomers; state requests go to the
  // master and its SAVED_STATE to everyone else;
  // KEY_LIST from the master becomes KEY_LIST2 for the watchers (seat -1); CHANGE_MASTER, or the
  // master leaving (LOGOUT or a closed link, announced as USER_END), makes the other seated player
  // master with ROOM_MASTER carrying the end of the last key list.
  bool twoPlayerRoom = false;
  // A seated newcomer's hand-over (its state request to the master, then its player information)
  // waits this long after its hello, so that its emulator is running when the state comes.
  int handOverDelayMs = 0;
  // > 0: NOTIFY_RESET (flag 1) to every client once this many key lists have arrived.
  int resetAfterKeyLists = 0;
};

// One decoded received frame.
struct Received {
  int64_t tMs = 0;
  bool udp = false;
  int client = 0;
  uint16_t cmd = 0;
  uint32_t len = 0;
  std::vector<uint8_t> body;  // after the command code, unscrambled
};

class Server {
 public:
  explicit Server(Options o = Options());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool start();  // binds and starts its thread
  void stop();   // ends the thread, closes everything
  bool running() const { return m_running.load(); }
  // Blocks until the server ended by itself (--max-seconds) or stop().
  void wait();
  int port() const { return m_port; }
  int udpPort() const { return m_udpPort; }

  // Script rules (set before clients connect, or at any time).
  void onConnect(std::vector<Action> actions);
  void onCommand(uint16_t cmd, std::vector<Action> actions, int nth = 0);  // nth 0: every time
  void afterMs(int ms, std::vector<Action> actions);                        // since first connect
  // Immediate actions on every connected client.
  void now(std::vector<Action> actions);
  // Set before start(); not owned.
  void setExtension(Extension* e) { m_ext = e; }
  // For extensions, on the server's thread: send to one client (false when it is gone) and the
  // ids of the connected clients.
  bool sendFromLoop(int client, const Msg& m);
  std::vector<int> connectedFromLoop() const;
  // For extensions, on the server's thread: a journal line (one JSON object).
  void noteFromLoop(const std::string& line) { note(line); }

  std::vector<Received> received() const;
  int count(uint16_t cmd) const;
  int clients() const;
  int connectionsSeen() const;
  // Two-player room: how often the master left and the role went to the other seat.
  int mastersLeft() const;
  std::vector<std::string> journal() const;
  // Waits on the server's condition until pred() holds (checked after every event) or ms pass.
  bool waitFor(const std::function<bool()>& pred, int ms);
  bool waitForCount(uint16_t cmd, int n, int ms) {
    return waitFor([&] { return count(cmd) >= n; }, ms);
  }

 private:
  struct Client;
  struct Pending;
  struct Rule;
  void loop();
  void handleFrame(Client& c, uint16_t cmd, uint32_t len, const uint8_t* body, size_t n);
  void handleUdp(const uint8_t* data, size_t n, const void* from, unsigned fromLen);
  void schedule(int client, const std::vector<Action>& actions, int64_t atMs);
  void runDue();
  void sendTo(Client& c, const Msg& m);
  void closeClient(Client& c, const char* why);
  void roomFrame(Client& c, uint16_t cmd, const uint8_t* body, size_t n);
  void roomLeft(Client& c);
  void sendToOthers(const Client& c, const Msg& m, bool watchersOnly = false);
  void note(const std::string& line);
  int64_t nowMs() const;

  Options m_opt;
  int m_listen = -1;
  int m_udp = -1;
  int m_wake[2] = {-1, -1};
  int m_port = 0;
  int m_udpPort = 0;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_stop{false};
  int64_t m_start = 0;
  int64_t m_firstConnect = -1;
  uint64_t m_master = 0;
  bool m_battleAnnounced = false;
  int m_keyListEnd = 0;
  int m_keyLists = 0;
  int m_mastersLeft = 0;

  mutable std::mutex m_lock;  // everything below
  std::condition_variable m_cv;
  std::vector<Client*> m_clients;
  std::vector<Rule*> m_rules;
  std::vector<Pending*> m_pending;
  std::vector<Received> m_received;
  std::vector<std::string> m_journal;
  int m_seen = 0;
  int m_nextId = 0;
  bool m_ended = false;
  FILE* m_journalFile = nullptr;
  Extension* m_ext = nullptr;
  bool m_ending = false;
};

}  // namespace npsrv
