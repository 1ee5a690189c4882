// Two chat panels, each with a kit of its own, talk through the voice hub on loopback: texts both ways and a
// push-to-talk voice message that the other side plays with the sender's toast.
#include <chrono>

#include "chat_fixture.h"
#include "engine/ui/text.h"
#include "voicehub.h"
#include "voicekit/nethub.h"

namespace {

using chattest::Overlay;
using chattest::Panel;

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = chattest::roomStage();
    chattest::setRoom(31337, 0);
  }
  void TearDown() override {
    for (Panel*& p : panels)
      if (p) p->removeFromParent();
    pf::Loop::get().step(1);
    for (auto& k : kits) k->shutdown();
    pf::Loop::reset();
    st::resetSession();
  }
  // A panel for the user named name (the roster's own player is switched while it logs in).
  Panel* join(const std::string& name, uint64_t userId, int port) {
    {
      EmuPlayerManager* roster = EmuPlayerManager::getInstance();
      std::lock_guard<std::recursive_mutex> lock(roster->mutex());
      roster->getOwnPlayer()->userName = name;
      roster->getOwnPlayer()->userID = userId;
    }
    kits.push_back(std::make_unique<vk::Kit>());
    vk::Kit* kit = kits.back().get();
    kit->setBackend(std::make_shared<vk::NetHub>("127.0.0.1", port));
    EXPECT_TRUE(kit->init());
    overlays.push_back(std::make_unique<Overlay>());
    Panel* p = pf::make<Panel>(nullptr, kit, overlays.back().get());
    stage->addChild(p);
    panels.push_back(p);
    return p;
  }
  // One frame: every kit dispatches one notice, the loop steps. Network answers come on real time, so
  // waits are bounded by a wall-clock deadline.
  bool until(const std::function<bool()>& pred, int maxMs = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      for (auto& k : kits) k->dispatchOne();
      pf::Loop::get().step(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void ownName(const std::string& name, uint64_t id) {
    EmuPlayerManager* roster = EmuPlayerManager::getInstance();
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    roster->getOwnPlayer()->userName = name;
    roster->getOwnPlayer()->userID = id;
  }

  pf::Stage* stage = nullptr;
  std::vector<std::unique_ptr<vk::Kit>> kits;
  std::vector<std::unique_ptr<Overlay>> overlays;
  std::vector<Panel*> panels;
};

bool hasContent(const Panel* p, const std::string& content) {
  for (const MyMsg& m : p->barrage)
    if (m.content == content) return true;
  return false;
}

TEST_F(HubFixture, TwoPlayersExchangeTextsAndAVoiceMessage) {
  voicehub::Options o;
  o.maxSeconds = 30;
  voicehub::Hub hub(o);
  ASSERT_TRUE(hub.start());
  Panel* alice = join("alice", 1001, hub.port());
  Panel* bob = join("bob", 1002, hub.port());
  ASSERT_TRUE(until([&] { return alice->isLoggedIn() && bob->isLoggedIn(); }));

  ownName("alice", 1001);
  alice->sendTextToYv(R"({"content":"hello bob","color":1,"userId":"1001"})");
  ownName("bob", 1002);
  bob->sendTextToYv(R"({"content":"hi alice","color":3,"userId":"1002"})");
  ASSERT_TRUE(until([&] {
    return hasContent(alice, "hi alice") && hasContent(bob, "hello bob") && hasContent(alice, "hello bob") &&
           hasContent(bob, "hi alice");
  }));
  for (const MyMsg& m : bob->barrage)
    if (m.content == "hello bob") {
      EXPECT_EQ(m.name, "alice");
      EXPECT_EQ(m.color, 1);
      EXPECT_EQ(m.title, "Lv1");
    }
  EXPECT_EQ(overlays[1]->lines.size(), 2u);

  // Alice holds the record button for 1.5 s; bob's side plays the voice with her name in the toast.
  ownName("alice", 1001);
  alice->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Began);
  pf::Loop::get().step(20);
  ASSERT_TRUE(kits[0]->recording());
  pf::Loop::get().step(90);
  alice->onBTN_RECORDCallBack(nullptr, pf::TouchPhase::Ended);
  std::string toast;
  ASSERT_TRUE(until([&] {
    if (bob->talkToast() && bob->talkToast()->visible())
      if (auto* t = dynamic_cast<pf::ui::Caption*>(bob->talkToast()->find("text_doc"))) toast = t->text();
    return !toast.empty();
  }));
  EXPECT_EQ(toast, "alice");
  EXPECT_TRUE(kits[1]->playing());
  // It ends by itself after its length, and the toast goes.
  ASSERT_TRUE(until([&] { return !bob->isPlaying() && !bob->talkToast()->visible(); }));
  std::vector<__EMU_PLAYER*> writers = bob->getSentMsgPlayer();
  ASSERT_FALSE(writers.empty());

  // The hub journaled what it relayed: two texts and one voice, each to both members.
  hub.stop();
  int texts = 0, voices = 0;
  for (const std::string& line : hub.journal()) {
    texts += line.find("\"dir\":\"in\"") != std::string::npos && line.find("\"op\":\"text\"") != std::string::npos;
    voices += line.find("\"dir\":\"in\"") != std::string::npos && line.find("\"op\":\"voice\"") != std::string::npos;
  }
  EXPECT_EQ(texts, 2);
  EXPECT_EQ(voices, 1);
  EXPECT_EQ(hub.stats().relayed, 6);
}

TEST_F(HubFixture, RefusedLoginOrJoinLeavesThePanelLoggedOut) {
  voicehub::Options o;
  o.maxSeconds = 30;
  o.failLoginUids = {"1001"};
  o.failJoinKeys = {"31337v"};
  voicehub::Hub hub(o);
  ASSERT_TRUE(hub.start());
  pf::LogTap tap;
  Panel* alice = join("alice", 1001, hub.port());
  Panel* bob = join("bob", 1002, hub.port());
  ASSERT_TRUE(until([&] { return tap.contains("voice kit login failed (1") && tap.contains("joining channel 31337v failed"); }));
  EXPECT_FALSE(alice->isLoggedIn());
  EXPECT_FALSE(bob->isLoggedIn());
  ownName("bob", 1002);
  bob->sendTextToYv("lost?");
  ASSERT_TRUE(hub.waitJournal([](const std::vector<std::string>& j) {
    int logins = 0;
    for (const std::string& l : j) logins += l.find("\"op\":\"login\",\"uid\":\"1002\"") != std::string::npos;
    return logins >= 2;
  }, 3000));
  for (const std::string& l : hub.journal()) EXPECT_EQ(l.find("lost?"), std::string::npos) << l;
}

TEST_F(HubFixture, UnreachableHubFailsTheLoginCleanly) {
  int port;
  {
    voicehub::Hub gone(voicehub::Options{});
    ASSERT_TRUE(gone.start());
    port = gone.port();
  }
  pf::LogTap tap;
  Panel* alice = join("alice", 1001, port);
  ASSERT_TRUE(until([&] { return tap.contains("voice kit login failed (-1"); }));
  EXPECT_FALSE(alice->isLoggedIn());
}

}  // namespace
