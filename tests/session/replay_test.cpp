// Replay files: a challenge run recorded through the runner plays back frame-exact; damaged files end
// playback with an error and are never read past their end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "../common/menu_probe.h"
#include "controller/UILayer.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/EmuMd5.h"
#include "session/KVRecord.h"
#include "session/core_bridge.h"
#include "session_env.h"
#include "testcore.h"

namespace {

// Frames as fast as the machine allows: sleeping only moves this clock on.
struct FastClock : emu::RunnerClock {
  std::atomic<int64_t> now{1000000};
  int64_t nowMicros() override { return now.load(); }
  void sleepMicros(int64_t us) override {
    now.fetch_add(us);
    std::this_thread::yield();
  }
};

void putInt(std::string* s, int32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
}
std::string header() {
  KVRecord::Header h;
  std::memcpy(h.magic, "KVREC", 6);
  unsigned char raw[KVRecord::kHeaderSize];
  KVRecord::encodeHeader(h, raw);
  return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}
std::string keyRec(int frame, int k0, int k1 = 0, int k2 = 0, int k3 = 0) {
  std::string s(1, REC_CMD_KEY);
  for (int v : {frame, k0, k1, k2, k3}) putInt(&s, v);
  return s;
}
std::string stateRec(int frame, const std::string& data, int32_t size) {
  std::string s(1, REC_CMD_STATE);
  putInt(&s, frame);
  putInt(&s, size);
  return s + data;
}
std::string stopRec(int frame) {
  std::string s(1, REC_CMD_STOP);
  putInt(&s, frame);
  return s;
}

// Frame hashes the core journalled, by its frame counter.
std::map<int, unsigned long long> frameHashes(int from, int to) {
  auto fn = reinterpret_cast<testcore_frame_hash_fn>(st::coreSymbol("testcore_frame_hash"));
  std::map<int, unsigned long long> out;
  for (int f = from; f <= to; ++f) {
    int found = 0;
    unsigned long long h = fn(f, &found);
    if (found) out[f] = h;
  }
  return out;
}

std::string lastSetButton() {
  auto fn = reinterpret_cast<testcore_journal_last_fn>(st::coreSymbol("testcore_journal_last"));
  char args[64] = {0};
  return fn("emu_setButton", args, sizeof args) ? std::string(args) : std::string();
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    emu::setRunnerClock(&clock);
  }
  void TearDown() override {
    if (engine) engine->reset();
    st::resetSession();
    emu::setRunnerClock(nullptr);
  }
  // A session in a start mode with the ROM loaded, then the start mode prepared as the loading thread does.
  void begin(int startMode, const std::string& tail = "", const std::string& gameId = "5") {
    if (engine) engine->reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore());
    rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("u/game")}},
               "{\"startMode\":" + std::to_string(startMode) + ",\"romPath\":\"" + rom +
                   "\",\"gameID\":\"" + gameId + "\",\"rankingID\":\"777\"" + tail + "}");
    emu::makeDirs(dir.file("u"));
    engine = mgr->engine();
    ASSERT_NE(engine, nullptr);
    mirel_emu_init(1, 1, dir.path().c_str());
    ASSERT_EQ(engine->loadRom((rom + ".zip").c_str(), ""), 0);
    for (int bit : {1, 2, 4, 8}) mgr->getEmuConfig()->setConfig("keyset", std::to_string(bit), std::to_string(bit));
    mgr->getEmuConfig()->setConfig("keyset", "16", "48");
    engine->setUiLayer(keys.layer());
  }
  // The start-state archive of a challenge run: the core a few frames in.
  void writeArchive() {
    for (int i = 0; i < 7; ++i) mirel_emu_coreLoop(0, 1);
    int size = 0;
    unsigned char* state = mirel_emu_saveStateBuff(&size);
    ASSERT_NE(state, nullptr);
    startFrame = 7;
    st::writeZip(rom + ".lob", "game_1.lob", std::string(reinterpret_cast<char*>(state), size));
  }
  // Runs the runner until cond holds, then stops it (which stops the recorder too).
  void runUntil(const std::function<bool()>& cond) {
    engine->start();
    engine->pushCmd(EMU_TYPE_SOUND, 1);
    EXPECT_TRUE(st::waitFor(cond, 10000));
    engine->reset();
  }
  // Records a challenge run of frames frames with keys changing by frame; returns the recorded hashes.
  std::map<int, unsigned long long> recordRun(int frames, const std::string& gameId = "5") {
    begin(0);
    writeArchive();
    begin(START_MODE_CHALLENGE, "", gameId);
    mgr->afterLoadRom();
    EXPECT_TRUE(mgr->hasRecorder());
    auto tick = std::make_shared<std::atomic<int>>(0);
    keys.layer()->setExternalFeed([tick]() -> uint32_t {
      int t = tick->fetch_add(1);
      static const uint32_t pattern[] = {0, 0x1, 0x1 | 0x10, 0x8, 0, 0x2 | 0x4, 0x10};
      return pattern[(t / 13) % 7];
    });
    runUntil([&] { return engine->totalFrames() >= frames; });
    keys.layer()->setExternalFeed(nullptr);
    recorded = engine->totalFrames();
    EXPECT_FALSE(mgr->hasRecorder());
    return frameHashes(startFrame + 1, startFrame + recorded);
  }
  // Plays path through the runner until the replay ends (or fails); the pad is held meanwhile.
  void playBack(const std::string& path, int speed) {
    begin(START_MODE_REPLAY, ",\"netState\":\"" + path + "\"");
    mgr->setReplaySpeed(speed);
    mgr->afterLoadRom();
    keys.setKey(0x8);  // not read in a replay
    runUntil([&] { return mgr->replayEnded() || !mgr->hasRecorder(); });
  }

  st::TempDir dir;
  st::PadKeys keys;
  FastClock clock;
  std::string rom;
  EmulatorEngine* engine = nullptr;
  EmuManager* mgr = EmuManager::Instance();
  int startFrame = 0;
  int recorded = 0;
};

TEST_F(ReplayTest, RecordedRunPlaysBackFrameExactAtEverySpeed) {
  std::map<int, unsigned long long> want = recordRun(150);
  std::string temp = dir.file("u/temp.rec");
  ASSERT_TRUE(emu::fileExists(temp));  // not kept: the run was stopped, not finished
  ASSERT_GE(static_cast<int>(want.size()), 150);
  std::string file = st::readFile(temp);
  ASSERT_GT(file.size(), 132u);
  KVRecord::Header h;
  KVRecord::decodeHeader(reinterpret_cast<const unsigned char*>(file.data()), &h);
  EXPECT_EQ(std::string(h.magic), "KVREC");
  EXPECT_EQ(h.gameId, 5);
  EXPECT_EQ(h.duration, static_cast<int64_t>(recorded) * 16667 / 1000);
  EXPECT_GT(h.counter, 1);  // key words with 0x10 were recorded (arcade mode)
  char md5[33];
  md5string(file.data() + 39, static_cast<int>(file.size() - 39), md5);
  EXPECT_NE(std::string(h.checksum), std::string(md5));  // covers the header as first written
  std::string first = file.substr(0, 6) + std::string(33, '\0') + file.substr(39);
  KVRecord::Header zero = h;
  std::memset(zero.checksum, 0, sizeof zero.checksum);
  zero.duration = 0;
  zero.counter = 1;
  unsigned char raw[132];
  KVRecord::encodeHeader(zero, raw);
  std::string asStarted = std::string(reinterpret_cast<char*>(raw), 132) + file.substr(132);
  md5string(asStarted.data() + 39, static_cast<int>(asStarted.size() - 39), md5);
  EXPECT_EQ(std::string(h.checksum), std::string(md5));

  std::string saved = dir.file("run.rec");
  st::writeFile(saved, file);
  for (int speed : {1, 2, 3}) {
    SCOPED_TRACE(speed);
    playBack(saved, speed);
    EXPECT_TRUE(mgr->replayEnded());
    EXPECT_EQ(mgr->replayPositionMs(), static_cast<int64_t>(recorded) * 16667 / 1000);
    EXPECT_EQ(mgr->replayLengthMs(), h.duration);
    std::map<int, unsigned long long> got = frameHashes(startFrame + 1, startFrame + recorded);
    ASSERT_EQ(got.size(), want.size());
    int diffs = 0;
    for (const auto& e : want)
      if (got[e.first] != e.second && diffs++ < 3) ADD_FAILURE() << "frame " << e.first << " differs";
    EXPECT_EQ(diffs, 0);
  }
}

