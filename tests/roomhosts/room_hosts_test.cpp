// Four seated hosts and a spectator host in one four-player battle room (start mode 9) through the test
// server's room, every member on a link of its own, with the voice hub for the room chat. Each mirelhost
// runs its script's room events: dave stands up, alice (the leader) closes and opens his seat, eve sits on
// it and the seated players answer the reset question her sit raises, bob proposes to kick carol and the
// others vote, bob's chat line reaches everybody, and the battle's end shows each seated player its
// settlement dialog, whose countdown runs its default action. After every step each host dumps its roster
// and overlay and waits for the test's "go" file, so every check reads what each host showed then. Every
// wait is bounded; a host that outlives its deadline is killed and fails.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../common/procs.h"
#include "battleroom.h"
#include "npserver.h"
#include "voicehub.h"

namespace {

using tproc::Child;
using tproc::nowMs;
using tproc::readFile;

const int kDeadlineMs = 170000;
const int kHostSeconds = 160;
const std::string kBin = std::string(MIREL_BUILD_DIR) + "/bin/mirelhost";

enum { ALICE, BOB, CAROL, DAVE, EVE, kHosts };
struct Host {
  Host(const char* n, uint64_t u, int p) : name(n), user(u), porder(p) {}
  const char* name;
  uint64_t user;
  int porder;
  std::string out;
  std::string script;
  Child kid;
  bool gone = false;  // its script ended (carol after her kick)
};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string seatCond(int seat, uint64_t user) {
  return "until room seat " + std::to_string(seat) + " user " + std::to_string(user) + " within 30000\n";
}

rapidjson::Document parse(const std::string& text, const std::string& what) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << what << ":\n" << text;
  if (!d.IsObject()) d.SetObject();
  return d;
}

const rapidjson::Value& seatItem(const rapidjson::Value& d, int i) { return d["seats"][rapidjson::SizeType(i)]; }
std::string str(const rapidjson::Value& v, const char* key) {
  return v.HasMember(key) && v[key].IsString() ? v[key].GetString() : "";
}
bool button(const rapidjson::Value& d, int seat, const char* name) {
  const rapidjson::Value& b = seatItem(d, seat)["buttons"];
  return b.HasMember(name) && b[name].GetBool();
}
int rosterState(const rapidjson::Value& d, int seat) {
  return d["roster"]["seats"][rapidjson::SizeType(seat)]["state"].GetInt();
}
std::set<uint64_t> spectatorIds(const rapidjson::Value& d) {
  std::set<uint64_t> ids;
  for (const auto& s : d["spectators"]["items"].GetArray()) ids.insert(s["userId"].GetUint64());
  return ids;
}
std::set<uint64_t> rosterSpectators(const rapidjson::Value& d) {
  std::set<uint64_t> ids;
  for (const auto& s : d["roster"]["spectators"].GetArray()) ids.insert(s["userId"].GetUint64());
  return ids;
}

class RoomHosts {
 public:
  Host hosts[kHosts] = {{"alice", 701, 0}, {"bob", 702, 1}, {"carol", 703, 2}, {"dave", 704, 3}, {"eve", 705, -1}};
  int64_t deadline = 0;

