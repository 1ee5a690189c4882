/*
 * Runs the text and voice chat of an online room on top of the voice kit. initChat registers the
 * listeners and logs in; the channel login answer asks for the room's channel, and only the
 * successful join sets m_loggedIn, which sending and recording need. Incoming texts go to the chat
 * list, voices into a queue that is played one at a time. Push-to-talk moves through Idle,
 * Pending, Recording and Stopping, and recording and playback keep out of each other's way. Work
 * posted to the UI queue finds its panel by id, because the panel may be gone by then.
 */
#include "rooms/YVChat.h"

#include <android/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/json.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/pic.h"
#include "engine/prefs.h"
#include "engine/tex.h"
#include "engine/scenefile.h"
#include "engine/text.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {
const char* kLoginFailed = "语音服务器登录失败";
const char* kTooShort = "录音时间太短";
const char* kPendingStart = "yv_record_begin";
const char* kRecordTick = "yv_record_tick";
const char* kStopWait = "yv_record_stop_wait";
const char* kPlayTimeout = "yv_play_timeout";
// Start of the recording countdown. The length of a recording is this value minus what is left.
constexpr float kMaxRecordSeconds = 59.0f;

// Plain pointers: initChat adds a panel and its destructor takes it out. Two can be alive while
// one replaces the other; current() then gives the newer one.
std::vector<YVChat*> g_panels;  // online panels alive, oldest first
// Ids are not reused, so posted work cannot hit a newer panel that happens to lie at the same
// address.
uint64_t g_nextChatId = 1;

int startMode() { return EmuManager::Instance()->getStartMode(); }
}  // namespace

// --- payload and text helpers ---------------------------------------------------

