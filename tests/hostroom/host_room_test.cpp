// The host in a four-seat battle room (start mode 9, an FC game) through the test server with its room answers
// and the voice hub: alice, the seated leader, and eve, a spectator, each a mirelhost process run by its script's
// room events. The test plays the members without a link through the server and conducts the steps: each
// host dumps its roster and overlay at a step and waits for the test's "go" file before the next, so every
// check reads what the host showed at that moment. Every wait is bounded; a host that outlives its
// deadline is killed and fails.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/procs.h"
#include "npserver.h"
#include "roomseats.h"
#include "voicehub.h"

namespace {

using tproc::Child;
using tproc::nowMs;
using tproc::readFile;

const int kDeadlineMs = 60000;
const std::string kBin = std::string(MIREL_BUILD_DIR) + "/bin/mirelhost";

struct Host {
  std::string name, out;
  Child kid;
};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Until every host has written its file of this step; false at the deadline or once a host has ended.
bool waitStep(std::vector<Host*> hosts, const std::string& file, int64_t deadline) {
  for (;;) {
    bool all = true;
    for (Host* h : hosts) {
      if (exists(h->out + "/" + file)) continue;
      all = false;
      if (!h->kid.pump(20)) return false;  // its output ended: the process is gone
    }
    if (all) return true;
    if (nowMs() > deadline) return false;
  }
}

void go(const std::vector<Host*>& hosts, const std::string& file) {
  for (Host* h : hosts) {
    std::string tmp = h->out + "/." + file;
    std::ofstream(tmp) << "go\n";
    ASSERT_EQ(rename(tmp.c_str(), (h->out + "/" + file).c_str()), 0);
  }
}

rapidjson::Document dumpOf(const Host& h, const std::string& file) {
  rapidjson::Document d;
  std::string text = readFile(h.out + "/" + file);
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << h.name << " " << file << ":\n" << text;
  EXPECT_TRUE(d.IsObject());
  return d;
}

const rapidjson::Value& seat(const rapidjson::Document& d, int i) { return d["seats"][rapidjson::SizeType(i)]; }
std::string str(const rapidjson::Value& v, const char* key) { return v[key].GetString(); }
bool button(const rapidjson::Document& d, int i, const char* name) {
  const rapidjson::Value& b = seat(d, i)["buttons"];
  return b.HasMember(name) && b[name].GetBool();
}
std::vector<uint64_t> spectatorIds(const rapidjson::Document& d) {
  std::vector<uint64_t> ids;
  for (const auto& s : d["spectators"]["items"].GetArray()) ids.push_back(s["userId"].GetUint64());
  return ids;
}

std::string launchJson(int port, uint64_t user, const char* name, int porder) {
  return "{\"startMode\":9,\"userID\":\"" + std::to_string(user) + "\",\"userName\":\"" + name +
         "\",\"roomID\":\"42\",\"gameID\":\"0\",\"serverIP\":\"127.0.0.1\",\"serverPort\":\"" + std::to_string(port) +
         "\",\"porder\":" + std::to_string(porder) + ",\"gamePlayers\":4,\"roomleader\":\"701\"}";
}

// Both log in to the room's chat channel and dump once they see alice seated.
const char* const kStart =
    "until log ModChannelIdRespond within 20000\n"
    "until room overlay within 20000\n"
    "until room seat 0 user 701 within 20000\n";

const char* const kAlice =
    "room panel open\n"
    "until room panel shown within 5000\n"
    "room dump a1.json\n"
    "until file go1 within 20000\n"
    // the leader closes seat 3 and proposes to kick Kazuya
    "until room seat 1 user 2002 within 10000\n"
    "room tap 3 Button_turnoff\n"
    "until room seat 3 state 3 within 10000\n"
    "until room seat 3 shows Button_turnon within 5000\n"
    "room tap 1 Button_playerVote\n"
    "until room vote shown within 10000\n"
    "room dump a2.json\n"
    "until file go2 within 20000\n"
    "until room vote gone within 10000\n"
    "until room seat 1 user 0 within 10000\n"
    "until room seat 2 user 705 within 10000\n"
    // an FC game asks the seated players whether to restart when someone sits down
    "until room reset shown within 10000\n"
    "room dump a3r.json\n"
    "room reset yes\n"
    "until room reset gone within 5000\n"
    "room say hello room\n"
    "until room chat hello room within 10000\n"
    "room dump a3.json\n"
    "until file go3 within 20000\n"
    "until room settle win within 10000\n"
    "room dump a4.json\n"
    "room settle right\n"
    "until room settle gone within 5000\n"
    // standing up asks first while another player is seated (the seat list is on the other tab)
    "room tab seats\n"
    "room tap 0 Button_playerToS\n"
    "until room prompt shown within 5000\n"
    "room prompt yes\n"
    "until room own -1 within 10000\n"
    "until room seat 0 user 0 within 10000\n"
    "room dump a5.json\n";

const char* const kEve =
    "until room panel shown within 10000\n"
    "room dump e1.json\n"
    "until file go1 within 20000\n"
    "until room seat 1 user 2002 within 10000\n"
    "until room seat 3 state 3 within 10000\n"
    "until room vote shown within 10000\n"
    "room dump e2.json\n"
    "until file go2 within 20000\n"
    "until room vote gone within 10000\n"
    "until room seat 1 user 0 within 10000\n"
    // the spectator takes seat 2
    "room tap 2 Button_empty_join\n"
    "until room own 2 within 10000\n"
    "until room seat 2 user 705 within 10000\n"
    "until room chat hello room within 15000\n"
    "room dump e3.json\n"
    "until file go3 within 20000\n"
    "until room settle win within 10000\n"
    "room dump e4.json\n";

TEST(HostRoom, SeatedLeaderAndSpectatorWalkTheRoomByScript) {
  char tmpl[] = "/tmp/hostroomXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const int64_t deadline = nowMs() + kDeadlineMs;

  voicehub::Options ho;
  ho.maxSeconds = 80;
  voicehub::Hub hub(ho);
  ASSERT_TRUE(hub.start());
  npsrv::RoomSeats seats;
  npsrv::Options so;
  so.maxSeconds = 80;
  so.udp = false;
  so.roomJson = "{\"roomleader\":\"701\",\"gamePlayers\":4}";
  npsrv::Server server(so);
  server.setExtension(&seats);
  ASSERT_TRUE(server.start());

  Host alice, eve;
  alice.name = "alice", alice.out = dir + "/alice";
  eve.name = "eve", eve.out = dir + "/eve";
  struct Plan {
    Host* h;
    uint64_t user;
    int porder;
    const char* script;
  } plans[] = {{&alice, 701, 0, kAlice}, {&eve, 705, -1, kEve}};
  for (const Plan& p : plans) {
    std::ofstream(dir + "/" + p.h->name + ".json") << launchJson(server.port(), p.user, p.h->name.c_str(), p.porder);
    std::ofstream(dir + "/" + p.h->name + ".txt") << kStart << p.script;
    ASSERT_TRUE(p.h->kid.start({kBin, "--multi-netplay", "--room", "--json", dir + "/" + p.h->name + ".json",
                                "--script", dir + "/" + p.h->name + ".txt", "--voicehub", std::to_string(hub.port()),
                                "--out", p.h->out, "--seconds", "50", "--value", "gameMode=FC"}));
    // alice says hello first: the server makes the first seated hello the room's master.
    if (p.h == &alice) {
      ASSERT_TRUE(server.waitForCount(1, 1, 20000)) << "no hello from alice";
    }
  }
  std::vector<Host*> both = {&alice, &eve};
  auto logs = [&] { return "alice:\n" + alice.kid.text + "\neve:\n" + eve.kid.text; };
  // Each member announces itself once; the room's roster goes again to everybody once both are in, as a
  // server tells a newcomer who is there.
  ASSERT_TRUE(server.waitForCount(17, 2, 20000)) << logs();
  // The battle runs (the watcher takes the room's messages from then on).
  server.now({npsrv::send(npsrv::battleStartNotify(1, 2, 3, 1, 1, 0, 1))});
  server.now({npsrv::send(npsrv::userInfo(701, 0, "{\"userName\":\"alice\"}")),
              npsrv::send(npsrv::userInfo(705, 255, "{\"userName\":\"eve\"}"))});

  // --- 1: alice seated on seat 0, eve watching; nobody else yet
  ASSERT_TRUE(waitStep({&alice}, "a1.json", deadline) && waitStep({&eve}, "e1.json", deadline)) << logs();
  {
    rapidjson::Document a = dumpOf(alice, "a1.json"), e = dumpOf(eve, "e1.json");
    for (const rapidjson::Document* d : {&a, &e}) {
      SCOPED_TRACE(d == &a ? "alice" : "eve");
      EXPECT_TRUE((*d)["overlay"].GetBool());
      EXPECT_EQ((*d)["seatCount"].GetInt(), 4);
      EXPECT_TRUE((*d)["panelShown"].GetBool());
      EXPECT_EQ(str(seat(*d, 0), "item"), "player");
      EXPECT_EQ(seat(*d, 0)["userId"].GetUint64(), 701u);
      EXPECT_EQ((*d)["roster"]["seats"][0]["state"].GetInt(), 1);
      ASSERT_EQ((*d)["top"].Size(), 1u);
      EXPECT_EQ(str((*d)["top"][0], "label"), "P1");
      for (int i = 1; i < 4; ++i) EXPECT_EQ(str(seat(*d, i), "item"), "empty") << i;
      EXPECT_EQ(spectatorIds(*d), std::vector<uint64_t>{705});
    }
    EXPECT_EQ(a["ownSeat"].GetInt(), 0);
    EXPECT_EQ(e["ownSeat"].GetInt(), -1);
    // The seated leader may close the open seats; the spectator may sit on them.
    for (int i = 1; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(button(a, i, "Button_turnoff"));
      EXPECT_FALSE(button(a, i, "Button_empty_join"));
      EXPECT_TRUE(button(e, i, "Button_empty_join"));
      EXPECT_FALSE(button(e, i, "Button_turnoff"));
    }
    EXPECT_TRUE(button(a, 0, "Button_playerToS"));
    EXPECT_FALSE(button(a, 0, "Button_playerVote"));
    EXPECT_FALSE(button(e, 0, "Button_playerToS")) << "only the seat's own player stands up";
  }
  // Kazuya (no link of his own) takes seat 1; a second spectator comes in.
  seats.seatOther(2002, 1);
  server.now({npsrv::send(npsrv::userInfo(2002, 1, "{\"userName\":\"Kazuya\"}")),
              npsrv::send(npsrv::userInfo(4004, 255, "{\"userName\":\"watcher\"}"))});
  go(both, "go1");

  // --- 2: seat 3 closed by alice, her kick vote against Kazuya on both screens
  ASSERT_TRUE(waitStep({&alice}, "a2.json", deadline) && waitStep({&eve}, "e2.json", deadline)) << logs();
  {
    rapidjson::Document a = dumpOf(alice, "a2.json"), e = dumpOf(eve, "e2.json");
    for (const rapidjson::Document* d : {&a, &e}) {
      SCOPED_TRACE(d == &a ? "alice" : "eve");
      EXPECT_EQ(seat(*d, 1)["userId"].GetUint64(), 2002u);
      EXPECT_EQ(str(seat(*d, 1), "name"), "Kazuya");
      EXPECT_EQ((*d)["roster"]["seats"][3]["state"].GetInt(), 3);
      EXPECT_FALSE(button(*d, 3, "Button_empty_join")) << "a closed seat takes nobody";
      ASSERT_EQ((*d)["top"].Size(), 2u);
      EXPECT_EQ(str((*d)["top"][1], "label"), "P2");
      EXPECT_EQ(spectatorIds(*d), (std::vector<uint64_t>{705, 4004}));
      EXPECT_TRUE((*d)["vote"]["shown"].GetBool());
      EXPECT_EQ((*d)["vote"]["bars"].Size(), 3u);
      EXPECT_EQ(std::string((*d)["vote"]["bars"][0].GetString()), "yes") << "the proposer's own yes";
    }
    EXPECT_FALSE(a["vote"]["buttons"].GetBool()) << "the proposer does not vote again";
    EXPECT_TRUE(e["vote"]["buttons"].GetBool()) << "a viewer outside the vote has its buttons";
    EXPECT_TRUE(button(a, 3, "Button_turnon"));
    EXPECT_FALSE(button(a, 3, "Button_turnoff"));
  }
  // Another seat votes yes and the server announces the outcome: Kazuya is out.
  server.now({npsrv::send(npsrv::voteKickNotify(2, 1)), npsrv::send(npsrv::voteKickRes(0))});
  go(both, "go2");

  // --- 3: eve sat down on seat 2, alice's chat line listed on both
  ASSERT_TRUE(waitStep({&alice}, "a3.json", deadline) && waitStep({&eve}, "e3.json", deadline)) << logs();
  {
    rapidjson::Document a = dumpOf(alice, "a3.json"), e = dumpOf(eve, "e3.json");
    for (const rapidjson::Document* d : {&a, &e}) {
      SCOPED_TRACE(d == &a ? "alice" : "eve");
      EXPECT_FALSE((*d)["vote"]["shown"].GetBool());
      EXPECT_EQ(str(seat(*d, 1), "item"), "empty");
      EXPECT_EQ((*d)["roster"]["seats"][1]["state"].GetInt(), 0);
      EXPECT_EQ(seat(*d, 2)["userId"].GetUint64(), 705u);
      EXPECT_EQ(spectatorIds(*d), std::vector<uint64_t>{4004});
      EXPECT_EQ((*d)["spectators"]["count"].GetString(), std::string("(1/10人)"));
      bool listed = false;
      for (const auto& l : (*d)["chat"].GetArray())
        listed = listed || (str(l, "name") == "alice" && str(l, "text") == "hello room");
      EXPECT_TRUE(listed) << "the chat list has alice's line";
    }
    EXPECT_EQ(a["tab"].GetString(), std::string("chat")) << "the text was typed on the chat tab";
    EXPECT_TRUE(dumpOf(alice, "a3r.json")["reset"]["shown"].GetBool());
    EXPECT_FALSE(a["reset"]["shown"].GetBool()) << "answered";
    EXPECT_TRUE(server.waitFor([&] { return !seats.resetAnswers().empty(); }, 5000));
    EXPECT_EQ(seats.resetAnswers(), std::vector<int>{1}) << "alice's yes reached the server";
    EXPECT_FALSE(e["reset"]["shown"].GetBool()) << "the one who sat down is not asked";
    EXPECT_EQ(e["ownSeat"].GetInt(), 2);
    EXPECT_FALSE(button(e, 1, "Button_empty_join")) << "a seated player has no join button";
  }
  // The battle ends with a won result for everybody.
  server.now({npsrv::send(npsrv::resultRep(4, 1, 30, 530))});
  go(both, "go3");

  // --- 4: the settlement dialog; then alice plays on and stands up after the question
  ASSERT_TRUE(waitStep({&alice}, "a5.json", deadline) && waitStep({&eve}, "e4.json", deadline)) << logs();
  {
    rapidjson::Document a4 = dumpOf(alice, "a4.json"), e = dumpOf(eve, "e4.json"), a5 = dumpOf(alice, "a5.json");
    for (const rapidjson::Document* d : {&a4, &e}) {
      SCOPED_TRACE(d == &a4 ? "alice" : "eve");
      const rapidjson::Value& s = (*d)["settlement"];
      EXPECT_TRUE(s["shown"].GetBool());
      EXPECT_EQ(str(s, "kind"), "win");
      EXPECT_EQ(str(s, "doc"), "+ 30 铜板");
      EXPECT_FALSE(str(s, "countdown").empty());
      EXPECT_TRUE(s["buttons"]["Button_right"].GetBool());
    }
    EXPECT_FALSE(a5["settlement"]["shown"].GetBool());
    EXPECT_EQ(a5["ownSeat"].GetInt(), -1);
    EXPECT_EQ(str(seat(a5, 0), "item"), "empty");
    EXPECT_EQ(a5["roster"]["seats"][0]["state"].GetInt(), 0);
    EXPECT_EQ(a5["top"].Size(), 1u) << "only eve is left on the top bar";
  }
  bool inTime = tproc::waitAll({&alice.kid, &eve.kid}, deadline);
  ASSERT_TRUE(inTime) << logs();
  for (Host* h : both) {
    SCOPED_TRACE(h->name);
    std::string summary = readFile(h->out + "/summary.json");
    EXPECT_EQ(tproc::member(summary, "result"), "ok") << summary << logs();
    EXPECT_TRUE(WIFEXITED(h->kid.status) && WEXITSTATUS(h->kid.status) == 0);
  }
  server.stop();
  hub.stop();
}

// A room event that cannot act (its panel or widget missing, hidden, or scrolled out of its list) fails the
// run and stops the script there. Each case is a seated host of its own room, all at once.
TEST(HostRoom, ARoomEventThatCannotActFailsTheRunAndStopsTheScript) {
  char tmpl[] = "/tmp/hostroomactXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const int64_t deadline = nowMs() + 40000;
  struct Case {
    const char* lines;
    const char* why;
  } cases[] = {
      {"room vote yes\n", "no vote panel"},
      {"room settle left\n", "no settlement dialog"},
      {"room tap 0 Button_empty_join\n", "no \"Button_empty_join\" in seat item 0"},
      {"room tap 2 Button_empty_join\n", "\"Button_empty_join\" in seat item 2 is hidden"},
      {"room prompt yes\n", "no prompt"},
      {"drag 300 300 300 650 8\n+40 room tap 0 Button_playerToS\n",
       "\"Button_playerToS\" in seat item 0 is scrolled out of view"},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  std::vector<std::unique_ptr<npsrv::RoomSeats>> rooms;
  std::vector<std::unique_ptr<npsrv::Server>> servers;
  std::vector<Host> hosts(n);
  for (size_t i = 0; i < n; ++i) {
    rooms.emplace_back(new npsrv::RoomSeats);
    npsrv::Options so;
    so.maxSeconds = 60;
    so.udp = false;
    so.roomJson = "{\"roomleader\":\"701\",\"gamePlayers\":4}";
    servers.emplace_back(new npsrv::Server(so));
    servers[i]->setExtension(rooms[i].get());
    ASSERT_TRUE(servers[i]->start());
    Host& h = hosts[i];
    h.name = "case" + std::to_string(i);
    h.out = dir + "/" + h.name;
    std::ofstream(dir + "/" + h.name + ".json") << launchJson(servers[i]->port(), 701, "alice", 0);
    std::ofstream(dir + "/" + h.name + ".txt") << "until room overlay within 20000\n"
                                                  "until room seat 0 user 701 within 20000\n"
                                                  "room panel open\n"
                                                  "until room panel shown within 5000\n"
                                                  "until room spectators 3 within 20000\n"
                                               << cases[i].lines << "room dump after.json\n";
    ASSERT_TRUE(h.kid.start({kBin, "--multi-netplay", "--room", "--json", dir + "/" + h.name + ".json", "--script",
                             dir + "/" + h.name + ".txt", "--out", h.out, "--seconds", "30"}));
  }
  // Three watchers make the seat list longer than its view.
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(servers[i]->waitForCount(17, 1, 20000)) << hosts[i].name;
    servers[i]->now({npsrv::send(npsrv::userInfo(4001, 255, "{\"userName\":\"w1\"}")),
                     npsrv::send(npsrv::userInfo(4002, 255, "{\"userName\":\"w2\"}")),
                     npsrv::send(npsrv::userInfo(4003, 255, "{\"userName\":\"w3\"}"))});
  }
  std::vector<Child*> kids;
  for (Host& h : hosts) kids.push_back(&h.kid);
  ASSERT_TRUE(tproc::waitAll(kids, deadline));
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].lines);
    const Host& h = hosts[i];
    std::string summary = readFile(h.out + "/summary.json");
    EXPECT_TRUE(WIFEXITED(h.kid.status) && WEXITSTATUS(h.kid.status) == 1) << h.kid.text;
    EXPECT_EQ(tproc::member(summary, "result"), "failed");
    EXPECT_NE(h.kid.text.find("(room): " + std::string(cases[i].why)), std::string::npos) << h.kid.text;
    EXPECT_FALSE(exists(h.out + "/after.json")) << "the script went on after the failed event";
  }
  for (auto& s : servers) s->stop();
}

