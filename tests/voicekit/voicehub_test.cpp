// The voice hub against raw loopback clients, and the kit's network backend reading bad hub lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "engine/loop.h"
#include "voicehub.h"
#include "voicekit/nethub.h"
#include "voicekit/voicekit.h"

namespace {

// A bare TCP client that talks to the hub line by line. It owns its socket; fd is -1 when the
// connection failed.
struct Line {
  int fd = -1;
  // Holds bytes that were received but not yet handed out, since one read can bring several lines
  // or just part of one.
  std::string in;
  explicit Line(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Line() {
    if (fd >= 0) close(fd);
  }
  // MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a signal that
  // would end the test program. A failed ASSERT leaves this function, not the calling test.
  void send(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // The next line within the deadline; "" when none came, "<closed>" when the hub hung up.
  std::string next(int timeoutMs = 3000) {
    // The deadline is fixed once for the whole call, so bytes trickling in cannot stretch the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The buffer is searched before the socket, because a line left over from an earlier read
      // would not make poll report anything.
      size_t nl = in.find('\n');
      if (nl != std::string::npos) {
        std::string l = in.substr(0, nl);
        in.erase(0, nl + 1);
        return l;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return "";
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return "";
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      // Both a closed connection and a read error end up here, and an unfinished line is not
      // returned.
      if (n <= 0) return "<closed>";
      in.append(buf, size_t(n));
    }
  }
};

// Looks for a piece of the raw text, so other fields may change freely, but fields named together
// in one piece must keep their order.
bool has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

TEST(VoiceHub, LogsInJoinsAndRelaysToTheChannelOnly) {
  voicehub::Options o;
  o.failJoinKeys = {"bad"};
  voicehub::Hub hub(o);
  ASSERT_TRUE(hub.start());
  Line a(hub.port()), b(hub.port()), c(hub.port());
  ASSERT_GE(a.fd, 0);
  // A text before login goes nowhere.
  a.send("{\"op\":\"text\",\"index\":1,\"text\":\"early\",\"ext\":\"a\"}\n");
  // A good login is answered with two lines. Both have to be read here, or the later next calls
  // would return old answers.
  for (Line* l : {&a, &b, &c}) {
    l->send("{\"op\":\"login\",\"uid\":\"u\",\"nick\":\"77\"}\n");
    std::string login = l->next();
    EXPECT_TRUE(has(login, "\"op\":\"login\",\"result\":0")) << login;
    EXPECT_TRUE(has(l->next(), "\"op\":\"channelLogin\""));
  }
  a.send("{\"op\":\"join\",\"join\":true,\"index\":1,\"key\":\"77v\"}\n");
  b.send("{\"op\":\"join\",\"join\":true,\"index\":1,\"key\":\"77v\"}\n");
  c.send("{\"op\":\"join\",\"join\":true,\"index\":1,\"key\":\"bad\"}\n");
  // Waiting for the join answers makes sure that a and b are both in the channel before the text
  // is sent.
  EXPECT_TRUE(has(a.next(), "\"result\":0"));
  EXPECT_TRUE(has(b.next(), "\"result\":0"));
  EXPECT_TRUE(has(c.next(), "\"result\":2"));
  a.send("{\"op\":\"text\",\"index\":1,\"text\":\"hi \\\"there\\\"\",\"ext\":\"alice\"}\n");
  for (Line* l : {&a, &b}) {
    std::string m = l->next();
    EXPECT_TRUE(has(m, "\"op\":\"msg\",\"type\":0")) << m;
    EXPECT_TRUE(has(m, "\"text\":\"hi \\\"there\\\"\"")) << m;
    EXPECT_TRUE(has(m, "\"ext\":\"alice\"")) << m;
  }
  // Silence can only be shown by waiting, so this takes the full 300 ms when all is well.
  EXPECT_EQ(c.next(300), "");  // not in the channel
  voicehub::Stats s = hub.stats();
  // Relays are counted per receiver: one text to a and b, the sender included, makes 2. The one
  // dropped is the text sent before login.
  EXPECT_EQ(s.relayed, 2);
  EXPECT_EQ(s.dropped, 1);
}

TEST(VoiceHub, MalformedLinesAreJournaledAndTheClientStays) {
  voicehub::Options o;
  o.maxLine = 4096;
  voicehub::Hub hub(o);
  ASSERT_TRUE(hub.start());
  Line a(hub.port());
  // The list mixes broken JSON, unknown operations, missing fields, wrong types and bytes that are
  // not UTF-8. Each must count as malformed, even where the client is not logged in.
  const char* bad[] = {"not json", "[1,2]", "{\"op\":5}", "{\"op\":\"dance\"}", "{\"op\":\"login\"}",
                       "{\"op\":\"text\",\"text\":7}", "{\"op\":\"voice\",\"file\":[]}", "{\"op\":\"join\",\"key\":1}",
                       "\xff\xfe{"};
  for (const char* l : bad) a.send(std::string(l) + "\n");
  a.send("{\"op\":\"login\",\"uid\":\"u1\"}\n");
  // Lines of one client are answered in order, so once this answer is here the bad lines before it
  // have been counted. It also shows that the connection survived them.
  EXPECT_TRUE(has(a.next(), "\"result\":0"));
  EXPECT_EQ(hub.stats().malformed, int64_t(sizeof bad / sizeof bad[0]));
  // A line longer than the limit drops the client.
  a.send(std::string(5000, 'x'));
  std::string l;
  // The second line of the login answer may still be waiting, so lines are skipped until the hub
  // hangs up. A timeout gives "" and ends the loop too, and the check below then fails.
  do l = a.next(); while (!l.empty() && l != "<closed>");
  EXPECT_EQ(l, "<closed>");
  EXPECT_TRUE(hub.waitJournal([](const std::vector<std::string>& j) {
    for (const std::string& x : j)
      if (has(x, "line too long")) return true;
    return false;
  }, 3000));
}

TEST(VoiceHub, EndsByItselfAfterMaxSeconds) {
  voicehub::Options o;
  o.maxSeconds = 1;
  voicehub::Hub hub(o);
  ASSERT_TRUE(hub.start());
  auto t0 = std::chrono::steady_clock::now();
  // Nothing stops the hub from here, so wait returns once the one second limit has passed. The
  // bound of 5 s leaves room for a slow machine.
  hub.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// Bad lines from a hub are dropped with a log line and deliver nothing; good ones deliver one notice.
TEST(NetHubLines, BadLinesDeliverNothing) {
  pf::Loop::reset();
  vk::Kit kit;
  ASSERT_TRUE(kit.init());
  std::string good = "{\"op\":\"msg\",\"type\":2,\"from\":9,\"ext\":\"b\",\"time\":1,\"file\":\"";
  static const char* hex = "0123456789abcdef";
  // Each byte becomes two hex digits, high half first, so 0x56 is written as "56". The 200 ms
  // recording has 8 + 2 bytes, which makes 20 digits.
  for (uint8_t b : vk::encodeVoice(200, {5})) good += std::string{hex[b >> 4], hex[b & 15]};
  good += "\"}";
  // A voice file must be hex, have an even number of digits and decode to a recording; "00112233"
  // passes the first two tests and fails the last. Odd values in side fields, such as a negative
  // sender or an ext that is a list, do not stop delivery.
  struct Case {
    std::string line;
    bool delivered;
  } cases[] = {
      {"", false},
      {"garbage", false},
      {"[]", false},
      {"{\"op\":7}", false},
      {"{\"op\":\"nope\"}", false},
      {"{\"op\":\"msg\",\"type\":0,\"text\":5}", false},
      {"{\"op\":\"msg\",\"type\":2,\"file\":\"zz\"}", false},
      {"{\"op\":\"msg\",\"type\":2,\"file\":\"abc\"}", false},
      {"{\"op\":\"msg\",\"type\":2,\"file\":\"00112233\"}", false},
      {"{\"op\":\"msg\",\"type\":0,\"text\":\"ok\",\"from\":-5,\"ext\":[1]}", true},
      {"{\"op\":\"login\",\"result\":0,\"kitId\":99999999999}", true},
      {good, true},
  };
  for (const Case& c : cases) {
    // Nothing is dispatched in this test, so notices pile up in the queue and each case is judged
    // by how much it grows.
    size_t before = kit.pendingNotices();
    EXPECT_EQ(vk::NetHub::handleLine(&kit, c.line), c.delivered) << c.line;
    EXPECT_EQ(kit.pendingNotices(), before + (c.delivered ? 1 : 0)) << c.line;
  }
  kit.shutdown();
}

}  // namespace

#include "procs.h"

namespace {

// The program: "PORT n", a journal file of JSONL lines, and "STATS" when it ends by itself.
TEST(VoiceHubProgram, PrintsItsPortJournalsAndEndsByItself) {
  std::string journal = std::string(MIREL_BUILD_DIR) + "/tmp/voicehub-program.jsonl";
  // The result is not checked, since the call also fails when the folder is already there.
  mkdir((std::string(MIREL_BUILD_DIR) + "/tmp").c_str(), 0755);
  tproc::Child hub;
  ASSERT_TRUE(hub.start({std::string(MIREL_BUILD_DIR) + "/bin/voicehub", "--max-seconds", "3", "--journal", journal,
                         "--fail-login", "666"}));
  // One deadline covers the port line, the final statistics and the exit, and leaves several
  // seconds beyond the three the program runs.
  int64_t deadline = tproc::nowMs() + 8000;
  int port = atoi(hub.waitLine("PORT ", deadline).c_str());
  // atoi gives 0 when no port line arrived, so this check also catches a program that did not
  // start properly.
  ASSERT_GT(port, 0);
  {
    Line a(port);
    a.send("{\"op\":\"login\",\"uid\":\"666\",\"nick\":\"1\"}\n");
    EXPECT_TRUE(has(a.next(), "\"result\":1"));
    // The refused login leaves the connection open, and it sends no second line, so the next
    // answer read belongs to this login.
    a.send("{\"op\":\"login\",\"uid\":\"7\",\"nick\":\"1\"}\n");
    EXPECT_TRUE(has(a.next(), "\"result\":0"));
  }
  std::string stats = hub.waitLine("STATS ", deadline);
  EXPECT_TRUE(has(stats, "lines=2")) << stats;
  ASSERT_TRUE(tproc::waitAll({&hub}, deadline));
  // The program must have ended by itself with code 0; being killed by a signal fails the first
  // half.
  EXPECT_TRUE(WIFEXITED(hub.status) && WEXITSTATUS(hub.status) == 0);
  std::string text = tproc::readFile(journal);
  EXPECT_TRUE(has(text, "\"op\":\"login\",\"uid\":\"666\"")) << text;
  EXPECT_TRUE(has(text, "\"dir\":\"out\"")) << text;
  // Visits each complete line, from one newline to the next, and checks that it starts as a JSON
  // object. An empty line would fail, because its first character is the newline.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    EXPECT_EQ(text[at], '{') << text.substr(at, nl - at);
}

}  // namespace
