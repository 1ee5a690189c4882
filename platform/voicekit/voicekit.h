// Stand-in for the vendor's voice and instant-messaging kit: configuration, start-up, login, one chat
// channel, recording and playback, and a notice queue that a pump hands to listeners on the UI thread,
// one notice per frame. Where messages travel is a backend: LocalHub in-process, NetHub over the
// voicehub test peer.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vk {

// A recording. Its bytes are "VKV1", the length in milliseconds (u32 little-endian), then one volume
// level byte per 100 ms.
struct VoiceFile {
  std::string path;  // a name under the kit's temporary folder (configuration type 2)
  uint32_t durationMs = 0;
  std::vector<uint8_t> data;
};
// The kit's file handle: shared, so a message and a player may hold one recording.
using FileHandle = std::shared_ptr<const VoiceFile>;
// Builds the bytes of a recording of durationMs from a level script (cycled); empty levels give silence.
std::vector<uint8_t> encodeVoice(uint32_t durationMs, const std::vector<int>& levels);
// Reads the bytes back: false when they are not a recording (too short, wrong mark, length mismatch).
bool decodeVoice(const std::vector<uint8_t>& data, uint32_t* durationMs, std::vector<int>* levels);

enum MessageType { kTextMessage = 0, kVoiceMessage = 2 };

// One channel message as every member receives it (the sender too).
struct Message {
  uint32_t senderId = 0;  // the sender's kit user id
  int type = kTextMessage;
  int channel = 1;
  std::string ext;   // the sender's extra text
  std::string text;  // text messages
  FileHandle file;   // voice messages
  uint32_t duration = 0;  // voice messages: as the sender's recorder reported it (whole seconds)
};
using MessagePtr = std::shared_ptr<const Message>;

struct LoginResponse {
  int result = 0;  // 0 success
  std::string msg;
  std::string iconUrl, thirdUserId, thirdUserName;
  uint32_t userId = 0;  // the kit's own user id
};
struct ChannelLoginResponse {
  int result = 0;
  std::string msg;
};
struct ChannelChangeResponse {
  int result = 0;
  std::string msg;
  std::string key;
};
struct ChannelStateNotice {
  bool joined = false;
  std::string key;
};
struct RecordStopNotice {
  uint32_t time = 0;  // whole seconds, rounded up (at least 1)
  FileHandle file;
};
struct RecordLevelNotice {
  int level = 0;
};
struct PlayFinishNotice {
  int result = 0;
  std::string msg;
};
struct ReconnectNotice {
  int count = 0;
};
struct DownloadNotice {
  int result = 0;
  FileHandle file;
};
struct NetworkStateNotice {
  int state = 0;
};

// The kit's one-method listener interfaces. Each is called on the UI thread by the pump.
class ReConnectListener {
 public:
  virtual ~ReConnectListener() = default;
  virtual void onReConnectListern(const ReconnectNotice& n) = 0;
};
class CPLoginListener {
 public:
  virtual ~CPLoginListener() = default;
  virtual void onCPLoginListern(const LoginResponse& r) = 0;
};
class StopRecordListener {
 public:
  virtual ~StopRecordListener() = default;
  virtual void onStopRecordListern(const RecordStopNotice& n) = 0;
};
class DownLoadFileListener {
 public:
  virtual ~DownLoadFileListener() = default;
  virtual void onDownLoadFileListern(const DownloadNotice& n) = 0;
};
class ChannelChatListener {
 public:
  virtual ~ChannelChatListener() = default;
  virtual void onChannelChatListern(const MessagePtr& m) = 0;
};
class ModChannelIdListener {
 public:
  virtual ~ModChannelIdListener() = default;
  virtual void onModChannelIdListern(const ChannelChangeResponse& r) = 0;
};
class ChannelLoginListener {
 public:
  virtual ~ChannelLoginListener() = default;
  virtual void onChannalloginListern(const ChannelLoginResponse& r) = 0;
};
class ChannelChatStateListener {
 public:
  virtual ~ChannelChatStateListener() = default;
  virtual void onChannelChatStateListern(const ChannelStateNotice& n) = 0;
};
class RecordVoiceListener {
 public:
  virtual ~RecordVoiceListener() = default;
  virtual void onRecordVoiceListern(const RecordLevelNotice& n) = 0;
};
class FinishPlayListener {
 public:
  virtual ~FinishPlayListener() = default;
  virtual void onFinishPlayListern(const PlayFinishNotice& n) = 0;
};
class NetWorkStateListener {
 public:
  virtual ~NetWorkStateListener() = default;
  virtual void onNetWorkSateListern(const NetworkStateNotice& n) = 0;
};

