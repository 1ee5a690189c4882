#include "netplay/Rollback.h"

#include <cstdlib>
#include <cstring>

#include "netplay/NetLog.h"

namespace netplay {

Rollback::Rollback(RollbackCore& core, RollbackFrames& frames) : m_core(core), m_frames(frames) {
  // Zeroed pages come from the system lazily; a slot is only read after a save wrote it.
  m_ring = static_cast<unsigned char*>(calloc(kSlots, kSlotBytes));
  if (!m_ring) NETLOG("Rollback: no memory for the state ring");
  start(-1);
}

Rollback::~Rollback() { free(m_ring); }

void Rollback::start(int frame) {
  for (int i = 0; i < kSlots; ++i) {
    m_slotFrame[i] = -1;
    m_localRing[i] = 0;
  }
  m_pending.clear();
  m_netFrame = frame;
  m_confirmed = frame < 0 ? 0 : frame;
  m_lastRemoteKey = 0;
  m_remoteKnown = frame - 1;
}

void Rollback::clearLocalRing() {
  for (int& k : m_localRing) k = 0;
}

void Rollback::commitFrame(bool save, int localKey, bool keepLocalRing, bool alone, int* port0, int* port1) {
  std::lock_guard<std::recursive_mutex> lock(m_core.mutex());
  const int f = m_netFrame;
  if (save && m_ring) {
    int coreFrame = m_core.saveState(slotPtr(f), kSlotBytes);
    m_slotFrame[mod(f)] = coreFrame >= 0 ? f : -1;
    if (coreFrame != f)
      NETLOG("netFrameUpdate getStateBuff error m_nNetFrame = %d  coreFrame = %d\n", f, coreFrame);
  }
  if (!keepLocalRing) m_localRing[mod(f)] = localKey;
  const int l = m_localRing[mod(f)], r = m_lastRemoteKey;
  if (m_seat == 0) {
    m_core.setButton(0, translate(l));
    m_core.setButton(1, translate(r));
    if (port0) *port0 = l;
    if (port1) *port1 = r;
  } else {
    m_core.setButton(1, translate(l));
    m_core.setButton(0, translate(r));
    if (port0) *port0 = r;
    if (port1) *port1 = l;
  }
  if (alone) {
    m_pending.clear();
    m_lastRemoteKey = 0;
  }
  ++m_netFrame;
  if (alone) setConfirmed(m_confirmed + 1);
}

void Rollback::addRemoteInput(int frame, int key) {
  NetInput in;
  in.frame = frame;
  in.key = key;
  m_pending.push_back(in);
}

void Rollback::setConfirmed(int frame) {
  if (frame == m_confirmed) return;
  m_confirmed = frame;
  if (!m_frames.confirmedMoved(frame)) m_passEnded = true;
}

void Rollback::forceConfirmOne() { setConfirmed(m_confirmed + 1); }

void Rollback::afterStateLoad(int frame) {
  start(frame);
}

bool Rollback::loadSlot(int frame) {
  // A slot holds one frame at a time: a newer frame that reused it makes the old state unreachable.
  if (!m_ring || m_slotFrame[mod(frame)] != frame) {
    ++m_stats.slotsRefused;
    NETLOG("reUpdateEmu slot of frame %d holds frame %d, not loaded\n", frame, m_ring ? m_slotFrame[mod(frame)] : -1);
    return false;
  }
  if (m_core.loadState(slotPtr(frame), kSlotBytes) != 0) {
    ++m_stats.slotsRefused;
    NETLOG("reUpdateEmu load of frame %d failed\n", frame);
    return false;
  }
  return true;
}

// Runs frames up to netFrame() + count without drawing. A frame whose preparation returns 0 runs
// nothing and ends the loop.
bool Rollback::runHidden(int count, bool save, bool rerun) {
  for (int i = 0; i < count && !m_passEnded; ++i) {
    const int f = m_netFrame;
    m_frames.beforeHiddenFrame(f, rerun, m_localRing[mod(f)]);
    if (m_frames.prepareFrame(save, !rerun, rerun) != 1) return false;
    m_core.runFrame(0);
    if (rerun)
      ++m_stats.rerunFrames;
    else
      ++m_stats.fastForwardFrames;
  }
  return !m_passEnded;
}

void Rollback::reconcile() {
  std::lock_guard<std::recursive_mutex> lock(m_core.mutex());
  std::vector<NetInput> batch;
  batch.swap(m_pending);
  m_passEnded = false;
  int cur = m_netFrame;
  bool rolledBack = false, ramOffered = false;
  for (size_t i = 0; i < batch.size() && !m_passEnded; ++i) {
    const int f = batch[i].frame, k = batch[i].key;
    if (f >= cur) {
      // In 64 bits: a frame from the wire near INT_MAX must not wrap the sum round.
      if (int64_t(f) >= int64_t(cur) + kSlots) {
        ++m_stats.droppedFuture;
        NETLOG("reUpdateEmu %d error remote frame = %d curFrame = %d key = %d last key = %d\n", m_seat, f, cur, k,
               m_lastRemoteKey);
        continue;
      }
      NETLOG("reUpdateEmu %d fast move start frame = %d target frame = %d m_nLocalStartFrame =%d key = %d old key = %d\n",
             m_seat, cur, f, m_confirmed, k, m_lastRemoteKey);
      // The opponent is ahead: the frames up to F keep its old key, so they are final as they run.
      int to = m_runLimit >= 0 && f > m_runLimit ? m_runLimit : f;
      if (to > cur && !runHidden(to - cur, false, false)) break;
      if (!ramOffered) {
        NETLOG("enter ramcheck\n");
        m_frames.offerRamCheck(cur);
        ramOffered = true;
      }
      m_lastRemoteKey = k;
      if (f > m_remoteKnown) m_remoteKnown = f;
      setConfirmed(m_netFrame);
      cur = m_netFrame;
      continue;
    }
    if (f < m_confirmed) {
      ++m_stats.droppedOld;
      NETLOG("reUpdateEmu %d error remote frame = %d m_nLocalStartFrame = %d key = %d last key = %d\n", m_seat, f,
             m_confirmed, k, m_lastRemoteKey);
      continue;
    }
    if (int64_t(f) < int64_t(cur) - kSlots) {
      // Its slot has been reused by a newer frame (the window step did not advance the confirmed frame).
      ++m_stats.droppedOverwritten;
      NETLOG("reUpdateEmu %d error remote frame = %d oldest slot frame = %d key = %d last key = %d\n", m_seat, f,
             cur - kSlots, k, m_lastRemoteKey);
      continue;
    }
    if (f > m_remoteKnown) m_remoteKnown = f;
    if (!rolledBack && k == m_lastRemoteKey) {
      NETLOG("reUpdateEmu %d heart frame = %d current frame = %d key = %d last key = %d\n", m_seat, f, cur, k,
             m_lastRemoteKey);
      NETLOG("reUpdateEmu heart frame %d\n", f);
      ++m_stats.confirmedByRepeat;
      setConfirmed(f);
      continue;
    }
    if (!rolledBack) {
      NETLOG("reUpdateEmu %d load frame = %d key = %d last key = %d\n", m_seat, f, k, m_lastRemoteKey);
      if (!loadSlot(f)) {
        m_pending.clear();
        m_frames.slotLost(f);
        return;
      }
      m_netFrame = f;
      rolledBack = true;
      ++m_stats.rollbacks;
      m_frames.rolledBack(f);
    }
    setConfirmed(f);
    if (m_passEnded) break;
    m_lastRemoteKey = k;
    const bool last = i + 1 == batch.size();
    int target = cur;
    if (!last && batch[i + 1].frame < target) target = batch[i + 1].frame;
    if (last) m_frames.answerStateRequest();
    NETLOG("reUpdateEmu %d back fast move start frame = %d target frame = %d m_nLocalStartFrame = %d key = %d\n", m_seat,
           f, target, m_confirmed, k);
    // Every re-run frame saves its state: a later input may roll back into any of them.
    if (target > m_netFrame && !runHidden(target - m_netFrame, true, true)) break;
    if (!ramOffered) {
      NETLOG("enter ramcheck\n");
      m_frames.offerRamCheck(f);
      ramOffered = true;
    }
  }
  if (!m_passEnded) m_frames.answerStateRequest();
  m_pending.clear();
}

}  // namespace netplay
