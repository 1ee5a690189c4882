// udprelay: the test UDP relay as a program. Prints "PORT n"; at the end "STATS ...".
//   --loss P --duplicate P --reorder P   fault probabilities (0..1)
//   --delay MIN-MAX                       delay per datagram in ms
//   --seed N  --max-seconds N  --idle-seconds N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../args.h"
#include "udprelay.h"

int main(int argc, char** argv) {
  udprelay::Options o;
  peers::parseArgs("udprelay", argc, argv, [&](const std::string& a, const std::function<std::string()>& value) {
    if (a == "--loss") o.loss = atof(value().c_str());
    else if (a == "--duplicate") o.duplicate = atof(value().c_str());
    else if (a == "--reorder") o.reorder = atof(value().c_str());
    else if (a == "--seed") o.seed = uint32_t(strtoul(value().c_str(), nullptr, 10));
    else if (a == "--max-seconds") o.maxSeconds = atoi(value().c_str());
    else if (a == "--idle-seconds") o.idleSeconds = atoi(value().c_str());
    else if (a == "--delay") peers::parseRange(value(), &o.minDelayMs, &o.maxDelayMs);
    else return false;
    return true;
  });
  udprelay::Relay r(o);
  if (!r.start()) {
    fprintf(stderr, "udprelay: cannot bind\n");
    return 1;
  }
  peers::printPort(r.port());
  r.wait();
  udprelay::Stats s = r.stats();
  r.stop();
  printf("STATS received=%lld malformed=%lld forwarded=%lld sent=%lld lost=%lld duplicated=%lld reordered=%lld "
         "bytes=%lld users=%d\n",
         (long long)s.received, (long long)s.malformed, (long long)s.forwarded, (long long)s.sent, (long long)s.lost,
         (long long)s.duplicated, (long long)s.reordered, (long long)s.bytesSent, s.users);
  return 0;
}