struct LoginRequest {
  std::string uid, nick, level, vip;
  int sex = 0;
  std::string iconUrl, ext;
};

class Kit;

// Where logins and channel messages go. Calls come from the UI thread; answers go back through the
// kit's deliver* functions, from any thread.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void attach(Kit* kit) { m_kit = kit; }
  // The kit shuts down: end threads and connections; nothing is delivered afterwards.
  virtual void detach() { m_kit = nullptr; }
  // The call's own result (0 accepted); the answers follow as notices.
  virtual int login(const LoginRequest& req) = 0;
  virtual void changeChannel(bool join, int index, const std::string& key) = 0;
  virtual void sendText(int index, const std::string& text, const std::string& ext) = 0;
  virtual void sendVoice(int index, const FileHandle& file, uint32_t time, const std::string& ext) = 0;

 protected:
  Kit* m_kit = nullptr;
};

// In-process channel: tests play the other users and script the answers.
class LocalHub : public Backend {
 public:
  // Results the next logins and channel changes answer with (0 success).
  void setLoginCallResult(int r);
  void setLoginResult(int r);
  void setChannelLoginResult(int r);
  void setChannelChangeResult(int r);
  void setOwnKitId(uint32_t id);
  uint32_t ownKitId() const;
  // Another user of the joined channel speaks (delivered only while the local user is in a channel).
  void userSays(uint32_t kitId, const std::string& ext, const std::string& text);
  void userSendsVoice(uint32_t kitId, const std::string& ext, uint32_t seconds);

  // What the local user did, in order.
  std::vector<LoginRequest> logins() const;
  std::vector<std::string> channelKeys() const;
  std::vector<Message> sent() const;
  std::string joinedKey() const;

  int login(const LoginRequest& req) override;
  void changeChannel(bool join, int index, const std::string& key) override;
  void sendText(int index, const std::string& text, const std::string& ext) override;
  void sendVoice(int index, const FileHandle& file, uint32_t time, const std::string& ext) override;

 private:
  void deliver(const Message& m);
  mutable std::mutex m_mu;
  int m_loginCall = 0, m_login = 0, m_channelLogin = 0, m_channelChange = 0;
  uint32_t m_ownId = 500001;
  bool m_loggedIn = false;
  std::string m_joined;
  std::vector<LoginRequest> m_logins;
  std::vector<std::string> m_keys;
  std::vector<Message> m_sent;
};

class Kit {
 public:
  // The process's kit. Tests may make more (one per simulated user); each has its own queue.
  static Kit& instance();
  Kit() = default;
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // Configuration types the application sets at start-up: 0 application id, 2 temporary folder, 3, 5, 13.
  void configure(int type, const std::string& value);
  std::string config(int type) const;  // "" when never set
  bool init();                         // false when already running
  void shutdown();                     // after it nothing answers and queued notices are dropped
  bool running() const;

  // The backend for the next init (and the running kit). Null: a fresh LocalHub.
  void setBackend(std::shared_ptr<Backend> backend);
  std::shared_ptr<Backend> backend() const;
  // The clock the fakes follow, in seconds (default: the engine loop's clock). UI thread.
  void setClock(std::function<double()> clock);
  double now() const;

