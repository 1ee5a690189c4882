// One member of a test-server room on a library link: says hello on connect and decodes what it heard.
#pragma once
#include <memory>
#include <vector>

#include "test_handler.h"

struct LinkMember {
  RecordingHandler h;
  std::unique_ptr<Link> link;
  uint64_t user = 0;
  int seat = 0;
  bool connect(int port) {
    h.openAction = [this](Socket* s) {
      _CMD_HELLO m;
      m.userId = user;
      m.seat = seat;
      SendMsg(s, m);
    };
    link.reset(Link::tcp(&h));
    return link->socket->Connect("127.0.0.1", uint16_t(port)) == 0;
  }
  template <class M>
  void send(const M& m) {
    SendMsg(link->socket, m);
  }
  // Every message of this command received so far, decoded (queued ones only, or urgent ones too).
  template <class M>
  std::vector<M> all(bool queuedOnly = false) {
    std::vector<M> out;
    for (const auto& e : h.events()) {
      if (e.cmd != M::kCmd) continue;
      if (e.kind != RecordingHandler::QUEUED && (queuedOnly || e.kind != RecordingHandler::URGENT)) continue;
      ByteBuf f(int(e.body.size()) + 1);
      f.WriteBytes(reinterpret_cast<const char*>(e.body.data()), int(e.body.size()));
      M m;
      if (ParseBody(f, m)) out.push_back(m);
    }
    return out;
  }
  template <class M>
  bool waitN(size_t n) {
    return h.waitFor([&] { return all<M>().size() >= n; });
  }
};
