// Where the runner reads the local player's pad word each frame. A small scripted source stands in
// until the touch pad layer takes this role.
#pragma once
#include <atomic>

namespace emu {

class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual int getKey(int index) = 0;
  virtual float analogX() { return 0.f; }
  virtual float analogY() { return 0.f; }
  virtual int touchX() { return -1; }
  virtual int touchY() { return -1; }
};

// Any thread may set the word; the runner reads it at its next frame.
class ScriptedKeys : public KeySource {
 public:
  void setKey(int word) { m_word.store(word); }
  int getKey(int index) override { return m_word.load(); }

 private:
  std::atomic<int> m_word{0};
};

}  // namespace emu
