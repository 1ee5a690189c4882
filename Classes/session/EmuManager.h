// The session manager: launch JSON, state machine, command queue, start modes, leaving the game.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "netplay/CThread.h"

class EmuCheat;
class EmuConfig;
class EmuSpKey;
class EmulatorEngine;
class EmuPlayerManager;
class NetPlay;
class GameData2Server;
class KVRecord;
class SilentRoom;
class UIMenuLayer;
namespace emu { class Screen; }
namespace pf {
class Elem;
class Stage;
}
class UILayer;
class SettlementDilog;

// A prompt or toast code (the "prompt" section's tables).
typedef int PROMPT_DLG_TYPE;

enum Emu_Command {
  EMU_CMD_SAVE_STATE = 0,
  EMU_CMD_LOAD_STATE = 1,
  EMU_CMD_DISPLAY_MODE = 4,
  EMU_CMD_PAUSE = 5,
  EMU_CMD_SOUND = 6,
  EMU_CMD_RESTART = 7,
  EMU_CMD_FRAME_SKIP = 8,
  EMU_CMD_NET_ERROR = 9,
  EMU_CMD_NET_SAVE = 10,
  EMU_CMD_TIPS = 11,
};

enum {
  EMU_STATE_INIT = 0,
  EMU_STATE_LOADING = 1,
  EMU_STATE_START = 2,
  EMU_STATE_RUN = 3,
};

enum {
  START_MODE_LOCAL = 0,
  START_MODE_NETHOST = 1,
  START_MODE_NETCLIENT = 2,
  START_MODE_TUTORIAL = 3,
  START_MODE_SERVER = 7,
  START_MODE_ROOM2 = 8,
  START_MODE_ROOM4 = 9,
  START_MODE_ROOM4B = 10,
  START_MODE_NETCORE = 13,
  START_MODE_CHALLENGE = 14,
  START_MODE_REPLAY = 15,
};

// Completion of a state, picture or screenshot write.
typedef void (*StateCallback)(bool, void*);

// Internal code: a closure handed over while loading, run by Exec once the game scene exists.
constexpr int EMU_CMD_DEFERRED = -1;

struct EmuCmdData {
  int type = 0;
  std::vector<intptr_t> args;  // pointer-wide: callbacks travel here
  std::function<void()> run;   // EMU_CMD_DEFERRED only
};

class EmuLoadRomThread : public CThread {
 public:
  ~EmuLoadRomThread() override;
  // Asked before joining when the player leaves during loading.
  void requestStop() { m_stop = true; }
  bool stopRequested() const { return m_stop; }
  // Before Start: a new run begins (stop request cleared, not finished).
  void prepare();
  // Waits up to timeout for the body to finish; true when it has (or never started).
  bool waitFinished(std::chrono::milliseconds timeout);

 protected:
  void Run() override;

 private:
  void load();
  std::atomic<bool> m_stop{false};
  std::mutex m_doneMu;
  std::condition_variable m_doneCv;
  bool m_done = true;
};

class EmuManager {
 public:
  static EmuManager s_emuManager;
  static EmuManager* Instance() { return &s_emuManager; }

  EmuManager();
  ~EmuManager();

  EmuConfig* getEmuConfig() { return m_config; }
  // The session's cheat store and macro player (made by Init, deleted by reset); null before.
  EmuCheat* cheat() { return m_cheat.load(); }
  EmuSpKey* spKey() { return m_spKey.load(); }
  int getStartMode() const { return m_StartMode; }
  std::string getGameMode();
  std::string getStatePath();

  void InitConfig();
  pf::Stage* createLoadingScene();
  void update();
  void Init();
  void Start() {}
  pf::Stage* createEmuScene();

  void pushCmd(Emu_Command code, intptr_t x);
  void pushCmd(Emu_Command code, intptr_t x, intptr_t y);
  void pushCmd(Emu_Command code, intptr_t x, intptr_t y, intptr_t z);
  // Any thread: fn runs on the UI thread at the next Exec (state 3: the menu hub exists by then).
  void pushDeferred(std::function<void()> fn);
  void Exec();
  size_t pendingCmds();

