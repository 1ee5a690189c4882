/*
 * Carries a kit's logins and channel traffic over one TCP socket as newline-ended JSON, and turns
 * the lines that come back into kit notices. Only login opens the link; the other calls use it if
 * it is up. Calls write while holding m_mu, and a receive thread reads the same socket, cuts the
 * stream into lines and passes them to handleLine, which calls the kit's deliver functions. The
 * descriptors, the stop flag and the target are atomics because that thread touches them without
 * the mutex.
 */
#include "voicekit/nethub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "engine/json.h"
#include "engine/pflog.h"

namespace vk {

namespace {

std::string hexOf(const std::vector<uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hexDecode(const std::string& hex, std::vector<uint8_t>* out) {
  // An odd length fails before out is touched, but a bad digit fails midway and leaves the bytes
  // decoded so far, so the result must be checked before out is used. "4b56" gives 0x4b and 0x56.
  if (hex.size() % 2) return false;
  out->clear();
  out->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(uint8_t(hi << 4 | lo));
  }
  return true;
}

// Kit ids and results are small numbers; anything outside their range reads as the fallback.
uint32_t readU32(const pf::JsonValue& v, const char* key) {
  // Read as 64 bits so that 4294967296 is seen as out of range and gives 0 instead of wrapping.
  int64_t n = v.getInt64(key, 0);
  return n < 0 || n > int64_t(UINT32_MAX) ? 0 : uint32_t(n);
}

}  // namespace

NetHub::NetHub(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

NetHub::~NetHub() { closeLink(); }

void NetHub::attach(Kit* kit) {
  Backend::attach(kit);
  m_target.store(kit);
}

void NetHub::detach() {
  // Cleared before the join, so lines the thread reads from here on are not delivered; one already
  // in handleLine is waited for by closeLink.
  m_target.store(nullptr);
  Backend::detach();
  std::lock_guard<std::mutex> lock(m_mu);
  closeLink();
}

// Must not run on the receive thread, which it joins. The shutdown wakes a blocked recv, and close
// waits for the join so that the descriptor number cannot be reused while the thread still reads
// from it.
void NetHub::closeLink() {
  m_stop.store(true);
  int fd = m_fd.exchange(-1);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  if (m_thread.joinable()) m_thread.join();
  if (fd >= 0) close(fd);
  // Looked at only after the join, because the thread may store its descriptor here on its way
  // out.
  int dead = m_deadFd.exchange(-1);
  if (dead >= 0 && dead != fd) close(dead);
  // Reset so that the loop of the next receive thread runs.
  m_stop.store(false);
}

bool NetHub::connectLocked() {
  if (m_fd.load() >= 0) return true;
  closeLink();  // a receive thread that ended with a dropped link
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(m_port));
  // inet_pton takes only a dotted IPv4 address, so a host name fails here without a connection
  // attempt.
  if (inet_pton(AF_INET, m_host.c_str(), &a.sin_addr) != 1 || connect(fd, (sockaddr*)&a, sizeof a) != 0) {
    pf::logError("voice kit: cannot reach the hub at %s:%d (%d)", m_host.c_str(), m_port, errno);
    close(fd);
    return false;
  }
  int one = 1;
  // Sends each short line at once instead of holding it back to merge with later data.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  m_fd.store(fd);
  // Assigning over a joinable std::thread ends the process; the closeLink above has already joined
  // the old one.
  m_thread = std::thread([this, fd] { receive(fd); });
  return true;
}

// Callers hold m_mu, since one line may take several sends and two lines must not interleave.
bool NetHub::sendLine(const std::string& line) {
  int fd = m_fd.load();
  if (fd < 0) return false;
  std::string out = line + "\n";
  size_t off = 0;
  while (off < out.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    ssize_t n = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pf::logError("voice kit: the hub link dropped while sending");
      return false;
    }
    off += size_t(n);
  }
  return true;
}

int NetHub::login(const LoginRequest& req) {
  std::lock_guard<std::mutex> lock(m_mu);
  if (!connectLocked()) {
    // deliverLogin only queues a notice, so no listener runs while m_mu is held.
    if (Kit* k = m_target.load()) {
      LoginResponse r;
      r.result = -1;
      r.msg = "hub unreachable";
      k->deliverLogin(r);
    }
    return -1;
  }
  std::string line = "{\"op\":\"login\",\"uid\":" + pf::Json::quote(req.uid) + ",\"nick\":" + pf::Json::quote(req.nick) +
                     ",\"level\":" + pf::Json::quote(req.level) + ",\"vip\":" + pf::Json::quote(req.vip) +
                     ",\"sex\":" + std::to_string(req.sex) + ",\"icon\":" + pf::Json::quote(req.iconUrl) +
                     ",\"ext\":" + pf::Json::quote(req.ext) + "}";
  // Zero means only that the line was written; the hub's answer arrives later through the receive
  // thread.
  return sendLine(line) ? 0 : -1;
}

