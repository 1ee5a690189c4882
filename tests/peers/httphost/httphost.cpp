/*
 * Answers HTTP requests on a loopback port with built-in or rule-driven replies and records what
 * clients sent. start() loads the rules, binds the port and launches the accept thread, which
 * gives each connection its own thread running serve(). That thread reads one request, picks a
 * rule, sends or withholds the answer, then stores the record and journals it. Rules, counters and
 * records are shared under m_mu, and m_cv signals their changes. stop() ends the accept thread
 * first and then joins the connection threads.
 */
#include "httphost.h"
#include "../jsonquote.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <rapidjson/document.h>

namespace httphost {

// The trailing %20 decodes to a blank at the end of the path. Matching uses only the prefix before
// it, so the request is recognized with or without that blank.
const char* const kPlayPath = "/simulator/simulator_play_game_state%20";
const char* const kDefaultSalt = "mirelPlayState2026Salt";

namespace {

// Tested between reads while the blank line ending the head is still missing, so the buffer can
// pass the limit by up to one read of 8192 bytes.
const size_t kMaxHead = 64 * 1024;
// A larger Content-Length is answered with 400 without waiting for the body.
const size_t kMaxBody = 1 << 20;
const int kReadMs = 10000;  // a request must arrive whole within this

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The carriage return is stripped at the end because getline splits at the newline only and leaves
// it on HTTP lines.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An escape without two hex digits is copied unchanged: "%41" becomes "A", while "%4" and "%zz"
// stay as they are.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(char(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string jsonEscape(const std::string& s) { return peers::jsonQuote(s); }

std::string jsonList(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + jsonEscape(v[i]);
  return out + "]";
}

// The search resumes behind the inserted text, so a replacement containing the searched text is
// not replaced again. The searched text must not be empty, as it would match at each position
// without end; callers pass "$PORT" or a token already checked for being non-empty.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// MD5 as RFC 1321 describes it.
struct Md5 {
  // The running state carries over from block to block, so one Md5 serves one message and its
  // 64-byte blocks must come in order. Padding is left to md5Hex().
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  void block(const uint8_t* p) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    // Words are put together from bytes, low byte first, which makes the digest independent of the
    // machine's byte order and of the pointer's alignment.
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
             uint32_t(p[i * 4 + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      uint32_t t = d;
      d = c;
      c = b;
      uint32_t x = a + f + K[i] + m[g];
      // Rotates x left by S[i]. The table holds 4 to 23, so neither shift reaches 32, which would
      // be undefined for a 32-bit value.
      b = b + ((x << S[i]) | (x >> (32 - S[i])));
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
};

void putBe32(std::string* s, uint32_t v) {
  s->push_back(char(v >> 24));
  s->push_back(char(v >> 16));
  s->push_back(char(v >> 8));
  s->push_back(char(v));
}

// The length field counts the data alone, while the CRC covers the type and the data. For the
// empty IEND chunk the length is 0 and the CRC still runs over four bytes.
void pngChunk(std::string* out, const char* type, const std::string& data) {
  putBe32(out, uint32_t(data.size()));
  std::string td = std::string(type, 4) + data;
  out->append(td);
  putBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size()))));
}

// A rule may set any status from 100 to 599, so codes without an entry get a neutral phrase to
// keep the status line complete.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Pads with 0x80 and zeros up to 56 bytes past a multiple of 64, then adds the bit count in eight
// bytes. Three bytes of input fill one block (3 + 1 + 52 + 8 = 64); 56 bytes need two, because the
// 0x80 byte already passes the 56 mark. The result is lower-case hex.
std::string Server::md5Hex(const std::string& bytes) {
  Md5 m;
  std::string data = bytes;
  uint64_t bits = uint64_t(bytes.size()) * 8;
  data.push_back(char(0x80));
  while (data.size() % 64 != 56) data.push_back('\0');
  for (int i = 0; i < 8; ++i) data.push_back(char(bits >> (8 * i)));
  for (size_t off = 0; off < data.size(); off += 64) m.block(reinterpret_cast<const uint8_t*>(data.data()) + off);
  std::string hex;
  char b[3];
  for (uint32_t v : m.h)
    for (int i = 0; i < 4; ++i) {
      snprintf(b, sizeof b, "%02x", unsigned((v >> (8 * i)) & 0xff));
      hex += b;
    }
  return hex;
}