  void Bios();
  int translateKey(int keyWord);
  int getKey();
  void networkFinish() { m_isNetReady.store(true); }
  // UI thread: the menu hub of the game scene (null before the scene and after leaving).
  UIMenuLayer* menuLayer() const { return m_menuLayer; }
  void setMenuLayer(UIMenuLayer* hub) { m_menuLayer = hub; }
  // Posts the replacement of the menu hub (any thread).
  void reLoadUi();
  // The pinch gesture: slides the menu in or out.
  void menuInAndOut(bool in);
  void yvMenuIn() {}
  // Any thread: the replay speed the runner paces by (the hub sets it).
  int replaySpeed() const { return m_replaySpeed.load(); }
  void setReplaySpeed(int speed) { m_replaySpeed.store(speed < 1 ? 1 : speed > 3 ? 3 : speed); }
  // Notices: each posts one closure that finds the menu hub when it runs (any thread).
  void showTips(int code);
  void showNetworkErrorDilag(int code);
  void showNetworkReconnect();
  void showPlayerExit();
  void showNetworkWinDilag(int code, int number);
  // A prompt code from the netplay services: always shown as that code's toast.
  void showPrompt(PROMPT_DLG_TYPE code);
  // A server or pad notice text (copied; null is refused with a log line).
  void showTips(const char* text);
  // The toast that the player on seat (from 0) left.
  void showLogOutPrompt(int seat);
  // Network waiting layer (session-owned, in the running scene): shown once the network side is
  // ready; closeNetWait hides it and the joining waiting layer (any thread).
  void showNetWait();
  void closeNetWait();
  // The spectator's joining waiting layer: made on first use, shown again afterwards (any thread).
  void showNetWaitOnJoing();
  void showLeftMenu();
  // UI thread: the session's waiting layers (null until first shown); retained until reset.
  pf::Elem* netWaitLayer() const { return m_netWaitLayer; }
  pf::Elem* joinWaitLayer() const { return m_joinWaitLayer; }
  // Room notices (any thread): the room record changes first where stated, then one posted closure
  // that finds the chat panel, the room overlay or the settlement dialog when it runs.
  void startVotePlayer();
  void updataVote();
  void endVote(char result);
  void onKickRes(uint8_t flag, uint32_t cost, uint32_t secondCost);
  void onGameResult(uint8_t type, uint8_t kind, int bonus);
  void onResetFcGames(bool request);
  void onOptSeatRes();
  // The runner's latest prepared picture to the screen layer.
  void setVideoDate();
  // UI thread: the settlement dialog's two-button (leave / play on) and exit-only forms. Null / 1
  // when the dialog does not exist.
  int showDialogViaGrapple(const char* text, bool win);
  SettlementDilog* showDialogVia(const char* text);
  // One coloured run of a rich-text confirmation.
  struct str_t {
    uint8_t color[3] = {255, 255, 255};
    std::string text;
  };
  // UI thread: the rich-text confirmation (cancel / confirm) and its OK-only form, over the running
  // scene. The returned node is the dialog (null when its scene file is missing).
  pf::Elem* showDialogs(std::vector<str_t> runs, std::function<void()> confirm);
  pf::Elem* showDialogSure(std::vector<str_t> runs, std::function<void()> confirm);
  // The child of node with that name, else the first match depth-first; null when none.
  static pf::Elem* get_child_by_name(pf::Elem* node, const std::string& name);
  // Dialog 141's confirm (UI thread): the service connects again on a worker, one at a time, behind the
  // network waiting layer. False when no service or a reconnect still runs.
  bool reconnect();
  bool isReconnecting() const { return m_reconnecting.load(); }
  // Silent rooms: closes the lobby connection (the hello result arrived). 0 without a client.
  int CloseGroupSocket();

  // Network actions: room requests through the netplay service (UI thread; netSendCoin also on the
  // runner thread). Each does nothing, with a log line, without a service or while leaving; seats
  // outside 0..3 are refused with a log line.
  void netSitDown(uint8_t seat);
  void netStandUp();
  void netKickReq(uint8_t seat);
  // The promote-kick request for the kick target stored before; the seat is not used.
  void netPromoteKick(uint8_t seat = 0);
  void netVoteKick(uint8_t vote);
  void netSendReset(uint8_t answer);
  void netOptSeat(uint8_t seat, uint8_t open);
  // 1 when the request went to the service, 0 without one.
  int netSendCoin();
  void netUpdatePlayerInfo();
  void onNetError();
  // The seat's ping (ms) from the room record; -1 without a service or for a seat outside 0..3.
  int getNetworkTimeDelay(int seat);
  void ExitEmu();
  void Disconnect();
  void reset();
  void Destroy();

