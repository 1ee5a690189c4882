// The kit's fakes against the engine clock: recording with scripted levels, one stop notice per recording,
// playback for the recording's length, the sender's echo, listener replacement and silence after shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/loop.h"
#include "voicekit/voicekit.h"

namespace {

// One object listens to seven kinds of notice and writes six of them into the same log, so a test
// can check their order across kinds. Levels go to their own list, because they arrive many times
// a second and would break the exact comparisons of the log.
struct Ear : vk::ChannelChatListener,
             vk::StopRecordListener,
             vk::RecordVoiceListener,
             vk::FinishPlayListener,
             vk::CPLoginListener,
             vk::ChannelLoginListener,
             vk::ModChannelIdListener {
  std::vector<std::string> events;
  std::vector<vk::MessagePtr> messages;
  std::vector<vk::RecordStopNotice> stops;
  std::vector<int> levels;
  void onChannelChatListern(const vk::MessagePtr& m) override {
    messages.push_back(m);
    events.push_back("msg");
  }
  void onStopRecordListern(const vk::RecordStopNotice& n) override {
    stops.push_back(n);
    events.push_back("stop");
  }
  void onRecordVoiceListern(const vk::RecordLevelNotice& n) override { levels.push_back(n.level); }
  void onFinishPlayListern(const vk::PlayFinishNotice& n) override { events.push_back("finish " + n.msg); }
  void onCPLoginListern(const vk::LoginResponse& r) override { events.push_back("login " + std::to_string(r.result)); }
  void onChannalloginListern(const vk::ChannelLoginResponse& r) override {
    events.push_back("channel " + std::to_string(r.result));
  }
  void onModChannelIdListern(const vk::ChannelChangeResponse& r) override {
    events.push_back("join " + r.key + " " + std::to_string(r.result));
  }
  // The casts are needed because an Ear is all seven listeners at once, and a bare this would not
  // tell the compiler which addListener to take.
  void listen(vk::Kit& kit) {
    kit.addListener(static_cast<vk::ChannelChatListener*>(this));
    kit.addListener(static_cast<vk::StopRecordListener*>(this));
    kit.addListener(static_cast<vk::RecordVoiceListener*>(this));
    kit.addListener(static_cast<vk::FinishPlayListener*>(this));
    kit.addListener(static_cast<vk::CPLoginListener*>(this));
    kit.addListener(static_cast<vk::ChannelLoginListener*>(this));
    kit.addListener(static_cast<vk::ModChannelIdListener*>(this));
  }
};

// Each test gets a kit on a local hub with the Ear already listening. The engine loop is reset
// first, so no time or state is carried over from an earlier test.
class KitFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    hub = std::make_shared<vk::LocalHub>();
    kit.setBackend(hub);
    ASSERT_TRUE(kit.init());
    ear.listen(kit);
  }
  // A frame delivers at most one notice and then moves the engine clock by one step, a sixtieth of
  // a second. So frames(n) can deliver up to n notices, and 90 frames last 1.5 s.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      kit.dispatchOne();
      pf::Loop::get().step(1);
    }
  }
  // Login and join put three notices in the queue, which five frames are enough to deliver. They
  // stay in the event log until a test clears it.
  void joinChannel() {
    kit.login("1001", "77", "", "", 0, "", "");
    kit.changeChannel(true, 1, "77v");
    frames(5);
  }
  vk::Kit kit;
  std::shared_ptr<vk::LocalHub> hub;
  Ear ear;
};

