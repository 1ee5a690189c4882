/*
 * Runs a local HTTP host inside the test process and checks it from the client side, through the
 * engine's own Http client. A test starts the host, optionally adds rules that change its answers,
 * sends requests, then compares both the response and the host's record of what it received.
 * Completions arrive through the UI queue, so the test thread has to drain that queue while it
 * waits. Two tests step outside this path: one writes to a raw socket, the other launches the host
 * as a separate program.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "engine/bitmap.h"
#include "engine/http.h"
#include "engine/uiqueue.h"
#include "httphost.h"

using pf::Http;
using pf::HttpRequest;
using pf::HttpResponse;

namespace {

class WebHostTest : public ::testing::Test {
 protected:
  // The test thread takes the UI role because it is the one that drains the queue in fetch().
  void SetUp() override { pf::markUiThread(); }
  // Limits are static state of Http and would carry over into the next test. The host may already
  // have been stopped by the test itself, so stop() has to tolerate a second call.
  void TearDown() override {
    Http::resetLimits();
    if (host) host->stop();
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void startHost(httphost::Options o = {}) {
    host.reset(new httphost::Server(o));
    ASSERT_TRUE(host->start()) << host->error();
    ASSERT_GT(host->port(), 0);
  }
  // Sends one request and drains the UI queue until its completion ran (bounded).
  HttpResponse fetch(const HttpRequest& req, int maxMs = 10000) {
    HttpResponse got;
    std::atomic<bool> done{false};
    // The response is stored before done is set, so the loop below never returns a half-filled
    // one.
    Http::send(req, [&](const HttpResponse& r) {
      got = r;
      done = true;
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!done && std::chrono::steady_clock::now() < end) {
      pf::UiQueue::drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(done.load()) << req.url;
    return got;
  }
  HttpResponse get(const std::string& path) {
    HttpRequest r;
    r.url = host->url(path);
    return fetch(r);
  }
  HttpResponse postPlay(const std::string& body) {
    HttpRequest r;
    r.method = HttpRequest::Post;
    r.url = host->url("/simulator/simulator_play_game_state ");  // the client encodes the blank
    r.body = body;
    r.tag = "POST test1";
    return fetch(r);
  }
  // Builds the body by plain concatenation without JSON escaping, so arguments must not contain
  // quotes or backslashes. The sign is the MD5 of device id followed by salt; passing a different
  // salt gives a well-formed body whose sign doesn't match. The uid goes in as a bare number,
  // while game_id is quoted and holds a value too large for int64_t.
  std::string playBody(const std::string& deviceId, const std::string& salt, int64_t uid, const std::string& token) {
    return "{\"version\":\"3.1\",\"deviceid\":\"" + deviceId + "\",\"sign\":\"" +
           httphost::Server::md5Hex(deviceId + salt) + "\",\"messages\":{\"args\":{\"uid\":" + std::to_string(uid) +
           ",\"game_id\":\"18446744073709551615\",\"token\":\"" + token + "\"}}}";
  }
  std::unique_ptr<httphost::Server> host;
};

TEST(WebHostMd5, KnownDigests) {
  struct Case {
    const char* in;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The last input is 80 bytes long, more than one 64-byte MD5 block, so it also covers carrying
  // state from block to block.
  for (const auto& c : cases) EXPECT_EQ(httphost::Server::md5Hex(c.in), c.hex) << c.in;
}

// Here ok follows the HTTP status and not the content: notimage.png gives ok with 200, yet its
// body must fail to decode.
TEST_F(WebHostTest, AvatarRoutesAnswerPictureMissingAndNonImage) {
  startHost();
  struct Case {
    const char* path;
    bool ok;
    long status;
    bool picture;
  } cases[] = {
      {"/avatar/7.png", true, 200, true},
      {"/avatar/some%20one.png", true, 200, true},
      {"/avatar/missing.png", false, 404, false},
      {"/avatar/notimage.png", true, 200, false},
      {"/elsewhere", false, 404, false},
  };
  for (const auto& c : cases) {
    HttpResponse r = get(c.path);
    EXPECT_EQ(r.ok, c.ok) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    pf::Bitmap b;
    EXPECT_EQ(b.decode(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size()), c.picture) << c.path;
    if (c.picture) {
      EXPECT_EQ(b.width(), 64);
      EXPECT_EQ(b.height(), 64);
    }
  }
  // Different names give different pictures, the same name the same one.
  EXPECT_NE(httphost::Server::pngFor("/avatar/1.png"), httphost::Server::pngFor("/avatar/2.png"));
  EXPECT_EQ(get("/avatar/1.png").body, httphost::Server::pngFor("/avatar/1.png"));
  auto seen = host->received();
  ASSERT_FALSE(seen.empty());
  // Requests go out one at a time in table order, so index 1 is the some%20one.png case, recorded
  // with its escape already decoded.
  EXPECT_EQ(seen[1].path, "/avatar/some one.png");
}

TEST_F(WebHostTest, SlowAvatarOutlastsAShortLimitAndArrivesUnderALongOne) {
  httphost::Options o;
  o.slowMs = 1200;
  startHost(o);
  // Both limits lie below the delay of 1200, so the request ends before any answer: status stays
  // 0, unlike a 404, and error holds text.
  Http::setLimits(1000, 300);
  HttpResponse r = get("/avatar/slow.png");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.error.empty());
  Http::resetLimits();
  auto t0 = std::chrono::steady_clock::now();
  r = get("/avatar/slow.png");
  EXPECT_TRUE(r.ok);
  // The bound sits 100 ms under the configured delay to leave room for timer tolerance, while
  // still proving that the wait took place.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1100));
  pf::Bitmap b;
  EXPECT_TRUE(b.decode(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size()));
}

TEST_F(WebHostTest, PlayStatePostIsRecordedWithOrderTypesAndSign) {
  std::string journal = ::testing::TempDir() + "webhost_journal.jsonl";
  // Removes a leftover journal so that lines from an earlier run can't enter the count of three
  // below.
  std::remove(journal.c_str());
  httphost::Options o;
  o.journalPath = journal;
  startHost(o);
  // The uid is the lowest 32-bit signed value, which shows that sign and magnitude both survive
  // the trip.
  HttpResponse r = postPlay(playBody("dev-42", httphost::kDefaultSalt, -2147483648LL, "tok-secret-99"));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(host->waitFor([&] { return host->received().size() == 1; }, 5000));
  httphost::Received s = host->received()[0];
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.target, httphost::kPlayPath);
  EXPECT_TRUE(s.playState);
  EXPECT_TRUE(s.bodyIsObject);
  // Comparing whole vectors checks the order of the members as well as their presence.
  EXPECT_EQ(s.members, (std::vector<std::string>{"version", "deviceid", "sign", "messages"}));
  EXPECT_EQ(s.messagesMembers, std::vector<std::string>{"args"});
  EXPECT_EQ(s.argsMembers, (std::vector<std::string>{"uid", "game_id", "token"}));
  EXPECT_TRUE(s.wrongTypes.empty());
  EXPECT_TRUE(s.signMatches);
  EXPECT_TRUE(s.uidIsInt);
  EXPECT_EQ(s.uid, -2147483648LL);
  EXPECT_EQ(s.gameId, "18446744073709551615");
  EXPECT_EQ(s.token, "tok-secret-99");

  // A sign made with another salt, and members of the wrong type, are told apart.
  r = postPlay(playBody("dev-42", "another-salt", 1, "t"));
  std::string wrong = "{\"version\":3,\"deviceid\":\"d\",\"sign\":\"x\",\"messages\":{\"args\":{\"uid\":\"12\","
                      "\"game_id\":5,\"token\":\"t\"}}}";
  r = postPlay(wrong);
  ASSERT_TRUE(host->waitFor([&] { return host->received().size() == 3; }, 5000));
  auto all = host->received();
  EXPECT_FALSE(all[1].signMatches);
  // Three members break their type: version is a bare 3, uid is the string "12" and game_id is a
  // bare 5. They are expected in document order, and the quoted uid also makes uidIsInt false.
  EXPECT_EQ(all[2].wrongTypes, (std::vector<std::string>{"version", "uid", "game_id"}));
  EXPECT_FALSE(all[2].uidIsInt);

  // The journal has one line per request, with the token masked.
  host->stop();
  std::ifstream in(journal);
  std::string line, text;
  int lines = 0;
  while (std::getline(in, line)) {
    rapidjson::Document d;
    // Every line has to parse as a JSON document by itself.
    d.Parse(line.c_str());
    EXPECT_FALSE(d.HasParseError()) << line;
    ++lines;
    text += line;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(text.find("tok-secret-99"), std::string::npos);
  EXPECT_NE(text.find("\"signOk\":true"), std::string::npos);
}

// Each case replaces the previous rule, posts the same valid body and checks how far the reply can
// be read. The checks narrow step by step: a failed status ends the case, then a body that doesn't
// parse, and only then are members examined.
TEST_F(WebHostTest, PlayStateRepliesFollowTheRules) {
  startHost();
  struct Case {
    const char* rule;  // "" = default
    bool ok;
    bool parses;
    const char* flag;  // nullptr: no "flag" member
    bool hasData;
  } cases[] = {
      {"", true, true, "1", true},
      {"play flag 0", true, true, "0", true},
      {"play flag absent", true, true, nullptr, true},
      {"play malformed", true, false, nullptr, false},
      {"play status 503", false, false, nullptr, false},
      {"play flag 1 data {\"lv_cfg\":{\"next_lv_times\":0}}", true, true, "1", true},
      {"play body []", true, true, nullptr, false},
  };
  for (const auto& c : cases) {
    host->clearRules();
    ASSERT_TRUE(host->addRule(c.rule)) << c.rule;
    HttpResponse r = postPlay(playBody("d", httphost::kDefaultSalt, 1, "t"));
    EXPECT_EQ(r.ok, c.ok) << c.rule;
    if (!c.ok) continue;
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    EXPECT_EQ(!d.HasParseError(), c.parses) << c.rule << ": " << r.body;
    if (!c.parses) continue;
    // RapidJSON asserts when HasMember is called on something other than an object, and the "play
    // body []" case parses to an array. The && chains below therefore test the type first.
    bool isObj = d.IsObject();
    bool hasFlag = isObj && d.HasMember("flag");
    EXPECT_EQ(hasFlag, c.flag != nullptr) << c.rule;
    if (c.flag && hasFlag) {
      ASSERT_TRUE(d["flag"].IsString()) << c.rule;
      EXPECT_STREQ(d["flag"].GetString(), c.flag);
    }
    bool hasData = isObj && d.HasMember("messages") && d["messages"].IsObject() && d["messages"].HasMember("data");
    EXPECT_EQ(hasData, c.hasData) << c.rule;
  }
  // The default data names this host in its links.
  host->clearRules();
  // Without the clearing above, the last table rule would still answer this post with an array.
  HttpResponse r = postPlay(playBody("d", httphost::kDefaultSalt, 1, "t"));
  rapidjson::Document d;
  d.Parse(r.body.c_str());
  ASSERT_TRUE(d.IsObject());
  const auto& data = d["messages"]["data"];
  EXPECT_EQ(data["lv_cfg"]["level"].GetInt(), 2);
  EXPECT_EQ(data["lv_range"]["5"].GetInt(), 3000);
  // Comparing with host->url() requires the link to lead back to the host under test.
  EXPECT_EQ(std::string(data["lv_cfg"]["game_ico"].GetString()), host->url("/avatar/game_icon.png"));
  EXPECT_EQ(data["jump_info"].Size(), 1u);
}

TEST_F(WebHostTest, NumberedRulesDelaysAndClosedLinks) {
  startHost();
  // A number picks one request of its kind, so only the second play post gets flag 0 and the
  // replies run 1, 0, 1. Avatars are counted apart: after three play posts, the first avatar
  // request is still #1 and gets closed.
  ASSERT_TRUE(host->addRule("play #2 flag 0"));
  ASSERT_TRUE(host->addRule("avatar #1 close"));
  ASSERT_TRUE(host->addRule("/avatar/late.png delay 400"));
  // Refused in turn are an unknown action, an unknown target and a rule with no action.
  EXPECT_FALSE(host->addRule("play frobnicate"));
  EXPECT_FALSE(host->addRule("nowhere status 200"));
  EXPECT_FALSE(host->addRule("play"));

  const char* flags[] = {"1", "0", "1"};
  for (const char* want : flags) {
    HttpResponse r = postPlay(playBody("d", httphost::kDefaultSalt, 1, "t"));
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    ASSERT_TRUE(d.IsObject()) << r.body;
    EXPECT_STREQ(d["flag"].GetString(), want);
  }
  HttpResponse closed = get("/avatar/a.png");
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.status, 0);
  auto t0 = std::chrono::steady_clock::now();
  HttpResponse late = get("/avatar/late.png");
  EXPECT_TRUE(late.ok);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
}

TEST_F(WebHostTest, SilentLinkHoldsUntilTheClientGivesUpAndStopEndsIt) {
  startHost();
  ASSERT_TRUE(host->addRule("play silent"));
  // The short limit makes the client give up, as the host will never answer.
  Http::setLimits(1000, 300);
  HttpResponse r = postPlay(playBody("d", httphost::kDefaultSalt, 1, "t"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(host->waitFor([&] { return !host->received().empty(); }, 5000));
  // The request is recorded even though no reply was sent.
  EXPECT_EQ(host->received()[0].answer, "silent");
  // A second silent link still open is released by stop() promptly.
  Http::setLimits(1000, 20000);
  std::atomic<bool> done{false};
  HttpRequest req;
  req.method = HttpRequest::Post;
  req.url = host->url("/simulator/simulator_play_game_state ");
  // Sent directly because fetch() would block until completion, and stop() has to be called while
  // this link is open. The limit of 20000 keeps the client from ending the wait first.
  Http::send(req, [&](const HttpResponse&) { done = true; });
  // Stopping before the host has received the request would not exercise an open silent link.
  ASSERT_TRUE(host->waitFor([&] { return host->received().size() == 2; }, 5000));
  auto t0 = std::chrono::steady_clock::now();
  host->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The completion writes to the local done, so the queue is drained until it has run.
  while (!done && std::chrono::steady_clock::now() < end) {
    pf::UiQueue::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(done.load());
}

// Uses a plain socket because the engine's client would encode the blank. The request line has two
// blanks before HTTP/1.1: one ends the target, the other is the separator.
TEST_F(WebHostTest, RawBlankInTheTargetIsRefused) {
  startHost();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(host->port()));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "POST /simulator/simulator_play_game_state  HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), ssize_t(req.size()));
  // The loop below reads until the host closes the link; this five-second receive timeout ends it
  // if the host keeps the link open.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buf[1024];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, size_t(n));
  close(fd);
  // rfind with position 0 matches only at the very start, so this is a prefix test.
  EXPECT_EQ(in.rfind("HTTP/1.1 400", 0), 0u) << in;
}

// Needs the httphost binary to be present under MIREL_BUILD_DIR.
TEST(WebHostProgram, PrintsItsPortAndEndsByItself) {
  std::string cmd = std::string(MIREL_BUILD_DIR) + "/bin/httphost --max-seconds 1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {0};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  int port = 0;
  EXPECT_EQ(sscanf(line, "PORT %d", &port), 1) << line;
  EXPECT_GT(port, 0);
  auto t0 = std::chrono::steady_clock::now();
  // pclose waits for the program to end, and 0 means it exited normally with code 0. The
  // ten-second bound is loose against the one second requested.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace
