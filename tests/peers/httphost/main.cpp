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
#include <fstream>
#include <string>

#include "httphost.h"

int main(int argc, char** argv) {
  httphost::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "httphost: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--max-seconds") o.maxSeconds = atoi(next().c_str());
    else if (a == "--idle-seconds") o.idleSeconds = atoi(next().c_str());
    else if (a == "--slow-ms") o.slowMs = atoi(next().c_str());
    else if (a == "--salt") o.salt = next();
    else if (a == "--journal") o.journalPath = next();
    else if (a == "--rule") o.rules.push_back(next());
    else if (a == "--script") {
      std::ifstream in(next());
      if (!in) {
        fprintf(stderr, "httphost: cannot read the script\n");
        return 2;
      }
      std::string line;
      while (std::getline(in, line)) o.rules.push_back(line);
    } else {
      fprintf(stderr, "httphost: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  httphost::Server s(o);
  if (!s.start()) {
    fprintf(stderr, "httphost: %s\n", s.error().c_str());
    return 1;
  }
  printf("PORT %d\n", s.port());
  fflush(stdout);
  s.waitFor([&] { return s.finished(); }, (o.maxSeconds + 1) * 1000);
  s.stop();
  return 0;
}
