#include "multi_run.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/loop.h"
#include "netplay/NetPlayServiceMulti.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FileUtils.h"
#include "android/alog.h"
#include "session/core_bridge.h"

#include "launch.h"
#include "netplay_run.h"
#include "script.h"

namespace host {
namespace {

// Pad words by the netplay frame the service runs next, so that the word of a frame does not depend
// on the pacing.
class SeatPads {
 public:
  int dropAt = -1, leaveAt = -1;
  std::string rest;  // the lines that are not seat pad lines, for the script engine
  bool load(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) return *error = "cannot read " + path, false;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (line.empty() || line[0] == '#') {
        rest += "\n";
        continue;
      }
      std::istringstream ls(line);
      std::string a, b, more;
      bool legacy = (ls >> a >> b) && !(ls >> more) &&
                    (a == "drop" || a == "leave" || (isdigit(uint8_t(a[0])) && isdigit(uint8_t(b[0]))));
      if (!legacy) {
        // Any other event goes to the host's script (same line numbers).
        rest += line + "\n";
        continue;
      }
      rest += "\n";
      try {
        if (a == "drop") {
          dropAt = std::stoi(b);
        } else if (a == "leave") {
          leaveAt = std::stoi(b);
        } else {
          int frame = std::stoi(a);
          if (frame < 0) return *error = path + ":" + std::to_string(n) + ": negative frame", false;
          m_words[frame] = int(std::stoll(b, nullptr, 0));
        }
      } catch (...) {
        return *error = path + ":" + std::to_string(n) + ": bad number", false;
      }
    }
    return true;
  }
  void setService(NetPlayServiceMulti* s) { m_service.store(s); }
  uint32_t word() {
    NetPlayServiceMulti* s = m_service.load();
    if (!s || m_words.empty()) return 0;
    auto it = m_words.upper_bound(s->netFrame());
    if (it == m_words.begin()) return 0;
    return uint32_t((--it)->second);
  }

 private:
  std::map<int, int> m_words;
  std::atomic<NetPlayServiceMulti*> m_service{nullptr};
};

typedef unsigned long long (*frame_hash_fn)(int frame, int* found);

// The test core's hash of a frame (the last run of it), through its own control entry.
bool frameHash(const std::string& libPath, int frame, unsigned long long* hash) {
  void* h = dlopen(libPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  auto fn = reinterpret_cast<frame_hash_fn>(dlsym(h, "testcore_frame_hash"));
  int found = 0;
  if (fn) {
    std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
    *hash = fn(frame, &found);
  }
  dlclose(h);
  return found != 0;
}

struct Figures {
  int netFrame = -1, confirmed = -1, state = 0;
  bool master = false, connected = false;
  netplay::MultiKeySets::Stats stats;
};

Figures figuresOf(NetPlayServiceMulti* s) {
  Figures f;
  if (!s) return f;
  f.netFrame = s->netFrame();
  f.confirmed = s->confirmedFrame();
  f.state = s->state();
  f.master = s->isMaster();
  f.connected = s->connected();
  f.stats = s->keySetStats();
  return f;
}

}  // namespace

