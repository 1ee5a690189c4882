// Frames per second through the reassembler; ping round trip over loopback through the library's
// sockets and receive thread, against a bare blocking TCP echo of the same 42 bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "netplay/CEnDeCode.h"
#include "netplay/NetListeners.h"
#include "netplay/NetMessages.h"
#include "netplay/Protocal.h"
#include "netplay/Socket.h"

namespace {

void BM_ReassemblerFrames(benchmark::State& state) {
  const int body = int(state.range(0));
  const int perRead = 64;
  std::vector<char> stream;
  for (int i = 0; i < perRead; ++i) {
    _CMD_SAVED_STATE s;
    std::vector<char> d(size_t(body), 'x');
    s.length = body;
    s.data = d.data();
    ByteBuf* f = BuildFrame(s);
    stream.insert(stream.end(), f->GetRaw(), f->GetRaw() + f->WriterIndex());
    delete f;
  }
  ByteBuf in(int(stream.size()));
  LVProtocal p;
  int64_t frames = 0;
  for (auto _ : state) {
    in.ReaderIndex(0);
    in.WriterIndex(0);
    in.WriteBytes(stream.data(), int(stream.size()));
    while (ByteBuf* f = p.TranslateFrame(&in)) {
      CEnDeCode::DeCode(reinterpret_cast<unsigned char*>(f->GetRaw()) + 4, unsigned(f->Capacity() - 4));
      delete f;
      ++frames;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ReassemblerFrames)->Arg(12)->Arg(36)->Arg(1024);

// Echo server: reads whatever arrives and writes it back (one thread, blocking).
struct Echo {
  int listen = -1;
  int port = 0;
  std::thread t;
  Echo() {
    listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen, 4);
    socklen_t len = sizeof a;
    getsockname(listen, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    t = std::thread([this] {
      int fd = accept(listen, nullptr, nullptr);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buf[4096];
      for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        send(fd, buf, size_t(n), MSG_NOSIGNAL);
      }
      close(fd);
    });
  }
  ~Echo() {
    shutdown(listen, SHUT_RDWR);
    close(listen);
    t.join();
  }
};

class PingWaiter : public NetLinkHandler {
 public:
  std::mutex mu;
  std::condition_variable cv;
  int64_t seen = 0;
  int64_t arrivedUs = 0;  // ticker() when the echo reached the urgent handler
  void onLinkOpen(Socket*) override {}
  void onLinkClose(Socket*, bool) override {}
  void onLinkError(Socket*) override {}
  void onUrgentMessage(Socket*, unsigned short, ByteBuf&) override {
    int64_t now = ticker();
    std::lock_guard<std::mutex> l(mu);
    arrivedUs = now;
    ++seen;
    cv.notify_one();
  }
  void onQueuedMessage(Socket*, MsgData* m) override { delete m; }
};

// handOff false: the time from the send to the urgent handler on the receive thread, which is
// where the session measures its ping. handOff true: also the wake-up of the sending thread.
void PingRoundTripLibrary(benchmark::State& state, bool handOff) {
  Echo echo;
  PingWaiter w;
  Socket* s = new Socket(Socket::KIND_TCP);
  s->SetProtocal(new LVProtocal);
  SocketListerner* l = new TcpListerner(&w);
  s->SetListerner(l);
  if (s->Connect("127.0.0.1", uint16_t(echo.port)) != 0) {
    state.SkipWithError("connect failed");
    DestroyLink(s, l);
    return;
  }
  // The echo returns the scrambled bytes unchanged and the receive thread unscrambles them, so
  // each ping comes back as itself and goes to the urgent handler, like a server's echo.
  int64_t expect = 0;
  for (auto _ : state) {
    _CMD_PING p;
    p.sequence = int(expect);
    ByteBuf* f = BuildFrame(p);
    int64_t sent = ticker();
    s->Send(f);
    delete f;
    ++expect;
    std::unique_lock<std::mutex> lk(w.mu);
    if (!w.cv.wait_for(lk, std::chrono::seconds(5), [&] { return w.seen >= expect; })) {
      state.SkipWithError("ping did not come back");
      break;
    }
    if (!handOff) state.SetIterationTime(double(w.arrivedUs - sent) / 1e6);
  }
  DestroyLink(s, l);
}
void BM_PingRoundTripLibrary(benchmark::State& state) { PingRoundTripLibrary(state, false); }
void BM_PingRoundTripLibraryToCaller(benchmark::State& state) { PingRoundTripLibrary(state, true); }
BENCHMARK(BM_PingRoundTripLibrary)->UseManualTime();
BENCHMARK(BM_PingRoundTripLibraryToCaller)->UseRealTime();

void BM_PingRoundTripBareTcp(benchmark::State& state) {
  Echo echo;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(echo.port));
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char msg[42] = {38, 0, 0, 0, 51, 0};
  char back[42];
  for (auto _ : state) {
    send(fd, msg, sizeof msg, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < sizeof back) {
      ssize_t n = recv(fd, back + got, sizeof back - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
  }
  close(fd);
}
BENCHMARK(BM_PingRoundTripBareTcp)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
