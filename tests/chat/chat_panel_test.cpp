#include "chat_fixture.h"

#include "engine/prefs.h"
#include "engine/ui/text.h"
#include "session/EmuConfig.h"

using chattest::ChatFixture;

namespace {

const char* kLoginFailedToast = "UIMenuLayer::showTips text 语音服务器登录失败";

int sentOfType(const vk::LocalHub& hub, int type) {
  int n = 0;
  for (const vk::Message& m : hub.sent()) n += m.type == type;
  return n;
}

TEST_F(ChatFixture, LogsInJoinsTheRoomChannelAndStartsTheBarrage) {
  hub->setOwnKitId(4242);
  login();
  ASSERT_EQ(hub->logins().size(), 1u);
  EXPECT_EQ(hub->logins()[0].uid, "1001");
  EXPECT_EQ(hub->logins()[0].nick, "77");
  EXPECT_EQ(hub->channelKeys(), std::vector<std::string>{"77v"});
  EXPECT_EQ(hub->joinedKey(), "77v");
  EXPECT_EQ(panel->barrageTicks, 1);
  EXPECT_EQ(pf::Prefs::getInt("userid"), 4242);
  EXPECT_EQ(pf::Prefs::getText("thirdUserId"), "1001");
  EXPECT_EQ(kit.recordMaxSeconds(), 60);
}

// A refused channel change leaves the panel logged out: a send shows the toast, logs in again and sends nothing.
TEST_F(ChatFixture, FailedChannelJoinKeepsThePanelLoggedOut) {
  pf::LogTap tap;
  hub->setChannelChangeResult(3);
  open();
  run(6);
  EXPECT_FALSE(panel->isLoggedIn());
  EXPECT_EQ(panel->barrageTicks, 1);  // the channel step ran anyway
  panel->sendTextToYv("hello");
  EXPECT_TRUE(hub->sent().empty());
  EXPECT_EQ(hub->logins().size(), 2u);
  EXPECT_TRUE(tap.contains(kLoginFailedToast));
  // The record button gives the same, and the next successful join lets texts through.
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  EXPECT_EQ(hub->logins().size(), 3u);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Idle);
  hub->setChannelChangeResult(0);
  run(6);
  ASSERT_TRUE(panel->isLoggedIn());
  panel->sendTextToYv("hello");
  EXPECT_EQ(hub->sent().size(), 1u);
}

TEST_F(ChatFixture, LoginFailuresAreLoggedAndStoreNothing) {
  pf::LogTap tap;
  pf::Prefs::remove("thirdUserId");
  hub->setLoginResult(7);
  open();
  run(6);
  EXPECT_FALSE(panel->isLoggedIn());
  EXPECT_FALSE(pf::Prefs::has("thirdUserId"));
  EXPECT_TRUE(tap.contains("voice kit login failed (7"));
  EXPECT_TRUE(hub->channelKeys().empty());  // no channel login without a kit login
}

// Until the hand-over names the battle room, a silent room's panel stays away from the shared channel "0v".
TEST_F(ChatFixture, SilentRoomPanelDoesNotLogInUntilTheRebuild) {
  pf::LogTap tap;
  chattest::setRoom(0, 1);
  open();
  run(6);
  EXPECT_TRUE(hub->logins().empty());
  panel->sendTextToYv("hi");
  EXPECT_TRUE(hub->logins().empty());
  EXPECT_TRUE(tap.contains(kLoginFailedToast));

  // The hand-over: the lobby stored the battle room and cleared the silent flag; the rebuilt panel logs in.
  EmuManager::Instance()->m_menuRebuilding = true;
  panel->removeFromParent();
  EmuManager::Instance()->m_menuRebuilding = false;
  panel = nullptr;
  pf::Loop::get().step(1);
  ASSERT_TRUE(kit.running());
  chattest::setRoom(5550123, 0);
  open();
  run(6);
  ASSERT_EQ(hub->logins().size(), 1u);
  EXPECT_EQ(hub->logins()[0].nick, "5550123");
  EXPECT_EQ(hub->joinedKey(), "5550123v");
}

