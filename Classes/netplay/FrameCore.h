// The calls into the core that the netplay frame loops (two-player rollback, four-player key sets)
// make. The bridge form is the normal one; tests give a second core copy of their own.
#pragma once
#include <mutex>

namespace netplay {

class FrameCore {
 public:
  virtual ~FrameCore() {}
  virtual std::recursive_mutex& mutex() = 0;
  virtual void setButton(int port, int word) = 0;
  virtual void runFrame(int draw) = 0;                      // exactly one frame
  virtual int saveState(unsigned char* slot, int size) = 0;  // the core's frame, or -1
  virtual int loadState(unsigned char* slot, int size) = 0;  // 0 on success
};

// The core behind the bridge, under the bridge's process-wide core mutex.
class BridgeFrameCore : public FrameCore {
 public:
  std::recursive_mutex& mutex() override;
  void setButton(int port, int word) override;
  void runFrame(int draw) override;
  int saveState(unsigned char* slot, int size) override;
  int loadState(unsigned char* slot, int size) override;
};

}  // namespace netplay
