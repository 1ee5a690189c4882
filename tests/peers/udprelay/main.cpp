// udprelay: the test UDP relay as a program. Prints "PORT n"; at the end "STATS ...".
//   --loss P --duplicate P --reorder P   fault probabilities (0..1)
//   --delay MIN-MAX                       delay per datagram in ms
//   --seed N  --max-seconds N  --idle-seconds N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "udprelay.h"

int main(int argc, char** argv) {
  udprelay::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      fprintf(stderr, "udprelay: %s needs a value\n", a.c_str());
      return 2;
    }
    ++i;
    if (a == "--loss") o.loss = atof(v);
    else if (a == "--duplicate") o.duplicate = atof(v);
    else if (a == "--reorder") o.reorder = atof(v);
    else if (a == "--seed") o.seed = uint32_t(strtoul(v, nullptr, 10));
    else if (a == "--max-seconds") o.maxSeconds = atoi(v);
    else if (a == "--idle-seconds") o.idleSeconds = atoi(v);
    else if (a == "--delay") {
      std::string d = v;
      size_t dash = d.find('-');
      o.minDelayMs = atoi(d.substr(0, dash).c_str());
      o.maxDelayMs = dash == std::string::npos ? o.minDelayMs : atoi(d.substr(dash + 1).c_str());
    } else {
      fprintf(stderr, "udprelay: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  udprelay::Relay r(o);
  if (!r.start()) {
    fprintf(stderr, "udprelay: cannot bind\n");
    return 1;
  }
  printf("PORT %d\n", r.port());
  fflush(stdout);
  r.wait();
  udprelay::Stats s = r.stats();
  r.stop();
  printf("STATS received=%lld malformed=%lld forwarded=%lld sent=%lld lost=%lld duplicated=%lld reordered=%lld "
         "bytes=%lld users=%d\n",
         (long long)s.received, (long long)s.malformed, (long long)s.forwarded, (long long)s.sent, (long long)s.lost,
         (long long)s.duplicated, (long long)s.reordered, (long long)s.bytesSent, s.users);
  return 0;
}