// A room event or condition that does not parse stops the run before it starts, saying where and why.
TEST(HostRoom, BadRoomLinesStopTheRunBeforeItStarts) {
  char tmpl[] = "/tmp/hostroombadXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/l.json") << launchJson(1, 701, "alice", 0);
  struct Case {
    const char* line;
    const char* why;
  } cases[] = {
      {"room tap 4 Button_turnoff", "room tap needs a seat 0..3 and a widget name"},
      {"room tap 1", "room tap needs a seat 0..3 and a widget name"},
      {"room tap -1 Button_turnoff", "room tap needs a seat 0..3"},
      {"room panel wide", "room panel needs open or close"},
      {"room vote maybe", "room vote needs yes or no"},
      {"room settle middle", "room settle needs left, right or exit"},
      {"room say", "room say needs a text"},
      {"room dump ../x.json", "room dump needs a file name inside --out"},
      {"room dump /tmp/x.json", "room dump needs a file name inside --out"},
      {"room jump", "unknown room event \"jump\""},
      {"until room seat 9 user 1", "until room seat needs a seat 0..3"},
      {"until room seat 1 user -5", "until room seat N user needs a user id"},
      {"until room seat 1 state 7", "until room seat N state needs 0..3"},
      {"until room own 4", "until room own needs a seat -1..3"},
      {"until room settle won", "until room settle needs win, fail, challenge, exit or gone"},
      {"until room vote", "until room vote needs shown or gone"},
      {"until room weather sunny", "unknown room condition \"weather\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(dir + "/bad.txt") << "room panel open\n" << c.line << "\n";
    Child kid;
    ASSERT_TRUE(kid.start({kBin, "--multi-netplay", "--room", "--json", dir + "/l.json", "--script", dir + "/bad.txt",
                           "--out", dir + "/o"}));
    ASSERT_TRUE(tproc::waitAll({&kid}, nowMs() + 20000)) << kid.text;
    EXPECT_TRUE(WIFEXITED(kid.status) && WEXITSTATUS(kid.status) == 2) << kid.text;
    EXPECT_NE(kid.text.find("bad.txt:2: " + std::string(c.why)), std::string::npos) << kid.text;
  }
}

}  // namespace
