/*
 * Turns a two-finger spread or pinch into a request to slide the menu out or in. A landing records
 * the ids of the first two fingers and the distance between them, each move measures that same
 * pair again, and a change beyond the threshold fires the slide and forgets the pair, so one pair
 * of landings gives at most one slide. A finger lifting or a cancelled touch clears the state as
 * well.
 */
#include "controller/MoreToucheGesture.h"

#include <cmath>

#include "controller/PadHub.h"
#include "engine/pflog.h"

MoreToucheGesture* MoreToucheGesture::create() { return pf::make<MoreToucheGesture>(); }

bool MoreToucheGesture::init() {
  if (!pf::Panel::init()) return false;
  auto l = pf::TouchListener::oneByOne();
  l->swallow = true;
  l->onBegan = [this](pf::Touch* t, pf::TouchEvent* e) { return onTouchesBegan(t, e); };
  l->onMoved = [this](pf::Touch* t, pf::TouchEvent* e) { onTouchesMoved(t, e); };
  l->onEnded = l->onCancelled = [this](pf::Touch* t, pf::TouchEvent* e) { onTouchesEnded(t, e); };
  addTouchListener(l);
  return true;
}

void MoreToucheGesture::slide(bool in) {
  if (m_slide) m_slide(in);
  else emu::pad::menuInAndOut(in);
}

int MoreToucheGesture::get2PointLine(pf::Vec2 a, pf::Vec2 b) {
  float d = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
  // Zero means there is no starting distance yet, so the call only measures. With a start of 300
  // and the threshold of 200, a distance of 501 gives k = 201 and slides the menu out, while 500
  // does nothing.
  if (m_startDistance == 0) return int(d);
  int k = int(d - float(m_startDistance));
  if (k > m_threshold) {
    pf::log("get2PointLine OUT");
    m_firstTouchId = m_secondTouchId = -1;
    slide(false);
    m_startDistance = 0;
  } else if (k < -m_threshold) {
    slide(true);
    m_firstTouchId = m_secondTouchId = -1;
    m_startDistance = 0;
    pf::log("get2PointLine IN");
  }
  return int(d);
}

bool MoreToucheGesture::onTouchesBegan(pf::Touch* t, pf::TouchEvent*) {
  if (m_firstTouchId == -1) {
    m_firstTouchId = t->id;
    m_first = t->location;
  } else if (m_secondTouchId == -1) {
    m_secondTouchId = t->id;
    m_second = t->location;
    m_startDistance = 0;  // a landing only measures
    m_startDistance = get2PointLine(m_first, m_second);
  }
  return true;
}

void MoreToucheGesture::onTouchesMoved(pf::Touch*, pf::TouchEvent* e) {
  if (!e || e->all.size() < 2 || m_firstTouchId == -1 || m_secondTouchId == -1) return;
  pf::Touch *a = nullptr, *b = nullptr;
  for (pf::Touch* t : e->all) {
    if (t->id == m_firstTouchId) a = t;
    if (t->id == m_secondTouchId) b = t;
  }
  if (a && b) get2PointLine(a->location, b->location);
}

void MoreToucheGesture::onTouchesEnded(pf::Touch* t, pf::TouchEvent*) {
  pf::log("get2PointLine %d", t ? t->id : -1);
  m_firstTouchId = m_secondTouchId = -1;
  // A distance kept from an ended gesture would make the next landing trigger by itself.
  m_startDistance = 0;
}