TEST_F(ChatFixture, ReceivedTextsReachTheOverlayBarrageAndWritersList) {
  hub->setOwnKitId(4242);
  login();
  hub->userSays(9001, "bob", R"({"content":"abc","color":2,"vipType":1,"userId":"1002"})");
  hub->userSays(9001, "bob", "just words");
  hub->userSays(9002, "carol", R"({"content":"who am i"})");  // not in the room
  run(3);
  ASSERT_EQ(panel->barrage.size(), 3u);
  const MyMsg& a = panel->barrage[0];
  EXPECT_EQ(a.name, "bob");
  EXPECT_EQ(a.content, "abc");
  EXPECT_EQ(a.title, "Lv5");
  EXPECT_EQ(a.color, 2);
  EXPECT_EQ(a.vipType, 1);
  EXPECT_EQ(a.userId, 1002);
  EXPECT_EQ(a.fromOther, 1);
  // Plain text: shown unchanged, default colour, the own kit id and no title (no roster lookup).
  const MyMsg& b = panel->barrage[1];
  EXPECT_EQ(b.content, "just words");
  EXPECT_EQ(b.color, 6);
  EXPECT_EQ(b.vipType, -1);
  EXPECT_EQ(b.userId, 4242);
  EXPECT_EQ(b.title, "");
  // No userId: user id 0, which names no room member.
  EXPECT_EQ(panel->barrage[2].userId, 0);
  EXPECT_EQ(panel->barrage[2].title, "");
  ASSERT_EQ(overlay.lines.size(), 3u);
  EXPECT_EQ(overlay.lines[0], (std::array<std::string, 3>{"bob", "abc", "Lv5"}));
  // Writers: bob once, carol is not in the room.
  std::vector<__EMU_PLAYER*> writers = panel->getSentMsgPlayer();
  ASSERT_EQ(writers.size(), 1u);
  EXPECT_EQ(writers[0]->userName, "bob");
  EXPECT_EQ(writers[0]->userID, 1002u);
  EXPECT_TRUE(kit.newMessageMark());
  EXPECT_TRUE(pf::Prefs::getBool("hasNewMessageInChatChannel"));
}

TEST_F(ChatFixture, OwnTextIsSentWithOneTrailingSpaceDroppedAndEchoed) {
  hub->setOwnKitId(4242);
  login();
  panel->sendTextToYv(R"({"content":"hi  ","userId":"1001"})");
  panel->sendTextToYv("two spaces  ");
  panel->sendTextToYv("");
  ASSERT_EQ(hub->sent().size(), 3u);
  EXPECT_EQ(hub->sent()[1].text, "two spaces ");
  EXPECT_EQ(hub->sent()[1].ext, "alice");
  EXPECT_EQ(hub->sent()[1].channel, 1);
  EXPECT_EQ(hub->sent()[2].text, "");
  run(3);
  ASSERT_EQ(panel->barrage.size(), 3u);
  EXPECT_EQ(panel->barrage[0].fromOther, 0);
  EXPECT_EQ(panel->barrage[0].title, "Lv1");
  EXPECT_EQ(panel->barrage[1].content, "two spaces ");
}

// Names and texts from the channel are untrusted: bad bytes are replaced, long ones cut at a character
// boundary, and the message still arrives whole otherwise.
TEST_F(ChatFixture, BadNamesAndTextsAreShownSafelyCut) {
  pf::LogTap tap;
  login();
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "名";  // 600 bytes
  std::string longText(5000, 'x');
  hub->userSays(9001, longName, R"({"content":")" + longText + R"(","color":4})");
  hub->userSays(9001, "bad\xC3", "caf\xC3\x28 ok");
  run(3);
  ASSERT_EQ(panel->barrage.size(), 2u);
  const MyMsg& a = panel->barrage[0];
  EXPECT_LE(a.name.size(), chat::kMaxNameBytes);
  EXPECT_EQ(a.name.size() % 3, 0u);
  EXPECT_EQ(a.name.substr(0, 3), "名");
  EXPECT_EQ(a.content, std::string(chat::kMaxTextBytes, 'x'));
  EXPECT_EQ(a.color, 4);
  EXPECT_EQ(panel->barrage[1].name, "bad\xEF\xBF\xBD");
  EXPECT_EQ(panel->barrage[1].content, "caf\xEF\xBF\xBD( ok");
  EXPECT_TRUE(tap.contains("shown cut"));
  // An overlong own text goes out cut as well.
  panel->sendTextToYv(std::string(3000, 'y').c_str());
  ASSERT_EQ(hub->sent().size(), 1u);
  EXPECT_EQ(hub->sent()[0].text.size(), chat::kMaxTextBytes);
}