// A run that ends normally keeps its file under the ranking id.
TEST_F(ReplayTest, FinishedRunIsRenamedToTheRankingId) {
  begin(0);
  writeArchive();
  begin(START_MODE_CHALLENGE);
  mgr->afterLoadRom();
  ASSERT_TRUE(mgr->hasRecorder());
  int keysNow[4] = {0x10, 0, 0, 0};
  for (int f = 0; f < 300; ++f) mgr->recordKeys(f, keysNow);
  mgr->stopRecord(300, true);
  EXPECT_FALSE(mgr->hasRecorder());
  EXPECT_FALSE(emu::fileExists(dir.file("u/temp.rec")));
  std::string file = st::readFile(dir.file("u/777.rec"));
  ASSERT_GT(file.size(), 132u);
  KVRecord::Header h;
  KVRecord::decodeHeader(reinterpret_cast<const unsigned char*>(file.data()), &h);
  EXPECT_EQ(h.duration, 5000);
  EXPECT_EQ(h.counter, 2);  // one key record with one 0x10 word
  // Header, the start state, one key record and the stop record.
  size_t stateBytes = 1 + 8 + static_cast<size_t>(8192);
  EXPECT_EQ(file.size(), 132 + stateBytes + 21 + 5);
}

TEST_F(ReplayTest, RecordingFileThatCannotBeCreatedLeavesNoRecorder) {
  begin(0);
  writeArchive();
  begin(START_MODE_CHALLENGE);
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("missing/dir/game")}},
             "{\"startMode\":14,\"romPath\":\"" + rom + "\"}");
  mgr->afterLoadRom();
  EXPECT_FALSE(mgr->hasRecorder());
}

// The worked example: K for frames 0-119, L for 120-599, then the end leaves the ports alone.
TEST_F(ReplayTest, KeyRecordsApplyUpToTheNextRecordsFrame) {
  begin(0);
  int size = 0;
  unsigned char* s = mirel_emu_saveStateBuff(&size);
  std::string state(reinterpret_cast<char*>(s), size);
  std::string path = dir.file("k.rec");
  st::writeFile(path, header() + stateRec(0, state, size) + keyRec(0, 0x11, 0, 0, 0x11) + keyRec(120, 0x22, 0, 0, 0x22) + stopRec(600));
  KVRecord rec;
  ASSERT_EQ(rec.playStart(path), 1);
  for (int f = 0; f < 600; ++f) {
    ASSERT_EQ(rec.playFrame(), 1);
    ASSERT_EQ(lastSetButton(), f < 120 ? "3,0x11" : "3,0x22") << f;
    ASSERT_FALSE(rec.endOfPlay());
  }
  int calls = st::coreCount("emu_setButton");
  EXPECT_EQ(rec.playFrame(), 1);
  EXPECT_TRUE(rec.endOfPlay());
  EXPECT_EQ(rec.playFrame(), 1);
  EXPECT_EQ(st::coreCount("emu_setButton"), calls);
  EXPECT_EQ(rec.getCurTime(), 600ll * 16667 / 1000);
}