  std::string logs() {
    std::string s;
    for (Host& h : hosts) s += std::string(h.name) + " (" + h.out + "):\n" + h.kid.text + "\n";
    return s;
  }
  // Every host still in the walk has written its dump of this step; false at the deadline or once one ended.
  bool waitStep(const std::string& step, std::set<int> only = {}) {
    for (;;) {
      bool all = true;
      for (int i = 0; i < kHosts; ++i) {
        Host& h = hosts[i];
        if (h.gone || (!only.empty() && !only.count(i)) || exists(h.out + "/" + step + ".json")) continue;
        all = false;
        if (!h.kid.pump(20)) return false;  // its output ended: the process is gone
      }
      if (all) return true;
      if (nowMs() > deadline) return false;
    }
  }
  void go(const std::string& step) {
    for (Host& h : hosts) {
      if (h.gone) continue;
      std::string tmp = h.out + "/.go" + step, file = h.out + "/go" + step;
      std::ofstream(tmp) << "go\n";
      ASSERT_EQ(rename(tmp.c_str(), file.c_str()), 0);
    }
  }
  rapidjson::Document dump(const Host& h, const std::string& step) {
    return parse(readFile(h.out + "/" + step + ".json"), std::string(h.name) + " " + step);
  }
  // Runs check on every host's dump of the step (the host's name in every failure).
  void each(const std::string& step, const std::function<void(const Host&, const rapidjson::Document&)>& check) {
    for (const Host& h : hosts) {
      if (h.gone && !exists(h.out + "/" + step + ".json")) continue;
      SCOPED_TRACE(std::string(h.name) + " " + step);
      rapidjson::Document d = dump(h, step);
      if (!d.HasMember("overlay") || !d["overlay"].GetBool()) {
        ADD_FAILURE() << "no overlay";
        continue;
      }
      check(h, d);
    }
  }
  // Until every host's log has a line with text (the log is written as it goes).
  bool logsHave(const std::string& text) {
    for (;;) {
      bool all = true;
      for (Host& h : hosts)
        if (!h.gone && readFile(h.out + "/log.txt").find(text) == std::string::npos) all = false;
      if (all) return true;
      if (nowMs() > deadline) return false;
      for (Host& h : hosts) h.kid.pump(20);
    }
  }
  // Lines for some hosts (the others get nothing for this part).
  void add(std::initializer_list<int> who, const std::string& lines) {
    for (int i : who) hosts[i].script += lines;
  }
  void addAll(const std::string& lines) {
    for (Host& h : hosts) h.script += lines;
  }
  // The end of a step: the dump, then the wait for the test's go.
  void endStep(const std::string& step, std::initializer_list<int> who = {ALICE, BOB, CAROL, DAVE, EVE}) {
    for (int i : who) hosts[i].script += "room dump " + step + ".json\nuntil file go" + step + " within 60000\n";
  }
};

