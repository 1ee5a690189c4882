// A transparent layer under the pad: two fingers spreading slide the menu out, pinching slides it back.
#pragma once
#include <functional>

#include "engine/elem.h"
#include "engine/touch.h"

class MoreToucheGesture : public pf::Panel {
 public:
  static MoreToucheGesture* create();
  bool init() override;

  // One finger at a time, beside the panel's all-at-once handlers.
  bool onTouchesBegan(pf::Touch* t, pf::TouchEvent* e);
  void onTouchesMoved(pf::Touch* t, pf::TouchEvent* e);
  void onTouchesEnded(pf::Touch* t, pf::TouchEvent* e);
  using pf::Panel::onTouchesBegan;
  using pf::Panel::onTouchesEnded;
  using pf::Panel::onTouchesMoved;
  int get2PointLine(pf::Vec2 a, pf::Vec2 b);

  int firstTouchId() const { return m_firstTouchId; }
  int secondTouchId() const { return m_secondTouchId; }
  int startDistance() const { return m_startDistance; }
  // Test support: where the slide goes instead of the session's menu (empty: the session's).
  void setSlideForTest(std::function<void(bool)> slide) { m_slide = std::move(slide); }

 private:
  void slide(bool in);

  pf::Vec2 m_first, m_second;
  int m_firstTouchId = -1;
  int m_secondTouchId = -1;
  int m_startDistance = 0;
  int m_threshold = 200;
  std::function<void(bool)> m_slide;
};
