// Silent-room lobby client: logs in to the lobby, creates the room and hands the battle server to the
// netplay service, on its own thread.
//
// Threads: Run() is the client's thread; Close() comes from the UI thread (leaving) or a netplay
// receive thread (the hello result). One mutex guards the socket field, the stop flag and the
// "Run active" flag. Close() shuts the socket down (which wakes a blocked connect or recv) and
// closes it only when Run is not active; otherwise Run closes it as it ends. The destructor is
// Close() and a join.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "netplay/CThread.h"

namespace zelk {
namespace battle {
class Request;
class Response;
}  // namespace battle
}  // namespace zelk

class SilentRoom : public CThread {
 public:
  // Largest lobby frame body accepted: a four-seat room broadcast easily passes 1 KiB.
  static const int kMaxFrame = 65536;

  SilentRoom() = default;
  ~SilentRoom() override;
  // Sets the network-ready flag and the stop flag, shuts the lobby socket down and closes it (or
  // leaves the close to Run when it is active). 0, or close's result.
  int Close();

  // Frames and sends one request with version 1: 1 when sent whole, 0 on failure.
  static int SendRequest(int socket, zelk::battle::Request& request);
  // Writes all of data (MSG_NOSIGNAL, so a closed peer is an error, not a signal): 1 or 0.
  static int Send(int socket, const char* data, int size);

  // True while Run is inside the netplay service's Connect (leaving wakes that connect).
  bool handingOver();
  // Waits up to timeout for Run to end (true when it has ended or never ran).
  bool waitEnded(std::chrono::milliseconds timeout);

 protected:
  void Run() override;

 private:
  enum class Step { Login, Create, Broadcast };
  enum class Read { Ok, Closed, BadLength, BadBody };
  bool stopped();
  // One frame into resp; the length goes to *length.
  Read readFrame(int fd, std::vector<char>* buf, zelk::battle::Response* resp, int32_t* length);
  // Logs why the exchange ended (or that it was stopped), then Close().
  void fail(const char* step, const std::string& reason);
  void handOver(int fd, const zelk::battle::Response& resp);
  void finishRun();

  std::mutex m_mu;
  std::condition_variable m_cv;
  int m_socket = -1;
  bool m_stop = false;
  bool m_active = false;
  bool m_done = false;  // Run has returned
  bool m_handingOver = false;
};
