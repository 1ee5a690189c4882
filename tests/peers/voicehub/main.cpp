// voicehub: the test voice hub as a program. Prints "PORT n"; at the end "STATS ...".
//   --fail-login UID   refuse that uid's logins (repeatable)
//   --fail-join KEY    refuse joins of that channel key (repeatable)
//   --journal FILE  --max-seconds N  --idle-seconds N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../args.h"
#include "voicehub.h"

int main(int argc, char** argv) {
  voicehub::Options o;
  peers::parseArgs("voicehub", argc, argv, [&](const std::string& a, const std::function<std::string()>& value) {
    if (a == "--fail-login") o.failLoginUids.insert(value());
    else if (a == "--fail-join") o.failJoinKeys.insert(value());
    else if (a == "--journal") o.journalPath = value();
    else if (a == "--max-seconds") o.maxSeconds = atoi(value().c_str());
    else if (a == "--idle-seconds") o.idleSeconds = atoi(value().c_str());
    else return false;
    return true;
  });
  voicehub::Hub hub(o);
  if (!hub.start()) {
    fprintf(stderr, "voicehub: cannot bind\n");
    return 1;
  }
  peers::printPort(hub.port());
  hub.wait();
  voicehub::Stats s = hub.stats();
  hub.stop();
  printf("STATS lines=%lld malformed=%lld relayed=%lld dropped=%lld clients=%d\n", (long long)s.lines,
         (long long)s.malformed, (long long)s.relayed, (long long)s.dropped, s.clients);
  return 0;
}