int runMultiNetplay(const Options& opt) {
  std::string out = openOut(opt, "out/multi");
  if (out.empty()) {
    std::fprintf(stderr, "mirelhost: cannot write to the output folder \"%s\"\n", opt.out.c_str());
    writeSummary(out, false, "  \"error\": " + jsonString("cannot write to the output folder \"" + opt.out + "\""));
    return 1;
  }
  std::string rom, libPath = std::string(MIREL_CORE_DIR) + "/full", gameMode = "FBA";
  for (const auto& kv : opt.values) {
    if (kv.first == "romPath") rom = kv.second;
    if (kv.first == "libPath") libPath = kv.second;
    if (kv.first == "gameMode") gameMode = kv.second;
  }
  if (opt.room && rom.empty()) {
    // The room walk's default game: the demo ROM, in a folder of this host's own.
    emu::makeDirs(out + "/rom");
    rom = out + "/rom/demo";
    if (!copyFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json", rom + ".zip")) {
      std::fprintf(stderr, "mirelhost: cannot copy the demo ROM to %s.zip\n", rom.c_str());
      return 1;
    }
  }
  if (opt.room && !rom.empty() && rom[0] != '/') {
    // The session reads the ROM's archives from folders of its own: the path must not depend on ours.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) rom = std::string(cwd) + "/" + rom;
  }
  if (opt.json.empty() || (opt.frames <= 0 && !opt.room) || rom.empty()) {
    std::fprintf(stderr, "mirelhost: --multi-netplay needs --json, --frames and --value romPath=...\n");
    return 2;
  }
  SeatPads pads;
  std::string err;
  if (!opt.script.empty() && !pads.load(opt.script, &err)) {
    std::fprintf(stderr, "mirelhost: %s\n", err.c_str());
    return 2;
  }
  Script script;
  if (!script.parse(pads.rest, opt.script, &err)) {
    std::fprintf(stderr, "mirelhost: %s\n", err.c_str());
    return 2;
  }
  script.setOut(out);
  FrameChores chores(opt, out, &script);
  std::string ugcDir = out + "/ugc", appDir = out + "/app";
  emu::makeDirs(ugcDir);
  emu::makeDirs(appDir);
  std::string json = readText(opt.json);
  const std::string plugin = emu::coreLibraryPath(gameMode, libPath);
  err = checkPlugin(plugin);
  if (!err.empty()) {
    std::fprintf(stderr, "mirelhost: %s\n", err.c_str());
    writeSummary(out, false, "  \"error\": " + jsonString(err));
    pf::logSetFile("");
    return 1;
  }

  struct stat lob;
  if (opt.room && stat((rom + ".lob").c_str(), &lob) != 0 &&
      !makeStartArchive(plugin, appDir + "/start-state-core.so", rom, ".lob", 1)) {
    // Every seat makes the same start state from the same ROM (the seats compare its digest).
    std::fprintf(stderr, "mirelhost: cannot write the start-state archive %s.lob\n", rom.c_str());
    pf::logSetFile("");
    return 1;
  }

  pf::Loop& loop = startEngine();
  loop.setDrawOnDemand(true);  // pictures only when a screenshot asks for one
  // What the session asked of the menu (toasts, network dialogs, text toasts) is read from its log. The
  // runner runs at the replay speed's top rate (the server's clock runs as fast) so that a long battle
  // stays short.
  pf::LogTap tap;
  auto notesNow = [&tap] {
    std::vector<std::string> out;
    for (const pf::LogLine& l : tap.lines()) {
      if (l.tag != "UIMenuLayer") continue;
      auto after = [&l](const char* p) {
        size_t n = strlen(p);
        return l.text.compare(0, n, p) == 0 ? l.text.substr(n) : std::string("\x01");
      };
      std::string v;
      if ((v = after("SHOWTIPS ")) != "\x01") out.push_back("toast " + v);
      else if ((v = after("network dialog ")) != "\x01") out.push_back("network error " + v);
      else if ((v = after("UIMenuLayer::showTips text ")) != "\x01") out.push_back("tip " + v);
    }
    return out;
  };
  EmuManager::Instance()->setReplaySpeed(3);

  if (!launchApp({{"romPath", rom},
                  {"gameMode", gameMode},
                  {"ugcPath", ugcDir + "/" + emu::baseName(rom)},
                  {"libPath", libPath},
                  {"appPath", appDir + "/"},
                  {"cpuNum", "4"},
                  {"cpuFreq", "2000"}},
                 opt, json))
    return 1;
  EmuManager* mgr = EmuManager::Instance();
  // Nobody taps the one-time complaint hint in a battle run: it counts as seen, so it is not drawn.
  if (EmuConfig* c = mgr->getEmuConfig()) c->setGuideVaule("Complain", true);
  // The scripted words enter as external-controller keys of the pad.
  mgr->setPadKeyFeed([&pads] { return pads.word(); });
  // Dropped before pads goes: the pad never calls into a gone source.
  struct FeedGuard {
    ~FeedGuard() { EmuManager::Instance()->setPadKeyFeed(nullptr); }
  } feedGuard;

  const int last = opt.frames;  // key sets for frames 0 to last - 1
  const int deadlineMs = opt.seconds > 0 ? int(opt.seconds * 1000) : opt.room ? 60000 : 45000;
  NetPlayServiceMulti* svc = nullptr;
  bool ok = loop.stepUntil(
      [&] {
        chores();
        svc = dynamic_cast<NetPlayServiceMulti*>(mgr->netPlay());
        return svc != nullptr;
      },
      100000000, 20000);
  Figures seen;  // the last figures while the battle ran (a teardown clears the frame)
  bool dropped = false, left = false, ended = false;
  bool scriptRan = false;
  if (svc && opt.room) {
    // A room walk: the script's events and waits are the run; the battle goes on beside them.
    pads.setService(svc);
    scriptRan = loop.stepUntil(
        [&] {
          chores();
          Figures f = figuresOf(svc);
          if (f.netFrame >= 0) seen = f;
          if (f.state == NETPLAY_STATE_ENDED) ended = true;
          return script.finished() || script.endAsked();
        },
        100000000, deadlineMs);
    if (!scriptRan) std::fprintf(stderr, "mirelhost: the room script did not end within %d ms\n", deadlineMs);
    ok = ok && scriptRan;
  } else if (svc) {
    pads.setService(svc);
    ok = loop.stepUntil(
             [&] {
               chores();
               Figures f = figuresOf(svc);
               if (f.netFrame >= 0) seen = f;
               if (f.state == NETPLAY_STATE_ENDED || (seen.netFrame >= 0 && !f.connected)) ended = true;
               if (pads.dropAt >= 0 && seen.netFrame >= pads.dropAt) return dropped = true;
               if (pads.leaveAt >= 0 && seen.netFrame >= pads.leaveAt) return left = true;
               return seen.confirmed >= last - 1 && seen.netFrame > last + 1 && ended;
             },
             100000000, deadlineMs) &&
         ok;
  }
  if (ended) {
    // The battle-end dialog goes through the session's command queue on the UI thread.
    loop.stepUntil(
        [&] {
          chores();
          for (const std::string& n : notesNow())
            if (n == "network error 29") return true;
          return false;
        },
        100000000, 3000);
  }
  // The frame's hash, where the plug-in keeps one (the test core does); other cores are judged by
  // the confirmed frames alone.
  unsigned long long hash = 0;
  bool hashed = last > 0 && frameHash(plugin, last, &hash);
  script.finish();
  if (opt.room) ok = ok && !script.failed();
  else ok = ok && (dropped || left || seen.confirmed >= last - 1) && !script.failed();

  std::ostringstream summary;
  char hex[24];
  snprintf(hex, sizeof hex, "%016llx", hash);
  summary << "  \"startMode\": " << mgr->getStartMode() << ",\n"
          << "  \"room\": " << (opt.room ? "true" : "false") << ",\n"
          << "  \"ownSeat\": " << EmuPlayerManager::getInstance()->getOwnSeat() << ",\n"
          << "  \"plugin\": " << jsonString(plugin) << ",\n"
          << "  \"frames\": " << last << ",\n"
          << "  \"netFrame\": " << seen.netFrame << ",\n"
          << "  \"confirmed\": " << seen.confirmed << ",\n"
          << "  \"master\": " << (seen.master ? "true" : "false") << ",\n"
          << "  \"hashAtLast\": \"" << (hashed ? hex : "") << "\",\n"
          << "  \"dropped\": " << (dropped ? "true" : "false") << ",\n"
          << "  \"left\": " << (left ? "true" : "false") << ",\n"
          << "  \"ended\": " << (ended ? "true" : "false") << ",\n"
          << "  \"rollbacks\": " << seen.stats.rollbacks << ",\n"
          << "  \"rerunFrames\": " << seen.stats.rerunFrames << ",\n"
          << "  \"fastForwardFrames\": " << seen.stats.fastForwardFrames << ",\n"
          << "  \"confirmedByRepeat\": " << seen.stats.confirmedByRepeat << ",\n"
          << "  \"farAhead\": " << seen.stats.farAhead << ",\n"
          << "  \"dropped keysets\": " << seen.stats.droppedOld + seen.stats.droppedFarBack << ",\n"
          << "  \"slotsRefused\": " << seen.stats.slotsRefused << ",\n"
          << "  \"notes\": [";
  {
    std::vector<std::string> notes = notesNow();
    for (size_t i = 0; i < notes.size(); ++i) summary << (i ? ", " : "") << "\"" << notes[i] << "\"";
  }
  summary << "],\n  \"shots\": [";
  std::vector<std::string> shots = script.shots();
  shots.insert(shots.end(), chores.shots().begin(), chores.shots().end());
  for (size_t i = 0; i < shots.size(); ++i) summary << (i ? ", " : "") << jsonString(shots[i]);
  summary << "],\n  \"scriptFailures\": [";
  for (size_t i = 0; i < script.failures().size(); ++i) summary << (i ? ", " : "") << jsonString(script.failures()[i]);
  summary << "]";
  writeSummary(out, ok, summary.str());
  if (dropped) {
    // The link is cut as a crash would cut it: no logout, no teardown, no exit handlers.
    pf::logSetFile("");
    raise(SIGKILL);
  }
  pads.setService(nullptr);
  mgr->ExitEmu();
  loop.step(1);
  pf::logSetFile("");
  return ok ? 0 : 1;
}

}  // namespace host
