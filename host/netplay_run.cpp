#include "netplay_run.h"

#include <dlfcn.h>
#include <minizip/zip.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/loop.h"
#include "netplay/NetPlayService.h"
#include "netplay/Socket.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuMd5.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"

#include "launch.h"
#include "script.h"

namespace host {
namespace {

// Pad words by netplay frame: each "FRAME WORD" line holds WORD from FRAME on (WORD decimal or 0x hex).
// The word is chosen by the frame the service runs next, so both runs of a frame see the same key
// whatever the pacing.
class FramePads {
 public:
  bool load(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) return *error = "cannot read " + path, false;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      long long frame = -1;
      std::string word;
      if (!(ls >> frame >> word) || frame < 0) return *error = path + ":" + std::to_string(n) + ": bad line", false;
      m_words[int(frame)] = int(std::stoll(word, nullptr, 0));
    }
    return true;
  }
  void setService(NetPlayService* s) { m_service.store(s); }
  uint32_t word() {
    NetPlayService* s = m_service.load();
    if (!s || m_words.empty()) return 0;
    int frame = s->figures().netFrame;
    auto it = m_words.upper_bound(frame);
    if (it == m_words.begin()) return 0;
    return uint32_t((--it)->second);
  }

 private:
  std::map<int, int> m_words;
  std::atomic<NetPlayService*> m_service{nullptr};
};

// The digest of the whole state buffer; the core's frame is what the plug-in's no-copy save returns.
std::string stateMd5(int* bytes, int* frame) {
  std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
  int len = 0;
  unsigned char* buf = mirel_emu_saveStateBuff(&len);
  *bytes = len;
  *frame = -1;
  if (!buf || len <= 0) return "";
  std::vector<unsigned char> state(buf, buf + len);
  int f = mirel_emu_saveStateBuff_NC(state.data(), len);
  if (f >= 0) *frame = f;
  char hex[33];
  md5string(reinterpret_cast<const char*>(state.data()), len, hex);
  return hex;
}

// Server match (start mode 7): the battle starts from the state in the ROM's ".net" archive; a
// two-player room (start mode 8) resets its game from the ".lob" archive. Both players make it the
// same way, from a second copy of the test core that loads the same ROM.
bool writeStartArchive(const std::string& plugin, const std::string& scratch, const std::string& rom,
                       const std::string& ext, int robot) {
  // A copy under another file name loads as a second instance, beside the one the session will load.
  if (!copyFile(plugin, scratch)) return false;
  void* h = dlopen(scratch.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  auto init = reinterpret_cast<emu_Init_fn>(dlsym(h, "emu_Init"));
  auto load = reinterpret_cast<emu_LoadRom_fn>(dlsym(h, "emu_LoadRom"));
  auto save = reinterpret_cast<emu_SaveStateBuff_fn>(dlsym(h, "emu_SaveStateBuff"));
  bool ok = false;
  if (init && load && save) {
    init(0, 2, "/tmp/", "/tmp/");
    int len = 0;
    unsigned char* state = load((rom + ".zip").c_str(), "") == 0 ? save(&len) : nullptr;
    zipFile z = state && len > 0 ? zipOpen((rom + ext).c_str(), APPEND_STATUS_CREATE) : nullptr;
    if (z) {
      std::string entry = emu::baseName(rom) + "_" + std::to_string(robot) + ext;
      ok = zipOpenNewFileInZip(z, entry.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6) == ZIP_OK &&
           zipWriteInFileInZip(z, state, unsigned(len)) == ZIP_OK && zipCloseFileInZip(z) == ZIP_OK;
      ok = zipClose(z, nullptr) == ZIP_OK && ok;
    }
  }
  dlclose(h);
  std::remove(scratch.c_str());
  return ok;
}

}  // namespace

bool makeStartArchive(const std::string& plugin, const std::string& scratch, const std::string& rom,
                      const std::string& ext, int robot) {
  return writeStartArchive(plugin, scratch, rom, ext, robot);
}

int runNetplay(const Options& opt) {
  std::string out = openOut(opt, "out/netplay");
  if (out.empty()) {
    std::fprintf(stderr, "mirelhost: cannot write to the output folder \"%s\"\n", opt.out.c_str());
    writeSummary(out, false, "  \"error\": " + jsonString("cannot write to the output folder \"" + opt.out + "\""));
    return 1;
  }
  if (opt.json.empty() || opt.frames <= 0) {
    std::fprintf(stderr, "mirelhost: --netplay needs --json (start mode 1 or 2) and --frames\n");
    return 2;
  }
  FramePads pads;
  std::string err;
  if (!opt.pads.empty() && !pads.load(opt.pads, &err)) {
    std::fprintf(stderr, "mirelhost: %s\n", err.c_str());
    return 2;
  }
  Script script;
  if (!opt.script.empty() && !script.load(opt.script, &err)) {
    std::fprintf(stderr, "mirelhost: %s\n", err.c_str());
    return 2;
  }
  script.setOut(out);
  FrameChores chores(opt, out, &script);
  std::string ugcDir = out + "/ugc", appDir = out + "/app";
  emu::makeDirs(ugcDir);
  emu::makeDirs(appDir);
  // Both players load the same bytes: the test core's demo ROM unless --value names one.
  LaunchValues given = mergedValues({}, opt);
  std::string rom = valueOf(given, "romPath");
  if (rom.empty()) {
    emu::makeDirs(out + "/rom");
    rom = out + "/rom/demo";
    if (!copyFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json", rom + ".zip")) {
      std::fprintf(stderr, "mirelhost: demo ROM missing under %s/roms\n", MIREL_RES_DIR);
      return 1;
    }
  }
  LaunchValues values = mergedValues({{"gameMode", "FBA"},
                                      {"romPath", rom},
                                      {"ugcPath", ugcDir + "/" + emu::baseName(rom)},
                                      {"libPath", std::string(MIREL_CORE_DIR) + "/full"},
                                      {"appPath", appDir + "/"},
                                      {"cpuNum", "4"},
                                      {"cpuFreq", "2000"}},
                                     opt);
  std::string plugin = emu::coreLibraryPath(valueOf(values, "gameMode"), valueOf(values, "libPath"));
  err = checkPlugin(plugin);
  if (!err.empty()) {
    std::fprintf(stderr, "mirelhost: %s\n", err.c_str());
    writeSummary(out, false, "  \"error\": " + jsonString(err));
    pf::logSetFile("");
    return 1;
  }

  std::string json = readText(opt.json);
  const bool serverMatch = json.find("\"startMode\":7") != std::string::npos;
  const bool room2 = json.find("\"startMode\":8") != std::string::npos;
  if ((serverMatch || room2) && rom.compare(0, out.size() + 1, out + "/") != 0) {
    // The start-state archive goes beside the ROM: a copy of the player's own, so that two players
    // of one ROM folder never write the same archive.
    emu::makeDirs(out + "/rom");
    std::string own = out + "/rom/" + emu::baseName(rom);
    if (!copyFile(rom + ".zip", own + ".zip")) {
      std::fprintf(stderr, "mirelhost: cannot read the ROM %s.zip\n", rom.c_str());
      return 1;
    }
    rom = own;
    for (auto& kv : values)
      if (kv.first == "romPath") kv.second = rom;
  }
  if (serverMatch && !writeStartArchive(plugin, appDir + "/start-state-core.so", rom, ".net", 1)) {
    std::fprintf(stderr, "mirelhost: cannot write the start-state archive %s.net\n", rom.c_str());
    return 1;
  }
  if (room2 && !writeStartArchive(plugin, appDir + "/start-state-core.so", rom, ".lob", 1)) {
    std::fprintf(stderr, "mirelhost: cannot write the start-state archive %s.lob\n", rom.c_str());
    return 1;
  }

  pf::Loop& loop = startEngine();
  loop.setDrawOnDemand(true);  // pictures only when a screenshot asks for one
  // The desktop host's LAN players meet on this machine only.
  Socket::SetBindAddress("127.0.0.1");
  // Toasts and network dialogs the session asks of the menu are counted from its log; the runner runs at
  // the replay speed's top rate so that a long battle stays short.
  pf::LogTap tap;
  // Two-player rooms pace at twice the normal rate only: a side that runs 120 frames ahead takes
  // the opponent's missing frames as final (the window rule), so both must keep the pace even on
  // a busy machine.
  EmuManager::Instance()->setReplaySpeed(room2 ? 2 : 3);

  if (!launchApp(values, {}, json)) return 1;
  EmuManager* mgr = EmuManager::Instance();
  // Nobody taps the one-time complaint hint in a battle run: it counts as seen, so it is not drawn.
  if (EmuConfig* c = mgr->getEmuConfig()) c->setGuideVaule("Complain", true);
  // The scripted words enter as external-controller keys of the pad.
  mgr->setPadKeyFeed([&pads] { return pads.word(); });
  // Dropped before pads goes: the pad never calls into a gone source.
  struct FeedGuard {
    ~FeedGuard() { EmuManager::Instance()->setPadKeyFeed(nullptr); }
  } feedGuard;

  // The ROM-loading thread makes the service; the battle ends at the requested frame.
  NetPlayService* svc = nullptr;
  const int deadlineMs = opt.seconds > 0 ? int(opt.seconds * 1000) : 50000;
  bool ok = loop.stepUntil(
      [&] {
        chores();
        svc = dynamic_cast<NetPlayService*>(mgr->netPlay());
        return svc != nullptr;
      },
      100000000, 20000);
  // The end state is read on the runner thread in the Update that settled the battle: once the
  // opponent has left, the runner goes on with frames of its own, and a read from here would race them.
  struct End {
    std::mutex mu;
    bool taken = false;
    int bytes = 0, coreFrame = -1;
    std::string md5;
    NetPlayService::Figures figures{};
  } end;
  if (svc) {
    svc->setSettledHook([&end, svc] {
      std::lock_guard<std::mutex> lock(end.mu);
      end.md5 = stateMd5(&end.bytes, &end.coreFrame);
      end.figures = svc->figures();
      end.taken = true;
    });
    svc->setFrameLimit(opt.frames);
    pads.setService(svc);
    ok = loop.stepUntil(
             [&] {
               chores();
               std::lock_guard<std::mutex> lock(end.mu);
               return end.taken;
             },
             100000000, deadlineMs) &&
         ok;
    svc->setSettledHook(nullptr);
    // Over the relay the opponent may still wait for the acknowledgement of our last input: the
    // session goes on answering for a moment before it is left.
    if (end.taken && room2) loop.stepUntil([] { return false; }, 100000000, 1500);
  }
  // The hook is gone: nothing writes `end` any more.
  int bytes = end.bytes, coreFrame = end.coreFrame;
  std::string md5 = end.md5;
  // Without a settled end, the figures as they stand say how far the battle got.
  NetPlayService::Figures f = end.taken ? end.figures : svc ? svc->figures() : NetPlayService::Figures();
  if (!end.taken && svc) md5 = stateMd5(&bytes, &coreFrame);
  script.finish();
  ok = ok && end.taken && !md5.empty() && f.netFrame == opt.frames && coreFrame == opt.frames && !script.failed();

  std::ostringstream summary;
  summary << "  \"startMode\": " << mgr->getStartMode() << ",\n"
          << "  \"plugin\": " << jsonString(plugin) << ",\n"
          << "  \"frames\": " << opt.frames << ",\n"
          << "  \"netFrame\": " << f.netFrame << ",\n"
          << "  \"confirmed\": " << f.confirmed << ",\n"
          << "  \"remoteKnownThrough\": " << f.remoteKnown << ",\n"
          << "  \"coreFrame\": " << coreFrame << ",\n"
          << "  \"stateBytes\": " << bytes << ",\n"
          << "  \"stateMd5\": \"" << md5 << "\",\n"
          << "  \"rollbacks\": " << f.rollback.rollbacks << ",\n"
          << "  \"rerunFrames\": " << f.rollback.rerunFrames << ",\n"
          << "  \"fastForwardFrames\": " << f.rollback.fastForwardFrames << ",\n"
          << "  \"confirmedByRepeat\": " << f.rollback.confirmedByRepeat << ",\n"
          << "  \"droppedInputs\": "
          << f.rollback.droppedOld + f.rollback.droppedOverwritten + f.rollback.droppedFuture + f.lateInputs << ",\n"
          << "  \"slotsRefused\": " << f.rollback.slotsRefused << ",\n"
          << "  \"inputsSent\": " << f.inputsSent << ",\n"
          << "  \"inputsReceived\": " << f.inputsReceived << ",\n"
          << "  \"datagramsSent\": " << f.datagramsSent << ",\n"
          << "  \"datagramBytesSent\": " << f.datagramBytesSent << ",\n"
          << "  \"maxUnacked\": " << f.maxUnacked << ",\n"
          << "  \"keyListsSent\": " << f.keyListsSent << ",\n"
          << "  \"keyListFrames\": " << f.keyListFrames << ",\n"
          << "  \"spectatorFrames\": " << f.spectatorFrames << ",\n"
          << "  \"resets\": " << f.resets << ",\n"
          << "  \"statesLoaded\": " << f.statesLoaded << ",\n"
          << "  \"master\": " << (f.master ? 1 : 0) << ",\n"
          << "  \"toasts\": " << tap.count("UIMenuLayer", 0, "SHOWTIPS ") << ",\n"
          << "  \"dialogs\": " << tap.count("UIMenuLayer", 0, "network dialog ") << ",\n  \"shots\": [";
  std::vector<std::string> shots = script.shots();
  shots.insert(shots.end(), chores.shots().begin(), chores.shots().end());
  for (size_t i = 0; i < shots.size(); ++i) summary << (i ? ", " : "") << jsonString(shots[i]);
  summary << "],\n  \"scriptFailures\": [";
  for (size_t i = 0; i < script.failures().size(); ++i) summary << (i ? ", " : "") << jsonString(script.failures()[i]);
  summary << "]";
  writeSummary(out, ok, summary.str());

  pads.setService(nullptr);
  mgr->ExitEmu();
  loop.step(1);
  pf::logSetFile("");
  return ok ? 0 : 1;
}

}  // namespace host
