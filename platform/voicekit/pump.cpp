#include "voicekit/pump.h"

#include "engine/uiqueue.h"
#include "voicekit/voicekit.h"

namespace vk {

DispatchMsgNode* DispatchMsgNode::create() { return pf::make<DispatchMsgNode>(); }

// The node lives off stage for the whole process, so it pumps from the UI queue: a closure that posts
// itself again runs once per frame.
void DispatchMsgNode::StartDispatch() {
  if (dispatching_) return;
  dispatching_ = true;
  retain();
  tick();
}

void DispatchMsgNode::StopDispatch() { dispatching_ = false; }

void DispatchMsgNode::tick() {
  if (!dispatching_) {
    release();
    return;
  }
  Kit::instance().dispatchOne();
  pf::UiQueue::post([this] { tick(); });
}


}  // namespace vk
