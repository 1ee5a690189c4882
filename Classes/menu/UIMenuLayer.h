// The in-game menu hub: a layer of the game scene named "UIMenu". It starts the runner when the game scene
// is first shown, holds the main menu and its quick bar, the one sub-panel slot, the one dialog slot, toasts,
// notices and spinners, and the pause, speed, sound, vibration and display switches. UI thread only; other
// threads reach it through posted closures that look it up by name (UIMenuLayer::running()).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "engine/elem.h"
#include "engine/touch.h"

namespace pf {
struct HttpResponse;
namespace ui {
class Caption;
class Widget;
}  // namespace ui
}  // namespace pf

class YVLayer;
class PromptLayer;
class QuickLayer;
class UILayer;

// Save, load and screenshot completions (any thread; true = failed). They post their result to the hub.
void gTestFun(bool failed, void* user);
void gQuickFinish(bool failed, void* user);
void gloadCallback(bool failed, void* user);
void gSnapFun(bool failed, void* user);  // user: the screenshot path
void gnetSaveFinish(bool failed, void* user);

class UIMenuLayer : public pf::Elem {
 public:
  using Action = std::function<void()>;

  // Play-time level record of the exit panel, filled from the play-state service's replies.
  struct dexterity_t {
    int32_t thresholds[5] = {60, 300, 900, 1800, 3000};  // "lv_range" "1" to "5"
    int32_t currentLvTimes = 0;
    int32_t nextLvTimes = 0;
    int32_t level = 0;
    std::string rulerUrl;
    std::string gameIco;
    int32_t coverImg = 0;
    std::string title, label, subTitle;
    int32_t adSwitch = 0, quitSwitch = 0;
    std::string picRemote;
    std::string type;
    int32_t linkType = 0, jumpType = 0;
    std::string linkTypeVal, crcLinkTypeVal;
    int32_t tplType = 0;
    int32_t pluginNum = 0;
    int32_t gameInfoTplType = 0;
  };

  static UIMenuLayer* create();
  // The hub of the running scene (its child "UIMenu"), or null.
  static UIMenuLayer* running();

  UIMenuLayer();
  bool init() override;
  void onEnter() override;
  void onExit() override;
  void update(float dt) override;

  // --- main menu
  void openMenu();
  void closeModule();
  void menuIn(bool in);
  void openQuick();
  void exitMemu();
  void restart();

  // --- the sub-panel slot (a panel that cannot be made leaves the slot empty)
  void openMissionLayer();
  void openCheatLayer();
  void openGraphicsLayer();
  void openPowerLayer();
  void openSkinLayer();
  void openRecordLayer();
  void openComplainLayer();
  void openOperLayer();
  void closeTurboMenu();
  void setOperButtonVisible(bool open, bool a, bool b);
  void setOperTuroButtonVisible(bool open, bool on);
  void setCheatLayerCheatVaule(const char* text);
  // UI thread: the sign-in answer ("token", "uid") becomes the own player's and the play state is posted;
  // false (nothing changed, nothing sent) without a text "token" and a digit-text "uid".
  bool callback_sign(const std::string& json);

  // --- the exit panel and the play-state exchange (ExitLayer.cpp)
  // Promotion form (the code is not used) and notice form; leave runs when the player leaves.
  void show_exitLayer(int code, Action leave);
  void show_exitLayer(const std::string& text, Action leave);
  // Posted by callback_sign: hides the panel's sign-in button, then sends the request.
  void sendPlayStateRequest();
  // Builds and sends the play-state POST (not sent, with a log line, while no address is set).
  void onHttpResponse();
  // The reply (null: no response). Only a 2xx reply that passes its checks changes the level record.
  void onHttpRequestCompleted(const pf::HttpResponse* response);
  void updatePlayStateProgress();
  // More than n bytes: the first n-1 UTF-16 units (whole characters) and "...".
  static std::string getStringForLenght(const std::string& text, int n);
  // Settings (section "default"): the web service's base address and the signing salt.
  static const char* const kWebApiSetting;   // "webApiBase"
  static const char* const kSaltSetting;     // "playStateSalt"
  static const char* const kDefaultSalt;
  static const char* const kPlayStatePath;   // "/simulator/simulator_play_game_state " (blank sent encoded)
  // The cheat panel's view of the session's cheat store (0, "" or no effect without one).
  int getCheatCount();
  std::string getCheatText(int n);
  int getCheatOptionCount(int n);
  std::string getCheatOptionName(int n, int m);
  int cheatEnable(int n, int m);
  void setRedPoint() {}

  // --- switches
  void setPause(int p);
  void quickSpeed(int level);
  void setMode(const std::string& mode);
  // on: 1 sound on, 0 off; store keeps "enableAudio" ("0" = on) in the game settings.
  void setSound(int on, bool store);
  void setVibrtor(bool on);
  void playerVibrtor();
  void showBlur(bool b);
  void setSpVisible(bool v);
  bool isBlueToothPad();
  void changeGraphicStrength();
  void setChangeGraphicType();
  void openFCDisk();
  void saveConfig(const std::string& key, const std::string& value);
  void saveGameConfig(const std::string& key, const std::string& value);
  void openSocial();
  void openAd();
  // Each call runs its own wait and its own copy of fn.
  void delayRun(float seconds, Action fn);
  // The replay speed (1 to 3) the runner paces by.
  void setReplaySpeed(int speed);

