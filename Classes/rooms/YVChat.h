// The kit side of the chat panel: voice kit login, the room's channel, texts and push-to-talk voice
// messages, the block and writers lists, voice playback with the talk toast, and the chat payload
// reader. The panel (YVLayer) derives from it and fills the hooks (barrage queue and tick).
// Everything runs on the UI thread.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"
#include "voicekit/voicekit.h"

class UIMenuLayer;
class BattleRoomLayer;
struct __EMU_PLAYER;

// One received chat text queued for the barrage.
struct MyMsg {
  std::string title;
  std::string name;
  std::string content;
  int32_t fromOther = 1;
  int32_t color = 6;
  int32_t vipType = -1;
  int32_t userId = 0;
};

namespace chat {

// Longest sender name and text the chat keeps, in bytes (names as long as the room's texts).
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxTextBytes = 1024;

// A received channel text read as the chat payload: a JSON object with "content" (text), "color" and
// "vipType" (integers) and "userId" (decimal text within int32). Members of another type take their
// defaults; any text that is not a JSON object is plain text (json false, content the whole text).
struct Payload {
  bool json = false;
  std::string content;
  int32_t color = 6;
  int32_t vipType = -1;
  int32_t userId = 0;
};
Payload parsePayload(const std::string& text);
// "userId" as the payload carries it: optional sign and decimal digits within int32, else 0.
int32_t parseUserId(const std::string& text);
// Outside text made safe to show: bad UTF-8 bytes become U+FFFD, then the text is cut to maxBytes at a
// character boundary. *changed tells whether it differs from the input.
std::string safeText(const std::string& text, size_t maxBytes, bool* changed = nullptr);
// The talk toast's name: more than 6 bytes and more than 5 UTF-16 units gives the first 5 units and
// "...", never splitting a surrogate pair.
std::string toastName(const std::string& name);
// The record panel's picture for a volume level, 1 to 9.
int levelCode(int level);
// The room's channel key: the room id as unsigned decimal text and "v".
std::string channelKey(uint64_t roomId);

// Who to block and who has written: they live with the session (a rebuilt panel keeps them) and are
// emptied when the session resets.
class ChatRecords {
 public:
  static ChatRecords& get();
  std::vector<std::string> blocked;
  // The writers list owns its copies; pointers handed out stay valid while the list lives.
  std::vector<std::unique_ptr<__EMU_PLAYER>> writers;
  void clear();
};

}  // namespace chat

