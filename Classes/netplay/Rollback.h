// Two-player prediction and rollback over one core: the local key ring, the 120-slot state ring, the
// opponent's pending inputs, the confirmed-frame watermark and the re-run loop. The owner (the
// two-player service, or a test) supplies the per-frame work around it (sending, pings, RAM samples,
// the battle reporter) through RollbackFrames; this unit knows nothing of sockets.
//
// Frame f's state is saved at the start of frame f into slot f mod 120. An input (F, K) from the
// opponent means: from frame F on, the opponent's key is K. Inputs are applied in arrival order.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "netplay/FrameCore.h"
#include "netplay/NetMessages.h"

namespace netplay {

// The calls into the core the rollback needs.
using RollbackCore = FrameCore;
using BridgeRollbackCore = BridgeFrameCore;

// What the owner does around each frame of a rollback pass.
class RollbackFrames {
 public:
  virtual ~RollbackFrames() {}
  // Prepares frame Rollback::netFrame() (the service's netFrameUpdate, which ends in
  // Rollback::commitFrame). 1 when that frame is to run now; 0 runs nothing and ends the loop.
  virtual int prepareFrame(bool save, bool newInput, bool keepLocalRing) = 0;
  // Before each hidden frame: a re-run gets the local key recorded when that frame first ran; a
  // fast-forward frame uses the live local key. The battle reporter runs here.
  virtual void beforeHiddenFrame(int frame, bool rerun, int recordedLocalKey) {}
  // The pass offers a RAM check for this frame once.
  virtual void offerRamCheck(int frame) {}
  // The confirmed frame moved; false ends the pass at once (a RAM mismatch asked for a state).
  virtual bool confirmedMoved(int confirmed) { return true; }
  // A rollback to this frame is about to re-run it and what follows (reporters drop held texts).
  virtual void rolledBack(int frame) {}
  // Before the last re-run and at the end of a pass: a master answers a pending state request.
  virtual void answerStateRequest() {}
  // A slot could not be loaded (never saved for that frame, or the core refused it): the timeline is
  // lost, the owner asks for the master's state.
  virtual void slotLost(int frame) {}
};

class Rollback {
 public:
  static constexpr int kSlots = 120;
  static constexpr int kSlotBytes = 524288;
  static constexpr int kWindow = 119;  // most frames the live frame may run ahead of the confirmed one

  struct Stats {
    int rollbacks = 0;        // state loads for a late input that disagreed
    int rerunFrames = 0;      // frames run again after a load
    int fastForwardFrames = 0;
    int confirmedByRepeat = 0;  // late inputs that matched the prediction
    int droppedOld = 0;       // older than the confirmed frame
    int droppedOverwritten = 0;  // older than the oldest slot still holding its frame
    int droppedFuture = 0;    // 120 or more frames ahead
    int slotsRefused = 0;     // loads refused because the slot held another frame
  };

  // seat 0 plays port 0; any other seat plays port 1 (the opponent the other port).
  Rollback(RollbackCore& core, RollbackFrames& frames);
  ~Rollback();
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;

  // Back to frame 0 of a battle: rings and inputs cleared, nothing confirmed.
  void start(int frame = 0);
  void setSeat(int seat) { m_seat = seat; }
  int seat() const { return m_seat; }
  // Pad word -> core key word for each port (identity when unset).
  void setTranslate(std::function<int(int)> translate) { m_translate = std::move(translate); }

  // Steps of one prepared frame (the end of netFrameUpdate): save the state of netFrame() when asked,
  // record the local key unless keepLocalRing, set both ports from the local ring and the last remote
  // key, then advance netFrame(). With alone, every frame is final at once. port0/port1 (may be null)
  // get the pad words applied to ports 0 and 1.
  void commitFrame(bool save, int localKey, bool keepLocalRing, bool alone, int* port0, int* port1);

  // Queues an opponent input received on the runner thread.
  void addRemoteInput(int frame, int key);
  bool hasPendingInputs() const { return !m_pending.empty(); }
  const std::vector<NetInput>& pendingInputs() const { return m_pending; }
  void clearPendingInputs() { m_pending.clear(); }
  // Applies the pending inputs: confirms, rolls back and re-runs, or fast-forwards (reUpdateEmu).
  // Holds the core mutex for the whole pass.
  void reconcile();

  // No frame at or beyond this one is run, by the live road or a fast-forward (a battle that ends at a
  // fixed frame); an input beyond it still confirms everything before it. -1: no limit.
  void setRunLimit(int frame) { m_runLimit = frame; }
  int runLimit() const { return m_runLimit; }

  // The window step: the oldest unconfirmed frame is taken as final.
  void forceConfirmOne();
  // A state was loaded from the master at this frame: everything before it is final.
  void afterStateLoad(int frame);

  int netFrame() const { return m_netFrame; }
  void setNetFrame(int frame) { m_netFrame = frame; }
  int confirmed() const { return m_confirmed; }
  int lastRemoteKey() const { return m_lastRemoteKey; }
  void setLastRemoteKey(int key) { m_lastRemoteKey = key; }
  int localKeyAt(int frame) const { return m_localRing[mod(frame)]; }
  void clearLocalRing();
  // Highest frame of an opponent input taken so far (-1 none): its key is known up to that frame.
  int remoteKnownThrough() const { return m_remoteKnown; }
  // Frame whose state the slot of that frame holds, -1 when never saved.
  int slotFrame(int frame) const { return m_slotFrame[mod(frame)]; }
  const unsigned char* slot(int frame) const { return m_ring + size_t(mod(frame)) * kSlotBytes; }
  const Stats& stats() const { return m_stats; }

 private:
  static int mod(int f) { return ((f % kSlots) + kSlots) % kSlots; }
  unsigned char* slotPtr(int frame) { return m_ring + size_t(mod(frame)) * kSlotBytes; }
  int translate(int word) const { return m_translate ? m_translate(word) : word; }
  void setConfirmed(int frame);
  bool loadSlot(int frame);
  bool runHidden(int frames, bool save, bool rerun);

  RollbackCore& m_core;
  RollbackFrames& m_frames;
  std::function<int(int)> m_translate;
  unsigned char* m_ring;  // kSlots * kSlotBytes, allocated once
  int m_slotFrame[kSlots];
  int m_localRing[kSlots];
  std::vector<NetInput> m_pending;
  int m_seat = 0;
  int m_netFrame = -1;
  int m_confirmed = 0;
  int m_lastRemoteKey = 0;
  int m_remoteKnown = -1;
  int m_runLimit = -1;
  bool m_passEnded = false;
  Stats m_stats;
};

}  // namespace netplay