TEST_F(KitFakes, LoginAnswersInKitOrderOnePerFrameAndScriptedFailures) {
  joinChannel();
  EXPECT_EQ(ear.events, (std::vector<std::string>{"login 0", "channel 0", "join 77v 0"}));
  ear.events.clear();
  // A scripted login result arrives later as a notice. The join that follows the failed login is
  // answered with -1, not with the scripted 9.
  hub->setLoginResult(5);
  hub->setChannelChangeResult(9);
  kit.login("1001", "77", "", "", 0, "", "");
  kit.changeChannel(true, 1, "77v");
  EXPECT_EQ(kit.pendingNotices(), 2u);  // a failed login has no channel-login answer
  kit.dispatchOne();
  EXPECT_EQ(ear.events.size(), 1u);
  frames(2);
  EXPECT_EQ(ear.events, (std::vector<std::string>{"login 5", "join 77v -1"}));
  // This makes the login call itself fail: the code comes back as the return value and no notice
  // is queued.
  hub->setLoginCallResult(-3);
  EXPECT_EQ(kit.login("1001", "77", "", "", 0, "", ""), -3);
  EXPECT_EQ(kit.pendingNotices(), 0u);
}

TEST_F(KitFakes, RecordingReportsLevelsAndOneStopWithItsLength) {
  kit.stopRecording();  // idle: no notice
  frames(2);
  EXPECT_TRUE(ear.stops.empty());
  kit.setLevelScript({3, 17, 44});
  kit.startRecording();
  frames(90);  // 1.5 s
  kit.stopRecording();
  kit.stopRecording();
  frames(3);
  ASSERT_EQ(ear.stops.size(), 1u);
  // The notice gives the length in whole seconds, so 1.5 s is reported as 2, while the file keeps
  // the milliseconds.
  EXPECT_EQ(ear.stops[0].time, 2u);
  ASSERT_TRUE(ear.stops[0].file);
  EXPECT_NEAR(ear.stops[0].file->durationMs, 1500, 20);
  std::vector<int> stored;
  uint32_t ms = 0;
  ASSERT_TRUE(vk::decodeVoice(ear.stops[0].file->data, &ms, &stored));
  EXPECT_EQ(ms, ear.stops[0].file->durationMs);
  // One level is stored for each 100 ms begun: 1500 ms gives 15 levels, and 1501 ms would give 16.
  EXPECT_EQ(stored.size(), (ms + 99) / 100);
  EXPECT_EQ(stored[0], 3);
  // About ten level notices a second, cycling the script.
  ASSERT_GE(ear.levels.size(), 12u);
  EXPECT_LE(ear.levels.size(), 16u);
  // The script has three levels, so the fourth notice starts again with 3.
  EXPECT_EQ((std::vector<int>(ear.levels.begin(), ear.levels.begin() + 4)), (std::vector<int>{3, 17, 44, 3}));
}

TEST_F(KitFakes, PlaybackLastsTheRecordingAndStopEndsItOnce) {
  auto f = std::make_shared<vk::VoiceFile>();
  f->durationMs = 1000;
  f->data = vk::encodeVoice(1000, {1});
  // Stopping while nothing plays must not raise a finish notice.
  kit.stopPlay();
  frames(2);
  EXPECT_TRUE(ear.events.empty());
  kit.play(f);
  // The recording lasts 60 frames. After 55 it must still be playing, and the 8 frames that follow
  // cover its end and the delivery of the notice.
  frames(55);
  EXPECT_TRUE(kit.playing());
  EXPECT_TRUE(ear.events.empty());
  frames(8);
  EXPECT_FALSE(kit.playing());
  EXPECT_EQ(ear.events, (std::vector<std::string>{"finish finished"}));
  kit.play(f);
  frames(10);
  kit.stopPlay();
  kit.stopPlay();
  // These frames run past the full length of the recording, so a second finish from its natural
  // end would show up after the stop.
  frames(80);
  EXPECT_EQ(ear.events, (std::vector<std::string>{"finish finished", "finish stopped"}));
}