// Draws a 64 by 64 picture whose background depends only on the path, so a client asking twice
// gets the same bytes and different names usually look different. Each row is one filter byte plus
// 64 four-byte pixels, which makes 64 * 257 = 16448 bytes before compression.
std::string Server::pngFor(const std::string& path) {
  // A colour from the name (FNV-1a), kept mid-bright so a face-sized square reads well on any panel.
  uint32_t hsh = 2166136261u;
  for (unsigned char c : path) hsh = (hsh ^ c) * 16777619u;
  // Seven hash bits per channel give 70 to 197, well below the mark's 235 and 240, so the figure
  // stands out on any background.
  uint8_t r = uint8_t(70 + (hsh & 0x7f)), g = uint8_t(70 + ((hsh >> 8) & 0x7f)), b = uint8_t(70 + ((hsh >> 16) & 0x7f));
  const int W = 64, H = 64;
  std::string raw;
  for (int y = 0; y < H; ++y) {
    raw.push_back('\0');  // no filter
    for (int x = 0; x < W; ++x) {
      // A lighter head-and-shoulders mark in the middle.
      int dx = x - 32, dy = y - 24;
      // This circle is centred on y 64, just below the last row, so only its upper part shows,
      // from row 40 down, as shoulders.
      int sx = x - 32, sy = y - 64;
      bool head = dx * dx + dy * dy <= 12 * 12;
      bool body = sx * sx + sy * sy <= 24 * 24;
      bool mark = head || body;
      raw.push_back(char(mark ? 235 : r));
      raw.push_back(char(mark ? 235 : g));
      raw.push_back(char(mark ? 240 : b));
      raw.push_back(char(255));
    }
  }
  // compressBound gives the worst-case size, so the buffer cannot be too small. compress then sets
  // zlen to the real size, and the resize drops the unused tail that would otherwise end up in the
  // chunk.
  uLongf zlen = compressBound(uLong(raw.size()));
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(&z[0]), &zlen, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(zlen);
  std::string ihdr;
  putBe32(&ihdr, W);
  putBe32(&ihdr, H);
  // Eight bits per channel, RGBA, then the default compression, filter and interlace methods. The
  // explicit length 5 is needed because a plain C string would end at the first zero byte.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  pngChunk(&out, "IHDR", ihdr);
  pngChunk(&out, "IDAT", z);
  pngChunk(&out, "IEND", "");
  return out;
}

Server::Server(Options o) : m_opt(std::move(o)) {}

Server::~Server() { stop(); }

std::string Server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// The links lead back to this host, so m_port must already hold the bound port; serve() runs only
// after start() has set it.
std::string Server::defaultPlayData() const {
  std::string p = std::to_string(m_port);
  return "{\"lv_cfg\":{\"current_lv_times\":30,\"next_lv_times\":120,\"level\":2,"
         "\"ruler_url\":\"http://127.0.0.1:" + p + "/rules\",\"game_ico\":\"http://127.0.0.1:" + p +
         "/avatar/game_icon.png\",\"cover_img\":1},"
         "\"lv_range\":{\"1\":60,\"2\":300,\"3\":900,\"4\":1800,\"5\":3000},"
         "\"jump_info\":[{\"title\":\"Weekend cup\",\"label\":\"new\",\"sub_title\":\"Three rounds this week\","
         "\"ad_switch\":0,\"quit_switch\":1,\"pic_remote\":\"http://127.0.0.1:" + p + "/avatar/promo.png\","
         "\"type\":\"game\",\"link_type\":2,\"jump_type\":1,\"link_type_val\":\"1001\","
         "\"crc_link_type_val\":\"c1001\",\"tpl_type\":3,\"plugin_num\":0,\"game_info_tpl_type\":0}]}";
}

