/*
 * Forwards the frame loops' calls to the bridge functions. No lock is taken here: mutex() only
 * hands out the core mutex for the caller to hold.
 */
#include "netplay/FrameCore.h"

#include "session/core_bridge.h"

namespace netplay {

std::recursive_mutex& BridgeFrameCore::mutex() { return emu::coreMutex(); }
void BridgeFrameCore::setButton(int port, int word) { mirel_emu_setButton(port, word); }
void BridgeFrameCore::runFrame(int draw) { mirel_emu_coreLoop(draw, 1); }
int BridgeFrameCore::saveState(unsigned char* slot, int size) { return mirel_emu_saveStateBuff_NC(slot, size); }
int BridgeFrameCore::loadState(unsigned char* slot, int size) { return mirel_emu_loadStateBuff_NC(slot, size); }

}  // namespace netplay