  // Launch JSON (Java thread, before the loading scene runs).
  int setJson(const char* text);
  int parsePlatformJson(const char* text);

  // ROM-loading thread.
  void afterLoadRom();
  void stopRecord(int time, bool result);
  // Runner thread, start mode 15: a pending restart first, then one frame of the replay. -1 without a
  // player, else what KVRecord::playFrame returns.
  int replayFrame();
  // Runner thread, start mode 14: the frame's four port words to the recorder (none: nothing).
  void recordKeys(int frame, const int* keys);
  // Any thread: the replay is played again from its start before the runner's next replay frame.
  void requestReplayRestart() { m_replayRestart.store(true); }
  // Any thread: the replay position and length (ms) and its end, as the runner last published them.
  int64_t replayPositionMs() const { return m_replayPosMs.load(); }
  int64_t replayLengthMs() const { return m_replayLenMs.load(); }
  bool replayEnded() const { return m_replayEnded.load(); }
  bool hasRecorder();
  struct ReplayStatus {
    bool present = false;  // a recorder exists
    int64_t positionMs = 0;
    int64_t lengthMs = 0;
    bool ended = false;
  };
  // UI thread, once a frame: false when the runner holds the recorder (show the last values).
  bool replayStatus(ReplayStatus* out);

  // Picture of the screen layer and thumbnail requests (the screen layer registers itself).
  emu::Screen* screen() { return m_emuLayer.load(); }
  void setScreen(emu::Screen* layer) { m_emuLayer.store(layer); }
  // The pad layer of the game scene (the runner reads its key word each frame).
  UILayer* uiLayer() { return m_uiLayer.load(); }
  void setUILayer(UILayer* pad);
  // Java thread: the hardware pad keys, handed to the pad layer when it exists.
  void setUILayerKey(int* keys);
  // A host-side key source the pad merges as external-controller keys (kept for the next pad too).
  void setPadKeyFeed(std::function<uint32_t()> feed);

  // Values other parts read.
  int loadResult() const { return m_loadResult.load(); }
  bool isNetActive() const { return m_isNetActive.load(); }
  void setNetActive(bool on) { m_isNetActive.store(on); }
  bool isNetReady() const { return m_isNetReady.load(); }
  bool romLoaded() const { return isFinished.load(std::memory_order_acquire); }
  int state() const { return emuState.load(); }
  NetPlay* netPlay() { return m_netPlay.load(); }
  GameData2Server* reporter() { return m_reporter.load(); }
  // The runner for the game mode (the factory owns it; a "PSP" runner goes away with the session).
  EmulatorEngine* engine();
  const std::string& netSaveSuffix() const { return m_netSaveSuffix; }
  const std::string& netState() const { return m_netState; }
  const std::string& romPath() const { return m_romPath; }
  int keyIndex() const { return m_keyIndex; }
  int ramCheckCount() const { return m_ramCheckCount; }
  const int* ramCheckAddr() const { return m_ramCheckAddr; }
  int cheatEnable() const { return m_cheatEnable; }
  int oldGame() const { return m_oldGame; }
  const std::string& resultShowType() const { return m_resultShowType; }
  const std::string& deviceId() const { return m_deviceId; }
  bool isExiting() const { return m_isExiting.load(); }
  bool isRestartPending() const { return m_isRestart; }
  int pauseValue() const { return m_pauseValue; }

  // Test support: the whole session back to construction values (the configuration store emptied,
  // the roster too); waits for a loading thread that still runs.
  void resetForTest();
  // Test support: a netplay service made by the test (owned by the session from then on).
  void setNetPlayForTest(NetPlay* service);
  // Test support: the ROM load result the menu hub and the prompts read.
  void setLoadResultForTest(int result) { m_loadResult.store(result); }
  // Test support: the session state the Java half's requests check.
  void setStateForTest(int state) { emuState.store(state); }
  // Test support: a macro player made by the test (owned by the session from then on).
  void setSpKeyForTest(EmuSpKey* macro);
  // Test support: how long leaving waits for the loading thread (2 s otherwise).
  void setLoadingJoinTimeoutForTest(std::chrono::milliseconds timeout) { m_loadingJoinTimeout = timeout; }