TEST_F(ChatFixture, BlockedSenderChangesNothing) {
  login();
  panel->setShieldType(true, "bob");
  panel->setShieldType(true, "bob");
  panel->setShieldType(true, "");
  EXPECT_EQ(panel->getShileldType("bob"), 1);
  EXPECT_EQ(panel->getShileldType(""), 0);
  hub->userSays(9001, "bob", R"({"content":"abc"})");
  hub->userSendsVoice(9001, "bob", 2);
  run(4);
  EXPECT_TRUE(panel->barrage.empty());
  EXPECT_TRUE(overlay.lines.empty());
  EXPECT_TRUE(panel->getSentMsgPlayer().empty());
  EXPECT_EQ(panel->voiceQueueSize(), 0u);
  EXPECT_FALSE(kit.playing());
  // One unblock lets the next message through.
  panel->setShieldType(false, "bob");
  hub->userSays(9001, "bob", "back");
  run(2);
  EXPECT_EQ(panel->barrage.size(), 1u);
}

// The panel rebuilt mid-game keeps the kit, its login works, and the block list lives with the session.
TEST_F(ChatFixture, RebuiltPanelLogsInAgainAndKeepsTheBlockList) {
  login();
  panel->setShieldType(true, "bob");
  EmuManager::Instance()->m_menuRebuilding = true;
  panel->removeFromParent();
  EmuManager::Instance()->m_menuRebuilding = false;
  panel = nullptr;
  pf::Loop::get().step(1);
  ASSERT_TRUE(kit.running());
  login();
  hub->userSays(9001, "bob", "still blocked");
  hub->userSays(9003, "dave", "hello");
  run(3);
  ASSERT_EQ(panel->barrage.size(), 1u);
  EXPECT_EQ(panel->barrage[0].content, "hello");
  // The last panel of the game ends the kit.
  panel->removeFromParent();
  panel = nullptr;
  pf::Loop::get().step(1);
  EXPECT_FALSE(kit.running());
}

// --- push-to-talk

TEST_F(ChatFixture, HoldingTheButtonRecordsAndSendsTheVoice) {
  login();
  kit.setLevelScript({-10, 4, 12, 1000});
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(6);  // 0.1 s: still pending
  EXPECT_FALSE(kit.recording());
  for (int i = 0; i < 30 && !kit.recording(); ++i) run(1);
  ASSERT_TRUE(kit.recording());
  EXPECT_TRUE(panel->recordPanel()->visible());
  EXPECT_FALSE(panel->autoPlay());
  run(120);  // 2 s
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Stopping);
  run(6);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Idle);
  EXPECT_FALSE(panel->recordPanel()->visible());
  EXPECT_TRUE(panel->autoPlay());
  ASSERT_EQ(sentOfType(*hub, vk::kVoiceMessage), 1);
  const vk::Message v = hub->sent()[0];
  EXPECT_EQ(v.ext, "alice");
  EXPECT_EQ(v.duration, 2u);
  uint32_t ms = 0;
  std::vector<int> levels;
  ASSERT_TRUE(vk::decodeVoice(v.file->data, &ms, &levels));
  EXPECT_NEAR(ms, 2000, 20);
  EXPECT_EQ(levels[0], 0);  // a negative level is stored as silence
}

TEST_F(ChatFixture, QuickReleasesAndShortRecordingsSendNothing) {
  pf::LogTap tap;
  login();
  // Released within 0.3 s: nothing starts.
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(10);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  run(30);
  EXPECT_FALSE(kit.recording());
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Idle);
  // Half a second of recording: the error tip and nothing sent.
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(19);
  ASSERT_TRUE(kit.recording());
  run(30);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  run(6);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Idle);
  EXPECT_TRUE(hub->sent().empty());
  EXPECT_TRUE(panel->autoPlay());
  bool tip = false;
  for (pf::Elem* c : panel->children())
    if (auto* t = dynamic_cast<pf::ui::Caption*>(c->find("Text_error"))) tip = tip || t->text() == "录音时间太短";
  EXPECT_TRUE(tip);
  // Moves do nothing; a cancel ends like a release.
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Moved);
  run(30);
  EXPECT_TRUE(kit.recording());
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Cancelled);
  EXPECT_FALSE(kit.recording());
}

TEST_F(ChatFixture, LevelNoticesPickTheRecordPictureWithinRange) {
  login();
  kit.setLevelScript({-10});
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(40);
  ASSERT_TRUE(kit.recording());
  // Still recording (a code of 0 or less would have hidden the panel with the error tip).
  EXPECT_TRUE(panel->recordPanel()->visible());
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  run(4);
}