  // --- special-move binding panel, PSP help page, complaint hint
  void showSkillerLayer();
  void closeSkillerLayer();
  void setPspNetHelp();
  void showGuide(int);
  void onButtonTouch(pf::ui::Widget* sender, pf::TouchPhase phase);

  // --- the dialog slot
  void showDialog(int code);
  void showDialog(int code, int number, Action action);
  void showDialog(int code, Action action);
  void showDialog(int code, const std::string& text, Action action);
  void showDialog(const std::string& text, Action action);
  void closeDialog();
  // Closes only when the slot still holds this prompt (a handler whose action replaced it leaves the new one).
  void closeDialog(PromptLayer* prompt);
  void show_be_over();
  // The open prompt's code, or -1 with the slot empty.
  int promptCode() const;

  // --- toasts, notices, error panels and spinners
  void showTips(int code);
  void showTips(const std::string& text);
  void showNoticeTips(const std::string& text, Action action);
  void showError(const std::string& text, Action action);
  void showWait();
  void closeWait();
  void showNetWait();
  void closeNetWait();
  // The text a toast code shows ("" for codes outside the table).
  static std::string tipsKey(int code);

  // --- save slots and screenshots (SaveSlots.cpp). Requests wait 0.01 s so the spinner shows first.
  void save(int slot);
  // A slot file that is missing or damaged is never handed to the core: toast 999 instead.
  void load(int slot);
  // A state held in memory, straight to the core (missions).
  void loadBuffer(unsigned char* data, int size);
  void saveNet();
  void saveNetByIndex(int slot);
  void saveSnap();
  void qiuckSave();
  // Results, on the UI thread.
  void saveFinish();
  void loadFinish(bool failed);
  void snapFinish(const std::string& path);
  void exitAfterQuickSave();
  // Completion bookkeeping: false for a completion whose save already gave up.
  bool takeSave();
  void saveTimedOut(int ticket);
  // --- overlays (Overlays.cpp): replay controls, challenge timer and result, delay panel
  void show_playercord();
  void set_time(int position, int length);
  void show_time_for_ranking(int seconds);
  // The challenge result panel: not the dialog slot, no pause; ignored while one is shown.
  void showDialog(bool win, int seconds);
  void showDelay();
  void confirmReplayExit();
  void confirmResultExit(pf::Elem* panel);
  // The replay speed labels of speed 1, 2 or 3.
  void setSpeedLabels(int speed);
  // Per frame in start mode 15: position and length on the overlay, and the loop back to the start.
  void updateReplayTime();

  // UTF-8 helpers of the menu.
  static uint64_t utf8_len(const std::string& text);
  static std::string utf8_substr(const std::string& text, uint64_t start, uint64_t length);

  // Fields other parts read (see the session, the pad, the panels).
  int32_t m_frameCount = 0;
  YVLayer* m_yvLayer = nullptr;
  pf::Elem* m_exitLayer = nullptr;
  dexterity_t* m_dexterity = nullptr;
  std::atomic<int32_t> m_replaySpeed{1};
  pf::Elem* m_rankingLayer = nullptr;
  pf::ui::Caption* m_replayTimeText = nullptr;
  pf::Elem* m_replayLayer = nullptr;  // the replay overlay ("playercord.csb")
  uint8_t m_rankingMissing = 0;       // the timer's scene could not be loaded (logged once)
  pf::Elem* m_noticeLayer = nullptr;
  pf::Elem* m_mainMenu = nullptr;
  pf::Elem* m_module = nullptr;
  PromptLayer* m_prompt = nullptr;
  pf::Elem* m_waitLayer = nullptr;
  pf::Elem* m_netWaitLayer = nullptr;
  QuickLayer* m_quickLayer = nullptr;
  UILayer* m_uiLayer = nullptr;
  uint8_t m_vibrator = 1;
  pf::Elem* m_delayPanel = nullptr;
  uint8_t m_skillerKeepPause = 0;
  std::atomic<uint8_t> m_isLeaving{0};
  std::atomic<uint8_t> m_canSave{1};
  uint8_t m_isPause = 0;
  uint8_t m_isFast = 0;
  uint8_t m_dialogPaused = 0;
  uint8_t m_diskSide = 0;
  std::atomic<int32_t> m_saveFailed{0};
  uint8_t m_complainShown = 0;
  pf::Elem* m_complainGuide = nullptr;
  pf::Elem* m_skillerLayer = nullptr;  // the special-move binding panel
  uint8_t m_isPspHelpOpen = 0;
  uint8_t m_filterApplied = 0;
  uint8_t m_savePending = 0;
  int m_saveTicket = 0;
  float m_saveWatchdogSeconds = 10.0f;  // a save whose completion never comes gives up after this long
  std::string m_snapPath;  // the last screenshot asked for

 protected:
  ~UIMenuLayer() override;

 private:
  // Step 1 of every dialog request: the settlement dialog or the help page refuses it.
  bool dialogsRefused(const char* what, int code);
  // Adds a new prompt to the slot and pauses a running game.
  void holdPrompt(PromptLayer* prompt, int z);
  // Stores and adds a sub-panel (null: the slot stays empty).
  void placeModule(pf::Elem* panel, const char* what);
  // A toast background and text at the bottom centre, fading out over 3 s.
  void toast(const std::string& text, bool withText);
  // Starts the watchdog of a queued save.
  void beginSave();
  // A free screenshot name in the "img" folder beside the application files.
  std::string screenshotPath();
  std::set<std::string> m_pendingShots;
};
