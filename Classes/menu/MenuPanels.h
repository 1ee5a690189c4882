// The menu's panels that are built with their own features (save slots, display, disk switch, complaint,
// missions, cheats, PSP performance, the quick bar). Until a panel exists its create returns null, and the
// hub leaves its slot empty with a log line. Each panel's own files replace its entry here.
#pragma once
#include "engine/elem.h"
#include "menu/ChangeDiskLayer.h"
#include "menu/ComplainLayer.h"
#include "menu/GraphicLayer.h"
#include "menu/MissionNewLayer.h"
#include "menu/RecordLayer.h"
#include "menu/PowerLayer.h"
#include "menu/QuickLayer.h"

class UIMenuLayer;

// The skin picker: nothing in the menu opens it, and it has no panel.
class SkinLayer : public pf::Elem {
 public:
  static SkinLayer* create(UIMenuLayer* hub);
};


