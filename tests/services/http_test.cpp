/*
 * Checks the HTTP client against a real loopback server, from sending a request to its completion
 * running on the UI thread. Each test gets a fresh server that accepts on one thread, answers each
 * connection on another, and records the request before replying. Completions arrive through the
 * UI queue, so a test has to drain that queue on its own thread, marked as the UI thread in SetUp,
 * or it would never see a result. The cases cover replies, URL encoding, timeouts, failed
 * connections and sends from several threads.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/http.h"
#include "engine/uiqueue.h"

using pf::Http;
using pf::HttpRequest;
using pf::HttpResponse;

namespace {

// The length is given because the data holds NUL bytes; built from the bare literal, the string
// would end at the first one, after 8 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

// A tiny HTTP/1.0-style server on 127.0.0.1: one thread per connection, reply then close.
class TestServer {
 public:
  struct Seen {
    std::string method, target, headers, body;
  };
  // Port 0 lets the system pick a free port, which getsockname then reads back. If bind or listen
  // fails, port_ stays 0 and no acceptor thread starts; SetUp checks for that.
  TestServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    pipe(wake_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters. Setting stopping_ and notifying releases handlers parked in /slow, which
  // could otherwise hold up their join for 30 seconds. The byte in the pipe wakes the acceptor
  // from its endless poll, and only once it is joined can conns_ no longer grow and be walked
  // without a lock.
  ~TestServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (acceptor_.joinable()) {
      char c = 0;
      write(wake_[1], &c, 1);
      acceptor_.join();
    }
    for (auto& t : conns_) t.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, since connection threads may still be appending.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      // The wake pipe is looked at before accept, so a stop request wins over a waiting
      // connection.
      if (p[1].revents) return;
      int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) conns_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string in;
    char buf[4096];
    size_t headEnd;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) {
        close(c);
        return;
      }
      in.append(buf, size_t(n));
    }
    Seen s;
    std::string head = in.substr(0, headEnd);
    // For "POST /echo HTTP/1.1" the blanks are at 4 and 10, so the target is the 5 characters from
    // position 5, "/echo".
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    s.method = head.substr(0, sp1);
    s.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    s.headers = head;
    size_t want = 0;
    size_t cl = head.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". Without that header want stays 0 and no further body
    // is read.
    if (cl != std::string::npos) want = std::stoul(head.substr(cl + 16));
    // The read that completed the headers may already have brought in part of the body, so the
    // loop below fetches only what is still missing.
    s.body = in.substr(headEnd + 4);
    while (s.body.size() < want) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      s.body.append(buf, size_t(n));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before any reply goes out, so a test whose completion has run finds its request
      // in seen().
      seen_.push_back(s);
    }
    std::string path = s.target.substr(0, s.target.find('?'));
    if (path == "/slow") {  // never answers; waits for the client to give up or the test to end
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
      close(c);
      return;
    }
    std::string status = "200 OK", type = "text/plain", body;
    if (path == "/avatar.png") {
      type = "image/png";
      body = kPng;
    } else if (path == "/echo") {
      body = s.body;
    } else if (path == "/text") {
      body = "<html>not an image</html>";
    } else {
      status = "404 Not Found";
      body = "missing";
    }
    std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = write(c, out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::vector<std::thread> conns_;  // acceptor thread only, joined after it stops
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Seen> seen_;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::markUiThread();
    ASSERT_GT(server.port(), 0);
  }
  void TearDown() override { Http::resetLimits(); }

  // Drains the UI queue on this (the UI) thread until `n` completions ran, or the deadline passes.
  bool drainUntil(const std::atomic<int>& done, int n, int maxMs = 10000) {
    // The deadline uses the steady clock, so a change of the system time can't shorten or stretch
    // the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (done.load() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      pf::UiQueue::drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  struct Got {
    HttpResponse resp;
    bool onUi = false;
    std::thread::id thread;
  };
  // Sends from a detached-style helper thread (like the avatar loader) and waits for the completion.
  Got fetch(const HttpRequest& req) {
    Got got;
    std::atomic<int> done{0};
    std::thread sender([&] {
      Http::send(req, [&](const HttpResponse& r) {
        got.resp = r;
        got.onUi = pf::onUiThread();
        got.thread = std::this_thread::get_id();
        // Counted last, so the fields of got are filled in by the time the waiting loop sees the
        // change.
        done++;
      });
    });
    sender.join();
    EXPECT_TRUE(drainUntil(done, 1)) << req.url;
    return got;
  }

  TestServer server;
};

TEST_F(HttpTest, GetPngRunsCompletionOnUiThread) {
  HttpRequest req;
  req.url = server.url("/avatar.png");
  req.tag = "avatar";
  int marker = 0;
  req.user = &marker;
  Got got = fetch(req);
  EXPECT_TRUE(got.resp.ok);
  EXPECT_EQ(got.resp.status, 200);
  EXPECT_EQ(got.resp.body, kPng);
  EXPECT_EQ(got.resp.error, "");
  EXPECT_TRUE(got.onUi);
  EXPECT_EQ(got.thread, std::this_thread::get_id());
  ASSERT_TRUE(got.resp.request);
  EXPECT_EQ(got.resp.request->tag, "avatar");
  EXPECT_EQ(got.resp.request->user, &marker);
  EXPECT_EQ(Http::inFlight(), 0);
}

TEST_F(HttpTest, StatusAndNonImageReplies) {
  struct Case {
    const char* path;
    bool ok;
    long status;
    const char* body;
  } cases[] = {
      {"/nothing-here", false, 404, ""},
      {"/text", true, 200, "<html>not an image</html>"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.url = server.url(c.path);
    Got got = fetch(req);
    EXPECT_EQ(got.resp.ok, c.ok) << c.path;
    EXPECT_EQ(got.resp.status, c.status) << c.path;
    EXPECT_EQ(got.resp.body, c.body) << c.path;
  }
}

TEST_F(HttpTest, BlanksAndNonAsciiArrivePercentEncoded) {
  HttpRequest req;
  req.method = HttpRequest::Post;
  req.url = server.url("/echo/play state/\xe4\xb8\xad ");  // the play-state path ends in a blank
  req.body = "{\"state\":1}";
  // The second header has a line break inside its value; the check on "Injected" below expects no
  // trace of it in what the server received.
  req.headers = {"Content-Type: application/json", "X-Bad: a\r\nInjected: 1"};
  Got got = fetch(req);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/echo/play%20state/%E4%B8%AD%20");
  EXPECT_EQ(seen[0].body, "{\"state\":1}");
  EXPECT_NE(seen[0].headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(seen[0].headers.find("Injected"), std::string::npos);
  EXPECT_EQ(got.resp.status, 404);  // /echo/... is not /echo
  // An existing %20 stays as it is instead of becoming %2520, and the query's ?, = and & are kept,
  // while the blank and the 0x7F byte are encoded.
  EXPECT_EQ(Http::encodeUrl("http://h/a%20b c?q=1&r=\x7f"), "http://h/a%20b%20c?q=1&r=%7F");
}

TEST_F(HttpTest, SlowReplyTimesOut) {
  // Limits are shared by all requests, so TearDown resets them for the next test.
  Http::setLimits(2000, 300);
  HttpRequest req;
  req.url = server.url("/slow");
  auto start = std::chrono::steady_clock::now();
  Got got = fetch(req);
  EXPECT_FALSE(got.resp.ok);
  EXPECT_EQ(got.resp.status, 0);
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(got.resp.error.find("imed out"), std::string::npos) << got.resp.error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(HttpTest, FailuresStillCompleteOnce) {
  // Nothing listens on the closed port; an empty URL; a URL curl cannot parse.
  TestServer* gone = new TestServer;
  // The port was really in use a moment ago; deleting the server closes its listener, so
  // connecting there is refused.
  std::string closed = gone->url("/x");
  delete gone;
  std::atomic<int> done{0};
  std::atomic<int> okCount{0};
  for (const std::string& url : {closed, std::string(), std::string("ht!tp://[bad")}) {
    HttpRequest req;
    req.url = url;
    // The completions run after the loop has ended, so they use only the counters declared outside
    // it, not req or url.
    Http::send(req, [&](const HttpResponse& r) {
      if (r.ok) okCount++;
      EXPECT_FALSE(r.error.empty());
      done++;
    });
  }
  ASSERT_TRUE(drainUntil(done, 3));
  EXPECT_EQ(okCount, 0);
  // One more drain gives a duplicate completion the chance to run and push the count past 3.
  pf::UiQueue::drain();
  EXPECT_EQ(done, 3);
}

TEST_F(HttpTest, ManyConcurrentRequestsFromManyThreads) {
  std::atomic<int> done{0}, good{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        HttpRequest req;
        req.url = server.url("/avatar.png");
        Http::send(req, [&](const HttpResponse& r) {
          if (r.ok && r.body == kPng && pf::onUiThread()) good++;
          done++;
        });
      }
    });
  for (auto& t : senders) t.join();
  // 4 threads with 8 requests each make 32 completions, none of which can run before this drain.
  ASSERT_TRUE(drainUntil(done, 32));
  EXPECT_EQ(good, 32);
}

}  // namespace