// Reads a match word, then actions and an optional "#N" in any order. "/rules* #2 status 503 delay
// 200" applies to the second request whose path begins with "/rules", waits 200 ms and answers
// 503. An unknown word or bad number rejects the whole line, and *out is written only on success.
bool Server::parseRule(const std::string& lineIn, Rule* out) {
  std::string line = trim(lineIn);
  Rule r;
  std::istringstream in(line);
  std::string word;
  if (!(in >> r.match)) return false;
  if (r.match.size() > 1 && r.match.back() == '*') {
    r.prefix = true;
    r.match.pop_back();
  }
  // Apart from the two special words, a match must begin with a slash. A lone "*" keeps its star
  // because of the size test above and is rejected here.
  if (r.match != "play" && r.match != "avatar" && r.match[0] != '/') return false;
  // Takes what is left of the line, so "data" and "body" must be the last action; words after them
  // become part of their text.
  auto rest = [&]() {
    std::string s;
    std::getline(in, s);
    return trim(s);
  };
  auto num = [&](int* v) {
    std::string s;
    if (!(in >> s)) return false;
    char* end = nullptr;
    long x = strtol(s.c_str(), &end, 10);
    // The whole word has to be a number: "50x" stops at the x and is rejected.
    if (!end || *end) return false;
    *v = int(x);
    return true;
  };
  int actions = 0;
  while (in >> word) {
    if (word[0] == '#') {
      // "#N" limits the rule to its Nth matching request, counting from 1. It is not an action, so
      // "play #2" alone fails the check after the loop.
      r.nth = atoi(word.c_str() + 1);
      if (r.nth <= 0) return false;
      continue;
    }
    ++actions;
    if (word == "status") {
      if (!num(&r.status) || r.status < 100 || r.status > 599) return false;
    } else if (word == "delay") {
      if (!num(&r.delayMs) || r.delayMs < 0) return false;
    } else if (word == "flag") {
      if (!(in >> r.flag)) return false;
      r.hasFlag = true;
      // "absent" is a reserved value: the answer then has no flag member at all, instead of one
      // holding that word.
      r.flagAbsent = r.flag == "absent";
    } else if (word == "malformed") {
      r.malformed = true;
    } else if (word == "data") {
      r.hasData = true;
      r.data = rest();
    } else if (word == "body") {
      r.hasBody = true;
      r.body = rest();
    } else if (word == "png") {
      r.png = true;
    } else if (word == "text") {
      r.text = true;
    } else if (word == "close") {
      r.close = true;
    } else if (word == "silent") {
      r.silent = true;
    } else {
      return false;
    }
  }
  if (actions == 0) return false;
  *out = r;
  return true;
}

// Also works while the host is running, since serve() reads the list under the same lock. New
// rules go to the end and earlier ones win, so a specific rule has to be added before a general
// one.
bool Server::addRule(const std::string& line) {
  if (trim(line).empty() || trim(line)[0] == '#') return true;  // blank lines and comments
  Rule r;
  if (!parseRule(line, &r)) return false;
  std::lock_guard<std::mutex> lock(m_mu);
  m_rules.push_back(r);
  return true;
}

// The match counts live in the rules and vanish with them. A request that has already picked its
// rule works on a copy and is not affected.
void Server::clearRules() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_rules.clear();
}

// Expects the decoded path without its query. Without a star the comparison is exact: "/rules"
// does not match "/rules/a", but "/rules*" does.
bool Server::matches(const Rule& r, const std::string& path) const {
  if (r.match == "play") return path.rfind("/simulator/simulator_play_game_state", 0) == 0;
  if (r.match == "avatar") return path.rfind("/avatar/", 0) == 0;
  if (r.prefix) return path.rfind(r.match, 0) == 0;
  return path == r.match;
}

bool Server::start() {
  // Rules are checked before a socket exists, so a bad line fails with nothing to undo.
  for (const auto& line : m_opt.rules)
    if (!addRule(line)) {
      m_error = "bad rule: " + line;
      return false;
    }
  m_listen = socket(AF_INET, SOCK_STREAM, 0);
  if (m_listen < 0) {
    m_error = std::string("socket: ") + strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so several hosts can run side by side; getsockname
  // below finds out which one it was.
  a.sin_port = 0;
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 64) != 0) {
    m_error = std::string("bind: ") + strerror(errno);
    close(m_listen);
    m_listen = -1;
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  if (pipe(m_wake) != 0) {
    m_error = "pipe failed";
    return false;
  }
  // The clocks and m_port are set before the thread starts, because finished() and serve() read
  // them from other threads.
  m_startMs = m_lastMs = nowMs();
  m_acceptor = std::thread([this] { acceptLoop(); });
  return true;
}

void Server::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // Returns early only if an earlier stop has already joined the accept thread. When that thread
    // ended by itself on a time limit, m_stop is set but the thread is still joinable and the
    // cleanup below has to run.
    if (m_stop.exchange(true) && !m_acceptor.joinable()) return;
  }
  m_cv.notify_all();
  if (m_acceptor.joinable()) {
    char c = 0;
    // The byte makes poll in acceptLoop() return at once instead of after its 200 ms slice.
    if (write(m_wake[1], &c, 1) < 0) {
    }
    // Joined before the connection list is taken, so no new connection thread can be added behind
    // it.
    m_acceptor.join();
  }
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // The threads are moved out and joined without the lock, because serve() needs m_mu to store
    // its record; joining under the lock would deadlock.
    conns.swap(m_conns);
  }
  for (auto& t : conns) t.join();
  if (m_listen >= 0) close(m_listen);
  m_listen = -1;
  for (int& fd : m_wake)
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  m_cv.notify_all();
}

// The total limit runs from start() and applies even under steady traffic. The idle limit counts
// from the latest request or finished answer and is off when idleSeconds is 0 or less. It takes
// m_mu, so the caller must not hold it.
bool Server::finished() {
  if (m_stop) return true;
  int64_t now = nowMs();
  std::lock_guard<std::mutex> lock(m_mu);
  if (now - m_startMs >= int64_t(m_opt.maxSeconds) * 1000) return true;
  return m_opt.idleSeconds > 0 && now - m_lastMs >= int64_t(m_opt.idleSeconds) * 1000;
}

bool Server::waitFor(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(m_mu);
  for (;;) {
    // The condition runs unlocked because it may call received() or connections(), which lock m_mu
    // themselves. It is tested at least once, even with a time-out of 0.
    lock.unlock();
    bool ok = pred();
    lock.lock();
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Woken on every request and answer; the short slice also notices time-based conditions.
    m_cv.wait_for(lock, std::chrono::milliseconds(100));
  }
}

std::vector<Received> Server::received() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_received;
}

int Server::connections() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_connections;
}

// A sleep that stop() can cut short: true means the host is stopping, false that the full time
// passed.
bool Server::waitStop(int ms) {
  std::unique_lock<std::mutex> lock(m_mu);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

void Server::acceptLoop() {
  while (!m_stop) {
    pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    int n = poll(p, 2, 200);
    if (n < 0 && errno != EINTR) break;
    if (p[1].revents) break;
    if (n <= 0 || !(p[0].revents & POLLIN)) {
      // Time limits are looked at only when a poll brings no connection, so a waiting client is
      // accepted first.
      if (finished()) {
        m_stop = true;
        m_cv.notify_all();
        break;
      }
      continue;
    }
    int c = accept(m_listen, nullptr, nullptr);
    if (c < 0) continue;
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_connections;
    // Finished threads stay in the list until stop() joins them. The new thread may have to wait
    // for m_mu, which is held until the end of this loop turn.
    m_conns.emplace_back([this, c] { serve(c); });
  }
}

bool Server::writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += size_t(w);
  }
  return true;
}

