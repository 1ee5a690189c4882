// Silent-room lobby client: logs in to the lobby, creates the room and hands the battle server to the
// netplay service, on its own thread.
#pragma once
#include <atomic>

#include "netplay/CThread.h"

class SilentRoom : public CThread {
 public:
  SilentRoom() = default;
  ~SilentRoom() override;
  // Sets the network-ready flag and the stop flag, shuts the lobby socket down and closes it.
  int Close();

 protected:
  void Run() override;

  std::atomic<int> m_socket{-1};
  std::atomic<bool> m_stop{false};
};