namespace chat {

// Strict decimal parser: an optional sign and one to ten digits, anything else gives 0. So 0
// stands both for a real zero and for a text that is no id.
int32_t parseUserId(const std::string& text) {
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  // Ten digits cannot overflow the 64-bit sum, so the 32-bit range needs checking only once at the
  // end: 2147483647 passes, 2147483648 gives 0.
  if (i == text.size() || text.size() - i > 10) return 0;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return int32_t(v);
}

Payload parsePayload(const std::string& text) {
  Payload p;
  pf::Json json;
  if (!json.parse(text) || !json.root().isObject()) {
    // Text that is no JSON object is an ordinary message: it becomes the content whole, and p.json
    // stays false.
    p.content = text;
    return p;
  }
  pf::JsonValue v = json.root();
  p.json = true;
  if (v["content"].isString()) p.content = v.getText("content");
  auto integer = [&](const char* key, int32_t def) {
    pf::JsonValue m = v[key];
    // A missing key, a value that is no number, a fraction or a number beyond 32 bits falls back
    // to the default.
    if (!m.raw() || !m.raw()->IsInt()) return def;
    return int32_t(m.raw()->GetInt());
  };
  p.color = integer("color", 6);
  p.vipType = integer("vipType", -1);
  // The id is expected as a string; sent as a JSON number it is passed over and the field keeps
  // its initial value.
  if (v["userId"].isString()) p.userId = parseUserId(v.getText("userId"));
  return p;
}

// Makes a text from the network or the input field fit to show: valid UTF-8 of at most maxBytes
// bytes, never cut inside a character.
std::string safeText(const std::string& text, size_t maxBytes, bool* changed) {
  std::string out = pf::text::isValidUtf8(text) ? text : pf::text::utf16ToUtf8(pf::text::utf8ToUtf16(text));
  if (out.size() > maxBytes) {
    // With a limit of 4 and two letters followed by a three-byte character, byte 4 and then byte 3
    // are continuation bytes; the cut moves back to 2 and only the letters stay.
    size_t cut = maxBytes;
    // Back up to the start of the character that crosses the limit.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Written in both cases, so a caller can use one flag for several texts. It is also true when
  // invalid bytes were replaced and nothing was shortened.
  if (changed) *changed = out != text;
  return out;
}

// Shortens a name for the talk toast. Up to six bytes stay as they are, so abcdef is shown whole
// while abcdefg becomes abcde... with the dots. Longer names are counted in UTF-16 units, so five
// Chinese characters (15 bytes) stay whole too.
std::string toastName(const std::string& name) {
  if (name.size() <= 6) return name;
  std::u16string u = pf::text::utf8ToUtf16(name);
  if (u.size() <= 5) return name;
  size_t keep = 5;
  if (u[4] >= 0xD800 && u[4] <= 0xDBFF) keep = 4;  // unit 5 opens a surrogate pair
  return pf::text::utf16ToUtf8(u.data(), keep) + "...";
}

// Maps the recording level to the nine level pictures in steps of five: 0 to 4 give 1, 23 gives 5,
// and 40 or more gives 9.
int levelCode(int level) { return std::clamp(level / 5 + 1, 1, 9); }

std::string channelKey(uint64_t roomId) { return std::to_string(roomId) + "v"; }

// One set of lists for the whole process, so blocked names and writers outlast a panel that is
// rebuilt. They go only when clear is called.
ChatRecords& ChatRecords::get() {
  static ChatRecords records;
  return records;
}

void ChatRecords::clear() {
  blocked.clear();
  writers.clear();
}

}  // namespace chat

// --- lifecycle -------------------------------------------------------------------

YVChat* YVChat::current() { return g_panels.empty() ? nullptr : g_panels.back(); }

// Null when the panel has been destroyed, and also for an offline panel, which never enters the
// list.
YVChat* YVChat::byId(uint64_t id) {
  for (YVChat* p : g_panels)
    if (p->m_chatId == id) return p;
  return nullptr;
}

YVChat::YVChat() : m_chatId(g_nextChatId++), m_kit(&vk::Kit::instance()) {}

YVChat::~YVChat() {
  // Comes first, so that the kit holds no listener pointer into an object being destroyed. After
  // an onExit the flags are down and this does nothing.
  unregisterAll();
  g_panels.erase(std::remove(g_panels.begin(), g_panels.end(), this), g_panels.end());
  // A panel replaced mid-game leaves the kit to its successor; the game's last panel ends it.
  if (m_kitActive && !m_keepKit) m_kit->shutdown();
}

bool YVChat::initChat(UIMenuLayer* hub) {
  m_hub = hub;
  int mode = startMode();
  m_online = mode >= 8 && mode <= 12;
  // Offline modes stop here: no listener, no login and no entry in g_panels, and canTalk refuses
  // from then on.
  if (!m_online) return true;
  g_panels.push_back(this);
  m_kitActive = true;
  // The listeners go in before the login starts, so its answer finds them.
  registerLogin();
  CPLoding("");
  m_recordPanel = pf::SceneFile::load("RecodeState.csb");
  if (m_recordPanel) {
    pf::Size win = pf::Loop::get().display().windowSize();
    addChild(m_recordPanel);
    m_recordPanel->setAnchor(pf::Vec2(0.5f, 0.5f));
    m_recordPanel->setPosition(float(int(win.width) / 2), float(int(win.height) / 2));
    m_recordPanel->setVisible(false);
  } else {
    LOGE("YVLayer: no record panel (RecodeState.csb)");
  }
  return true;
}

void YVChat::onExit() {
  // Removed while the menu hub is rebuilt: the new panel goes on with the kit.
  m_keepKit = EmuManager::Instance()->m_menuRebuilding;
  // The panel may live on after it left the scene, so the kit must stop calling it now and not
  // only in the destructor.
  unregisterAll();
  pf::Panel::onExit();
}

void YVChat::registerLogin() {
  vk::Kit& kit = this->kit();
  // Each listener interface is a separate base with its own address, so each is registered by
  // itself. unregisterAll has to use the same casts to name the same pointers.
  kit.addListener(static_cast<vk::CPLoginListener*>(this));
  kit.addListener(static_cast<vk::ChannelChatListener*>(this));
  kit.addListener(static_cast<vk::ChannelLoginListener*>(this));
  kit.addListener(static_cast<vk::ChannelChatStateListener*>(this));
  kit.addListener(static_cast<vk::RecordVoiceListener*>(this));
  kit.addListener(static_cast<vk::FinishPlayListener*>(this));
  m_loginListening = true;
}

void YVChat::unregisterAll() {
  vk::Kit& kit = this->kit();
  // Three flags, because the listeners are added at three times: at the start, after the channel
  // login and for a recording. They also make a repeated call harmless.
  if (m_loginListening) {
    kit.removeListener(static_cast<vk::CPLoginListener*>(this));
    kit.removeListener(static_cast<vk::ChannelChatListener*>(this));
    kit.removeListener(static_cast<vk::ChannelLoginListener*>(this));
    kit.removeListener(static_cast<vk::ChannelChatStateListener*>(this));
    kit.removeListener(static_cast<vk::RecordVoiceListener*>(this));
    kit.removeListener(static_cast<vk::FinishPlayListener*>(this));
    m_loginListening = false;
  }
  if (m_channelListening) {
    kit.removeListener(static_cast<vk::ModChannelIdListener*>(this));
    m_channelListening = false;
  }
  if (m_stopListening) {
    kit.removeListener(static_cast<vk::StopRecordListener*>(this));
    m_stopListening = false;
  }
}

// --- login -------------------------------------------------------------------------

int YVChat::CPLoding(std::string) {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  _EMU_ROOM_INFO room = roster->copyRoom();
  // A silent room's channel is known only after the hand-over; the rebuilt panel logs in then.
  if (room.roomSilent == 1) {
    LOGE("YVLayer  CPLoding skipped: the silent room has no battle room id yet");
    return -1;
  }
  std::string roomId = std::to_string(uint64_t(room.roomID));
  std::string userId = std::to_string(roster->copyOwnPlayer().userID);
  LOGD("YVLayer  CPLoding is  romId_s ==  %s", roomId.c_str());
  LOGD("YVLayer  CPLoding is  userid_s ==  %s", userId.c_str());
  // Only starts the login; its outcome arrives in the login listeners below.
  int r = kit().login(userId, roomId, "", "", 0, "", "");
  LOGD("YVLayer  CPLoding is  isloging ==  %d", r);
  return r;
}

void YVChat::onCPLoginListern(const vk::LoginResponse& r) {
  LOGD("YVLayer  onYYLoginListern is  release ==  %d", r.result);
  if (r.result != 0) {
    LOGE("YVLayer: voice kit login failed (%d %s)", r.result, r.msg.c_str());
    return;
  }
  pf::Prefs::setText("iconUrl", r.iconUrl);
  pf::Prefs::setText("thirdUserId", r.thirdUserId);
  pf::Prefs::setText("thirdUserName", r.thirdUserName);
  // The kit's own user id. onChannelChatListern compares senders with it to tell the player's own
  // messages from those of others.
  pf::Prefs::setInt("userid", int(r.userId));
}

void YVChat::onChannalloginListern(const vk::ChannelLoginResponse& r) {
  vk::Kit& kit = this->kit();
  // Added before changeChannel, since its answer is what sets m_loggedIn.
  kit.addListener(static_cast<vk::ModChannelIdListener*>(this));
  m_channelListening = true;
  // Read afresh from the room record. Room 123 gives the channel key 123v.
  uint64_t roomId = uint64_t(EmuPlayerManager::getInstance()->copyRoom().roomID);
  std::string key = chat::channelKey(roomId);
  LOGD("YVLayer onChannalloginListern roomids = %s  re = %d  msg =  %s", std::to_string(roomId).c_str(), r.result,
       r.msg.c_str());
  kit.changeChannel(true, 1, key);
  // Starts the barrage tick; this code leaves the recording picture alone.
  setRecordState(22);
}

void YVChat::onModChannelIdListern(const vk::ChannelChangeResponse& r) {
  LOGD("YVLayer   ModChannelIdRespond msg ==  %s", r.msg.c_str());
  // Only a joined channel counts: otherwise the next send or record logs in again.
  if (r.result != 0) {
    LOGE("YVLayer: joining channel %s failed (%d)", r.key.c_str(), r.result);
    return;
  }
  m_loggedIn = true;
  kit().setRecordTime(60, 10);
}

void YVChat::onChannelChatStateListern(const vk::ChannelStateNotice& n) {
  LOGD("YVLayer onChannelChatStateListern %s %d", n.key.c_str(), n.joined ? 1 : 0);
}
void YVChat::onReConnectListern(const vk::ReconnectNotice& n) { LOGD("YVLayer onReConnectListern %d", n.count); }
void YVChat::onNetWorkSateListern(const vk::NetworkStateNotice& n) {
  LOGD("YVLayer onNetWorkSateListern %d", n.state);
}
void YVChat::onDownLoadFileListern(const vk::DownloadNotice& n) {}

void YVChat::relogin() {
  LOGE("YVLayer: not logged in to the voice kit; logging in again");
  // Tells the player why nothing was sent. The text or press that led here is dropped and not
  // repeated after the login.
  if (m_hub) m_hub->showTips(std::string(kLoginFailed));
  CPLoding("");
}

// False (with the toast and a new login) while the channel is not joined.
bool YVChat::canTalk() {
  if (!m_online) return false;
  if (m_loggedIn) return true;
  relogin();
  return false;
}

std::string YVChat::ownName() { return EmuPlayerManager::getInstance()->copyOwnPlayer().userName; }

// --- texts -------------------------------------------------------------------------

void YVChat::sendTextToYv(const char* msg) {
  if (!canTalk()) return;
  std::string text = msg ? msg : "";
  LOGD(" YVLayer::sendTextToYv(const char* msg) %s", text.c_str());
  if (!text.empty() && text.back() == ' ') text.pop_back();
  // The flag covers only what safeText changes; the trailing space, of which just one is removed,
  // does not count as a cut.
  bool cut = false;
  text = chat::safeText(text, chat::kMaxTextBytes, &cut);
  if (cut) LOGE("YVLayer: the text to send was cut to %zu bytes", text.size());
  kit().sendText(1, text, ownName());
}

void YVChat::onChannelChatListern(const vk::MessagePtr& m) {
  if (!m) return;
  vk::Kit& kit = this->kit();
  if (kit.inChatChannel()) {
    kit.setNewMessageMark(false);
    pf::Prefs::setBool("hasNewMessageInChatChannel", false);
  } else {
    kit.setNewMessageMark(true);
    pf::Prefs::setBool("hasNewMessageInChatChannel", true);
  }
  int ownKitId = pf::Prefs::getInt("userid");
  bool cut = false;
  std::string name = chat::safeText(m->ext, chat::kMaxNameBytes, &cut);
  if (cut) LOGE("YVLayer: a sender name was not valid or too long; shown cut");
  // Ends the handling of a blocked sender for texts and voices alike: nothing is shown or queued,
  // and the writers list does not grow. The name compared is the cleaned one, the same form that
  // is handed on for display.
  if (getShileldType(name) == 1) return;
  LOGD("YVLayer onChannelChatListern type %d from %s", m->type, name.c_str());

  if (m->type == vk::kTextMessage) {
    MyMsg msg;
    msg.name = name;
    // The stored id is a signed int, so it is turned back to unsigned before the comparison; ids
    // above 2147483647 would not match otherwise.
    msg.fromOther = m->senderId != uint32_t(ownKitId) ? 1 : 0;
    chat::Payload p = chat::parsePayload(m->text);
    msg.content = chat::safeText(p.content, chat::kMaxTextBytes, &cut);
    if (cut) LOGE("YVLayer: a chat text was not valid or too long; shown cut");
    msg.color = p.color;
    msg.vipType = p.vipType;
    if (p.json) {
      msg.userId = p.userId;
      EmuPlayerManager* roster = EmuPlayerManager::getInstance();
      // Held until the title has been copied, because get_player hands out a pointer and not a
      // copy.
      std::lock_guard<std::recursive_mutex> lock(roster->mutex());
      // Goes through 32 bits unsigned first, so a negative id is not sign-extended: -1 looks up
      // 4294967295.
      if (__EMU_PLAYER* player = roster->get_player(uint64_t(uint32_t(p.userId)))) msg.title = player->title;
    } else {
      // A plain text names no room member: the own kit id, and no title.
      msg.userId = ownKitId;
    }
    LOGD("YVLayer text from %s: %s", msg.name.c_str(), msg.content.c_str());
    if (m_roomLayer) m_roomLayer->setNewMsg(msg.name, msg.content, msg.title);
    addTextMsg(&msg);
    addSendUser(name);
  } else if (m->type == vk::kVoiceMessage) {
    addSendUser(name);
    playRecord(m);
  }
}

// --- block and writers lists ------------------------------------------------------------

void YVChat::setShieldType(bool block, const std::string& name) {
  LOGD("setShieldType %s", name.c_str());
  if (name.empty()) return;
  std::vector<std::string>& list = chat::ChatRecords::get().blocked;
  auto it = std::find(list.begin(), list.end(), name);
  // Blocking a name twice keeps one entry, so a single unblock is enough. Unblocking a name that
  // is not listed changes nothing.
  if (block) {
    if (it == list.end()) list.push_back(name);
  } else if (it != list.end()) {
    list.erase(it);
  }
}

int YVChat::getShileldType(const std::string& name) const {
  if (name.empty()) return 0;
  const std::vector<std::string>& list = chat::ChatRecords::get().blocked;
  return std::find(list.begin(), list.end(), name) != list.end() ? 1 : 0;
}

// Records each writer once by name, with the player data of the first message. Spectators are
// searched before the four seats; a sender found in neither is not recorded.
void YVChat::addSendUser(const std::string& name) {
  auto& writers = chat::ChatRecords::get().writers;
  for (const auto& w : writers)
    if (w->userName == name) return;
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // Held over search and copy, so that the entry found cannot change or go before copyPlayer has
  // read it.
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  _EMU_ROOM_INFO* room = roster->getRoom();
  const __EMU_PLAYER* found = nullptr;
  for (const __EMU_PLAYER* s : room->spectators)
    if (s && s->userName == name) {
      found = s;
      break;
    }
  for (int i = 0; !found && i < 4; ++i)
    if (room->seats[i].state == 1 && room->seats[i].userName == name) found = &room->seats[i];
  if (!found) return;
  // An own copy, so the list can still show a writer who has left the room since.
  auto copy = std::make_unique<__EMU_PLAYER>();
  roster->copyPlayer(copy.get(), found);
  writers.push_back(std::move(copy));
}

// The records stay the property of ChatRecords. The pointers survive later additions, since each
// record has its own allocation, but not clear().
std::vector<__EMU_PLAYER*> YVChat::getSentMsgPlayer() {
  std::vector<__EMU_PLAYER*> out;
  for (const auto& w : chat::ChatRecords::get().writers) out.push_back(w.get());
  return out;
}

// --- push-to-talk ---------------------------------------------------------------------------

void YVChat::onBTN_RECORDCallBack(pf::Ref* sender, pf::TouchPhase type) {
  if (!m_online) return;
  switch (type) {
    case pf::TouchPhase::Began:
      if (!canTalk()) return;
      unschedule(kPendingStart);
      m_held = true;
      if (m_talkState == TalkState::Idle) m_talkState = TalkState::Pending;
      LOGD("onBTN_RECORDCallBack  --onTouchBeginRecode");
      // Recording starts only after the button was held for 0.3 seconds. An earlier release
      // removes the timer, so a tap records nothing.
      scheduleOnce(kPendingStart, [this](float) { onTouchBeginRecode(); }, 0.3f);
      break;
    case pf::TouchPhase::Cancelled:
      if (!m_loggedIn) return;
      [[fallthrough]];
    case pf::TouchPhase::Ended:
      LOGD("onBTN_RECORDCallBack  --end");
      m_held = false;
      unschedule(kPendingStart);
      // The press was still waiting for its timer, so there is no recording to end.
      if (m_talkState == TalkState::Pending) m_talkState = TalkState::Idle;
      setRecord(false);
      break;
    default:
      break;
  }
}

void YVChat::onTouchBeginRecode() {
  unschedule(kPendingStart);
  if (m_talkState == TalkState::Pending) m_talkState = TalkState::Idle;
  // The timer only counts while the button is still down.
  if (m_held) setRecord(true);
}

void YVChat::setRecord(bool on) {
  // Set before the playback check on purpose: a press during playback records nothing, but while
  // it is held the flag keeps the next queued voice from starting by itself.
  m_recording = on;
  if (m_playing) return;  // no recording during playback
  if (on) {
    if (m_talkState == TalkState::Stopping) {
      m_startAfterStop = true;  // runs once the kit has answered the stop
      return;
    }
    if (m_talkState == TalkState::Recording) return;
    beginRecording();
  } else {
    if (m_talkState == TalkState::Stopping) {
      // Released again before the kit answered the stop, so the waiting new recording is called
      // off.
      m_startAfterStop = false;
      return;
    }
    vk::Kit& kit = this->kit();
    kit.stopPlay();
    if (m_talkState == TalkState::Recording) {
      endRecording();
    } else {
      setSount(true);
    }
    LOGD("YVLayer  Record  --STOP");
  }
}

// Sends nothing itself: it registers for the notice that a recording has stopped, and that notice
// leads to the sending. m_stopListening lets finishStop or unregisterAll take the listener out
// again.
void YVChat::sendVoice(bool stopKit) {
  vk::Kit& kit = this->kit();
  kit.addListener(static_cast<vk::StopRecordListener*>(this));
  m_stopListening = true;
  if (stopKit) kit.stopRecording();
}

void YVChat::beginRecording() {
  vk::Kit& kit = this->kit();
  // Stops whatever the kit may still be recording. The state is not Recording yet, so an answer
  // given within this call is ignored by onStopRecordListern.
  sendVoice(true);
  setRecordState(-2);
  kit.stopPlay();
  // Auto-play is saved only when leaving idle, so a quick second press cannot save "off".
  m_savedAutoPlay = m_autoPlay;
  // Voices that arrive while recording only queue up; finishStop restores the saved setting.
  m_autoPlay = false;
  kit.startRecording();
  m_countdown = kMaxRecordSeconds;
  m_talkState = TalkState::Recording;
  m_startAfterStop = false;
  // An every-frame timer is handed its interval (0), so the frame time comes from the loop.
  schedule(kRecordTick, [this](float) { recordingTimeUpdate(pf::Loop::get().dt()); }, 0);
  // The game sound is off during the recording; endRecording turns it on again.
  setSount(false);
  LOGD("YVLayer   Record  --BEGIN");
}

void YVChat::endRecording() {
  unschedule(kRecordTick);
  // Length and state are settled before the kit is asked to stop, because onStopRecordListern uses
  // both. With 56.5 seconds left on the countdown, 2.5 have been recorded.
  m_judgedSeconds = kMaxRecordSeconds - m_countdown;
  m_talkState = TalkState::Stopping;
  kit().stopRecording();
  setSount(true);
  // Way out if the kit never answers: without it the state would stay at Stopping and further
  // presses would only wait.
  scheduleOnce(kStopWait, [this](float) {
    LOGE("YVLayer: no answer to the stop of the recording; nothing sent");
    setRecordState(-1);
    finishStop();
  }, kStopWaitSeconds);
}

void YVChat::recordingTimeUpdate(float dt) {
  m_countdown -= dt;
  // At the limit the recording ends as it does on a release. The real release then finds the state
  // Stopping and stops nothing a second time.
  if (m_countdown <= 0.000001f) endRecording();
}

// Back to idle with auto-play restored; a press that waited for the stop now records.
void YVChat::finishStop() {
  unschedule(kRecordTick);
  unschedule(kStopWait);
  if (m_stopListening) {
    kit().removeListener(static_cast<vk::StopRecordListener*>(this));
    m_stopListening = false;
  }
  m_autoPlay = m_savedAutoPlay;
  m_talkState = TalkState::Idle;
  // A waiting press counts only if the button is still down. The request is cleared before
  // setRecord, so it cannot fire twice.
  bool again = m_startAfterStop && m_held;
  m_startAfterStop = false;
  if (again) setRecord(true);
}

void YVChat::onStopRecordListern(const vk::RecordStopNotice& n) {
  // The kit may also report a stop that belongs to no recording of this panel; that one must not
  // be sent.
  if (m_talkState != TalkState::Stopping && m_talkState != TalkState::Recording) {
    LOGD("YVLayer onStopRecordListern with no recording asked for");
    return;
  }
  // The kit ended the recording by itself, so endRecording has not worked out the length and it is
  // done here.
  if (m_talkState == TalkState::Recording) m_judgedSeconds = kMaxRecordSeconds - m_countdown;
  float seconds = m_judgedSeconds;
  // Takes the waiting press away from finishStop, which would otherwise start recording before
  // this one has been sent. It is looked at again at the end.
  bool again = m_startAfterStop && m_held;
  m_startAfterStop = false;
  finishStop();
  if (seconds < 1.0f) {
    // Under one second nothing is sent; the panel closes with the too-short message.
    setRecordState(0);
  } else {
    setRecordState(-1);
    kit().sendVoice(1, n.file, n.time, ownName());
    // Plays the voices that queued up meanwhile. If one starts, the waiting press is dropped
    // below, because playback rules out recording.
    playVoice();
  }
  if (again && m_talkState == TalkState::Idle && !m_playing) setRecord(true);
}

void YVChat::onRecordVoiceListern(const vk::RecordLevelNotice& n) { setRecordState(chat::levelCode(n.level)); }

// One entry for panel states and barrage control: -2 shows the panel, -1 hides it, 0 hides it with
// the too-short message, 1 to 9 choose the level picture, 21 and 22 stop and start the barrage
// tick. Without a record panel every code is ignored, the barrage ones included.
void YVChat::setRecordState(int code) {
  if (!m_recordPanel) return;
  switch (code) {
    case -2:
      m_recordPanel->setVisible(true);
      break;
    case -1:
      m_recordPanel->setVisible(false);
      break;
    case 0:
      m_recordPanel->setVisible(false);
      onRecordError(kTooShort);
      break;
    case 21:
      stopBarrageTick();
      break;
    case 22:
      startBarrageTick();
      break;
    default:
      if (code >= 1 && code <= 9) {
        if (auto* sprite = dynamic_cast<pf::Pic*>(m_recordPanel->find("Sprite_recode_state"))) {
          char file[32];
          snprintf(file, sizeof file, "record_state_%d.png", code);
          // When the picture cannot be loaded, the previous level stays on screen.
          if (pf::Tex* tex = pf::TexCache::shared().add(file)) sprite->setTexture(tex);
        }
      }
      break;
  }
}

void YVChat::onRecordError(const std::string& text) {
  pf::Elem* tip = pf::SceneFile::load("RecodeStateError.csb");
  if (!tip) return;
  addChild(tip, 250);
  tip->setAnchor(pf::Vec2(0.5f, 0.5f));
  if (m_recordPanel) tip->setPosition(m_recordPanel->position());
  if (auto* t = dynamic_cast<pf::ui::Caption*>(tip->find("Text_error"))) t->setText(text);
  // The message fades out within a second and then removes itself, so no pointer to it is kept.
  tip->run(pf::act::sequence({pf::act::fadeOut(1.0f), pf::act::removeSelf()}));
}

// --- playback ---------------------------------------------------------------------------

void YVChat::playRecord(const vk::MessagePtr& message) {
  if (!message) return;
  // The voice being played counts as well, since it stays at the front of the queue until it has
  // finished.
  if (m_voices.size() >= kMaxVoiceQueue) {
    LOGE("YVLayer: %zu voices wait already; one from %s is dropped", m_voices.size(),
         chat::safeText(message->ext, chat::kMaxNameBytes).c_str());
    return;
  }
  m_voices.push_back(message);
  LOGD("YVLayer 开始播放语音 ");
  // In any other case the voice waits: after a playback onFinishPlayListern starts the next one,
  // after a recording onStopRecordListern does.
  if (m_autoPlay && !m_playing && !m_recording && m_talkState == TalkState::Idle) playVoice();
}

void YVChat::playVoice() {
  if (m_playing) return;
  if (m_voices.empty()) {
    LOGD("YVLayerplayVoice isPlaying = false; ");
    m_playing = false;
    return;
  }
  // Only looked at, not removed: onFinishPlayListern takes the front entry out when playback ends.
  const vk::MessagePtr& head = m_voices.front();
  LOGD("YVLayerplayVoice 开始播放语音 ");
  kit().play(head->file);
  // The timer runs for the length the message states, but no longer than kMaxVoiceSeconds, so an
  // overlong figure cannot block the queue.
  float seconds = std::min(float(head->duration), kMaxVoiceSeconds);
  scheduleOnce(kPlayTimeout, [this](float) { playTimeoutCallBack(); }, seconds);
  // Set now, so a record press before the toast shows still sees the playback.
  m_playing = true;
  std::string name = chat::safeText(head->ext, chat::kMaxNameBytes);
  // The task captures the id instead of this and does nothing if the panel was destroyed before
  // the queue runs.
  uint64_t id = m_chatId;
  pf::UiQueue::post([id, name] {
    if (YVChat* panel = YVChat::byId(id)) panel->showTalke(name, true);
  });
}

void YVChat::playTimeoutCallBack() {
  unschedule(kPlayTimeout);
  // m_playing and the queue stay untouched here; they change in onFinishPlayListern, so one voice
  // is taken out only once.
  kit().stopPlay();
}

void YVChat::onFinishPlayListern(const vk::PlayFinishNotice& n) {
  size_t before = m_voices.size();
  unschedule(kPlayTimeout);
  // Stopping the kit with nothing playing may also bring a notice. Without this check it would
  // remove a voice that nobody has heard.
  if (!m_playing) {
    LOGD("YVLayer  onFinishPlayListern %d %d (nothing playing)", int(before), int(before));
    return;
  }
  if (!m_voices.empty()) m_voices.pop_front();
  m_playing = false;
  LOGD("YVLayer  onFinishPlayListern %d %d", int(before), int(m_voices.size()));
  uint64_t id = m_chatId;
  // The next voice starts from the UI queue, after the toast has been hidden. The conditions are
  // read at that moment, so a press that came in between goes first.
  pf::UiQueue::post([id] {
    YVChat* panel = YVChat::byId(id);
    if (!panel) return;
    panel->showTalke("", false);
    if (panel->m_autoPlay && panel->m_talkState == TalkState::Idle && !panel->m_recording) panel->playVoice();
  });
}

void YVChat::showTalke(const std::string& name, bool show) {
  std::string shown = chat::toastName(name);
  LOGD("YVLayer showTalke %s %d", shown.c_str(), show ? 1 : 0);
  // Loaded at the first use and then only shown or hidden.
  if (!m_talkToast) {
    m_talkToast = pf::SceneFile::load("talkeTost.csb");
    if (!m_talkToast) {
      LOGE("YVLayer: no talk toast (talkeTost.csb)");
      // The game sound follows the playback even when the toast cannot be shown.
      setSount(!show);
      return;
    }
    addChild(m_talkToast);
    pf::Size win = pf::Loop::get().display().windowSize();
    m_talkToast->setAnchor(pf::Vec2(0.5f, 0.5f));
    // Centred at three quarters of the height, in whole points: 720 gives 540.
    m_talkToast->setPosition(float(int(win.width) / 2), float((int(win.height) / 4) * 3));
  }
  if (auto* t = dynamic_cast<pf::ui::Caption*>(m_talkToast->find("text_doc"))) t->setText(shown);
  setSount(!show);
  m_talkToast->setVisible(show);
}

void YVChat::setSount(bool on) {
  // A player who has switched the game sound off keeps it off: a non-zero setting returns before
  // the hub is called, so the end of a voice or recording does not turn the sound on.
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  std::string value = config ? config->getString("game", "enableAudio") : std::string();
  // An absent key reads "false", which counts as 0 (the game sound is on).
  if (std::atoi(value.c_str()) != 0) return;
  if (m_hub) m_hub->setSound(on ? 1 : 0, false);
}