TEST_F(KitFakes, ChannelEchoesTheSenderAndCarriesOtherUsers) {
  kit.sendText(1, "before joining", "alice");
  frames(2);
  EXPECT_TRUE(ear.messages.empty());
  joinChannel();
  // The sender gets its own text back through the channel, marked with the hub's own id, so it
  // appears before the two messages of the other user.
  kit.sendText(1, "hi", "alice");
  hub->userSays(9001, "bob", "hello");
  hub->userSendsVoice(9001, "bob", 2);
  frames(4);
  ASSERT_EQ(ear.messages.size(), 3u);
  EXPECT_EQ(ear.messages[0]->senderId, hub->ownKitId());
  EXPECT_EQ(ear.messages[0]->ext, "alice");
  EXPECT_EQ(ear.messages[1]->text, "hello");
  EXPECT_EQ(ear.messages[2]->type, vk::kVoiceMessage);
  EXPECT_EQ(ear.messages[2]->duration, 2u);
  // The length given to userSendsVoice is in seconds, so 2 becomes 2000 ms in the file.
  EXPECT_EQ(ear.messages[2]->file->durationMs, 2000u);
  EXPECT_EQ(hub->sent().size(), 2u);  // the text sent before joining is journaled, not delivered
}

TEST_F(KitFakes, ListenersAreReplacedRemovedAndSilencedByShutdown) {
  joinChannel();
  ear.listen(kit);  // again: replaces, so each notice still arrives once
  hub->userSays(9001, "bob", "one");
  frames(2);
  EXPECT_EQ(ear.messages.size(), 1u);
  // Removed while its notice waits in the queue: never called.
  hub->userSays(9001, "bob", "two");
  kit.removeListener(static_cast<vk::ChannelChatListener*>(&ear));
  frames(2);
  EXPECT_EQ(ear.messages.size(), 1u);
  kit.addListener(static_cast<vk::ChannelChatListener*>(&ear));
  hub->userSays(9001, "bob", "three");
  kit.startRecording();
  // A chat notice is still queued and a recording is running at this point. Shutdown must discard
  // both, so the 30 frames after it deliver nothing.
  kit.shutdown();
  frames(30);
  EXPECT_EQ(ear.messages.size(), 1u);
  EXPECT_TRUE(ear.levels.empty());
  EXPECT_EQ(kit.pendingNotices(), 0u);
  // After shutdown the kit still accepts calls, but login answers -1 and a text does not get to
  // the hub.
  EXPECT_EQ(kit.login("1", "2", "", "", 0, "", ""), -1);
  kit.sendText(1, "after", "alice");
  EXPECT_EQ(hub->sent().size(), 0u);
}

TEST(VoiceFile, DecodeRefusesWhatIsNotARecording) {
  std::vector<uint8_t> good = vk::encodeVoice(250, {7, 8});
  // A recording is an 8 byte head, four bytes of mark and four of length, followed by one byte for
  // each level. 250 ms needs (250 + 99) / 100 = 3 levels, although two were passed in.
  EXPECT_EQ(good.size(), 8u + 3u);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"good", good, true},
      {"empty", {}, false},
      {"short", {'V', 'K', 'V', '1', 0}, false},
      {"wrong mark", {'V', 'K', 'V', '2', 0, 0, 0, 0}, false},
      {"missing levels", std::vector<uint8_t>(good.begin(), good.end() - 1), false},
      {"extra levels", [&] { auto b = good; b.push_back(1); return b; }(), false},
      {"huge length", {'V', 'K', 'V', '1', 0xff, 0xff, 0xff, 0xff, 1}, false},
      {"zero length", {'V', 'K', 'V', '1', 0, 0, 0, 0}, true},
  };
  // The number of levels must match the length exactly, so one byte less or more is refused. A
  // length of 0 needs no levels and is accepted. For the huge length, adding 99 in 32 bits would
  // wrap round to 98 and ask for no levels at all.
  for (const Case& c : cases) {
    uint32_t ms = 1;
    std::vector<int> levels;
    EXPECT_EQ(vk::decodeVoice(c.bytes, &ms, &levels), c.ok) << c.what;
  }
}

}  // namespace
