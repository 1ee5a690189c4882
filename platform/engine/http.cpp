#include "engine/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "engine/pflog.h"
#include "engine/uiqueue.h"

namespace pf {
namespace {

constexpr long kDefaultConnectMs = 5000;
constexpr long kDefaultTotalMs = 20000;

std::atomic<long> g_connectMs{kDefaultConnectMs};
std::atomic<long> g_totalMs{kDefaultTotalMs};
std::atomic<int> g_inFlight{0};

struct Job {
  std::shared_ptr<const HttpRequest> request;
  Http::Completion done;
  std::string url;
  std::string body;
  bool tooLarge = false;
  curl_slist* headers = nullptr;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  ~Job() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

// Hands the finished transfer to the UI thread, exactly once.
void complete(std::unique_ptr<Job> job, bool ok, long status, std::string error) {
  auto resp = std::make_shared<HttpResponse>();
  resp->ok = ok;
  resp->status = status;
  resp->body = std::move(job->body);
  resp->error = std::move(error);
  resp->request = job->request;
  auto done = std::make_shared<Http::Completion>(std::move(job->done));
  job.reset();
  UiQueue::post([resp, done]() {
    if (*done) (*done)(*resp);
  });
  g_inFlight.fetch_sub(1);
}

size_t onData(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* job = static_cast<Job*>(user);
  size_t n = size * nmemb;
  if (job->body.size() + n > Http::kMaxBodyBytes) {
    job->tooLarge = true;
    return 0;  // aborts the transfer
  }
  job->body.append(ptr, n);
  return n;
}

class Worker {
 public:
  Worker() {
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }
  void add(std::unique_ptr<Job> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void start(std::unique_ptr<Job> job) {
    CURL* e = curl_easy_init();
    if (!e) {
      complete(std::move(job), false, 0, "cannot create transfer");
      return;
    }
    job->easy = e;
    const HttpRequest& r = *job->request;
    curl_easy_setopt(e, CURLOPT_URL, job->url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, g_connectMs.load());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, g_totalMs.load());
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, job.get());
    if (r.method == HttpRequest::Post) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());  // the request outlives the transfer
    }
    for (const auto& h : r.headers) {
      if (h.find_first_of("\r\n") != std::string::npos) {
        pf::logError("http: dropped a header with a line break (%s)", job->url.c_str());
        continue;
      }
      job->headers = curl_slist_append(job->headers, h.c_str());
    }
    if (job->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers);
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      complete(std::move(job), false, 0, "cannot start transfer");
      return;
    }
    active_[e] = std::move(job);
  }

  void finish(CURL* e, CURLcode rc) {
    auto it = active_.find(e);
    if (it == active_.end()) return;
    std::unique_ptr<Job> job = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    std::string error;
    if (job->tooLarge) error = "reply larger than " + std::to_string(Http::kMaxBodyBytes) + " bytes";
    else if (rc != CURLE_OK) error = job->errbuf[0] ? job->errbuf : curl_easy_strerror(rc);
    bool ok = rc == CURLE_OK && status >= 200 && status <= 299;
    if (!ok) job->body.clear();
    if (rc != CURLE_OK)
      pf::log("http: %s failed: %s", job->url.c_str(), error.c_str());
    complete(std::move(job), ok, status, std::move(error));
  }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Job>> batch;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) break;
        batch.swap(incoming_);
      }
      for (auto& job : batch) start(std::move(job));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Shutting down: drop what is left, unrun.
    for (auto& kv : active_) {
      curl_multi_remove_handle(multi_, kv.first);
      g_inFlight.fetch_sub(1);
    }
    active_.clear();
    std::lock_guard<std::mutex> lock(mu_);
    g_inFlight.fetch_sub(int(incoming_.size()));
    incoming_.clear();
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  bool stop_ = false;
  std::deque<std::unique_ptr<Job>> incoming_;
  std::map<CURL*, std::unique_ptr<Job>> active_;  // worker thread only
};

std::mutex g_workerMu;
Worker* g_worker = nullptr;

void atExitShutdown() { Http::shutdown(); }

// curl (and the TLS library under it) is set up once on the loading thread, as curl asks: set up on a
// short-lived thread that makes the first request, the TLS library's per-thread state of that thread
// is never freed.
struct CurlSetUp {
  CurlSetUp() { curl_global_init(CURL_GLOBAL_DEFAULT); }
} g_curlSetUp;

}  // namespace

void Http::send(std::shared_ptr<const HttpRequest> request, Completion done) {
  auto job = std::make_unique<Job>();
  job->request = request ? std::move(request) : std::make_shared<const HttpRequest>();
  job->done = std::move(done);
  job->url = encodeUrl(job->request->url);
  g_inFlight.fetch_add(1);
  if (job->url.empty()) {
    complete(std::move(job), false, 0, "empty URL");
    return;
  }
  std::lock_guard<std::mutex> lock(g_workerMu);
  if (!g_worker) {
    static std::once_flag once;
    std::call_once(once, [] { atexit(atExitShutdown); });
    g_worker = new Worker;
  }
  g_worker->add(std::move(job));
}

void Http::shutdown() {
  Worker* w;
  {
    std::lock_guard<std::mutex> lock(g_workerMu);
    w = g_worker;
    g_worker = nullptr;
  }
  delete w;
}

void Http::setLimits(long connectMs, long totalMs) {
  g_connectMs = connectMs > 0 ? connectMs : kDefaultConnectMs;
  g_totalMs = totalMs > 0 ? totalMs : kDefaultTotalMs;
}

void Http::resetLimits() { setLimits(kDefaultConnectMs, kDefaultTotalMs); }

int Http::inFlight() { return g_inFlight.load(); }

std::string Http::encodeUrl(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

}  // namespace pf
