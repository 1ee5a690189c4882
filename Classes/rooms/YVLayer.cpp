#include "rooms/YVLayer.h"

#include <android/log.h>

#include <algorithm>

#include "session/EmuPlayerManager.h"

YVLayer* YVLayer::create(UIMenuLayer* hub) {
  // The panel's screens come with the battle-room work; until then there is no panel.
  return nullptr;
}

YVLayer::~YVLayer() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  if (roster->chatPanel() == this) roster->setChatPanel(nullptr);
}

void YVLayer::addPlayer(__EMU_PLAYER* player, int seat) {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "YVLayer addPlayer %s",
                      player ? player->userName.c_str() : "");
}
void YVLayer::delPlayerItem(int seat) {}
void YVLayer::delSpectItem(uint64_t userId) {}
void YVLayer::startVotePlayer() {}
void YVLayer::updataVote() {}
void YVLayer::endVote(char result) {}
void YVLayer::setRecorderState(int state) { m_recorderState = state; }

// The download itself comes with the panel's avatar fetch; until then the item keeps its own picture.
void YVLayer::loadImageFromUrl(pf::Pic* sprite, const std::string& url) {}