// Press, release, press again before the kit answered the first stop: the first recording is judged on its own
// length, the second starts after the answer, and auto-play is on at the end.
TEST_F(ChatFixture, SecondPressWhileStoppingWaitsForTheStopNotice) {
  login();
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(20);
  ASSERT_TRUE(kit.recording());
  pf::Loop::get().step(90);  // 1.5 s recorded; the kit is not pumped from here on
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  pf::Loop::get().step(30);  // past the 0.3 s wait: the start waits for the stop answer
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Stopping);
  EXPECT_FALSE(kit.recording());
  while (kit.pendingNotices() > 1) kit.dispatchOne();  // level notices queued meanwhile
  kit.dispatchOne();  // the stop answer
  EXPECT_EQ(sentOfType(*hub, vk::kVoiceMessage), 1);
  EXPECT_EQ(hub->sent()[0].duration, 2u);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Recording);
  EXPECT_TRUE(kit.recording());
  run(90);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  run(40);
  EXPECT_EQ(sentOfType(*hub, vk::kVoiceMessage), 2);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Idle);
  EXPECT_TRUE(panel->autoPlay());
}

// A kit that never answers a stop: after the wait the state falls back to idle, nothing is sent, auto-play is
// back on, and a press records again.
TEST_F(ChatFixture, StopWithoutAnAnswerFallsBackToIdle) {
  login();
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(80);
  kit.removeListener(static_cast<vk::StopRecordListener*>(panel));  // the answer goes nowhere
  kit.setLevelScript({});
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Stopping);
  run(int(YVChat::kStopWaitSeconds * 60) + 5);
  EXPECT_EQ(panel->talkState(), YVChat::TalkState::Idle);
  EXPECT_TRUE(panel->autoPlay());
  EXPECT_TRUE(hub->sent().empty());
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(30);
  EXPECT_TRUE(kit.recording());
}

TEST_F(ChatFixture, RecordingStopsItselfAtFiftyNineSeconds) {
  login();
  kit.setLevelScript({});
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(18 + 59 * 60 + 10);
  EXPECT_FALSE(kit.recording());
  EXPECT_EQ(sentOfType(*hub, vk::kVoiceMessage), 1);
  EXPECT_EQ(hub->sent()[0].duration, 59u);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  run(3);
  EXPECT_EQ(sentOfType(*hub, vk::kVoiceMessage), 1);
}

// --- playback

std::string toastText(chattest::Panel* p) {
  if (!p->talkToast()) return "<none>";
  auto* t = dynamic_cast<pf::ui::Caption*>(p->talkToast()->find("text_doc"));
  return t ? t->text() : "<no text>";
}

TEST_F(ChatFixture, VoicesPlayInArrivalOrderWithTheSendersToast) {
  login();
  hub->userSendsVoice(9001, "bob", 1);
  hub->userSendsVoice(9002, "一二三四五六七八", 1);
  hub->userSendsVoice(9003, "carol", 1);
  run(3);
  EXPECT_EQ(panel->voiceQueueSize(), 3u);
  EXPECT_TRUE(panel->isPlaying());
  EXPECT_EQ(toastText(panel), "bob");
  EXPECT_TRUE(panel->talkToast()->visible());
  std::vector<std::string> shown;
  std::string last = "bob";
  shown.push_back(last);
  for (int i = 0; i < 60 * 4 && panel->voiceQueueSize() > 0; ++i) {
    run(1);
    if (panel->talkToast()->visible() && toastText(panel) != last) shown.push_back(last = toastText(panel));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"bob", "一二三四五...", "carol"}));
  run(3);
  EXPECT_FALSE(panel->isPlaying());
  EXPECT_FALSE(panel->talkToast()->visible());
}

TEST_F(ChatFixture, PressingRecordWhileAVoicePlaysDoesNotRecord) {
  login();
  hub->userSendsVoice(9001, "bob", 3);
  run(2);
  ASSERT_TRUE(panel->isPlaying());
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(30);
  EXPECT_FALSE(kit.recording());
  EXPECT_TRUE(kit.playing());
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
}

// Voice A ends early (the stop of the barrage switch); B then plays its whole length, not cut by A's stale
// timeout. A finish notice with nothing playing leaves the queue alone.
TEST_F(ChatFixture, EarlyFinishDoesNotCutTheNextVoiceShort) {
  login();
  hub->userSendsVoice(9001, "bob", 2);
  hub->userSendsVoice(9002, "carol", 3);
  run(3);
  ASSERT_TRUE(kit.playing());
  run(30);
  kit.stopPlay();  // A stops after 0.5 s
  double stoppedAt = pf::Loop::get().time();
  run(3);
  ASSERT_TRUE(kit.playing());  // B
  ASSERT_EQ(panel->voiceQueueSize(), 1u);
  // Past A's 2 s timeout: B still plays.
  while (kit.playing() && pf::Loop::get().time() - stoppedAt < 5) run(1);
  EXPECT_GE(pf::Loop::get().time() - stoppedAt, 2.9);
  run(3);
  EXPECT_EQ(panel->voiceQueueSize(), 0u);

  // While recording, a received voice waits in the queue; a stray finish notice leaves it there, and the
  // sent recording resumes the queue.
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(30);
  ASSERT_TRUE(kit.recording());
  hub->userSendsVoice(9001, "bob", 1);
  run(2);
  EXPECT_EQ(panel->voiceQueueSize(), 1u);
  EXPECT_FALSE(panel->isPlaying());
  panel->onFinishPlayListern(vk::PlayFinishNotice{0, "stray"});
  EXPECT_EQ(panel->voiceQueueSize(), 1u);
  run(90);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  run(6);
  EXPECT_EQ(sentOfType(*hub, vk::kVoiceMessage), 1);
  EXPECT_TRUE(panel->isPlaying());
  EXPECT_TRUE(kit.playing());
}

}  // namespace

