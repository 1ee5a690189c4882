// The loading scene's layer: drives the session state machine (and the netplay service until the network
// is ready) and swaps in the game scene when the session is ready to start.
#pragma once
#include "engine/elem.h"

namespace pf {
class Pic;
}

class LoadingLayer : public pf::Elem {
 public:
  static LoadingLayer* create();
  bool init() override;
  void update(float dt) override;

 private:
  bool m_swapped = false;
  bool m_waitShown = false;
};