TEST(MultiPlayRoomHosts, FourSeatsAndASpectatorWalkTheRoomThroughTheServer) {
  char tmpl[] = "/tmp/roomhostsXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  printf("room hosts output in %s\n", dir.c_str());
  RoomHosts r;
  r.deadline = nowMs() + kDeadlineMs;
  Host* h = r.hosts;

  voicehub::Options ho;
  ho.maxSeconds = 200;
  voicehub::Hub hub(ho);
  ASSERT_TRUE(hub.start());
  npsrv::BattleRoomOptions bo;
  bo.leader = 701;
  bo.roomJson = "{\"roomleader\":\"701\",\"gamePlayers\":4}";
  bo.winnerSeat = 0;
  bo.fps = 180;  // the hosts' runners go at three times the frame rate (as fast as the server's clock)
  npsrv::BattleRoom room(bo);
  npsrv::Options so;
  so.maxSeconds = 200;
  so.udp = false;
  so.roomJson = bo.roomJson;
  so.journalPath = dir + "/server.jsonl";
  npsrv::Server server(so);
  server.setExtension(&room);
  ASSERT_TRUE(server.start());

  // --- the scripts, step by step
  r.addAll("until log ModChannelIdRespond within 40000\nuntil room overlay within 40000\n");
  r.add({ALICE, BOB, CAROL, DAVE}, "room panel open\nuntil room panel shown within 10000\n");
  r.add({EVE}, "until room panel shown within 20000\n");
  r.addAll(seatCond(0, 701) + seatCond(1, 702) + seatCond(2, 703) + seatCond(3, 704) +
           "until room spectators 1 within 30000\n");
  r.endStep("s1");
  // dave stands up (another player is seated: the question first)
  r.add({DAVE}, "room tap 3 Button_playerToS\nuntil room prompt shown within 10000\nroom prompt yes\n"
                "until room own -1 within 20000\n");
  r.addAll(seatCond(3, 0) + "until room spectators 2 within 20000\n");
  r.endStep("s2");
  // the leader closes seat 3, then opens it
  r.add({ALICE}, "room tap 3 Button_turnoff\n");
  // The roster changes before the overlay's notice runs: the buttons are waited for too.
  r.addAll("until room seat 3 state 3 within 20000\n");
  r.add({ALICE}, "until room seat 3 shows Button_turnon within 20000\n");
  r.add({DAVE, EVE}, "until room seat 3 hides Button_empty_join within 20000\n");
  r.endStep("s3");
  r.add({ALICE}, "room tap 3 Button_turnon\n");
  r.addAll("until room seat 3 state 0 within 20000\n");
  r.add({ALICE}, "until room seat 3 hides Button_turnon within 20000\n");
  r.add({DAVE, EVE}, "until room seat 3 shows Button_empty_join within 20000\n");
  r.endStep("s4");
  // eve sits on it; the other seated players are asked whether to start the game again
  r.add({EVE}, "room tap 3 Button_empty_join\nuntil room own 3 within 20000\n");
  r.addAll(seatCond(3, 705) + "until room spectators 1 within 20000\n");
  r.add({ALICE, BOB, CAROL}, "until room reset shown within 20000\n");
  r.endStep("s5");
  r.add({ALICE, BOB, CAROL}, "room reset yes\nuntil room reset gone within 10000\n");
  r.endStep("s6");
  // bob proposes to kick carol; alice and eve vote yes, dave no: carol is out
  r.add({BOB}, "room tap 2 Button_playerVote\n");
  r.addAll("until room vote shown within 20000\n");
  r.endStep("s7");
  r.add({ALICE, EVE}, "room vote yes\n");
  r.add({DAVE}, "room vote no\n");
  r.addAll("until room vote gone within 20000\n" + seatCond(2, 0));
  r.add({CAROL}, "room dump s8.json\n");  // her walk ends here
  r.endStep("s8", {ALICE, BOB, DAVE, EVE});
  // bob's chat line
  r.add({BOB}, "room say gg all\n");
  r.add({ALICE, BOB, DAVE, EVE}, "until room chat gg all within 30000\n");
  r.endStep("s9", {ALICE, BOB, DAVE, EVE});
  // the battle's end: alice wins, bob and eve lose; the countdowns run out (coin for the winner, stand up
  // for the others)
  r.add({ALICE}, "until room settle win within 20000\nroom dump s10.json\n");
  r.add({BOB, EVE}, "until room settle fail within 20000\nroom dump s10.json\n");
  r.add({ALICE, BOB, EVE}, "until room settle gone within 30000\n");
  r.add({ALICE, BOB, DAVE, EVE}, seatCond(1, 0) + seatCond(3, 0) + "until room spectators 3 within 20000\n" +
                                     "room dump s11.json\n");

  for (Host& x : r.hosts) {
    x.out = dir + "/" + x.name;
    std::string json = dir + "/" + x.name + ".json", script = dir + "/" + x.name + ".txt";
    std::ofstream(json) << "{\"startMode\":9,\"userID\":\"" << x.user << "\",\"userName\":\"" << x.name
                        << "\",\"roomID\":\"42\",\"gameID\":\"0\",\"serverIP\":\"127.0.0.1\",\"serverPort\":\""
                        << server.port() << "\",\"porder\":" << x.porder << ",\"gamePlayers\":4,\"roomleader\":\"701\"}";
    std::ofstream(script) << x.script;
    ASSERT_TRUE(x.kid.start({kBin, "--multi-netplay", "--room", "--json", json, "--script", script, "--voicehub",
                             std::to_string(hub.port()), "--value", "gameMode=FC", "--out", x.out, "--seconds",
                             std::to_string(kHostSeconds)}));
  }
  auto step = [&](const char* s) { ASSERT_TRUE(r.waitStep(s)) << "step " << s << "\n" << r.logs(); };

  // --- 1: four seated, eve watching; the leader's close buttons have no open seat to show on
  step("s1");
  r.each("s1", [&](const Host& x, const rapidjson::Document& d) {
    EXPECT_EQ(d["seatCount"].GetInt(), 4);
    EXPECT_EQ(d["justPlayer"].GetInt(), 4);
    EXPECT_EQ(d["ownSeat"].GetInt(), x.porder);
    ASSERT_EQ(d["top"].Size(), 4u);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(str(seatItem(d, i), "item"), "player");
      EXPECT_EQ(seatItem(d, i)["userId"].GetUint64(), h[i].user);
      EXPECT_EQ(str(seatItem(d, i), "name"), h[i].name);
      EXPECT_EQ(rosterState(d, i), 1);
      EXPECT_EQ(str(d["top"][rapidjson::SizeType(i)], "label"), "P" + std::to_string(i + 1));
      // Standing up on one's own seat; a kick vote against the others' seats (seated viewers only).
      EXPECT_EQ(button(d, i, "Button_playerToS"), x.porder == i);
      EXPECT_EQ(button(d, i, "Button_playerVote"), x.porder >= 0 && x.porder != i);
    }
    EXPECT_EQ(spectatorIds(d), std::set<uint64_t>{705});
    EXPECT_EQ(str(d["spectators"], "count"), "(1/10人)");
  });
  r.go("s1");

  // --- 2: dave watches; his seat is open: the leader may close it, the watchers may sit on it
  step("s2");
  r.each("s2", [&](const Host& x, const rapidjson::Document& d) {
    EXPECT_EQ(str(seatItem(d, 3), "item"), "empty");
    EXPECT_EQ(rosterState(d, 3), 0);
    EXPECT_EQ(d["justPlayer"].GetInt(), 3);
    EXPECT_EQ(d["top"].Size(), 3u);
    EXPECT_EQ(spectatorIds(d), (std::set<uint64_t>{704, 705}));
    EXPECT_EQ(rosterSpectators(d), (std::set<uint64_t>{704, 705}));
    EXPECT_EQ(button(d, 3, "Button_turnoff"), x.user == 701);
    EXPECT_EQ(button(d, 3, "Button_empty_join"), x.porder < 0 || x.user == 704);
  });
  EXPECT_EQ(r.dump(h[DAVE], "s2")["ownSeat"].GetInt(), -1);
  r.go("s2");

  // --- 3: seat 3 closed: nobody may sit; the leader may open it
  step("s3");
  r.each("s3", [&](const Host& x, const rapidjson::Document& d) {
    EXPECT_EQ(rosterState(d, 3), 3);
    EXPECT_FALSE(button(d, 3, "Button_empty_join"));
    EXPECT_EQ(button(d, 3, "Button_turnon"), x.user == 701);
    EXPECT_FALSE(button(d, 3, "Button_turnoff"));
  });
  r.go("s3");

  // --- 4: open again
  step("s4");
  r.each("s4", [&](const Host& x, const rapidjson::Document& d) {
    EXPECT_EQ(rosterState(d, 3), 0);
    EXPECT_EQ(button(d, 3, "Button_empty_join"), x.user == 704 || x.user == 705);
    EXPECT_FALSE(button(d, 3, "Button_turnon"));
  });
  EXPECT_EQ(room.seats()[3].state, 0);
  r.go("s4");

  // --- 5: eve on seat 3, dave the only watcher; the reset question on the three who were seated
  step("s5");
  r.each("s5", [&](const Host& x, const rapidjson::Document& d) {
    EXPECT_EQ(seatItem(d, 3)["userId"].GetUint64(), 705u);
    EXPECT_EQ(str(seatItem(d, 3), "name"), "eve");
    EXPECT_EQ(rosterState(d, 3), 1);
    EXPECT_EQ(spectatorIds(d), std::set<uint64_t>{704});
    EXPECT_EQ(str(d["spectators"], "count"), "(1/10人)");
    EXPECT_EQ(d["reset"]["shown"].GetBool(), x.user == 701 || x.user == 702 || x.user == 703);
  });
  EXPECT_EQ(r.dump(h[EVE], "s5")["ownSeat"].GetInt(), 3);
  r.go("s5");

  // --- 6: all three said yes: the server resets the game for everybody
  step("s6");
  r.each("s6", [&](const Host&, const rapidjson::Document& d) { EXPECT_FALSE(d["reset"]["shown"].GetBool()); });
  // The last answer may still be on its way when the dumps are written.
  EXPECT_TRUE(server.waitFor([&] { return !room.resetOutcomes().empty(); }, 20000));
  EXPECT_EQ(room.resetAnswers(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(room.resetOutcomes(), std::vector<int>{1});
  EXPECT_TRUE(r.logsHave("handleNotifyReset 1")) << r.logs();
  EXPECT_TRUE(server.waitFor([&] { return room.resetOks() == kHosts; }, 20000))
      << "every member loaded the start state: " << room.resetOks();
  r.go("s6");

  // --- 7: bob's kick vote against carol on every screen: four voters (everybody but carol)
  step("s7");
  r.each("s7", [&](const Host& x, const rapidjson::Document& d) {
    const rapidjson::Value& v = d["vote"];
    EXPECT_TRUE(v["shown"].GetBool());
    ASSERT_EQ(v["bars"].Size(), 4u);
    EXPECT_EQ(std::string(v["bars"][0].GetString()), "yes") << "the proposer's own yes";
    for (int i = 1; i < 4; ++i) EXPECT_EQ(std::string(v["bars"][rapidjson::SizeType(i)].GetString()), "open");
    EXPECT_EQ(v["buttons"].GetBool(), x.user != 702 && x.user != 703) << "proposer and target do not vote";
    const char* title = x.user == 702 ? "您发起将3P玩家踢出游戏的投票"
                        : x.user == 703 ? "2P玩家发起将您踢出游戏的投票"
                                        : "2P玩家发起将3P踢出游戏的投票";
    EXPECT_EQ(str(v, "title"), title);
  });
  r.go("s7");

  // --- 8: three yes of four: carol's seat is free everywhere, her own screen included
  step("s8");
  EXPECT_EQ(room.voteOutcomes(), std::vector<int>{0});
  r.each("s8", [&](const Host& x, const rapidjson::Document& d) {
    EXPECT_FALSE(d["vote"]["shown"].GetBool());
    EXPECT_EQ(str(seatItem(d, 2), "item"), "empty");
    EXPECT_EQ(rosterState(d, 2), 0);
    EXPECT_EQ(d["justPlayer"].GetInt(), 3);
    if (x.user != 703) {
      EXPECT_EQ(spectatorIds(d), std::set<uint64_t>{704}) << "the kicked player is not listed";
    }
  });
  {
    rapidjson::Document c = r.dump(h[CAROL], "s8");
    EXPECT_TRUE(c["prompt"]["shown"].GetBool()) << "the kicked player gets the kicked-out notice";
    EXPECT_EQ(c["prompt"]["code"].GetInt(), 190);
  }
  h[CAROL].gone = true;
  r.go("s8");

  // --- 9: bob's line in every chat list
  step("s9");
  r.each("s9", [&](const Host&, const rapidjson::Document& d) {
    bool listed = false;
    for (const auto& l : d["chat"].GetArray()) listed = listed || (str(l, "name") == "bob" && str(l, "text") == "gg all");
    EXPECT_TRUE(listed);
  });
  // The battle ends now.
  room.endBattle();
  r.go("s9");

  // --- 10: the settlement dialogs of the seated players, each with its coins and countdown
  ASSERT_TRUE(r.waitStep("s10", {ALICE, BOB, EVE})) << r.logs();
  {
    struct Want {
      int host;
      const char* kind;
      const char* doc;
      bool left;
    } wants[] = {{ALICE, "win", "+ 30 铜板", false}, {BOB, "fail", " -30 铜板", true}, {EVE, "fail", " -30 铜板", true}};
    for (const Want& w : wants) {
      SCOPED_TRACE(h[w.host].name);
      rapidjson::Document d = r.dump(h[w.host], "s10");
      const rapidjson::Value& s = d["settlement"];
      EXPECT_TRUE(s["shown"].GetBool());
      EXPECT_EQ(str(s, "kind"), w.kind);
      EXPECT_EQ(str(s, "doc"), w.doc);
      EXPECT_NE(str(s, "countdown").find("S)"), std::string::npos) << str(s, "countdown");
      EXPECT_TRUE(s["buttons"]["Button_right"].GetBool());
      EXPECT_EQ(s["buttons"]["Button_left"].GetBool(), w.left) << "a won battle offers only playing on";
    }
  }

  // --- 11: the countdowns ran out: alice's coin, bob and eve stood up
  step("s11");
  r.each("s11", [&](const Host&, const rapidjson::Document& d) {
    EXPECT_FALSE(d["settlement"]["shown"].GetBool());
    EXPECT_EQ(seatItem(d, 0)["userId"].GetUint64(), 701u);
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(str(seatItem(d, i), "item"), "empty") << i;
      EXPECT_EQ(rosterState(d, i), 0) << i;
    }
    EXPECT_EQ(spectatorIds(d), (std::set<uint64_t>{702, 704, 705}));
    EXPECT_EQ(str(d["spectators"], "count"), "(3/10人)");
  });
  EXPECT_TRUE(server.waitFor([&] { return room.coinRequests() == 1; }, 20000)) << "the won dialog's coin";
  EXPECT_EQ(room.dropped(), 0) << "nothing the hosts sent was refused";

  std::vector<Child*> kids;
  for (Host& x : r.hosts) kids.push_back(&x.kid);
  bool inTime = tproc::waitAll(kids, r.deadline);
  ASSERT_TRUE(inTime) << r.logs();
  for (Host& x : r.hosts) {
    SCOPED_TRACE(x.name);
    std::string summary = readFile(x.out + "/summary.json");
    EXPECT_EQ(tproc::member(summary, "result"), "ok") << summary;
    EXPECT_TRUE(WIFEXITED(x.kid.status) && WEXITSTATUS(x.kid.status) == 0) << x.kid.text;
  }
  server.stop();
  hub.stop();
  printf("room hosts output in %s (server journal server.jsonl)\n", dir.c_str());
}

}  // namespace