  // --- listeners (UI thread). Adding one again replaces the earlier registration.
  void addListener(ReConnectListener* l);
  void addListener(CPLoginListener* l);
  void addListener(StopRecordListener* l);
  void addListener(DownLoadFileListener* l);
  void addListener(ChannelChatListener* l);
  void addListener(ModChannelIdListener* l);
  void addListener(ChannelLoginListener* l);
  void addListener(ChannelChatStateListener* l);
  void addListener(RecordVoiceListener* l);
  void addListener(FinishPlayListener* l);
  void addListener(NetWorkStateListener* l);
  void removeListener(ReConnectListener* l);
  void removeListener(CPLoginListener* l);
  void removeListener(StopRecordListener* l);
  void removeListener(DownLoadFileListener* l);
  void removeListener(ChannelChatListener* l);
  void removeListener(ModChannelIdListener* l);
  void removeListener(ChannelLoginListener* l);
  void removeListener(ChannelChatStateListener* l);
  void removeListener(RecordVoiceListener* l);
  void removeListener(FinishPlayListener* l);
  void removeListener(NetWorkStateListener* l);
  size_t listenerCount() const;

  // --- calls (UI thread)
  int login(const std::string& uid, const std::string& nick, const std::string& level, const std::string& vip,
            int sex, const std::string& iconUrl, const std::string& ext);
  void changeChannel(bool join, int index, const std::string& key);
  void sendText(int index, const std::string& text, const std::string& ext);
  void sendVoice(int index, const FileHandle& file, uint32_t time, const std::string& ext);
  bool inChatChannel() const;
  void setInChatChannel(bool on);  // the stand-in's "user looks at the channel" state
  void setNewMessageMark(bool on);
  bool newMessageMark() const;
  void setRecordTime(int maxSeconds, int minSeconds);
  int recordMaxSeconds() const;
  void startRecording();
  void stopRecording();  // one stop notice, only while recording
  bool recording() const;
  void play(const FileHandle& file);  // a finish notice when it ends or is stopped
  void stopPlay();
  bool playing() const;
  // Volume levels the recorder reports, one every 0.1 s, cycled (default 0, 10, 25, 40).
  void setLevelScript(std::vector<int> levels);

  // --- backends deliver answers (any thread)
  void deliverLogin(const LoginResponse& r);
  void deliverChannelLogin(const ChannelLoginResponse& r);
  void deliverChannelChange(const ChannelChangeResponse& r);
  void deliverChannelState(const ChannelStateNotice& n);
  void deliverMessage(const MessagePtr& m);

  // A notice is a closure the pump runs on the UI thread; kit work queues them in kit order.
  void postNotice(std::function<void()> notice);
  // UI thread: advances the fakes to the clock, then runs the oldest queued notice, if any. Returns whether
  // one ran.
  bool dispatchOne();
  size_t pendingNotices() const;

 private:
  template <class L>
  void add(int kind, L* l);
  template <class L>
  void remove(int kind, L* l);
  template <class L, class N>
  void notify(int kind, void (L::*fn)(const N&), N notice);
  bool registered(int kind, void* l) const;
  void advance();

  mutable std::mutex mu_;
  std::map<int, std::string> config_;
  bool running_ = false;
  std::deque<std::function<void()>> queue_;
  std::shared_ptr<Backend> backend_;
  std::map<int, std::vector<void*>> listeners_;
  std::function<double()> clock_;
  // Fakes (UI thread).
  bool inChannel_ = false, newMark_ = false;
  int recordMax_ = 60, recordMin_ = 1;
  bool recording_ = false;
  double recordStart_ = 0, nextLevelAt_ = 0;
  size_t levelIndex_ = 0;
  std::vector<int> levels_{0, 10, 25, 40};
  FileHandle playing_;
  double playEnd_ = 0;
  uint32_t fileCounter_ = 0;
};

}  // namespace vk
