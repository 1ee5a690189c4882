#include "netplay/CThread.h"

#include <cerrno>
#include <new>

#include "netplay/NetLog.h"

CThread::CThread() : m_thread(), m_state(-1), m_gate(nullptr), m_joinable(false), m_hasThread(false) {}

CThread::~CThread() {
  End();
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_joinable) {  // destroyed on its own thread: nobody can join it any more
    pthread_detach(m_thread);
    m_joinable = false;
  }
}

bool CThread::IsCurrentThread() const {
  return m_hasThread.load() && pthread_equal(m_thread, pthread_self());
}

void CThread::FreeGate() {
  if (!m_gate) return;
  sem_destroy(m_gate);
  delete m_gate;
  m_gate = nullptr;
}

int CThread::Init() {
  m_gate = new (std::nothrow) sem_t;
  if (!m_gate || sem_init(m_gate, 0, 0) != 0) {
    delete m_gate;
    m_gate = nullptr;
    NETLOG("CThread cannot make its start gate");
    return -4;
  }
  m_state = 0;
  if (pthread_create(&m_thread, nullptr, &CThread::Entry, this) != 0) {
    FreeGate();
    m_state = -1;
    NETLOG("CThread cannot make its thread");
    return -5;
  }
  m_joinable = true;
  m_hasThread = true;
  return 0;
}

int CThread::Start() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  int state = m_state.load();
  if (state != -1) return state;
  if (m_joinable && !IsCurrentThread()) {
    pthread_join(m_thread, nullptr);
    m_joinable = false;
  } else if (m_joinable) {
    // Restarted from inside its own finished Run(): the old handle cannot be joined here.
    pthread_detach(m_thread);
    m_joinable = false;
  }
  FreeGate();
  int r = Init();
  if (r < 0) {
    m_state = -1;
    return r;
  }
  m_state = 1;
  sem_post(m_gate);
  return 1;
}

void CThread::End() {
  pthread_t t;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_gate) sem_post(m_gate);
    if (IsCurrentThread()) return;  // no self-join; whoever joins later frees the gate
    if (!m_joinable) {
      FreeGate();
      return;
    }
    t = m_thread;
    m_joinable = false;
  }
  // Joined outside the lock, so a Run() that touches this object cannot deadlock with us.
  pthread_join(t, nullptr);
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_joinable) FreeGate();
}

int CThread::Join(void** result) {
  pthread_t t;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_joinable || IsCurrentThread()) return -1;
    t = m_thread;
    m_joinable = false;
  }
  return pthread_join(t, result) == 0 ? 0 : -1;
}

void* CThread::Entry(void* arg) {
  CThread* self = static_cast<CThread*>(arg);
  while (sem_wait(self->m_gate) != 0 && errno == EINTR) {
  }
  if (self->m_state.load() == 1) self->Run();
  self->m_state = -1;
  return nullptr;
}
