// mirelhost: the desktop host. For now it runs the engine stand-in's demo scene.
#include <csignal>
#include <cstdio>

#include "demo.h"
#include "options.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  host::Options opt;
  std::string err;
  if (!host::parseOptions(argc, argv, &opt, &err)) {
    fprintf(stderr, "mirelhost: %s\n%s", err.c_str(), host::usage().c_str());
    return 2;
  }
  if (opt.help) {
    fputs(host::usage().c_str(), stdout);
    return 0;
  }
  if (opt.demo) return host::runDemo(opt);
  fprintf(stderr, "mirelhost: the session run is not wired yet; use --demo\n%s", host::usage().c_str());
  return 2;
}
