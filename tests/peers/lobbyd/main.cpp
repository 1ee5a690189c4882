// lobbyd: the test lobby server as a program. Prints "PORT n".
//   --max-seconds N      end after N seconds (default 60)
//   --idle-seconds N     end N seconds after the last link closed (default 10; 0: never)
//   --journal FILE       JSONL of decoded requests and sent answers
//   --seats N            clients that must ask to start one room before its start broadcast (default 1)
//   --battle HOST:PORT   the battle server the start broadcast names
//   --battle-room N      its battle room id
//   --fast-mode          the start broadcast's room has fastMode set
//   --room-id N          first lobby room id handed out (default 5)
//   --script FILE        rules, one per line (lobbyd.h)
//   --rule "LINE"        one rule (repeatable)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "lobbyd.h"

int main(int argc, char** argv) {
  lobbyd::Options o;
  o.idleSeconds = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "lobbyd: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--max-seconds") o.maxSeconds = atoi(next().c_str());
    else if (a == "--journal") o.journalPath = next();
    else if (a == "--idle-seconds") o.idleSeconds = atoi(next().c_str());
    else if (a == "--seats") o.seats = atoi(next().c_str());
    else if (a == "--battle-room") o.battleRoomId = strtoull(next().c_str(), nullptr, 10);
    else if (a == "--fast-mode") o.fastMode = true;
    else if (a == "--room-id") o.firstRoomId = atoi(next().c_str());
    else if (a == "--rule") o.rules.push_back(next());
    else if (a == "--battle") {
      std::string v = next();
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) {
        fprintf(stderr, "lobbyd: --battle HOST:PORT\n");
        return 2;
      }
      o.battleHost = v.substr(0, colon);
      o.battlePort = uint32_t(strtoul(v.c_str() + colon + 1, nullptr, 10));
    } else if (a == "--script") {
      std::ifstream in(next());
      if (!in) {
        fprintf(stderr, "lobbyd: cannot read the script\n");
        return 2;
      }
      std::string line;
      while (std::getline(in, line)) o.rules.push_back(line);
    } else {
      fprintf(stderr, "lobbyd: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  lobbyd::Server s(o);
  if (!s.start()) {
    fprintf(stderr, "lobbyd: %s\n", s.error().c_str());
    return 1;
  }
  printf("PORT %d\n", s.port());
  fflush(stdout);
  s.waitFor([&] { return s.finished(); }, (o.maxSeconds + 1) * 1000);
  s.stop();
  return 0;
}
