// mirelhost: the desktop host. It starts the library as the engine and the Java half would.
#include <csignal>
#include <cstdio>

#include "demo.h"
#include "multi_run.h"
#include "netplay_run.h"
#include "options.h"
#include "psp_demo.h"
#include "replay_demo.h"
#include "session_demo.h"
#include "voicekit/nethub.h"
#include "voicekit/voicekit.h"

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
  // Set before the application starts the kit, in every mode.
  if (opt.voiceHub > 0) vk::Kit::instance().setBackend(std::make_shared<vk::NetHub>("127.0.0.1", opt.voiceHub));
  if (opt.sceneDemo) return host::runDemo(opt);
  if (opt.pspDemo) return host::runPspDemo(opt);
  if (opt.replayDemo) return host::runReplayDemo(opt);
  if (opt.multiNetplay) return host::runMultiNetplay(opt);
  if (opt.netplay) return host::runNetplay(opt);
  return host::runSessionDemo(opt);
}
