// Stand-in for the voice kit's message pump node: an engine element that hands one queued kit notice per
// frame to its listener on the UI thread.
#pragma once
#include "engine/elem.h"

namespace vk {

class DispatchMsgNode : public pf::Elem {
 public:
  static DispatchMsgNode* create();
  // Starts the per-frame hand-over of at most one notice; the node keeps itself alive while it runs.
  void StartDispatch();
  void StopDispatch();
  bool dispatching() const { return dispatching_; }

 private:
  void tick();
  bool dispatching_ = false;
};

}  // namespace vk
