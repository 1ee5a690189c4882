// netplay-server: the scripted test server as a program. Prints "PORT n" (TCP) and "UDPPORT n".
//   --max-seconds N   end after N seconds (default 60)
//   --key K           shared scrambler key (decimal)
//   --journal FILE    JSONL journal of what is received and sent
//   --room-json TEXT  room JSON of the hello result
//   --multi SEATS     four-seat rooms (multiseat.h), with --fps N, --lag N, --end-frame N,
//                     --battle-end-after N
//   --battle-room SEATS  a four-player battle room with a link per member (battleroom.h), with
//                     --room-leader ID, --result-after-seconds S, --result-after-key-sets N,
//                     --result-winner SEAT, --result-bonus N, --result-money N, --result-spectators KIND,
//                     --battle-end-after-result MS (and --fps N, --lag N); prints "RESULTS" when the
//                     battle's results went out
//   --relay-two       relay between two seated players as a match server does (battle start,
//                     inputs, RAM checks, state requests and states)
//   --two-player-room a two-player battle room (Options::twoPlayerRoom); --udp-relay PORT names the
//                     UDP relay in hello results; --reset-after-key-lists N resets the game once
//   --script FILE     one rule per line: TRIGGER ACTION [ARGS]
//   --relay CMDS      comma-separated commands forwarded to the other clients (e.g. 5,14,15)
//       TRIGGER: connect | cmd:N | cmd:N#K (K-th arrival) | after:MS (since the first connect)
//       ACTION:  send CMD HEXBODY | raw HEXBYTES | drop | notice TEXT | user-error CODE |
//                battle-start BATTLENO ROBOT | frame-test-server SEQ | frame-test SEQ PING |
//                result TYPE KIND BONUS MONEY | battle-end
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "battleroom.h"
#include "multiseat.h"
#include "npserver.h"

using namespace npsrv;

static std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(strtoul(h.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

static int64_t usNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

static bool parseRule(Server& s, const std::string& line, int key) {
  std::istringstream in(line);
  std::string trig, act;
  if (!(in >> trig >> act)) return false;
  std::vector<Action> a;
  if (act == "send") {
    int cmd;
    std::string h;
    in >> cmd >> h;
    Body b;
    std::vector<uint8_t> bytes = unhex(h);
    b.raw(bytes.data(), bytes.size());
    a.push_back(send(custom(uint16_t(cmd), b)));
  } else if (act == "raw") {
    std::string h;
    in >> h;
    a.push_back(sendRaw(unhex(h)));
  } else if (act == "drop") {
    a.push_back(drop());
  } else if (act == "notice") {
    std::string rest;
    std::getline(in, rest);
    a.push_back(send(notice(rest.empty() ? rest : rest.substr(1))));
  } else if (act == "user-error") {
    int c = 0;
    in >> c;
    a.push_back(send(userError(c)));
  } else if (act == "battle-start") {
    long long no = 1;
    int robot = 1;
    in >> no >> robot;
    a.push_back(send(battleStartNotify(1, 2, 3, no, 1, 0, robot)));
  } else if (act == "frame-test-server") {
    int seq = 0;
    in >> seq;
    a.push_back(send(frameTestServer(seq, usNow())));
  } else if (act == "frame-test") {
    int seq = 0, p = 0;
    in >> seq >> p;
    a.push_back(send(frameTest(seq, p, usNow())));
  } else if (act == "result") {
    int t = 0, k = 0, b = 0, m = 0;
    in >> t >> k >> b >> m;
    a.push_back(send(resultRep(t, k, b, m)));
  } else if (act == "battle-end") {
    a.push_back(send(battleEnd()));
  } else {
    return false;
  }
  (void)key;
  if (trig == "connect") {
    s.onConnect(a);
  } else if (trig.rfind("cmd:", 0) == 0) {
    int cmd = atoi(trig.c_str() + 4);
    size_t hash = trig.find('#');
    s.onCommand(uint16_t(cmd), a, hash == std::string::npos ? 0 : atoi(trig.c_str() + hash + 1));
  } else if (trig.rfind("after:", 0) == 0) {
    s.afterMs(atoi(trig.c_str() + 6), a);
  } else {
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  Options o;
  std::string script;
  MultiSeatOptions multi;
  bool multiOn = false;
  BattleRoomOptions room;
  bool roomOn = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (parseBattleRoomArg(argc, argv, &i, &room, &roomOn)) {
      // The clock options are shared with the four-seat rooms.
      multi.fps = room.fps;
      multi.lagFrames = room.lagFrames;
      continue;
    }
    if (parseMultiSeatArg(argc, argv, &i, &multi, &multiOn)) continue;
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--max-seconds" && v) o.maxSeconds = atoi(argv[++i]);
    else if (a == "--key" && v) o.key = atoi(argv[++i]);
    else if (a == "--journal" && v) o.journalPath = argv[++i];
    else if (a == "--room-json" && v) o.roomJson = argv[++i];
    else if (a == "--script" && v) script = argv[++i];
    else if (a == "--relay" && v) {
      std::string list = argv[++i];
      for (size_t p = 0; p < list.size();) {
        size_t q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        int cmd = atoi(list.substr(p, q - p).c_str());
        if (cmd > 0 && cmd < 65536) o.relay.push_back(uint16_t(cmd));
        p = q + 1;
      }
    }
    else if (a == "--relay-two") o.relayTwoPlayers = true;
    else if (a == "--two-player-room") o.twoPlayerRoom = true;
    else if (a == "--udp-relay" && v) o.relayPort = atoi(argv[++i]);
    else if (a == "--reset-after-key-lists" && v) o.resetAfterKeyLists = atoi(argv[++i]);
    else {
      fprintf(stderr, "netplay-server: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (roomOn && multiOn) {
    fprintf(stderr, "netplay-server: --battle-room and --multi do not go together\n");
    return 2;
  }
  Server s(o);
  multi.roomJson = o.roomJson;
  MultiSeat seats(multi);
  if (multiOn) s.setExtension(&seats);
  room.roomJson = o.roomJson;
  room.printResults = true;
  if (!room.leader) {
    // The room text's leader, a decimal in quotes or bare.
    size_t k = o.roomJson.find("\"roomleader\"");
    size_t c = k == std::string::npos ? k : o.roomJson.find(':', k);
    if (c != std::string::npos) {
      size_t d = o.roomJson.find_first_of("0123456789", c);
      if (d != std::string::npos && o.roomJson.find_first_not_of(" \"", c + 1) == d)
        room.leader = strtoull(o.roomJson.c_str() + d, nullptr, 10);
    }
  }
  BattleRoom battleRoom(room);
  if (roomOn) s.setExtension(&battleRoom);
  if (!script.empty()) {
    std::ifstream f(script);
    if (!f) {
      fprintf(stderr, "netplay-server: cannot read %s\n", script.c_str());
      return 2;
    }
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (!parseRule(s, line, o.key)) fprintf(stderr, "netplay-server: bad rule: %s\n", line.c_str());
    }
  }
  if (!s.start()) {
    fprintf(stderr, "netplay-server: cannot bind\n");
    return 1;
  }
  printf("PORT %d\nUDPPORT %d\n", s.port(), s.udpPort());
  fflush(stdout);
  s.wait();
  s.stop();
  return 0;
}
