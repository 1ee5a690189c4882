// HTTP client over libcurl. send() from any thread; one worker runs every transfer at once and posts
// each completion to the UI-thread queue (pf::UiQueue), so completions run on the UI thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pf {

struct HttpRequest {
  enum Method { Get, Post };
  Method method = Get;
  std::string url;                   // blanks and non-ASCII bytes get percent-encoded
  std::string body;                  // POST body
  std::vector<std::string> headers;  // "Name: value"
  std::string tag;
  void* user = nullptr;
};

struct HttpResponse {
  bool ok = false;    // transfer done and status 200-299
  long status = 0;    // 0 when no reply arrived
  std::string body;
  std::string error;  // libcurl's message ("" when the transfer itself worked)
  std::shared_ptr<const HttpRequest> request;  // lives at least until the completion has run
};

class Http {
 public:
  using Completion = std::function<void(const HttpResponse&)>;

  // The completion always runs exactly once on the UI thread (with ok false on any failure),
  // unless the program shuts the client down first.
  static void send(std::shared_ptr<const HttpRequest> request, Completion done);
  static void send(const HttpRequest& request, Completion done) {
    send(std::make_shared<const HttpRequest>(request), std::move(done));
  }

  // Limits for later transfers (defaults 5 s to connect, 20 s in all). Tests shorten them.
  static void setLimits(long connectMs, long totalMs);
  static void resetLimits();
  // Largest body kept; a longer reply fails with an error.
  static constexpr size_t kMaxBodyBytes = size_t(64) << 20;

  // Percent-encodes blanks, control bytes and bytes >= 0x80; everything else (existing %xx too) stays.
  static std::string encodeUrl(const std::string& url);

  // Stops the worker; transfers still running are dropped and their completions never run.
  // Called at exit; send() afterwards starts a new worker.
  static void shutdown();
  static int inFlight();  // transfers sent and not yet completed (posted)
};

}  // namespace pf
