// A netplay service that records what the session asks of it; Accept blocks until Disconnect.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "netplay/NetPlay.h"

struct FakeNet : NetPlay {
  std::mutex mu;
  std::condition_variable cv;
  bool disconnected = false;
  bool accepting = false;
  int connects = 0, accepts = 0, logouts = 0, disconnects = 0, updates = 0;
  std::string host;
  unsigned short port = 0;
  int updateResult = 1;
  void Connect(char* h, unsigned short p, char*, unsigned short) override {
    std::lock_guard<std::mutex> l(mu);
    ++connects;
    host = h ? h : "";
    port = p;
  }
  void Accept(unsigned short p, unsigned short) override {
    std::unique_lock<std::mutex> l(mu);
    ++accepts;
    port = p;
    accepting = true;
    cv.notify_all();
    cv.wait(l, [this] { return disconnected; });
    accepting = false;
  }
  int Disconnect() override {
    std::lock_guard<std::mutex> l(mu);
    ++disconnects;
    disconnected = true;
    cv.notify_all();
    return 0;
  }
  void sendLogOut() override {
    std::lock_guard<std::mutex> l(mu);
    ++logouts;
  }
  int Update(int key) override {
    std::lock_guard<std::mutex> l(mu);
    ++updates;
    return updateResult;
  }
  bool isAccepting() {
    std::lock_guard<std::mutex> l(mu);
    return accepting;
  }
};

// Also keeps the room actions the panels ask for, one line a call ("sitdown 2", "standup", "kick",
// "seat 2 0"), until taken.
struct RecordingNet : FakeNet {
  std::vector<std::string> calls;
  void note(const std::string& c) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(c);
  }
  void sendSitdown(unsigned char seat) override { note("sitdown " + std::to_string(seat)); }
  void sendStandup() override { note("standup"); }
  void sendKickReq() override { note("kick"); }
  void sendOpreateSeat(unsigned char seat, unsigned char open) override {
    note("seat " + std::to_string(seat) + " " + std::to_string(open));
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};