namespace {

// Recording and listening switch the game sound without storing it, and leave a user's own mute alone.
TEST_F(ChatFixture, GameSoundIsSwitchedOnlyWhileTheUserHasItOn) {
  login();
  EmuManager* mgr = EmuManager::Instance();
  EmuConfig* config = mgr->getEmuConfig();
  ASSERT_NE(config, nullptr);
  struct Case {
    const char* enableAudio;  // nullptr: absent
    bool switched;
  } cases[] = {{nullptr, true}, {"0", true}, {"false", true}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enableAudio ? c.enableAudio : "absent");
    config->setConfig("game", "enableAudio", c.enableAudio ? c.enableAudio : "");
    size_t before = mgr->pendingCmds();
    panel->setSount(false);
    panel->setSount(true);
    EXPECT_EQ(mgr->pendingCmds() - before, c.switched ? 2u : 0u);
    EXPECT_EQ(config->getString("game", "enableAudio"), c.enableAudio ? c.enableAudio : "");
  }
}

}  // namespace

#include <sys/stat.h>

#include "engine/bitmap.h"
#include "engine/files.h"
#include "engine/ui/containers.h"

namespace {

// The record panel while a loud recording runs, the talk toast and the too-short tip, over a bright and a
// dark game picture (written to build/tmp for a look).
TEST_F(ChatFixture, PanelsDrawOverTheGame) {
  pf::Loop::get().display().setFrameSize(1280, 720);
  auto* bright = pf::ui::Box::create();
  bright->setContentSize(pf::Size(640, 720));
  bright->setBackColor(pf::Color4B{230, 220, 180, 255});
  stage->addChild(bright, -1);
  pf::Files::addSearchPath("res/yv_img");  // as the side panel does
  login();
  kit.setLevelScript({45});
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  run(40);
  ASSERT_TRUE(panel->recordPanel()->visible());
  panel->showTalke("一二三四五六七八", true);
  ASSERT_NE(panel->talkToast(), nullptr);
  run(1);  // a capture writes the last drawn frame
  std::string dir = std::string(MIREL_BUILD_DIR) + "/tmp";
  mkdir(dir.c_str(), 0755);
  ASSERT_TRUE(pf::Loop::get().capture(dir + "/chat-recording.png"));
  pf::Bitmap shot;
  ASSERT_TRUE(shot.load(dir + "/chat-recording.png"));
  // Left of the toast's text, on its fill: dark panel colour, not the bright game behind it.
  EXPECT_LT(shot.pixel(640 - 170, 720 - 540) >> 24, 60u);
  panel->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  panel->showTalke("", false);
  run(1);
  panel->onRecordError("录音时间太短");
  run(2);
  ASSERT_TRUE(pf::Loop::get().capture(dir + "/chat-too-short.png"));
}

}  // namespace

namespace {

// A channel member cannot hold the speaker or the memory: a voice longer than any recording is stopped at
// the limit, and a flood of voices queues only up to its bound.
TEST_F(ChatFixture, LongAndFloodingVoicesAreBounded) {
  login();
  hub->userSendsVoice(9001, "bob", 600);
  run(2);
  ASSERT_TRUE(kit.playing());
  run(int(YVChat::kMaxVoiceSeconds * 60) + 5);
  EXPECT_FALSE(kit.playing());
  run(3);
  EXPECT_EQ(panel->voiceQueueSize(), 0u);

  pf::LogTap tap;
  for (size_t i = 0; i < YVChat::kMaxVoiceQueue + 5; ++i) hub->userSendsVoice(9001, "bob", 1);
  run(int(YVChat::kMaxVoiceQueue) + 8);
  EXPECT_EQ(panel->voiceQueueSize(), YVChat::kMaxVoiceQueue);  // the first still plays
  EXPECT_EQ(tap.count("UIMenuLayer", 0, "one from bob is dropped"), 5);
}

}  // namespace
