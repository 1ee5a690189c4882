/*
 * Takes each frame off a TCP or UDP link, reads its length and command, and either lets the
 * session handle it at once on the calling thread or wraps it in a MsgData for the session to
 * queue. Open, close and error events go to the same handler. MsgQueue keeps the waiting messages
 * behind one mutex, with a running byte total that helps decide when it is full. A frame has one
 * owner at a time, and that owner destroys it.
 */
#include "netplay/NetListeners.h"

#include "netplay/NetLog.h"
#include "netplay/NetMessages.h"

namespace {
// Counts the buffer's capacity, not its unread bytes, because the byte limit is about memory held.
// A message without a frame still costs sizeof(MsgData).
size_t heldBy(const MsgData* m) { return sizeof(MsgData) + (m->data ? size_t(m->data->Capacity()) : 0); }
}  // namespace

void MsgQueue::setLimits(size_t maxMessages, size_t maxBytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_maxMessages = maxMessages;
  m_maxBytes = maxBytes;
}

MsgQueue::Push MsgQueue::push(MsgData* m) {
  if (!m) return kRefused;
  Push r = kQueued;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = heldBy(m);
    // m_full outlasts a drain: with room for two messages, a third push returns kOverflow, and a
    // fourth returns kRefused even if drain emptied the queue in between. The pusher thus sees
    // kOverflow once and can react to it once.
    if (m_full) {
      r = kRefused;
    } else if (m_items.size() + 1 > m_maxMessages || m_bytes + n > m_maxBytes) {
      m_full = true;
      r = kOverflow;
    } else {
      m_items.push_back(m);
      m_bytes += n;
      if (m_items.size() > m_peakMessages) m_peakMessages = m_items.size();
      if (m_bytes > m_peakBytes) m_peakBytes = m_bytes;
      return kQueued;
    }
  }
  // Only messages not queued get here, after the lock is released, so freeing a large frame does
  // not hold up a drain.
  delete m;
  return r;
}

void MsgQueue::drain(std::deque<MsgData*>& out) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bytes = 0;
  // An empty out takes the whole deque by swap; otherwise the batch goes behind what the caller
  // still holds, which keeps arrival order.
  if (out.empty()) {
    out.swap(m_items);
    return;
  }
  for (MsgData* m : m_items) out.push_back(m);
  m_items.clear();
}

void MsgQueue::clear() {
  std::deque<MsgData*> gone;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    gone.swap(m_items);
    m_bytes = 0;
    m_full = false;
  }
  for (MsgData* m : gone) delete m;
}

size_t MsgQueue::size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_items.size();
}

size_t MsgQueue::bytes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_bytes;
}

size_t MsgQueue::peakMessages() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_peakMessages;
}

size_t MsgQueue::peakBytes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_peakBytes;
}

void MsgQueue::resetPeak() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_peakMessages = m_items.size();
  m_peakBytes = m_bytes;
}

bool IsUrgentTcpCommand(unsigned short cmd) {
  switch (cmd) {
    case CMD_FRAME_TEST_SERVER:
    case CMD_FRAME_TEST:
    case CMD_HELLO:
    case CMD_HELLO_RES:
    case CMD_BATTLE_START_NOTIFY:
    case CMD_PING:
    case CMD_USER_ERROR:
    case CMD_NOTICE:
      return true;
    default:
      return false;
  }
}

bool IsUrgentUdpCommand(unsigned short cmd) { return cmd == CMD_PING; }

namespace {
// Reads length and command; false (frame destroyed, logged) when no command code is there.
bool openFrame(ByteBuf* frame, int* len, unsigned short* cmd) {
  *len = frame->ReadInt();
  // The length includes the two command bytes, so less than 2 cannot name a command. After false
  // the frame is gone and the caller must not touch it; after true the caller still owns it.
  if (*len < 2 || frame->ReadableBytes() < 2) {
    NETLOG("frame of length %d without command dropped", *len);
    delete frame;
    return false;
  }
  *cmd = (unsigned short)frame->ReadShort();
  return true;
}
}  // namespace

// --- TCP ---------------------------------------------------------------------------------------

TcpListerner::~TcpListerner() {
  // Called in this destructor because virtual calls made later, from the base destructor, would no
  // longer reach the overrides here.
  Exit();
  End();
}

void TcpListerner::OnOpen(Socket* s) {
  NETLOG("tcp connecting");
  m_bExit = 0;
  if (m_session) m_session->onLinkOpen(s);
}

void TcpListerner::OnMessage(Socket* s, ByteBuf* frame) {
  int len;
  unsigned short cmd;
  if (!openFrame(frame, &len, &cmd)) return;
  if (!m_session) {
    delete frame;
    return;
  }
  if (IsUrgentTcpCommand(cmd)) {
    m_session->onUrgentMessage(s, cmd, *frame);
    delete frame;
    return;
  }
  m_session->onQueuedMessage(s, new MsgData(cmd, frame));
}

void TcpListerner::OnClose(Socket* s, bool byExit) {
  NETLOG("tcp closed\n");
  if (m_session) m_session->onLinkClose(s, byExit);
}

void TcpListerner::OnError(Socket* s, const char* text) {
  NETLOG("%s\n", text ? text : "tcp error connection");
  m_bExit = 1;
  if (m_session) m_session->onLinkError(s);
}

// --- UDP ---------------------------------------------------------------------------------------

UdpListerner::~UdpListerner() {
  Exit();
  End();
}

void UdpListerner::OnOpen(Socket* s) {
  NETLOG("udp connecting");
  m_bExit = 0;
  if (m_service) m_service->onLinkOpen(s);
}

void UdpListerner::OnMessage(Socket* s, ByteBuf* frame) {
  int len;
  unsigned short cmd;
  if (!openFrame(frame, &len, &cmd)) return;
  NETLOG("UdpListerner::OnMessage len = %d, cmd = %d\n", len, int(cmd));
  if (!m_service) {
    delete frame;
    return;
  }
  // Only pings are handled at once on this link; a hello or a notice, urgent on TCP, would be
  // queued here.
  if (IsUrgentUdpCommand(cmd)) {
    m_service->onUrgentMessage(s, cmd, *frame);
    delete frame;
    return;
  }
  m_service->onQueuedMessage(s, new MsgData(cmd, frame));
}

void UdpListerner::OnClose(Socket* s, bool byExit) {
  NETLOG("udp closed\n");
  m_bExit = 1;
  if (m_service) m_service->onLinkClose(s, byExit);
}

void UdpListerner::OnError(Socket* s, const char* text) {
  NETLOG("%s\n", text ? text : "udp error connection");
  m_bExit = 1;
  if (m_service) m_service->onLinkError(s);
}