// Damaged files: an error once, at the record that cannot be read, and the ports untouched after it.
TEST_F(ReplayTest, DamagedFilesEndWithAnErrorAtTheDamage) {
  begin(0);
  int size = 0;
  unsigned char* s = mirel_emu_saveStateBuff(&size);
  std::string state(reinterpret_cast<char*>(s), size);
  std::string good = header() + stateRec(0, state, size) + keyRec(0, 1) + keyRec(50, 2);
  std::string bigSize = header() + stateRec(0, "", 0x7FFFFFF0);
  std::string otherNeg = header() + std::string(1, 9);
  putInt(&otherNeg, -20);
  std::string otherOk = header() + std::string(1, 9);
  putInt(&otherOk, 3);
  otherOk += "abc" + keyRec(0, 1) + stopRec(10);
  std::string badState = state;
  badState[40] ^= 0x5A;
  struct Case {
    const char* name;
    std::string bytes;
    bool starts;
    int okFrames;  // ticks that return 1 before the failure (-1: plays to its stop record)
  } cases[] = {
      {"short header", std::string("KVREC\0", 6) + std::string(60, '\0'), false, 0},
      {"wrong magic", std::string("KVRED\0", 6) + header().substr(6) + keyRec(0, 1), false, 0},
      {"no stop record", good, true, 50},
      {"cut inside a key record", good.substr(0, good.size() - 7), true, 0},
      {"cut inside the state", header() + stateRec(0, state, size).substr(0, 200), true, 0},
      {"state size past the end", bigSize, true, 0},
      {"negative state size", header() + stateRec(0, "", -4), true, 0},
      {"state the core refuses", header() + stateRec(0, badState, size) + keyRec(0, 1), true, 0},
      {"other record, negative length", otherNeg, true, 0},
      {"other record is skipped", otherOk, true, -1},
      {"empty after the header", header(), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("d.rec");
    st::writeFile(path, c.bytes);
    KVRecord rec;
    ASSERT_EQ(rec.playStart(path), c.starts ? 1 : 0);
    if (!c.starts) {
      EXPECT_TRUE(rec.endOfPlay());
      EXPECT_EQ(rec.playFrame(), 1);
      continue;
    }
    int ok = 0;
    int r = 1;
    while (ok < 1000 && (r = rec.playFrame()) == 1 && !rec.endOfPlay()) ++ok;
    if (c.okFrames < 0) {
      EXPECT_EQ(r, 1);
      EXPECT_TRUE(rec.endOfPlay());
      EXPECT_EQ(ok, 10);
      continue;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ok, c.okFrames);
    EXPECT_TRUE(rec.endOfPlay());
    int calls = st::coreCount("emu_setButton");
    EXPECT_EQ(rec.playFrame(), 1);
    EXPECT_EQ(st::coreCount("emu_setButton"), calls);
  }
}

// Through the runner: a file cut short plays up to the cut, then the error and no recorder.
TEST_F(ReplayTest, RunnerStopsAReplayCutShortWithTheError) {
  std::map<int, unsigned long long> want = recordRun(120);
  std::string file = st::readFile(dir.file("u/temp.rec"));
  size_t cut = file.size() - 5 - 10;  // inside the last key record
  std::string path = dir.file("cut.rec");
  st::writeFile(path, file.substr(0, cut));
  playBack(path, 2);
  EXPECT_FALSE(mgr->hasRecorder());
  EXPECT_TRUE(mgr->replayEnded());
  int64_t played = mgr->replayPositionMs();
  EXPECT_GT(played, 0);
  std::map<int, unsigned long long> got = frameHashes(startFrame + 1, startFrame + recorded);
  int same = 0;
  for (const auto& e : want) {
    if (got.count(e.first) && got[e.first] == e.second) ++same;
    else break;
  }
  EXPECT_GE(same * 16667 / 1000, played - 17);  // every frame up to the damage matched
}

// A restart request plays the replay again from its start on the runner's next replay frame.
TEST_F(ReplayTest, RestartRequestPlaysFromTheStartAgain) {
  recordRun(60);
  std::string path = dir.file("again.rec");
  st::writeFile(path, st::readFile(dir.file("u/temp.rec")));
  begin(START_MODE_REPLAY, ",\"netState\":\"" + path + "\"");
  mgr->afterLoadRom();
  ASSERT_TRUE(mgr->hasRecorder());
  for (int i = 0; i < 30; ++i) ASSERT_EQ(mgr->replayFrame(), 1);
  EXPECT_EQ(mgr->replayPositionMs(), 30ll * 16667 / 1000);
  mgr->requestReplayRestart();
  ASSERT_EQ(mgr->replayFrame(), 1);
  EXPECT_EQ(mgr->replayPositionMs(), 16);
  EXPECT_FALSE(mgr->replayEnded());
}

// The game whose challenge reporter writes memory before every frame: its replay makes the same writes
// (three a frame, as the recorded run did); another game's replay makes none.
TEST_F(ReplayTest, ReplayRepeatsTheReportersMemoryWrites) {
  auto lastWrite = [] {
    auto fn = reinterpret_cast<testcore_journal_last_fn>(st::coreSymbol("testcore_journal_last"));
    char args[64] = {0};
    return fn("emu_WriteRam", args, sizeof args) ? std::string(args) : std::string();
  };
  for (bool xrxd : {true, false}) {
    SCOPED_TRACE(xrxd);
    recordRun(90, xrxd ? "3521755551" : "5");
    const int recordedWrites = st::coreCount("emu_WriteRam");
    EXPECT_EQ(recordedWrites, xrxd ? 3 * recorded : 0);
    std::string path = dir.file("xrxd.rec");
    st::writeFile(path, st::readFile(dir.file("u/temp.rec")));
    playBack(path, 2);
    ASSERT_TRUE(mgr->replayEnded());
    const int writes = st::coreCount("emu_WriteRam");
    if (xrxd) {
      EXPECT_GE(writes, 3 * recorded);
      EXPECT_EQ(writes % 3, 0);
      EXPECT_EQ(lastWrite(), "0xC4,15");
    } else {
      EXPECT_EQ(writes, 0);
    }
  }
}

// The hub shows the replay's position and length and plays it again from the start once it has ended.
TEST_F(ReplayTest, HubShowsThePositionAndLoopsTheReplay) {
  recordRun(150);
  std::string path = dir.file("loop.rec");
  st::writeFile(path, st::readFile(dir.file("u/temp.rec")));
  begin(START_MODE_REPLAY, ",\"netState\":\"" + path + "\"");
  mgr->setReplaySpeed(3);
  mgr->afterLoadRom();
  probe::MenuStage stage;
  UIMenuLayer* hub = stage.hub();
  ASSERT_NE(hub->m_replayTimeText, nullptr);
  hub->update(0);
  EXPECT_EQ(hub->m_replayTimeText->text(), "00:00:00 / 00:00:02");
  const int64_t length = mgr->replayLengthMs();
  EXPECT_EQ(length, static_cast<int64_t>(recorded) * 16667 / 1000);
  engine->start();
  engine->pushCmd(EMU_TYPE_SOUND, 1);
  // Played to its end, then from the start again: the position falls back while the hub runs.
  int64_t highest = 0;
  bool wrapped = false;
  EXPECT_TRUE(st::waitFor([&] {
    hub->update(0);
    int64_t now = mgr->replayPositionMs();
    if (now < highest / 2 && highest >= length) wrapped = true;
    highest = std::max(highest, now);
    return wrapped;
  }, 10000));
  EXPECT_TRUE(mgr->hasRecorder());
  hub->update(0);
  const std::string shown = hub->m_replayTimeText->text();
  EXPECT_EQ(shown.substr(shown.size() - 11), " / 00:00:02") << shown;
  // Paused, the hub leaves the overlay as it was.
  hub->m_isPause = 1;
  hub->set_time(7, 7);
  hub->update(0);
  EXPECT_EQ(hub->m_replayTimeText->text(), "00:00:07 / 00:00:07");
  hub->m_isPause = 0;
  engine->reset();
  // The stopped runner ends the replay: nothing played is shown.
  hub->update(0);
  EXPECT_FALSE(mgr->hasRecorder());
  EXPECT_EQ(hub->m_replayTimeText->text(), "00:00:00 / 00:00:00");
}

// Replay files of any length and content: never read past their end, at most one failure, and after it
// (or after the end) the ports are left alone.
TEST_F(ReplayTest, AnyLengthAndContentEndsSafely) {
  begin(0);
  int size = 0;
  unsigned char* s = mirel_emu_saveStateBuff(&size);
  std::string state(reinterpret_cast<char*>(s), size);
  const std::string good =
      header() + stateRec(0, state, size) + keyRec(0, 1, 2) + keyRec(3, 4) + keyRec(5, 0x10) + stopRec(8);
  std::string path = dir.file("any.rec");
  struct Outcome {
    int started = 0, zeros = 0, ticks = 0;
    bool ended = false;
  };
  auto play = [&](const std::string& bytes) {
    st::writeFile(path, bytes);
    Outcome o;
    KVRecord rec;
    o.started = rec.playStart(path);
    for (o.ticks = 0; o.ticks < 64 && !rec.endOfPlay(); ++o.ticks) o.zeros += rec.playFrame() == 0;
    o.ended = rec.endOfPlay();
    if (o.ended) {
      int calls = st::coreCount("emu_setButton");
      EXPECT_EQ(rec.playFrame(), 1);
      EXPECT_EQ(st::coreCount("emu_setButton"), calls);
    }
    return o;
  };
  Outcome whole = play(good);
  EXPECT_EQ(whole.started, 1);
  EXPECT_EQ(whole.zeros, 0);
  EXPECT_TRUE(whole.ended);
  // Every cut: a header too short never starts; any other cut fails once, at the cut.
  const size_t stateFrom = 132 + 9 + 16, stateTo = 132 + 9 + static_cast<size_t>(size) - 16;
  for (size_t n = 0; n < good.size(); n += n >= stateFrom && n < stateTo ? 61 : 1) {
    SCOPED_TRACE(n);
    pf::LogTap tap;
    Outcome o = play(good.substr(0, n));
    ASSERT_EQ(o.started, n >= 132 ? 1 : 0);
    ASSERT_TRUE(o.ended);
    if (!o.started) continue;
    ASSERT_EQ(o.zeros, 1);
    bool logged = false;
    for (const pf::LogLine& l : tap.lines())
      logged = logged || l.text.find("parse record file fail!") != std::string::npos ||
               l.text.find("record play load state error!") != std::string::npos;
    ASSERT_TRUE(logged);
  }
  // Random damage after the header, and random files: no more than one failure, whatever the bytes.
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = good;
    if (i % 3 == 2) {
      bytes = header() + std::string(rng() % 600, '\0');
      for (size_t k = 132; k < bytes.size(); ++k) bytes[k] = static_cast<char>(rng());
    } else {
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) bytes[132 + rng() % (bytes.size() - 132)] ^= static_cast<char>(1 + rng() % 255);
    }
    SCOPED_TRACE(i);
    Outcome o = play(bytes);
    ASSERT_EQ(o.started, 1);
    ASSERT_LE(o.zeros, 1);
  }
}

}  // namespace
