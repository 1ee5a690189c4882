/*
 * Runs three sessions in turn, each in a forked child: a challenge run that leaves a recording,
 * the playback of that recording, and a local game with the quick bar. The parent runs no session
 * itself; it prepares the ROM, hands each child its launch JSON and script as files, and judges
 * the outcome by exit codes, the recording's header and the screenshots on disk. Playback depends
 * on the first session and is skipped without a usable recording, while the quick bar session runs
 * regardless.
 */
#include "replay_demo.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "session/FileUtils.h"
#include "session/KVRecord.h"
#include "session/core_bridge.h"

#include "launch.h"
#include "netplay_run.h"
#include "session_demo.h"

namespace host {
namespace {

// A challenge run: the pad moves the test core's marker about, the timer is captured on the way.
const char kRecordScript[] =
    "until elem Emulator within 20000\n"
    "until frames 1 within 20000\n"
    "until elem Button_commit within 5000\n"
    "tap Button_commit\n"
    "pad 0x18\n"
    "+40 pad 0x12\n"
    "+30 shot challenge.png\n"
    "pad 0x5\n"
    "+40 pad 0x9\n"
    "+40 pad 0\n"
    "+20 end\n";

// The recorded run played back: the speed list opened and double speed chosen, then the overlay captured.
const char kReplayScript[] =
    "until elem Emulator within 20000\n"
    "until elem Panel_1 within 5000\n"
    // The one-time hint about reporting players comes first.
    "until elem Button_commit within 5000\n"
    "+5 tap Button_commit\n"
    "+5 tap Panel_1\n"
    "+2 tap Panel_3_0\n"
    "+45 shot replay_2x.png\n"
    "+2 tap Panel_1\n"
    "+20 shot replay_playing.png\n"
    "end\n";

// A local game: the quick bar raised, its second page of process buttons, lowered again.
const char kQuickScript[] =
    "until elem Emulator within 20000\n"
    "until frames 1 within 20000\n"
    "+30 tap Button_move\n"
    "+70 shot quickbar.png\n"
    "tap Button_left\n"
    "+30 shot quickbar_page2.png\n"
    "tap Button_move\n"
    "+20 shot quickbar_closed.png\n"
    "end\n";

bool writeText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the expression so that the file is closed even after a short write. Its
  // result counts because buffered data may fail to reach the disk only at that point.
  return std::fclose(f) == 0 && ok;
}

struct Step {
  std::string name;
  int exitCode = -1;
  std::vector<std::string> shots;
};

// One session in a child process (the engine and the session are one per process).
int runStep(const Options& parent, const std::string& dir, const std::string& name, const std::string& json,
            const char* script, const std::string& rom, const std::string& ugc) {
  // Gives the child's exit code, or -1 when there is none to give: a file could not be written,
  // fork or wait failed, or the child was killed by a signal. Exit codes are never negative, so
  // the two cannot be confused.
  std::string out = dir + "/" + name;
  emu::makeDirs(out);
  Options o;
  o.out = out;
  o.json = out + "/launch.json";
  o.script = out + "/script.txt";
  // Of the parent's options only this one is passed on; everything else the child gets is set
  // here.
  o.jvm = parent.jvm;
  o.values = {{"gameMode", "FBA"}, {"romPath", rom}, {"ugcPath", ugc}};
  if (!writeText(o.json, json) || !writeText(o.script, script)) return -1;
  // Output still buffered at the fork would be duplicated in the child and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  // Leaves the child without returning into the parent's code and without running exit handlers or
  // static destructors inherited from it.
  if (pid == 0) _exit(runSessionDemo(o));
  int status = 0;
  // A child that dies by a signal, for example in a core crash, has no exit code and so yields -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int runReplayDemo(const Options& opt) {
  std::string dir = opt.out.empty() ? std::string("out/replay-demo") : opt.out;
  emu::makeDirs(dir + "/rom");
  // A path without extension, shared by all three sessions; the ROM copy adds ".zip" and the
  // start-state archive ".lob".
  std::string rom = dir + "/rom/demo";
  std::string why;
  // The archive is attempted only after the ROM copy succeeded, so the message names a single
  // cause.
  if (!copyFile(std::string(MIREL_RES_DIR) + "/roms/demo.rom.json", rom + ".zip")) {
    why = std::string("the demo ROM is missing under ") + MIREL_RES_DIR + "/roms";
  } else if (!makeStartArchive(emu::coreLibraryPath("FBA", std::string(MIREL_CORE_DIR) + "/full"),
                               dir + "/rom/start-state-core.so", rom, ".lob", 1)) {
    why = "cannot write the challenge's start-state archive " + rom + ".lob";
  }
  if (!why.empty()) {
    std::fprintf(stderr, "mirelhost: %s\n", why.c_str());
    writeSummary(dir, false, "  \"mode\": \"replay-demo\",\n  \"error\": " + jsonString(why));
    return 1;
  }

  // The extra text is spliced in just before the closing brace, so it must be empty or begin with
  // a comma, as the replay's netState member does.
  auto launchJson = [&](int mode, const std::string& ugc, const std::string& extra) {
    return "{\"startMode\":" + std::to_string(mode) + ",\"romPath\":" + jsonString(rom) +
           ",\"ugcPath\":" + jsonString(ugc) + ",\"gameMode\":\"FBA\",\"gameID\":\"5\",\"rankingID\":\"777\"" +
           extra + "}";
  };
  // 1. The challenge run, recorded beside its saves as "temp.rec" (the run is stopped, not finished).
  std::string recUgc = dir + "/record/ugc/demo";
  // Only the folder is created. The last part, "demo", is a name within it, and the recording
  // appears beside that name.
  emu::makeDirs(dir + "/record/ugc");
  int recorded = runStep(opt, dir, "record", launchJson(14, recUgc, ""), kRecordScript, rom, recUgc);
  std::string recFile = dir + "/record/ugc/temp.rec";
  std::string replayFile = dir + "/run.rec";
  KVRecord::Header header;
  long long fileBytes = emu::fileSize(recFile);
  // The file must be longer than its header, so a recording with no data after the header is
  // refused and decodeHeader below has a full header to read. The copy gives the replay a path
  // outside the first session's folder.
  bool haveFile = fileBytes > KVRecord::kHeaderSize && copyFile(recFile, replayFile);
  if (haveFile) {
    std::string bytes = readText(replayFile);
    KVRecord::decodeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), &header);
  }
  // 2. Its replay at double speed, the controls shown.
  int replayed = -1;
  if (haveFile) {
    std::string ugc = dir + "/replay/ugc/demo";
    emu::makeDirs(dir + "/replay/ugc");
    // Mode 15 receives the recording's path through netState. The session gets a save folder of
    // its own, apart from the one that made the recording.
    replayed = runStep(opt, dir, "replay", launchJson(15, ugc, ",\"netState\":" + jsonString(replayFile)),
                       kReplayScript, rom, ugc);
  }
  // 3. The quick menu bar in a local game.
  std::string quickUgc = dir + "/quickbar/ugc/demo";
  emu::makeDirs(dir + "/quickbar/ugc");
  int quick = runStep(opt, dir, "quickbar", launchJson(0, quickUgc, ""), kQuickScript, rom, quickUgc);

  // The file names must match the shot lines of the three scripts, and the step names the folders
  // given to runStep. For example, "replay" and "replay_2x.png" are looked up as
  // replay/replay_2x.png under the output folder.
  struct Shot {
    const char* step;
    const char* file;
  } shots[] = {{"record", "challenge.png"},    {"replay", "replay_2x.png"},        {"replay", "replay_playing.png"},
               {"quickbar", "quickbar.png"},   {"quickbar", "quickbar_page2.png"}, {"quickbar", "quickbar_closed.png"}};
  std::string list;
  bool shotsOk = true;
  for (const Shot& s : shots) {
    std::string path = std::string(s.step) + "/" + s.file;
    // The captures were made in other processes, so the disk is the only witness here. An empty
    // file counts as absent, and the list names all expected shots whether present or not.
    bool there = emu::fileSize(dir + "/" + path) > 0;
    shotsOk = shotsOk && there;
    list += (list.empty() ? "" : ", ") + jsonString(path);
  }
  // A clean exit of the first child is not enough: the header must carry the right magic and a
  // duration above zero, which shows that a run was really recorded.
  const bool ok = recorded == 0 && haveFile && std::string(header.magic) == "KVREC" && header.duration > 0 &&
                  replayed == 0 && quick == 0 && shotsOk;
  std::string fields = "  \"mode\": \"replay-demo\",\n";
  fields += "  \"record\": {\"exitCode\": " + std::to_string(recorded) + ", \"file\": " + jsonString(replayFile) +
            ", \"bytes\": " + std::to_string(haveFile ? fileBytes : 0) +
            ", \"durationMs\": " + std::to_string(header.duration) + ", \"checksum\": " +
            jsonString(std::string(header.checksum)) + "},\n";
  // The speed is the one the replay script selects, not a measurement.
  fields += "  \"replay\": {\"exitCode\": " + std::to_string(replayed) + ", \"speed\": 2},\n";
  fields += "  \"quickbar\": {\"exitCode\": " + std::to_string(quick) + "},\n";
  fields += "  \"shots\": [" + list + "]";
  writeSummary(dir, ok, fields);
  if (!ok) std::fprintf(stderr, "mirelhost: the replay demo did not complete (see %s)\n", dir.c_str());
  return ok ? 0 : 1;
}

}  // namespace host