// Has three outcomes: true with *bad empty is a whole request, true with *bad set is one that
// serve() answers with 400, and false means that nothing can be answered because the client left,
// time ran out or the host is stopping.
bool Server::readRequest(int fd, Received* r, std::string* bad) {
  std::string in;
  int64_t deadline = nowMs() + kReadMs;
  // Adds one read to the buffer. It polls in slices of at most 100 ms so that m_stop is noticed
  // soon, while the deadline covers the whole request and a slow trickle of bytes does not extend
  // it.
  auto fill = [&]() {
    for (;;) {
      if (m_stop) return false;
      int64_t left = deadline - nowMs();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      int n = poll(&p, 1, int(left < 100 ? left : 100));
      if (n < 0 && errno != EINTR) return false;
      if (n <= 0) continue;
      char buf[8192];
      ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      in.append(buf, size_t(got));
      return true;
    }
  };
  size_t headEnd;
  while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxHead) {
      *bad = "header too long";
      return true;
    }
    if (!fill()) return false;
  }
  std::istringstream head(in.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  line = trim(line);
  // The target lies between the first and the last blank. In "GET /a HTTP/1.1" these are at 3 and
  // 6, which leaves the two characters "/a"; with a single blank both positions are equal and the
  // line is refused.
  size_t s1 = line.find(' '), s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) {
    // A raw blank inside the target would also land here as three or more words.
    *bad = "bad request line";
  } else {
    r->method = line.substr(0, s1);
    r->target = line.substr(s1 + 1, s2 - s1 - 1);
    if (r->target.find(' ') != std::string::npos) *bad = "blank inside the target";
  }
  size_t contentLength = 0;
  bool expect = false;
  while (std::getline(head, line)) {
    line = trim(line);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(trim(line.substr(0, colon))), value = trim(line.substr(colon + 1));
    r->headers.emplace_back(name, value);
    if (name == "content-length") contentLength = size_t(strtoull(value.c_str(), nullptr, 10));
    if (name == "expect" && lower(value) == "100-continue") expect = true;
    if (name == "transfer-encoding") *bad = "chunked bodies are not read";
  }
  if (contentLength > kMaxBody) *bad = "body too long";
  // The query is cut off before decoding, so an encoded question mark stays part of the path.
  std::string q = r->target.substr(0, r->target.find('?'));
  r->path = percentDecode(q);
  if (!bad->empty()) return true;
  // Such a client holds its body back until it sees this interim answer, so waiting for the body
  // first could stall both sides.
  if (expect && !writeAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  // The read that completed the head may already contain part of the body. The loop then appends
  // only what each further fill() added.
  std::string body = in.substr(headEnd + 4);
  while (body.size() < contentLength) {
    size_t before = in.size();
    if (!fill()) return false;
    body += in.substr(before);
  }
  // Bytes past the announced length are dropped; without a Content-Length header the body is
  // empty.
  r->body = body.substr(0, contentLength);
  return true;
}

// Takes the JSON apart level by level and stops at the first level that is missing or not an
// object, leaving the deeper fields as they were. Tests can thus tell an absent member from one
// with a wrong type, which goes into wrongTypes.
void Server::decodePlay(Received* r) {
  r->playState = true;
  rapidjson::Document d;
  d.Parse(r->body.c_str(), r->body.size());
  if (d.HasParseError() || !d.IsObject()) return;
  r->bodyIsObject = true;
  auto str = [&](const rapidjson::Value& o, const char* key, std::string* out) {
    auto it = o.FindMember(key);
    if (it == o.MemberEnd()) return;
    if (it->value.IsString()) *out = std::string(it->value.GetString(), it->value.GetStringLength());
    else r->wrongTypes.push_back(key);
  };
  for (auto it = d.MemberBegin(); it != d.MemberEnd(); ++it) r->members.emplace_back(it->name.GetString());
  str(d, "version", &r->version);
  str(d, "deviceid", &r->deviceId);
  str(d, "sign", &r->sign);
  auto msg = d.FindMember("messages");
  if (msg == d.MemberEnd()) return;
  if (!msg->value.IsObject()) {
    r->wrongTypes.push_back("messages");
    return;
  }
  for (auto it = msg->value.MemberBegin(); it != msg->value.MemberEnd(); ++it)
    r->messagesMembers.emplace_back(it->name.GetString());
  auto args = msg->value.FindMember("args");
  if (args == msg->value.MemberEnd()) return;
  if (!args->value.IsObject()) {
    r->wrongTypes.push_back("args");
    return;
  }
  const rapidjson::Value& a = args->value;
  for (auto it = a.MemberBegin(); it != a.MemberEnd(); ++it) r->argsMembers.emplace_back(it->name.GetString());
  auto uid = a.FindMember("uid");
  if (uid != a.MemberEnd()) {
    // Only a JSON integer that fits 64 bits is accepted; a quoted number such as "12" is noted as
    // a wrong type.
    if (uid->value.IsInt64()) {
      r->uidIsInt = true;
      r->uid = uid->value.GetInt64();
    } else {
      r->wrongTypes.push_back("uid");
    }
  }
  str(a, "game_id", &r->gameId);
  str(a, "token", &r->token);
}

