// Thread base: the thread is made stopped at a semaphore gate and runs Run() once the gate opens.
// The owner stops what Run() waits on, then joins (End or Join) before destroying the object.
#pragma once
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <mutex>

class CThread {
 public:
  CThread();
  // Joins (through End). A derived object must have stopped its Run() before it is destroyed,
  // since Run() belongs to the derived part.
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // When idle: joins a finished earlier run, makes gate and thread, opens the gate; returns 1.
  // Not idle: returns the current state. Init failure: its negative code, state back to -1.
  int Start();
  // Opens the gate, joins the thread (unless called on it), frees the gate.
  void End();
  // Waits for the thread to end; 0 when joined, -1 when there is none or it is the caller.
  int Join(void** result = nullptr);
  // -1 idle, 0 created and waiting at the gate, 1 started.
  int GetState() const { return m_state.load(); }
  bool IsCurrentThread() const;

 protected:
  virtual void Run() = 0;
  // 0, -4 when the semaphore cannot be made, -5 when the thread cannot be made.
  int Init();

 private:
  static void* Entry(void* self);
  void FreeGate();

  pthread_t m_thread;
  std::atomic<int> m_state;
  sem_t* m_gate;
  bool m_joinable;
  std::atomic<bool> m_hasThread;  // m_thread is valid (read by IsCurrentThread)
  std::recursive_mutex m_lock;     // guards the handle and the gate
};
