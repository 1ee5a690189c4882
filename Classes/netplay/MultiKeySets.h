// The frame loop of the server-synchronised service for up to four players: key sets handed out by
// the server (one pad word per seat from a frame on) are the only input the core ever gets. The
// client runs ahead with the key set in force; a key set for an earlier frame that differs from it
// loads the state saved at that frame and re-runs up to where the client was, drawing every tenth
// re-run frame. A key set ahead of the client is fast-forwarded to, at most kMaxFastForward frames
// for one key set (a far-off frame from the wire never runs the core without end; the state
// request sent for it catches up).
//
// The unit knows nothing of sockets. It reads and writes the session's own fields through
// MultiFields (the session base owns them) and asks the session for every effect through
// MultiHooks. Runner thread only.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "netplay/FrameCore.h"
#include "netplay/NetMessages.h"

namespace netplay {

// One key set: the seats' pad words (untranslated) from that frame on.
struct _NetInput_Multi {
  int32_t frame = 0;
  int32_t keys[netmsg::kMaxSeats] = {0, 0, 0, 0};
};

// The calls into the core.
using MultiCore = FrameCore;
using BridgeMultiCore = BridgeFrameCore;

// Session fields the loop reads and writes; each refers to the session's own member.
struct MultiFields {
  int& netFrame;         // next frame to run; -1 before the start state
  int& localStartFrame;  // every frame before it is final
  int& sameKeyCount;
  int& rawKey;           // local pad word of this frame, before the macro step
  int& lastSentKey;
  NetInput& sendInput;   // the own input as last prepared
  bool& master;
  bool& alone;
  bool& loadPending;
  bool& stateRequested;
  bool& remoteRamPending;
  int& remoteRamFrame;
  bool& remotePending;   // key sets wait (mirrors !pending.empty())
  int& pendingCount;
};

// Everything the loop asks of the session.
class MultiHooks {
 public:
  virtual ~MultiHooks() {}
  virtual bool connected() = 0;
  virtual bool roomSilent() = 0;
  virtual int gamePlayers() = 0;  // as the room says; the loop clamps it to 0..4
  virtual void sendPing() = 0;
  virtual void sendFrameUpdate(NetInput& input) = 0;
  virtual void sendLoadState(char reason) = 0;
  virtual void sendChangeMaster() = 0;
  virtual void sendRamCheck(int frame) = 0;
  // A master's answer to a state request: its core state at netFrame, then its exchange reset.
  virtual void syncState() = 0;
  virtual void reporterUpdate() = 0;
  virtual int macroKey(int rawKey) = 0;     // the special-move step for the own pad word
  virtual int translateKey(int padWord) = 0;
  virtual void recordRam(int frame) = 0;    // samples the watched addresses for this frame
  // Compares the recorded values of that frame with the last remote RAM check; on a difference
  // asks for the master's state (reason 1) and returns true.
  virtual bool ramMismatch(int frame) = 0;
  virtual void postPicture() = 0;           // a drawn re-run frame goes to the screen
  // The frames from this one on are about to run again (battle reporters drop what they hold).
  virtual void rolledBack(int frame) {}
};

class MultiKeySets {
 public:
  static const int kSlots = 120;
  static const int kSlotBytes = 524288;
  static const int kWindow = 119;          // most frames the client may run past the confirmed one
  static const int kMaxFastForward = 119;  // frames run for one key set ahead of the client
  static const int kRepeatEvery = 30;      // an unchanged own key goes up again after this many
  static const int kPingEvery = 60;
  static const int kDrawEvery = 10;        // re-run frames drawn
  static const int kHistory = 256;         // received key sets kept for a state that lands later

  struct Stats {
    int rollbacks = 0;
    int rerunFrames = 0;
    int fastForwardFrames = 0;
    int drawnReruns = 0;
    int confirmedByRepeat = 0;
    int droppedOld = 0;
    int droppedFarBack = 0;
    int farAhead = 0;
    int maxFastForward = 0;  // most frames run for one key set ahead
    int slotsRefused = 0;
  };

  MultiKeySets(MultiFields fields, MultiHooks& hooks, MultiCore& core);
  ~MultiKeySets();
  MultiKeySets(const MultiKeySets&) = delete;
  MultiKeySets& operator=(const MultiKeySets&) = delete;

  // Players the loops cover: the room's count clamped to 0..4.
  int players();

  // A received key set (FRAME_UPDATE_MULTI body already read): words of seats below both n and the
  // player count are taken, the other seats get 0. Ignored while alone; before the start state it
  // is only remembered (see onStateLoaded).
  void addKeySet(int frame, int n, const int32_t* words);
  bool hasPending() const { return !m_pending.empty(); }
  const std::vector<_NetInput_Multi>& pending() const { return m_pending; }
  void clearPending();

  // netFrameUpdate: prepares one frame (window, RAM sample, own input, state save, buttons) and
  // advances the frame. 1 when the frame is to run now; 0 runs nothing (silent room, not connected).
  int frameUpdate(bool save, bool newInput);
  // reUpdateEmu: applies the pending key sets. Holds the core mutex for the whole pass.
  void applyKeySets();

  // The loop's share of startNetPlay, afterSendState and afterLoadState.
  void onStart();
  void onStateSent();
  // A state landed at netFrame: everything before it is final. The key set in force there is the
  // newest received one of that frame or earlier (0 when none), and received key sets of later
  // frames are applied again on the new timeline: key sets that arrived before the state (or were
  // applied to the timeline it replaced) would otherwise be lost, and frames from the loaded one on
  // would run with other keys than the master's.
  void onStateLoaded();
  // The room's game starts again at frame 0 (a reset): what was received for the game before is void.
  void onReset();

  const int32_t* current() const { return m_current; }
  void setCurrent(const int32_t keys[netmsg::kMaxSeats]);
  static bool isKeyEquals(const int32_t* a, const int32_t* b);
  int slotFrame(int frame) const { return m_slotFrame[mod(frame)]; }
  const Stats& stats() const { return m_stats; }
  void resetStats() { m_stats = Stats(); }

 private:
  static int mod(int f) { return ((f % kSlots) + kSlots) % kSlots; }
  unsigned char* slotPtr(int frame) { return m_ring + size_t(mod(frame)) * kSlotBytes; }
  void saveSlot(int frame);
  bool loadSlot(int frame);
  // The RAM verdict once the confirmed frame moved; true when a mismatch asked for a state.
  bool ramVerdict();
  // One hidden frame of a pass; false when the frame was not prepared (the loop ends).
  bool hiddenFrame(bool save, bool newInput, int* rerunCount, bool timed);
  void syncPending();

  MultiFields f;
  MultiHooks& m_hooks;
  MultiCore& m_core;
  unsigned char* m_ring;  // kSlots * kSlotBytes, allocated once
  int m_slotFrame[kSlots];
  std::vector<_NetInput_Multi> m_pending;
  std::vector<_NetInput_Multi> m_history;  // newest kHistory received, arrival order
  int32_t m_current[netmsg::kMaxSeats] = {0, 0, 0, 0};
  unsigned m_silentCalls = 0;  // ping pacing in a silent room, where the frame never advances
  Stats m_stats;
};

}  // namespace netplay
