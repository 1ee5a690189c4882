/*
 * Turns the command line into one Options record and holds the help text. parseOptions walks the
 * arguments once, left to right, and passes numeric values through the two range-checking
 * converters. It stops at the first bad argument with a message in *error, and checks combinations
 * of options only after the walk, so their order on the command line does not matter.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace host {
namespace {

// Base 10 only, with lo and hi both accepted. *out is written only on success, so a refused value
// leaves the field as it was.
bool toInt(const std::string& s, int lo, int hi, int* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  // *end is non-zero when text is left over: "12x" stops at the x and is refused. The range is
  // tested on the long, so the narrowing to int below cannot change the value.
  if (errno || *end || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// Accepts fractions such as "0.5"; zero and negative durations are refused.
bool toSeconds(const std::string& s, double* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  // Written as !(v > 0) so that NaN fails too; the upper bound also stops "inf". At 86400 the run
  // code's int(seconds * 1000) is 86400000, which still fits an int.
  if (errno || *end || !(v > 0) || v > 86400) return false;
  *out = v;
  return true;
}

}  // namespace

// The default bounds quoted here (45 s, and 60 s with --room) are set in runMultiNetplay, so a
// change there needs one here.
std::string usage() {
  return "usage: mirelhost [options]\n"
         "  --frames N        run N frames headless (as fast as possible)\n"
         "  --seconds S       run S seconds paced to the wall clock\n"
         "  --out DIR         output folder (screenshots, log.txt, summary.json)\n"
         "  --value K=V       a launch value (repeatable), e.g. gameMode=FBA\n"
         "  --json FILE       the launch JSON\n"
         "  --script FILE     scripted events\n"
         "  --shot-every N    a screenshot every N frames\n"
         "  --jvm             run the Java half in an embedded JVM\n"
         "  --multi-netplay   one seat of a four-player room (start mode 9/10 launch JSON) until the key\n"
         "                    sets through --frames N are applied; --script: \"FRAME WORD\" pad lines,\n"
         "                    \"drop FRAME\", \"leave FRAME\"; --seconds S bounds the wait (default 45)\n"
         "  --room            with --multi-netplay: a room walk (seated or, with \"porder\": -1, watching);\n"
         "                    the run ends when the script has run (default bound 60 s, --seconds S);\n"
         "                    --frames is optional; the \"room\" script events act on the room overlay\n"
         "  --demo            a real session on the test core: launch, play, save, load, screenshots\n"
         "  --psp-demo        the test core as \"PSP\": the performance panel, a preset switched and a row\n"
         "                    stepped; summary.json gets what the core received\n"
         "  --replay-demo     a challenge run recorded, its replay at double speed with the controls shown,\n"
         "                    and the quick menu bar in a local game (each a session of its own)\n"
         "  --scene-demo      the engine stand-in alone: a small scene, stepped and captured\n"
         "  --netplay         a LAN player (launch JSON start mode 1 or 2) for --frames netplay frames;\n"
         "                    summary.json gets the final state's MD5\n"
         "  --pads FILE       --netplay pad words: lines \"FRAME WORD\", WORD held from FRAME on\n"
         "  --voicehub PORT   the voice kit's channels go through the voicehub peer on 127.0.0.1:PORT\n"
         "  --help            this text\n";
}

// On false, *o may be partly filled. *error is written only on failure.
bool parseOptions(int argc, const char* const* argv, Options* o, std::string* error) {
  *o = Options();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like, even one starting with "--", and advances i
    // so that the loop does not read it again as an option.
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--frames") {
      if (!value(&v)) return false;
      // The comma expression stores the message and then yields false as the return value.
      if (!toInt(v, 1, 100000000, &o->frames)) return *error = "--frames: bad count \"" + v + "\"", false;
    } else if (a == "--seconds") {
      if (!value(&v)) return false;
      if (!toSeconds(v, &o->seconds)) return *error = "--seconds: bad duration \"" + v + "\"", false;
    } else if (a == "--out") {
      if (!value(&o->out)) return false;
    } else if (a == "--value") {
      if (!value(&v)) return false;
      size_t eq = v.find('=');
      // Splits at the first '=': "a=b=c" gives key "a" and value "b=c". An empty key is refused,
      // an empty value is allowed.
      if (eq == std::string::npos || eq == 0) return *error = "--value: expected key=value, got \"" + v + "\"", false;
      // Repeated keys are all kept, in the order given.
      o->values.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--json") {
      if (!value(&o->json)) return false;
    } else if (a == "--script") {
      if (!value(&o->script)) return false;
    } else if (a == "--shot-every") {
      if (!value(&v)) return false;
      if (!toInt(v, 1, 100000000, &o->shotEvery)) return *error = "--shot-every: bad count \"" + v + "\"", false;
    } else if (a == "--netplay") {
      o->netplay = true;
    } else if (a == "--pads") {
      if (!value(&o->pads)) return false;
    } else if (a == "--voicehub") {
      if (!value(&v)) return false;
      if (!toInt(v, 1, 65535, &o->voiceHub)) return *error = "--voicehub: bad port \"" + v + "\"", false;
    } else if (a == "--jvm") {
      o->jvm = true;
    } else if (a == "--scene-demo") {
      o->sceneDemo = true;
    } else if (a == "--demo") {
      o->demo = true;
    } else if (a == "--psp-demo") {
      o->pspDemo = true;
    } else if (a == "--replay-demo") {
      o->replayDemo = true;
    } else if (a == "--multi-netplay") {
      o->multiNetplay = true;
    } else if (a == "--room") {
      o->room = true;
    } else if (a == "--help" || a == "-h") {
      // Parsing goes on after this, so a later bad argument still fails the call.
      o->help = true;
    } else {
      *error = "unknown option \"" + a + "\"";
      return false;
    }
  }
  // Both converters refuse zero, so a positive field means the option was given. A multi-netplay
  // run may have both: frames set its end and seconds its deadline.
  if (o->frames > 0 && o->seconds > 0 && !o->multiNetplay) {
    *error = "--frames and --seconds exclude each other";
    return false;
  }
  if (o->room && !o->multiNetplay) {
    *error = "--room goes with --multi-netplay";
    return false;
  }
  return true;
}

}  // namespace host
