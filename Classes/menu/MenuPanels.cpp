#include "menu/MenuPanels.h"

SkinLayer* SkinLayer::create(UIMenuLayer*) { return nullptr; }
ComplainLayer* ComplainLayer::create(UIMenuLayer*) { return nullptr; }
MissionNewLayer* MissionNewLayer::create(UIMenuLayer*) { return nullptr; }
