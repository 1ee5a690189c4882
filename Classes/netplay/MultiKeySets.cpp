/*
 * Keeps a local emulator in step with key sets that arrive late or early. Frames run on the keys
 * last known; a key set for a past frame with different keys loads that frame's saved state and
 * re-runs up to the present, while one for a future frame runs hidden frames to catch up.
 * localStartFrame marks the point before which input is final, and the ring of state slots limits
 * how far back a pass can go. When neither way works, a full state is requested.
 */
#include "netplay/MultiKeySets.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "netplay/NetLog.h"

namespace netplay {

namespace {
unsigned long long microsSince(std::chrono::steady_clock::time_point t0) {
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}
}  // namespace

MultiKeySets::MultiKeySets(MultiFields fields, MultiHooks& hooks, MultiCore& core)
    : f(fields), m_hooks(hooks), m_core(core), m_ring(new (std::nothrow) unsigned char[size_t(kSlots) * kSlotBytes]) {
  if (!m_ring) NETLOG("MultiKeySets: no memory for the state ring");
  for (int& s : m_slotFrame) s = -1;
}

MultiKeySets::~MultiKeySets() { delete[] m_ring; }

int MultiKeySets::players() {
  int n = m_hooks.gamePlayers();
  return std::min(std::max(n, 0), int(netmsg::kMaxSeats));
}

bool MultiKeySets::isKeyEquals(const int32_t* a, const int32_t* b) {
  for (int i = 0; i < netmsg::kMaxSeats; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

void MultiKeySets::setCurrent(const int32_t keys[netmsg::kMaxSeats]) {
  std::memcpy(m_current, keys, sizeof m_current);
}

// Mirrors the queue into the shared fields, so it must follow each change to m_pending.
void MultiKeySets::syncPending() {
  f.pendingCount = int(m_pending.size());
  f.remotePending = !m_pending.empty();
}

void MultiKeySets::clearPending() {
  m_pending.clear();
  syncPending();
}

// Before the game starts, with netFrame below 0, a key set goes into the history alone;
// onStateLoaded later picks from there what the loaded state still needs. The history drops its
// oldest entry when full.
void MultiKeySets::addKeySet(int frame, int n, const int32_t* words) {
  if (f.alone) return;
  NETLOG("handleFrameUpdate frame = %d, players = %d\n", frame, n);
  _NetInput_Multi ks;
  ks.frame = frame;
  int take = std::min(std::max(n, 0), players());
  for (int i = 0; i < take; ++i) ks.keys[i] = words[i];
  if (m_history.size() >= size_t(kHistory)) m_history.erase(m_history.begin());
  m_history.push_back(ks);
  if (f.netFrame < 0) return;
  m_pending.push_back(ks);
  syncPending();
}

void MultiKeySets::saveSlot(int frame) {
  if (!m_ring) return;
  int got = m_core.saveState(slotPtr(frame), kSlotBytes);
  // A failed save marks the slot empty, so loadSlot refuses it instead of loading partial data.
  m_slotFrame[mod(frame)] = got >= 0 ? frame : -1;
}

bool MultiKeySets::loadSlot(int frame) {
  // A slot that does not hold this frame (never saved: fast-forward and mid-pass re-runs do not
  // save) would put a wrong state under a frame number: refuse it.
  if (!m_ring || m_slotFrame[mod(frame)] != frame) {
    ++m_stats.slotsRefused;
    NETLOG("reUpdateEmu slot %d holds frame %d, not %d\n", mod(frame), m_slotFrame[mod(frame)], frame);
    return false;
  }
  if (m_core.loadState(slotPtr(frame), kSlotBytes) != 0) {
    ++m_stats.slotsRefused;
    NETLOG("reUpdateEmu core refused the state of frame %d\n", frame);
    return false;
  }
  return true;
}

// Prepares one frame and advances netFrame; the caller runs the core afterwards. On 0 nothing has
// advanced and the core must not run.
int MultiKeySets::frameUpdate(bool save, bool newInput) {
  if (!m_hooks.connected()) return 0;
  if (f.netFrame - f.localStartFrame > kWindow) {
    if (f.master) m_hooks.sendChangeMaster();
    m_hooks.sendLoadState(0);
  }
  m_hooks.recordRam(f.netFrame);
  if (newInput) {
    if (m_hooks.roomSilent()) {
      // The frame never advances here: pace the pings by calls.
      if (m_silentCalls % kPingEvery == 0) m_hooks.sendPing();
      m_silentCalls = (m_silentCalls + 1) % kPingEvery;
      return 0;
    }
    if (f.netFrame % kPingEvery == 0) m_hooks.sendPing();
    f.sendInput.frame = f.netFrame;
    f.sendInput.key = m_hooks.macroKey(f.rawKey);
    // A changed key is sent at once; an unchanged one is sent on every kRepeatEvery-th call, which
    // still tells the other side how far this one has come.
    if (f.sendInput.key != f.lastSentKey) {
      f.sameKeyCount = 0;
      f.lastSentKey = f.sendInput.key;
      m_hooks.sendFrameUpdate(f.sendInput);
    } else if (++f.sameKeyCount >= kRepeatEvery) {
      m_hooks.sendFrameUpdate(f.sendInput);
      f.sameKeyCount = 0;
    }
  }
  {
    // The mutex is recursive because applyKeySets already holds it when it reaches this point
    // through hiddenFrame.
    std::lock_guard<std::recursive_mutex> lock(m_core.mutex());
    // Saved before the buttons are set and the core runs, so the slot for frame F holds the state
    // at the start of F.
    if (save)
      saveSlot(f.netFrame);
    else
      m_slotFrame[mod(f.netFrame)] = -1;  // whatever the slot held is of another timeline now
    int n = players();
    for (int i = 0; i < n; ++i) m_core.setButton(i, m_hooks.translateKey(m_current[i]));
  }
  ++f.netFrame;
  return 1;
}

// Judges a remote memory check only once its frame lies before localStartFrame, where no later key
// set can change it. The pending flag is cleared first, so each check is judged once.
bool MultiKeySets::ramVerdict() {
  if (f.loadPending || !f.remoteRamPending || f.remoteRamFrame >= f.localStartFrame) return false;
  f.remoteRamPending = false;
  return m_hooks.ramMismatch(f.remoteRamFrame);
}

bool MultiKeySets::hiddenFrame(bool save, bool newInput, int* rerun, bool timed) {
  // Runs before frameUpdate raises netFrame, so the reporter still sees the number of the frame
  // about to run.
  m_hooks.reporterUpdate();
  if (!frameUpdate(save, newInput)) return false;
  ++*rerun;
  bool draw = *rerun % kDrawEvery == 0;
  auto t0 = std::chrono::steady_clock::now();
  m_core.runFrame(draw ? 1 : 0);
  if (draw) {
    ++m_stats.drawnReruns;
    m_hooks.postPicture();
  }
  if (timed) {
    if (draw)
      NETLOG("emu back fast move display one frame cost %lluus\n", microsSince(t0));
    else
      NETLOG("emu back fast move one frame cost %lluus\n", microsSince(t0));
  }
  return true;
}

void MultiKeySets::applyKeySets() {
  int cur = f.netFrame;
  bool rolledBack = false, ramOffered = false;
  int rerun = 0;
  if (!m_hooks.connected()) return;
  std::lock_guard<std::recursive_mutex> lock(m_core.mutex());
  for (size_t i = 0; i < m_pending.size(); ++i) {
    const _NetInput_Multi ks = m_pending[i];
    const int F = ks.frame;
    const bool last = i + 1 == m_pending.size();
    // With cur 100 and a key set for 110, ten hidden frames run on the old keys, then the new keys
    // take over at 110. They are not saved, so a later rollback into them is refused and asks for
    // a state.
    if (F >= cur) {
      int steps = F - cur;
      if (int64_t(F) - cur >= kSlots) {
        ++m_stats.farAhead;
        NETLOG("reUpdateEmu fast %d error remote frame = %d curFrame = %d \n", int(i), F, cur);
        if (f.master) m_hooks.sendChangeMaster();
        m_hooks.sendLoadState(0);
        steps = kMaxFastForward;
      }
      NETLOG("reUpdateEmu %d fast move start frame = %d target frame = %d\n", int(i), cur, cur + steps);
      int ran = 0;
      for (; ran < steps; ++ran)
        if (!hiddenFrame(false, true, &rerun, false)) break;
      m_stats.fastForwardFrames += ran;
      m_stats.maxFastForward = std::max(m_stats.maxFastForward, ran);
      if (!ramOffered) {
        ramOffered = true;
        NETLOG("enter ramcheck\n");
        m_hooks.sendRamCheck(cur);
      }
      f.localStartFrame = f.netFrame;
      ramVerdict();  // a mismatch asked for the state; the pass goes on
      setCurrent(ks.keys);
      // The catch-up moved the present, so later key sets in this pass are measured against the
      // new frame.
      cur = f.netFrame;
      continue;
    }
    if (F < f.localStartFrame) {
      ++m_stats.droppedOld;
      NETLOG("reUpdateEmu %d error remote frame = %d m_nLocalStartFrame = %d key = %d last key = %d\n", int(i), F,
             f.localStartFrame, ks.keys[0], m_current[0]);
      continue;
    }
    // A slot is reused after kSlots frames, so the state for this frame has been overwritten.
    if (F <= cur - kSlots) {
      ++m_stats.droppedFarBack;
      NETLOG("reUpdateEmu back %d error remote frame = %d curFrame = %d\n", int(i), F, cur);
      if (f.master) m_hooks.sendChangeMaster();
      m_hooks.sendLoadState(0);
      continue;
    }
    if (!rolledBack) {
      // The frames already run used these same keys, so they stand and just the final point moves
      // up. The last key set is not skipped while a state is requested, so that the state is taken
      // at its frame after a reload.
      if (isKeyEquals(ks.keys, m_current) && !(last && f.stateRequested)) {
        ++m_stats.confirmedByRepeat;
        NETLOG("reUpdateEmu %d heart frame = %d current frame = %d\n", int(i), F, cur);
        NETLOG("reUpdateEmu heart frame %d\n", F);
        f.localStartFrame = F;
        if (ramVerdict()) {
          m_pending.erase(m_pending.begin(), m_pending.begin() + long(i) + 1);
          syncPending();
          return;
        }
        continue;
      }
      NETLOG("reUpdateEmu %d load frame = %d, curFrame = %d\n", int(i), F, cur);
      if (!loadSlot(F)) {
        if (f.master) m_hooks.sendChangeMaster();
        m_hooks.sendLoadState(0);
        continue;
      }
      ++m_stats.rollbacks;
      // netFrame is set back before the hooks are told. Later key sets in this pass need no
      // further load, because the re-run stops at their frames.
      f.netFrame = F;
      rolledBack = true;
      m_hooks.rolledBack(F);
    }
    f.localStartFrame = F;
    // This key set is kept in the queue because its keys have not been applied yet; the repeat
    // case above removes its own as well.
    if (ramVerdict()) {
      // The requested state replaces the frames up to cur; the rest waits for the next pass.
      m_pending.erase(m_pending.begin(), m_pending.begin() + long(i));
      syncPending();
      return;
    }
    setCurrent(ks.keys);
    int target;
    bool save;
    // With key sets for 100 and 105 and cur 110, frames 100 to 104 re-run unsaved, then 105 to 109
    // re-run with saves. Frames before the last key set are final, so their slots are not needed.
    if (last) {
      if (f.stateRequested && f.master) m_hooks.syncState();
      target = cur;
      save = true;
    } else {
      int next = m_pending[i + 1].frame;
      // A next key set older than this one is dropped when its turn comes: re-run to cur.
      target = next < F ? cur : std::min(cur, next);
      save = false;
    }
    NETLOG("reUpdateEmu %d back fast move start frame = %d target frame = %d m_nLocalStartFrame = %d\n", int(i), F,
           target, f.localStartFrame);
    for (int n = target - f.netFrame; n > 0; --n) {
      if (!hiddenFrame(save, false, &rerun, true)) break;
      ++m_stats.rerunFrames;
    }
    if (!ramOffered) {
      ramOffered = true;
      NETLOG("enter ramcheck\n");
      m_hooks.sendRamCheck(F);
    }
  }
  if (f.stateRequested && f.master) m_hooks.syncState();
  clearPending();
}

void MultiKeySets::onStart() {
  std::memset(m_current, 0, sizeof m_current);
  clearPending();
  m_history.clear();
  for (int& s : m_slotFrame) s = -1;
  m_silentCalls = 0;
}

void MultiKeySets::onStateSent() {
  f.pendingCount = 0;
  f.remotePending = false;
  f.localStartFrame = f.netFrame;
}

void MultiKeySets::onReset() {
  clearPending();
  m_history.clear();
}

// Rebuilds the input around a loaded state. With history 90, 95, 103 and netFrame 100, the keys of
// 95 become current and 103 waits in the queue. The slots are emptied because they belong to the
// replaced timeline.
void MultiKeySets::onStateLoaded() {
  std::memset(m_current, 0, sizeof m_current);
  m_pending.clear();
  for (int& s : m_slotFrame) s = -1;
  for (const _NetInput_Multi& ks : m_history) {
    if (ks.frame <= f.netFrame)
      setCurrent(ks.keys);
    else
      m_pending.push_back(ks);
  }
  syncPending();
  // Everything before the loaded frame is in the state: older key sets are dropped as final.
  f.localStartFrame = f.netFrame;
}

}  // namespace netplay
