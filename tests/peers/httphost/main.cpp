// httphost: the test web host (avatars, play state) as a program. Prints "PORT n".
//   --max-seconds N    end after N seconds (default 60)
//   --idle-seconds N   end N seconds after the last request (default 0: never)
//   --slow-ms N        how long /avatar/slow.png takes (default 3000)
//   --salt TEXT        the signing salt "sign" is checked with
//   --journal FILE     JSONL, one line per request
//   --script FILE      rules, one per line (httphost.h)
//   --rule "LINE"      one rule (repeatable)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../args.h"
#include "httphost.h"

int main(int argc, char** argv) {
  httphost::Options o;
  peers::parseArgs("httphost", argc, argv, [&](const std::string& a, const std::function<std::string()>& value) {
    if (a == "--max-seconds") o.maxSeconds = atoi(value().c_str());
    else if (a == "--idle-seconds") o.idleSeconds = atoi(value().c_str());
    else if (a == "--slow-ms") o.slowMs = atoi(value().c_str());
    else if (a == "--salt") o.salt = value();
    else if (a == "--journal") o.journalPath = value();
    else if (a == "--rule") o.rules.push_back(value());
    else if (a == "--script") {
      for (const std::string& line : peers::readLines("httphost", value())) o.rules.push_back(line);
    } else {
      return false;
    }
    return true;
  });
  httphost::Server s(o);
  if (!s.start()) {
    fprintf(stderr, "httphost: %s\n", s.error().c_str());
    return 1;
  }
  peers::printPort(s.port());
  s.waitFor([&] { return s.finished(); }, (o.maxSeconds + 1) * 1000);
  s.stop();
  return 0;
}