void Server::serve(int fd) {
  Received r;
  std::string bad;
  bool whole = readRequest(fd, &r, &bad);
  if (!whole) {
    close(fd);  // the client went away (or never spoke) before its request was whole
    return;
  }
  Rule rule;
  bool ruled = false;
  bool isPlay = r.path.rfind("/simulator/simulator_play_game_state", 0) == 0;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // The arrival number is given once the request has been read whole, under the same lock as the
    // rule counts, so both follow the same order.
    r.n = ++m_arrived;
    m_lastMs = nowMs();
    if (bad.empty()) {
      for (auto& x : m_rules) {
        if (!matches(x, r.path)) continue;
        // Matching rules are counted even after one has been chosen. With "play #1 status 503"
        // before "play flag 0", the first request gets 503 and the second, no longer matching #1,
        // falls to the flag rule.
        ++x.seen;
        if (!ruled && (x.nth == 0 || x.nth == x.seen)) {
          rule = x;
          ruled = true;
        }
      }
    }
  }
  if (isPlay && r.method == "POST" && bad.empty()) decodePlay(&r);
  // The signature is the lower-case hex MD5 of the device id followed by the salt; an upper-case
  // or empty one does not match. The result is only recorded and does not change the answer.
  if (r.playState) r.signMatches = !r.sign.empty() && r.sign == md5Hex(r.deviceId + m_opt.salt);

  // Build the answer.
  int status = 404;
  std::string type = "text/plain", body = "not found\n", kind = "404";
  const std::string port = std::to_string(m_port);
  if (!bad.empty()) {
    status = 400;
    body = bad + "\n";
    kind = "bad";
  } else if (isPlay && r.method == "POST") {
    status = 200;
    type = "application/json";
    // Rule data goes into the answer unquoted, so it must be JSON itself for the reply to parse.
    // "$PORT" stands for the port, which is not known when a rule is written.
    std::string data = ruled && rule.hasData ? replaceAll(rule.data, "$PORT", port) : defaultPlayData();
    std::string flag = ruled && rule.hasFlag ? rule.flag : "1";
    bool absent = ruled && rule.flagAbsent;
    body = std::string("{") + (absent ? "" : "\"flag\":" + jsonEscape(flag) + ",") + "\"messages\":{\"data\":" + data +
           "}}";
    kind = absent ? "play-noflag" : "play-flag" + flag;
  } else if (r.method == "GET" && r.path == "/avatar/missing.png") {
    kind = "404";
  } else if (r.method == "GET" && r.path == "/avatar/notimage.png") {
    status = 200;
    type = "image/png";
    body = "this is not a picture\n";
    kind = "text";
  } else if (r.method == "GET" && r.path.rfind("/avatar/", 0) == 0) {
    status = 200;
    type = "image/png";
    body = pngFor(r.path);
    kind = "png";
  }
  int delay = r.method == "GET" && r.path == "/avatar/slow.png" ? m_opt.slowMs : 0;
  // Later actions override earlier ones whatever their order in the line. A "body" rule replaces
  // only the text: "/rules body hi" still answers 404, while "/rules status 200 body hi" answers
  // 200.
  if (ruled) {
    if (rule.png) {
      status = 200;
      type = "image/png";
      body = pngFor(r.path);
      kind = "png";
    }
    if (rule.text) {
      status = 200;
      type = "image/png";
      body = "this is not a picture\n";
      kind = "text";
    }
    if (rule.malformed) {
      status = 200;
      type = "application/json";
      body = "{\"flag\":\"1\",\"messages\":{\"data\":{\"lv_cfg\":{\"level\":";
      kind = "malformed";
    }
    if (rule.hasBody) {
      body = replaceAll(rule.body, "$PORT", port);
      kind = "body";
    }
    if (rule.status >= 0) status = rule.status;
    if (rule.delayMs > 0) delay = rule.delayMs;
    if (rule.close) kind = "close";
    if (rule.silent) kind = "silent";
  }
  // The wait comes before close and silent as well, so a rule can combine a delay with either. If
  // the host stops meanwhile, no answer is sent.
  bool stopped = delay > 0 && waitStop(delay);
  if (stopped || kind == "close") {
    r.answer = stopped ? "stopped" : "close";
  } else if (kind == "silent") {
    r.answer = "silent";
    {
      std::lock_guard<std::mutex> lock(m_mu);
      // Stored before the hold, so a waiting test sees the request while its link is still open.
      keep(r);
    }
    m_cv.notify_all();
    journal(r);
    // Hold the link until the client gives up or the host stops.
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char b[512];
        if (recv(fd, b, sizeof b, 0) <= 0) break;
      }
    }
    close(fd);
    return;
  } else {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    // A HEAD reply announces the length of the body but does not carry it, as HTTP requires.
    writeAll(fd, head + (r.method == "HEAD" ? "" : body));
    r.status = status;
    r.answer = kind;
  }
  // Closes only the sending side, which tells the client that the answer is complete while its
  // bytes can still be read. The loop then waits for the client to close, for about a second at
  // most (20 slices of 50 ms).
  shutdown(fd, SHUT_WR);
  // Let the client read the answer before the socket goes (a reset could drop it).
  for (int i = 0; i < 20 && !m_stop; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char b[512];
    if (recv(fd, b, sizeof b, 0) <= 0) break;
  }
  close(fd);
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // Stored after the link is closed, so a record found here belongs to an exchange that is over.
    keep(r);
    m_lastMs = nowMs();
  }
  m_cv.notify_all();
  journal(r);
}

