// voicehub: the test voice hub as a program. Prints "PORT n"; at the end "STATS ...".
//   --fail-login UID   refuse that uid's logins (repeatable)
//   --fail-join KEY    refuse joins of that channel key (repeatable)
//   --journal FILE  --max-seconds N  --idle-seconds N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "voicehub.h"

int main(int argc, char** argv) {
  voicehub::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      fprintf(stderr, "voicehub: %s needs a value\n", a.c_str());
      return 2;
    }
    ++i;
    if (a == "--fail-login") o.failLoginUids.insert(v);
    else if (a == "--fail-join") o.failJoinKeys.insert(v);
    else if (a == "--journal") o.journalPath = v;
    else if (a == "--max-seconds") o.maxSeconds = atoi(v);
    else if (a == "--idle-seconds") o.idleSeconds = atoi(v);
    else {
      fprintf(stderr, "voicehub: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  voicehub::Hub hub(o);
  if (!hub.start()) {
    fprintf(stderr, "voicehub: cannot bind\n");
    return 1;
  }
  printf("PORT %d\n", hub.port());
  fflush(stdout);
  hub.wait();
  voicehub::Stats s = hub.stats();
  hub.stop();
  printf("STATS lines=%lld malformed=%lld relayed=%lld dropped=%lld clients=%d\n", (long long)s.lines,
         (long long)s.malformed, (long long)s.relayed, (long long)s.dropped, s.clients);
  return 0;
}
