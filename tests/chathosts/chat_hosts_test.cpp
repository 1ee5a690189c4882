// Two hosts in one two-player battle room (start mode 8, through the test server and a fault-free UDP
// relay) whose voice kits talk to one voice hub: each sends a text and a voice message, sees the other's
// text in its chat and plays the other's voice with the sender's name in the talk toast, captured as PNG.
// Every wait is bounded: a child that outlives its deadline is killed and fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/procs.h"
#include "npserver.h"
#include "udprelay.h"
#include "voicehub.h"

namespace {

using tproc::Child;
using tproc::member;
using tproc::nowMs;
using tproc::readFile;

const int kDeadlineMs = 60000;

struct Player {
  const char* name;
  const char* other;
  uint64_t user;
  int seat;
};

std::string chatLine(const Player& p, const std::string& text) {
  return "chat {\"content\":\"" + text + "\",\"color\":" + std::to_string(p.seat + 1) + ",\"userId\":\"" +
         std::to_string(p.user) + "\"}\n";
}

// Nothing reaches a member before it joined, so the first to speak is the one who joined last: bob speaks once
// his battle runs (alice joined before), alice answers his text; bob talks once he has her text, alice once his
// voice has ended. The barrage flies on a 4 s tick, so its picture waits for the next one.
std::string script(const Player& p) {
  bool first = p.seat == 1;
  std::string s = "until log ModChannelIdRespond within 20000\n";
  std::string textFromOther = std::string("until log text from ") + p.other + ": hello from " + p.other +
                              " within 20000\n";
  std::string talk = "talk down\n+100 talk up\n";
  std::string heard = std::string("until log YVLayer showTalke ") + p.other + " 1 within 20000\n+2 shot toast.png\n";
  if (first) {
    s += "until frames 120 within 20000\n" + chatLine(p, std::string("hello from ") + p.name) + textFromOther + talk + heard;
  } else {
    // No recording while a voice plays: alice talks once bob's has ended.
    s += textFromOther + chatLine(p, std::string("hello from ") + p.name) + heard + "until log YVLayer showTalke  0 within 20000\n" + talk +
         "until log YVLayer showTalke alice 1 within 20000\n";
  }
  // A last line for the barrage's picture, taken while a line flies.
  s += chatLine(p, std::string("gg from ") + p.name) + "until elem BarrageLayer within 20000\n+120 shot barrage.png\n";
  return s;
}

TEST(ChatHosts, TwoPlayersExchangeTextsAndVoiceThroughTheHub) {
  const std::string bin = std::string(MIREL_BUILD_DIR) + "/bin/";
  char tmpl[] = "/tmp/chathostsXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const int64_t deadline = nowMs() + kDeadlineMs;

  voicehub::Options ho;
  ho.maxSeconds = 80;
  ho.journalPath = dir + "/hub.jsonl";
  voicehub::Hub hub(ho);
  ASSERT_TRUE(hub.start());
  udprelay::Options ro;
  ro.maxSeconds = 80;
  udprelay::Relay relay(ro);
  ASSERT_TRUE(relay.start());
  npsrv::Options so;
  so.maxSeconds = 80;
  so.udp = false;
  so.twoPlayerRoom = true;
  so.handOverDelayMs = 1500;
  so.relayPort = relay.port();
  npsrv::Server server(so);
  ASSERT_TRUE(server.start());

  const Player players[] = {{"alice", "bob", 1001, 0}, {"bob", "alice", 1002, 1}};
  std::vector<Child> kids(2);
  for (int i = 0; i < 2; ++i) {
    const Player& p = players[i];
    std::string base = dir + "/" + p.name;
    std::ofstream(base + ".pads") << "0 0\n";
    std::ofstream(base + ".txt") << script(p);
    std::ofstream(base + ".json") << "{\"startMode\":8,\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" << server.port()
                                  << "\",\"userID\":\"" << p.user << "\",\"porder\":" << p.seat
                                  << ",\"tcptype\":2,\"roomID\":\"4711\",\"userName\":\"" << p.name << "\"}";
    ASSERT_TRUE(kids[i].start({bin + "mirelhost", "--netplay", "--json", base + ".json", "--frames", "2000", "--pads",
                               base + ".pads", "--script", base + ".txt", "--voicehub",
                               std::to_string(hub.port()), "--out", base}));
    ASSERT_TRUE(server.waitForCount(1, i + 1, 20000)) << "no hello from " << p.name;
  }
  bool inTime = tproc::waitAll({&kids[0], &kids[1]}, deadline);
  std::string logs;
  for (int i = 0; i < 2; ++i) logs += std::string(players[i].name) + ":\n" + kids[i].text + "\n";
  ASSERT_TRUE(inTime) << logs;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(players[i].name);
    std::string base = dir + "/" + players[i].name;
    std::string summary = readFile(base + "/summary.json");
    EXPECT_EQ(member(summary, "result"), "ok") << summary << logs;
    EXPECT_EQ(summary.find("scriptFailures\": [\""), std::string::npos) << summary;
    for (const char* shot : {"/barrage.png", "/toast.png"})
      EXPECT_FALSE(readFile(base + shot).empty()) << shot;
  }
  hub.stop();
  server.stop();
  relay.stop();
  // The hub saw both logins join channel "4711v", four texts and two voices, each relayed to both.
  int joins = 0, texts = 0, voices = 0;
  for (const std::string& l : hub.journal()) {
    if (l.find("\"dir\":\"in\"") == std::string::npos) continue;
    joins += l.find("\"op\":\"join\",\"key\":\"4711v\"") != std::string::npos;
    texts += l.find("\"op\":\"text\"") != std::string::npos;
    voices += l.find("\"op\":\"voice\"") != std::string::npos;
  }
  EXPECT_EQ(joins, 2);
  EXPECT_EQ(texts, 4);
  EXPECT_EQ(voices, 2);
  printf("chat hosts output in %s\n", dir.c_str());
}

}  // namespace
