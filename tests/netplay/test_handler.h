// A session stand-in for the link tests: records every callback with its thread and frame bytes,
// queues non-urgent frames like a session would, and lets a test wait for events with a deadline.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "netplay/NetListeners.h"
#include "netplay/NetMessages.h"
#include "netplay/Protocal.h"
#include "netplay/Socket.h"

// Collects link callbacks into a mutex-guarded list that a test can count, copy or wait on from
// its own thread. The handler methods build an Event carrying the calling thread's id and pass it
// to add, which appends it, raises a generation counter and wakes the waiters. waitFor and
// waitCount repeat their check as events arrive, until the deadline. Link pairs a socket with its
// listener and gives both to DestroyLink, while SendMsg builds, sends and frees one frame.
class RecordingHandler : public NetLinkHandler {
 public:
  enum Kind { OPEN, CLOSE, ERROR, URGENT, QUEUED };
  struct Event {
    Kind kind;
    unsigned short cmd = 0;
    std::vector<uint8_t> body;  // after the command code
    bool byExit = false;
    std::thread::id thread;
    Socket* socket = nullptr;
  };

  std::function<void(Socket*)> openAction;
  std::function<void(Socket*, unsigned short, ByteBuf&)> urgentAction;
  MsgQueue queue;

  void onLinkOpen(Socket* s) override {
    add({OPEN, 0, {}, false, std::this_thread::get_id(), s});
    if (openAction) openAction(s);
  }
  void onLinkClose(Socket* s, bool byExit) override {
    add({CLOSE, 0, {}, byExit, std::this_thread::get_id(), s});
  }
  void onLinkError(Socket* s) override { add({ERROR, 0, {}, false, std::this_thread::get_id(), s}); }
  void onUrgentMessage(Socket* s, unsigned short cmd, ByteBuf& f) override {
    // The body is copied before urgentAction runs, since the action gets the same buffer and may
    // read from it. The event is added after the action, so a test that sees URGENT knows the
    // action has returned.
    Event e{URGENT, cmd, rest(f), false, std::this_thread::get_id(), s};
    if (urgentAction) urgentAction(s, cmd, f);
    add(e);
  }
  void onQueuedMessage(Socket* s, MsgData* m) override {
    // Command and body are copied before the push, because another thread may take the message
    // once it is queued.
    Event e{QUEUED, m->cmd, rest(*m->data), false, std::this_thread::get_id(), s};
    queue.push(m);
    add(e);
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  int count(Kind k, int cmd = -1) const {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    // The bool adds 0 or 1; a negative cmd matches every command.
    for (const Event& e : events_) n += e.kind == k && (cmd < 0 || e.cmd == cmd);
    return n;
  }
  // The predicate runs without the lock; an event that lands while it runs is not missed.
  bool waitFor(const std::function<bool()>& pred, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      // Taken before unlocking. If add raises the counter while pred runs, the comparison below
      // skips the wait and pred runs again.
      uint64_t seen = generation_;
      l.unlock();
      bool ok = pred();
      l.lock();
      if (ok) return true;
      if (generation_ == seen && cv_.wait_until(l, deadline) == std::cv_status::timeout) {
        l.unlock();
        // One last check without the lock, since count and events lock mu_ themselves.
        return pred();
      }
    }
  }
  bool waitCount(Kind k, int cmd, int n, int ms = 5000) {
    return waitFor([&] { return count(k, cmd) >= n; }, ms);
  }

 private:
  static std::vector<uint8_t> rest(ByteBuf& f) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.GetRaw()) + f.ReaderIndex();
    return std::vector<uint8_t>(p, p + f.ReadableBytes());
  }
  void add(const Event& e) {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back(e);
    ++generation_;
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  uint64_t generation_ = 0;
};

// One socket with its listener; torn down in the safe order when it goes.
struct Link {
  Socket* socket = nullptr;
  SocketListerner* listener = nullptr;
  Link() = default;
  Link(const Link&) = delete;
  ~Link() { DestroyLink(socket, listener); }
  static Link* tcp(NetLinkHandler* h) {
    Link* k = new Link;
    k->socket = new Socket(Socket::KIND_TCP);
    k->socket->SetProtocal(new LVProtocal);
    k->listener = new TcpListerner(h);
    k->socket->SetListerner(k->listener);
    return k;
  }
  static Link* udp(NetLinkHandler* h) {
    Link* k = new Link;
    k->socket = new Socket(Socket::KIND_UDP);
    k->socket->SetProtocal(new LVProtocal);
    k->listener = new UdpListerner(h);
    k->socket->SetListerner(k->listener);
    return k;
  }
};

template <class M>
int SendMsg(Socket* s, const M& m) {
  ByteBuf* f = BuildFrame(m);
  int n = s->Send(f);
  delete f;
  return n;
}