void NetHub::changeChannel(bool join, int index, const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mu);
  sendLine(std::string("{\"op\":\"join\",\"join\":") + (join ? "true" : "false") + ",\"index\":" +
           std::to_string(index) + ",\"key\":" + pf::Json::quote(key) + "}");
}

void NetHub::sendText(int index, const std::string& text, const std::string& ext) {
  std::lock_guard<std::mutex> lock(m_mu);
  sendLine("{\"op\":\"text\",\"index\":" + std::to_string(index) + ",\"text\":" + pf::Json::quote(text) +
           ",\"ext\":" + pf::Json::quote(ext) + "}");
}

void NetHub::sendVoice(int index, const FileHandle& file, uint32_t time, const std::string& ext) {
  if (!file) return;
  std::lock_guard<std::mutex> lock(m_mu);
  sendLine("{\"op\":\"voice\",\"index\":" + std::to_string(index) + ",\"time\":" + std::to_string(time) +
           ",\"ext\":" + pf::Json::quote(ext) + ",\"ms\":" + std::to_string(file->durationMs) + ",\"file\":\"" +
           hexOf(file->data) + "\"}");
}

bool NetHub::handleLine(Kit* kit, const std::string& line) {
  pf::Json json;
  if (!json.parse(line) || !json.root().isObject()) {
    pf::logError("voice kit: dropped a hub line that is not a JSON object (%zu bytes)", line.size());
    return false;
  }
  pf::JsonValue v = json.root();
  // An op that is missing or not a string becomes empty and ends in the unknown-kind branch.
  std::string op = v["op"].isString() ? v.getText("op") : std::string();
  if (op == "login") {
    LoginResponse r;
    r.result = v.getInt("result", -1);
    r.msg = v.getText("msg");
    r.userId = readU32(v, "kitId");
    r.iconUrl = v.getText("iconUrl");
    r.thirdUserId = v.getText("thirdUserId");
    r.thirdUserName = v.getText("thirdUserName");
    kit->deliverLogin(r);
  } else if (op == "channelLogin") {
    kit->deliverChannelLogin(ChannelLoginResponse{v.getInt("result", -1), v.getText("msg")});
  } else if (op == "join") {
    ChannelChangeResponse r{v.getInt("result", -1), v.getText("msg"), v.getText("key")};
    kit->deliverChannelChange(r);
    // A successful join gives two notices, the answer first and then the channel state.
    if (r.result == 0) kit->deliverChannelState(ChannelStateNotice{v.getBool("join", true), r.key});
  } else if (op == "msg") {
    auto m = std::make_shared<Message>();
    m->type = v.getInt("type", -1);
    m->senderId = readU32(v, "from");
    m->channel = v.getInt("index", 1);
    m->ext = v["ext"].isString() ? v.getText("ext") : std::string();
    if (m->type == kTextMessage) {
      if (!v["text"].isString()) {
        pf::logError("voice kit: dropped a text message without a text");
        return false;
      }
      m->text = v.getText("text");
    } else if (m->type == kVoiceMessage) {
      auto f = std::make_shared<VoiceFile>();
      uint32_t ms = 0;
      // The length is taken from the recording's own header, not from the line's "ms" field.
      if (!v["file"].isString() || !hexDecode(v.getText("file"), &f->data) || !decodeVoice(f->data, &ms, nullptr)) {
        pf::logError("voice kit: dropped a voice message whose recording does not decode");
        return false;
      }
      f->durationMs = ms;
      f->path = "hub_" + std::to_string(m->senderId) + ".vkv";
      m->file = f;
      m->duration = readU32(v, "time");
    }
    kit->deliverMessage(m);
  } else {
    pf::logError("voice kit: dropped a hub line of unknown kind \"%s\"", op.c_str());
    return false;
  }
  return true;
}

void NetHub::receive(int fd) {
  std::string buf;
  char chunk[4096];
  while (!m_stop.load()) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, size_t(n));
    // One recv may hold several lines or a part of one: "A\nB\nC" handles A and B and keeps C for
    // the next round.
    size_t start = 0, nl;
    while ((nl = buf.find('\n', start)) != std::string::npos) {
      std::string line = buf.substr(start, nl - start);
      start = nl + 1;
      if (Kit* k = m_target.load()) handleLine(k, line);
    }
    buf.erase(0, start);
    // Complete lines are already cut out here, so the limit applies to the unfinished rest.
    if (buf.size() > kMaxLine) {
      pf::logError("voice kit: a hub line is longer than %zu bytes; the link is dropped", kMaxLine);
      break;
    }
  }
  // The socket stays open until closeLink; a dead link is re-made by the next login.
  int expected = fd;
  // Either this exchange or the one in closeLink takes fd out of m_fd, so it has one owner. If
  // closeLink came first, the compare fails and closeLink closes fd itself.
  if (m_fd.compare_exchange_strong(expected, -1)) m_deadFd.store(fd);
}

}  // namespace vk
