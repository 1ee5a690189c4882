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
#include <string>
#include <thread>

#include "../args.h"
#include "lobbyd.h"

int main(int argc, char** argv) {
  lobbyd::Options o;
  o.idleSeconds = 10;
  peers::parseArgs("lobbyd", argc, argv, [&](const std::string& a, const std::function<std::string()>& value) {
    if (a == "--max-seconds") o.maxSeconds = atoi(value().c_str());
    else if (a == "--journal") o.journalPath = value();
    else if (a == "--idle-seconds") o.idleSeconds = atoi(value().c_str());
    else if (a == "--seats") o.seats = atoi(value().c_str());
    else if (a == "--battle-room") o.battleRoomId = strtoull(value().c_str(), nullptr, 10);
    else if (a == "--fast-mode") o.fastMode = true;
    else if (a == "--room-id") o.firstRoomId = atoi(value().c_str());
    else if (a == "--rule") o.rules.push_back(value());
    else if (a == "--battle") {
      std::string v = value();
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) {
        fprintf(stderr, "lobbyd: --battle HOST:PORT\n");
        exit(2);
      }
      o.battleHost = v.substr(0, colon);
      o.battlePort = uint32_t(strtoul(v.c_str() + colon + 1, nullptr, 10));
    } else if (a == "--script") {
      for (const std::string& line : peers::readLines("lobbyd", value())) o.rules.push_back(line);
    } else {
      return false;
    }
    return true;
  });
  lobbyd::Server s(o);
  if (!s.start()) {
    fprintf(stderr, "lobbyd: %s\n", s.error().c_str());
    return 1;
  }
  peers::printPort(s.port());
  s.waitFor([&] { return s.finished(); }, (o.maxSeconds + 1) * 1000);
  s.stop();
  return 0;
}
