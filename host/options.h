// Command line of the desktop host (mirelhost).
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace host {

struct Options {
  int frames = -1;        // --frames N (headless)
  double seconds = -1;    // --seconds S (real time)
  std::string out;        // --out DIR
  std::vector<std::pair<std::string, std::string>> values;  // --value k=v, in order
  std::string json;       // --json FILE
  std::string script;     // --script FILE
  int shotEvery = 0;      // --shot-every N
  bool jvm = false;       // --jvm
  bool multiNetplay = false;  // --multi-netplay: one seat of a room for up to four players
  bool room = false;      // --room: with --multi-netplay, a room walk that ends with its script
  bool demo = false;      // --demo
  bool pspDemo = false;   // --psp-demo: the test core as "PSP", its performance panel and a preset switch
  bool replayDemo = false;  // --replay-demo: a challenge run recorded, replayed at double speed; the quick bar
  bool sceneDemo = false; // --scene-demo: the engine stand-in's own picture, no session
  bool help = false;      // --help
  bool netplay = false;   // --netplay: one LAN player of a two-host battle (start mode 1 or 2)
  std::string pads;       // --pads FILE: pad words by netplay frame for --netplay
  int voiceHub = 0;       // --voicehub PORT: the voice kit talks to the voicehub peer on 127.0.0.1:PORT
};

// False with a message in *error on unknown options, missing or bad values.
bool parseOptions(int argc, const char* const* argv, Options* out, std::string* error);
std::string usage();

}  // namespace host
