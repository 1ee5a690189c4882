// What the pad asks of its neighbours: the menu hub (vibration pulse, SP switch), the session's toasts and
// network actions, and the special-move store. Kept in one place so the pad's calls have a single seat.
#pragma once
#include <string>

namespace emu {
namespace pad {

// UI thread: one vibration pulse (the menu hub's playerVibrtor).
void vibrate();
// UI thread (posted): the menu hub's setSpVisible, which forwards to the pad layer.
void hubSetSpVisible(bool show);
// UI thread: a text toast.
void showTips(const std::string& text);
// Any thread, never under the pad mutex: one coin request; the player-info update.
void netSendCoin();
void netUpdatePlayerInfo();
// How many coin requests the pad has sent in this process.
int coinRequests();
// UI thread: slides the menu out (false) or back in (true).
void menuInAndOut(bool in);

// What the special-move store tells the pad: whether a skill table exists, and its type.
struct SpStore {
  bool hasSkills = false;
  int type = 0;
};
SpStore spStore();
// Test support: a store as the macro side would report it (cleared by spStoreResetForTest).
void setSpStoreForTest(SpStore store);
void spStoreResetForTest();

}  // namespace pad
}  // namespace emu