class YVChat : public pf::Panel,
               public vk::ReConnectListener,
               public vk::CPLoginListener,
               public vk::StopRecordListener,
               public vk::DownLoadFileListener,
               public vk::ChannelChatListener,
               public vk::ModChannelIdListener,
               public vk::ChannelLoginListener,
               public vk::ChannelChatStateListener,
               public vk::RecordVoiceListener,
               public vk::FinishPlayListener,
               public vk::NetWorkStateListener {
 public:
  enum class TalkState { Idle, Pending, Recording, Stopping };

  // The chat panel alive now (the newest), or null.
  static YVChat* current();
  // The online panel with this id while it lives (posted work looks its panel up by id).
  static YVChat* byId(uint64_t id);
  uint64_t chatId() const { return m_chatId; }
  // The kit this panel talks to (the process's kit unless a test gives it another, before initChat).
  vk::Kit& kit() { return *m_kit; }
  void setKitForTest(vk::Kit* kit) { m_kit = kit; }

  int CPLoding(std::string unused);
  void sendTextToYv(const char* msg);
  void onBTN_RECORDCallBack(pf::Ref* sender, pf::TouchPhase type);
  // The block list by user name: blocking adds the name once, unblocking removes it; empty names change nothing.
  virtual void setShieldType(bool block, const std::string& name);
  int getShileldType(const std::string& name) const;
  std::vector<__EMU_PLAYER*> getSentMsgPlayer();
  void playRecord(const vk::MessagePtr& message);
  void setSount(bool on);
  void setRecordState(int code);
  void showTalke(const std::string& name, bool show);
  void onRecordError(const std::string& text);

  void onStopRecordListern(const vk::RecordStopNotice& n) override;
  void onModChannelIdListern(const vk::ChannelChangeResponse& r) override;
  void onDownLoadFileListern(const vk::DownloadNotice& n) override;
  void onChannelChatListern(const vk::MessagePtr& m) override;
  void onChannalloginListern(const vk::ChannelLoginResponse& r) override;
  void onChannelChatStateListern(const vk::ChannelStateNotice& n) override;
  void onRecordVoiceListern(const vk::RecordLevelNotice& n) override;
  void onFinishPlayListern(const vk::PlayFinishNotice& n) override;
  void onReConnectListern(const vk::ReconnectNotice& n) override;
  void onNetWorkSateListern(const vk::NetworkStateNotice& n) override;
  void onCPLoginListern(const vk::LoginResponse& r) override;

  bool isOnline() const { return m_online; }
  bool isLoggedIn() const { return m_loggedIn; }
  bool isPlaying() const { return m_playing; }
  bool autoPlay() const { return m_autoPlay; }
  TalkState talkState() const { return m_talkState; }
  // The record button is down (the side panel's drawer keeps the menu shown meanwhile).
  bool recordButtonHeld() const { return m_held; }
  size_t voiceQueueSize() const { return m_voices.size(); }
  pf::Elem* recordPanel() const { return m_recordPanel; }
  pf::Elem* talkToast() const { return m_talkToast; }
  BattleRoomLayer* getBattleRoomLayer() const { return m_roomLayer; }

  // Seconds a stop waits for the kit's notice before the push-to-talk state falls back to idle.
  static constexpr float kStopWaitSeconds = 3.0f;
  // Longest a received voice plays (the longest recording the kit is set to make): a longer one is stopped.
  static constexpr float kMaxVoiceSeconds = 60.0f;
  // Received voices waiting to play, the playing one included; more are dropped with a log line.
  static constexpr size_t kMaxVoiceQueue = 20;

 protected:
  YVChat();
  ~YVChat() override;

  // The panel's initialisation calls this: keeps the hub and, online (start modes 8 to 12), registers
  // the listeners, logs in and makes the record panel.
  bool initChat(UIMenuLayer* hub);
  void onExit() override;

  // Hooks of the panel: the barrage queue and its tick.
  virtual void addTextMsg(MyMsg* msg) {}
  virtual void startBarrageTick() {}
  virtual void stopBarrageTick() {}

  UIMenuLayer* m_hub = nullptr;
  BattleRoomLayer* m_roomLayer = nullptr;
  bool m_online = true;

 private:
  void registerLogin();
  void unregisterAll();
  void relogin();
  bool canTalk();
  void onTouchBeginRecode();
  void setRecord(bool on);
  void beginRecording();
  void endRecording();
  void finishStop();
  void recordingTimeUpdate(float dt);
  void sendVoice(bool stopKit);
  void playVoice();
  void playTimeoutCallBack();
  void addSendUser(const std::string& name);
  std::string ownName();

  uint64_t m_chatId;
  vk::Kit* m_kit;
  bool m_loggedIn = false;
  bool m_autoPlay = true, m_savedAutoPlay = true;
  bool m_playing = false;
  bool m_recording = false;
  bool m_held = false;
  bool m_startAfterStop = false;
  bool m_keepKit = false;
  bool m_kitActive = false;  // this panel logged in: its end ends the kit
  bool m_stopListening = false;
  bool m_channelListening = false;
  bool m_loginListening = false;
  TalkState m_talkState = TalkState::Idle;
  float m_countdown = 0;
  float m_judgedSeconds = 0;
  std::deque<vk::MessagePtr> m_voices;
  pf::Elem* m_recordPanel = nullptr;  // children of the panel: they live as long as it does
  pf::Elem* m_talkToast = nullptr;
};
