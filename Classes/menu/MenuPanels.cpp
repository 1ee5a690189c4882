#include "menu/MenuPanels.h"

SkinLayer* SkinLayer::create(UIMenuLayer*) { return nullptr; }
QuickLayer* QuickLayer::create(UIMenuLayer*) { return nullptr; }
