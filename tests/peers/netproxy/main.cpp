// netproxy: the delaying TCP proxy as a program. Prints "PORT n", then, when it ends, one line of
// figures ("STATS ...").
//   --target-port N     port on 127.0.0.1 to connect each client to (required)
//   --delay MIN-MAX     delay of each forwarded read in ms (default 40-120)
//   --seed N            delay generator seed (default 1)
//   --max-seconds N     end after N seconds (default 60)
//   --connections N     end once N connections were served and closed (default 1)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../args.h"
#include "netproxy.h"

int main(int argc, char** argv) {
  npproxy::Options o;
  peers::parseArgs("netproxy", argc, argv, [&](const std::string& k, const std::function<std::string()>& value) {
    if (k == "--target-port") o.targetPort = atoi(value().c_str());
    else if (k == "--delay") peers::parseRange(value(), &o.minDelayMs, &o.maxDelayMs);
    else if (k == "--seed") o.seed = uint32_t(strtoul(value().c_str(), nullptr, 10));
    else if (k == "--max-seconds") o.maxSeconds = atoi(value().c_str());
    else if (k == "--connections") o.maxConnections = atoi(value().c_str());
    else return false;
    return true;
  });
  if (o.targetPort <= 0 || o.targetPort > 65535) {
    fprintf(stderr, "netproxy: --target-port is required\n");
    return 2;
  }
  npproxy::Proxy p(o);
  if (!p.start()) {
    fprintf(stderr, "netproxy: cannot listen\n");
    return 1;
  }
  peers::printPort(p.port());
  p.wait();
  npproxy::Stats s = p.stats();
  printf("STATS connections=%d up=%lld/%lld down=%lld/%lld delay=%d-%d\n", s.connections, (long long)s.bytes[0],
         (long long)s.chunks[0], (long long)s.bytes[1], (long long)s.chunks[1], s.minDelay, s.maxDelay);
  return 0;
}