// Answers end in any order (a slow or lingering one ends late): insert by arrival.
void Server::keep(const Received& r) {
  // Needs m_mu held by the caller. With records 1 and 3 present, number 2 goes between them.
  auto at = std::upper_bound(m_received.begin(), m_received.end(), r.n,
                             [](int n, const Received& x) { return n < x.n; });
  m_received.insert(at, r);
}

// Appends one JSON object per line. The text is built before the lock is taken, and an empty path
// turns journaling off.
void Server::journal(const Received& r) {
  if (m_opt.journalPath.empty()) return;
  std::ostringstream o;
  o << "{\"n\":" << r.n << ",\"ms\":" << (nowMs() - m_startMs) << ",\"method\":" << jsonEscape(r.method)
    << ",\"target\":" << jsonEscape(r.target) << ",\"path\":" << jsonEscape(r.path) << ",\"status\":" << r.status
    << ",\"answer\":" << jsonEscape(r.answer);
  if (r.playState) {
    // The token is a secret even here: the journal shows where it was, not what it was.
    std::string body = r.token.empty() ? r.body : replaceAll(r.body, r.token, "***");
    o << ",\"body\":" << jsonEscape(body) << ",\"object\":" << (r.bodyIsObject ? "true" : "false")
      << ",\"members\":" << jsonList(r.members) << ",\"messages\":" << jsonList(r.messagesMembers)
      << ",\"args\":" << jsonList(r.argsMembers) << ",\"wrongTypes\":" << jsonList(r.wrongTypes)
      << ",\"deviceid\":" << jsonEscape(r.deviceId) << ",\"signOk\":" << (r.signMatches ? "true" : "false")
      << ",\"uid\":" << (r.uidIsInt ? std::to_string(r.uid) : "null") << ",\"game_id\":" << jsonEscape(r.gameId);
  } else if (!r.body.empty()) {
    // Other bodies are given by size only, and a request without one gets no such member.
    o << ",\"bodyBytes\":" << r.body.size();
  }
  o << "}\n";
  // A mutex of its own keeps lines from different threads whole without making requests wait on
  // m_mu for the disk. If the file cannot be opened, the line is dropped and serving goes on.
  std::lock_guard<std::mutex> lock(m_journalMu);
  FILE* f = fopen(m_opt.journalPath.c_str(), "a");
  if (!f) return;
  fputs(o.str().c_str(), f);
  fclose(f);
}

}  // namespace httphost