  std::string m_screenshotPath;
  bool m_padEditFromChat = false;
  bool m_menuRebuilding = false;
  bool m_coinLatch = false;
  bool m_padHidden = false;
  pf::Elem* m_chatButton = nullptr;  // the chat panel's controller button, set by the panel

 private:
  friend class EmuLoadRomThread;
  void execCmd(const EmuCmdData& cmd);
  bool loadArchiveStartState(std::vector<unsigned char>* data);
  bool loadNetStateFile(const std::string& path);
  void startWorker(const EmuCmdData& cmd, bool save);
  void finishExit();
  // Close, wake a hand-over connect, join: the client's thread has ended on return.
  void stopSilentRoom(SilentRoom* silent, NetPlay* net);
  // Stops the loading thread: stop flag, service disconnected (breaks Accept), bounded join.
  // False when the thread is still running after the wait.
  bool stopLoadingThread();
  void resetSession(bool keepShared);
  void deleteRecorder();
  void publishReplay();  // recorder mutex held

  std::atomic<int> m_loadResult{0};
  std::atomic<bool> m_isExiting{false};
  std::string m_netSaveSuffix;
  std::string m_deviceId;
  std::atomic<int> emuState{EMU_STATE_INIT};
  std::mutex m_cmdMutex;
  std::vector<EmuCmdData> m_cmds;
  EmuConfig* m_config = nullptr;
  int m_StartMode = 0;
  std::atomic<emu::Screen*> m_emuLayer{nullptr};
  pf::Stage* m_scene = nullptr;
  int m_pauseValue = 0;
  bool m_isRestart = false;
  std::atomic<bool> m_isNetReady{false};
  EmuLoadRomThread m_loadRomThread;
  std::atomic<bool> isFinished{false};
  std::mutex m_silentMutex;
  SilentRoom* m_silentRoom = nullptr;
  EmuPlayerManager* m_playerManager = nullptr;
  int m_keyIndex = 0;
  std::string m_netState;
  int m_oldGame = 0;
  std::string m_resultShowType;
  int m_ramCheckCount = 0;
  int m_ramCheckAddr[4] = {0, 0, 0, 0};
  std::string m_romPath;
  int m_cheatEnable = 1;
  std::atomic<NetPlay*> m_netPlay{nullptr};
  std::atomic<bool> m_isNetActive{false};
  std::atomic<GameData2Server*> m_reporter{nullptr};
  std::atomic<UILayer*> m_uiLayer{nullptr};
  std::mutex m_feedMutex;
  std::function<uint32_t()> m_padFeed;
  UIMenuLayer* m_menuLayer = nullptr;
  std::atomic<int> m_replaySpeed{1};
  // UI thread writes them while the runner is stopped; the runner and netplay read them.
  std::atomic<EmuCheat*> m_cheat{nullptr};
  std::atomic<EmuSpKey*> m_spKey{nullptr};
  void deleteCheatAndMacros();
  std::chrono::milliseconds m_loadingJoinTimeout{2000};
  // The recorder mutex guards m_record's creation, every use and its deletion.
  std::mutex m_recordMutex;
  KVRecord* m_record = nullptr;
  std::atomic<bool> m_replayRestart{false};
  std::atomic<int64_t> m_replayPosMs{0};
  std::atomic<int64_t> m_replayLenMs{0};
  std::atomic<bool> m_replayEnded{false};
  // The reconnect worker; joined once the service is disconnected (which breaks its connect).
  std::mutex m_reconnectMutex;
  std::thread m_reconnectThread;
  std::atomic<bool> m_reconnecting{false};
  void joinReconnect();
  // UI thread: the waiting layers, retained by the session so a scene change cannot leave them dangling.
  pf::Elem* m_netWaitLayer = nullptr;
  pf::Elem* m_joinWaitLayer = nullptr;
  void showNetWaitNow();
  void releaseWaitLayers();
  pf::Elem* richDialog(std::vector<str_t> runs, std::function<void()> confirm, bool okOnly);
};

namespace emu {
// The "prompt" section text for a key ("false" when it is not configured).
std::string promptText(const std::string& key);
// A launch value of the "default" section; "" when the Java half did not send it.
std::string launchValue(const std::string& key);
// Log form of a JSON text with every "token" member's value replaced by "***".
std::string maskTokens(const std::string& json);
}  // namespace emu
