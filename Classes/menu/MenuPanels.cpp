/*
 * Defines a skin picker factory that ignores its hub and returns null.
 */
#include "menu/MenuPanels.h"

SkinLayer* SkinLayer::create(UIMenuLayer*) { return nullptr; }
