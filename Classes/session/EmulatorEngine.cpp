/*
 * Runs the emulator core on its own thread: each pass waits until a frame is due, drains the
 * queued commands, then steps the core through netplay or a local tick unless the engine is
 * paused. Other threads steer it through a command queue, and a started runner makes no frame
 * until the first command arrives. Pictures go into a two-buffer exchange, and a task on the UI
 * queue hands the newest to the screen. A factory keeps engines by mode name and tracks the
 * current one.
 */
#include "session/EmulatorEngine.h"

#include <android/log.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetPlay.h"
#include "session/EmuAnalytics.h"
#include "session/EmuConfig.h"
#include "session/EmuPlayerManager.h"
#include "session/EmuSpKey.h"
#include "session/FileUtils.h"
#include "session/FrameSkip.h"
#include "controller/UILayer.h"
#include "session/PSPEngine.h"
#include "session/Screen.h"
#include "menu/UIMenuLayer.h"
#include "session/core_bridge.h"
#include "session/hqx/hqx.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

using Lock = std::lock_guard<std::recursive_mutex>;

namespace emu {

int64_t monotonicMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
// Null means real time. A set clock replaces both reading and sleeping, so the pacing loop sees
// one consistent time.
std::atomic<RunnerClock*> g_runnerClock{nullptr};
}

void setRunnerClock(RunnerClock* clock) { g_runnerClock.store(clock); }

int64_t runnerNowMicros() {
  RunnerClock* c = g_runnerClock.load();
  return c ? c->nowMicros() : monotonicMicros();
}

void runnerSleepMicros(int64_t us) {
  if (RunnerClock* c = g_runnerClock.load()) {
    c->sleepMicros(us);
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
}

// Flips the roles of the two buffers: the one just filled becomes the front and the old front is
// filled next. Serials keep growing across clear(), which zeroes only the pictures' own copies.
void PictureExchange::publish() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_front = 1 - m_front;
  m_buffers[m_front].serial = ++m_serial;
}

void PictureExchange::clear() {
  std::lock_guard<std::mutex> lock(m_mu);
  for (Picture& p : m_buffers) {
    p.pixels.clear();
    p.width = p.height = 0;
    p.serial = 0;
  }
}

PictureExchange& pictures() {
  static PictureExchange* exchange = new PictureExchange;  // used by threads during teardown
  return *exchange;
}

// Copies the unscaled RGB565 picture. The reported size is divided by the bridge scale, so a
// reported 640x480 at scale 2 copies 320x240 pixels. The core lock is held from reading the
// pointer to the end of the copy; on false, dst is untouched.
bool copyCorePicture(Picture* dst) {
  std::lock_guard<std::recursive_mutex> lock(coreMutex());
  const unsigned short* data = mirel_emu_getVideoData();
  int scale = bridgePictureScale();
  int w = mirel_emu_getVideoWidth() / scale;
  int h = mirel_emu_getVideoHeight() / scale;
  if (!data || w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
  size_t n = static_cast<size_t>(w) * h;
  dst->pixels.resize(n);
  std::memcpy(dst->pixels.data(), data, n * sizeof(uint16_t));
  dst->width = w;
  dst->height = h;
  return true;
}

Hq2xScaler::Hq2xScaler() { hqxInit(); }

void Hq2xScaler::scale(const Picture& src, Picture* dst) {
  const int w = src.width, h = src.height;
  const size_t n = static_cast<size_t>(w) * h;
  m_in.resize(n);
  m_out.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    // Spreads RGB565 over 8-bit channels, with red on top and the low bits left zero: 0xFFFF
    // becomes 0xF8FCF8.
    uint32_t p = src.pixels[i];
    m_in[i] = ((p << 3) & 0xFF) | ((p & 0x7E0) << 5) | ((p & 0xF800) << 8);
  }
  hq2x_32(m_in.data(), m_out.data(), w, h);
  dst->pixels.resize(n * 4);
  for (size_t i = 0; i < n * 4; ++i) {
    uint32_t q = m_out[i];
    // The reverse packing keeps the top 5, 6 and 5 bits, so 0xF8FCF8 gives 0xFFFF again. Bits
    // above 23 end up past bit 15 and the cast drops them.
    dst->pixels[i] = static_cast<uint16_t>(((q >> 3) & 0x1F) | (((q >> 10) & 0x3F) << 5) | ((q >> 19) << 11));
  }
  dst->width = w * 2;
  dst->height = h * 2;
}

namespace {
std::atomic<bool> g_presentPending{false};
}

void presentNewest() {
  // Cleared before the picture is read: one published during the draw can then post a new task.
  // Clearing afterwards could lose that last picture.
  g_presentPending.store(false);
  Screen* screen = EmuManager::Instance()->screen();
  if (!screen) return;
  pictures().withNewest([screen](const Picture& p) { screen->setVideoData(p.pixels.data(), p.width, p.height); });
}

void postPresent() {
  // At most one task waits in the UI queue. Several publishes before it runs collapse into one
  // draw of the newest picture.
  if (g_presentPending.exchange(true)) return;
  pf::UiQueue::post([] { presentNewest(); });
}

}  // namespace emu

// --- EmulatorEngine --------------------------------------------------------

EmulatorEngine::EmulatorEngine() {
  // The exchange is shared by all engines, so a picture left by another one must not be shown for
  // this one.
  emu::pictures().clear();
  m_keyMacro.store(EmuManager::Instance()->spKey());
}

EmulatorEngine::~EmulatorEngine() {
  if (m_thread.joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // process, hence the detach.
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else {
      pushCmd(EMU_TYPE_STOP, 0);
      m_thread.join();
    }
  }
}

double EmulatorEngine::framePeriod(const std::string& roomGameMode, int replaySpeed) {
  double base = roomGameMode == "WSC" ? 0.01325 : 0.016666;
  if (replaySpeed < 1) replaySpeed = 1;
  return base / replaySpeed;
}

void EmulatorEngine::start() {
  if (m_thread.joinable()) {
    if (m_running.load()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) return;
    // The old loop has been told to end but its thread object is still joinable; assigning a new
    // thread over it would terminate the process.
    m_thread.join();
  }
  // Must be set before the thread exists, or the new loop could see false and leave at once.
  m_running.store(true);
  m_windowFrames.store(0);
  m_pause.store(0);
  m_keyMacro.store(EmuManager::Instance()->spKey());
  clearTicks();
  m_thread = std::thread([this] { run(); });
}

void EmulatorEngine::reset() {
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) return;  // never join itself
  pushCmd(EMU_TYPE_STOP, 0);
  m_thread.join();
}

void EmulatorEngine::pushCmd(const _Emu_data& cmd) {
  {
    Lock lock(m_mutex);
    m_cmdQueue.push_back(cmd);
    // Changed under the mutex that the runner's waits use, so a wake-up cannot slip between their
    // test and their sleep.
    m_idle = false;
  }
  m_cv.notify_all();
}

void EmulatorEngine::pushCmd(Emu_type type, int value) { pushCmd(_Emu_data{type, 0, value}); }

void EmulatorEngine::pushCmd(Emu_type type, intptr_t argument, int value) {
  pushCmd(_Emu_data{type, argument, value});
}

void EmulatorEngine::dropCommands() {
  Lock lock(m_mutex);
  m_cmdQueue.clear();
  // Idle again, so a runner started later waits for a new command.
  m_idle = true;
}

void EmulatorEngine::resetForTest() {
  // The runner has to be gone first, otherwise it could change the fields while they are being
  // reset.
  reset();
  dropCommands();
  m_windowFrames = 0;
  m_snapshot = false;
  m_pause = 0;
  m_sound = 0;
  m_totalFrames = 0;
  m_scale = 1;
  m_uiLayer = nullptr;
  m_keyMacro = nullptr;
  emu::bridgeSetPictureScale(1);
}

size_t EmulatorEngine::queuedCommands() {
  Lock lock(m_mutex);
  return m_cmdQueue.size();
}

bool EmulatorEngine::idle() {
  Lock lock(m_mutex);
  return m_idle;
}

// Runs commands in order on the runner thread. The lock covers only the queue access, so other
// threads can push while a command executes.
void EmulatorEngine::processCmd() {
  for (;;) {
    _Emu_data cmd;
    {
      Lock lock(m_mutex);
      if (m_idle) return;
      if (m_cmdQueue.empty()) {
        m_idle = true;
        return;
      }
      cmd = m_cmdQueue.front();
      m_cmdQueue.pop_front();
    }
    bool endDrain = false;
    switch (cmd.type) {
      case EMU_TYPE_RUN_FRAME: {
        int port = static_cast<int>(cmd.argument);
        setButton(port, cmd.value);
        coreloop(port, 1);
        // Value 1 publishes the picture and lets the drain go on; any other value publishes
        // nothing and ends it.
        if (cmd.value == 1) {
          if (emu::copyCorePicture(&emu::pictures().back())) {
            emu::pictures().publish();
            emu::postPresent();
          }
        } else {
          endDrain = true;
        }
        break;
      }
      case EMU_TYPE_PAUSE:
        if (hasOwnPause()) setPause(cmd.value);
        m_pause.store(cmd.value);
        LOGD("runner pause %d", cmd.value);
        break;
      case EMU_TYPE_SOUND:
        m_sound.store(cmd.value);
        mirel_emu_enableSound(cmd.value);
        LOGD("runner sound %d", cmd.value);
        break;
      case EMU_TYPE_FRAME_SKIP:
        setFrameSkipping(cmd.value);
        break;
      case EMU_TYPE_RESTART:
        restart();
        break;
      case EMU_TYPE_SAVE_STATE:
        // The callback pointer travels in the integer argument, the slot in value.
        processState(cmd.value, reinterpret_cast<StateCallback>(cmd.argument));
        break;
      case EMU_TYPE_STOP:
        // This does not end the drain: commands queued behind the stop still run before the loop
        // exits.
        m_running.store(false);
        m_uiLayer.store(nullptr);
        break;
      case EMU_TYPE_SNAPSHOT:
        m_snapshot.store(true);
        break;
      case EMU_TYPE_TOGGLE_HQX: {
        int s = m_scale.load() > 1 ? 1 : 2;
        m_scale.store(s);
        // The bridge has to follow m_scale, because copyCorePicture divides the reported size by
        // the bridge's value.
        emu::bridgeSetPictureScale(s);
        break;
      }
      default:
        break;
    }
    {
      Lock lock(m_mutex);
      // Also covers a drain ended by a frame command: with nothing left the engine turns idle
      // here, so a paused runner really waits.
      if (m_cmdQueue.empty()) {
        m_idle = true;
        return;
      }
    }
    // Commands behind a frame command run at the next tick.
    if (endDrain) return;
  }
}

double EmulatorEngine::getFPS() {
  // Counted between ticks: the pacing window restarts every five frames, and frames over the time
  // since its start overstates the rate right after each restart.
  std::lock_guard<std::mutex> lock(m_rateMu);
  if (m_tickCount < 2) return 0;
  // m_tickHead is the next slot to write, and adding kRateTicks keeps the index from going
  // negative. With 8 slots, head 2 and 5 ticks, the newest is slot 1 and the oldest slot 5.
  int64_t newest = m_tickTimes[(m_tickHead + kRateTicks - 1) % kRateTicks];
  int64_t oldest = m_tickTimes[(m_tickHead + kRateTicks - m_tickCount) % kRateTicks];
  if (newest <= oldest) return 0;
  // Ticks enclose one interval fewer than their number: 61 ticks spanning one second give 60.
  return (m_tickCount - 1) * 1e6 / static_cast<double>(newest - oldest);
}

void EmulatorEngine::noteTick(int64_t t0) {
  std::lock_guard<std::mutex> lock(m_rateMu);
  m_tickTimes[m_tickHead] = t0;
  m_tickHead = (m_tickHead + 1) % kRateTicks;
  if (m_tickCount < kRateTicks) ++m_tickCount;
}

void EmulatorEngine::clearTicks() {
  std::lock_guard<std::mutex> lock(m_rateMu);
  m_tickHead = 0;
  m_tickCount = 0;
}

// Milliseconds derived from counted frames at a fixed 16667 microseconds each, so pauses add
// nothing: 600 frames give 10000.
uint64_t EmulatorEngine::getGameTime() {
  return static_cast<uint64_t>(static_cast<uint32_t>(m_totalFrames.load())) * 16667ull / 1000ull;
}

// A frame is due at window start plus m_windowFrames periods, so a late frame is caught up within
// the window. At count 5 the window restarts at this tick with count 1, and older lateness is
// forgotten: if that tick came 7 ms late, the next is still due one full period after it.
void EmulatorEngine::advanceWindow(int64_t t0) {
  noteTick(t0);
  if (m_windowFrames.load() <= 4) {
    m_windowFrames.fetch_add(1);
  } else {
    m_windowFrames.store(1);
    m_windowStartUs.store(t0);
  }
}

void EmulatorEngine::run() {
  {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_idle; });  // no frame before the first command
  }
  // Taken after the wait, so time spent idle does not count as overdue frames.
  m_windowStartUs.store(emu::runnerNowMicros());
  EmuManager* mgr = EmuManager::Instance();
  const std::string roomMode = mgr->getGameMode();
  while (m_running.load()) {
    double period = framePeriod(roomMode, mgr->replaySpeed());
    int64_t t0 = emu::runnerNowMicros();
    int64_t due = m_windowStartUs.load() + static_cast<int64_t>(std::llround(m_windowFrames.load() * period * 1e6));
    if (t0 <= due) {
      // Sleeps to one microsecond past the due time, because a frame runs only when t0 is greater
      // than due.
      emu::runnerSleepMicros(due - t0 + 1);
      continue;
    }
    processCmd();
    if (!m_running.load()) break;
    NetPlay* net = mgr->netPlay();
    // Tested before the pause flag, so a pause does not stop the loop during a net session.
    if (mgr->isNetActive() && net) {
      netplayTick();
      m_totalFrames.fetch_add(1);
      advanceWindow(t0);
      continue;
    }
    if (m_pause.load()) {
      // Paused: no frame and no pacing time; wait for the next command.
      clearTicks();
      int64_t p0 = emu::runnerNowMicros();
      {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_idle; });
      }
      // Moves the window by the length of the wait; without this the loop would rush frames to
      // make up for the pause.
      m_windowStartUs.fetch_add(emu::runnerNowMicros() - p0);
      continue;
    }
    if (!localTick(false)) continue;
    m_totalFrames.fetch_add(1);
    advanceWindow(t0);
  }
  mgr->stopRecord(m_totalFrames.load(), false);
}

void EmulatorEngine::netplayTick() {
  EmuManager* mgr = EmuManager::Instance();
  NetPlay* net = mgr->netPlay();
  UILayer* keys = m_uiLayer.load();
  int r = net->Update(keys ? keys->getKey(mgr->keyIndex()) : 0);
  if (r == 1) {
    if (isSkip()) {
      mirel_emu_coreLoop(0, 1);
    } else {
      mirel_emu_coreLoop(1, 1);
      preparePicture();
      emu::postPresent();
    }
    return;
  }
  // Without a frame from netplay the core moves only in a silent room, on local input and without
  // the replay and challenge steps.
  if (EmuPlayerManager::getInstance()->copyRoom().roomSilent == 1) localTick(true);
}

// Runs one local frame. It returns false only when a replay has no frame to give. A pause matters
// here just for silent frames, since run() handles it before the others.
bool EmulatorEngine::localTick(bool silentFrame) {
  EmuManager* mgr = EmuManager::Instance();
  const int mode = mgr->getStartMode();
  const bool paused = silentFrame && m_pause.load() != 0;
  if (!silentFrame && mode == START_MODE_REPLAY && mgr->replayFrame() == 0) {
    // The hub is looked up when the task runs, as it may be gone by then.
    pf::UiQueue::post([] {
      if (UIMenuLayer* hub = UIMenuLayer::running())
        hub->showError("抱歉，无法播放录像!", [] { EmuManager::Instance()->ExitEmu(); });
    });
    LOGE("play record fail!\n");
    mgr->stopRecord(m_totalFrames.load(), false);
    return false;
  }
  if (!silentFrame && mode == START_MODE_REPLAY) {
    // The memory writes the run's reporter made before each frame; its result means nothing here.
    if (GameData2Server* reporter = mgr->reporter()) reporter->update();
  }
  if (!silentFrame && mode == START_MODE_CHALLENGE) {
    if (GameData2Server* reporter = mgr->reporter()) {
      // Result 3 closes the recording and shows the dialog with the elapsed seconds; the current
      // frame still runs.
      if (reporter->update() == 3) {
        mgr->stopRecord(m_totalFrames.load(), true);
        int seconds = static_cast<int>(getGameTime() / 1000);
        pf::UiQueue::post([seconds] {
          if (UIMenuLayer* hub = UIMenuLayer::running()) hub->showDialog(true, seconds);
        });
      }
    }
  }
  if (!paused && !(!silentFrame && mode == START_MODE_REPLAY)) {
    UILayer* keys = m_uiLayer.load();
    int word = keys ? keys->getKey(mgr->keyIndex()) : 0;
    // The macro works on pad words, so it must come before the translation to core buttons.
    if (EmuSpKey* macro = m_keyMacro.load()) word = macro->update(word);
    int core = mgr->translateKey(word);
    int seat = EmuPlayerManager::getInstance()->getOwnSeat();
    if (seat >= 0 && seat < 4) setButton(seat, core);
    if (keys) {
      mirel_emu_setLeftAxisButton(keys->analogX(), keys->analogY());
      mirel_emu_setTouch(keys->touchX(), keys->touchY());
    }
    if (!silentFrame && mode == START_MODE_CHALLENGE) {
      int ports[4] = {0, 0, 0, 0};
      if (seat >= 0 && seat < 4) ports[seat] = core;
      // Records the translated buttons the core received, under the frame number before it is
      // incremented; other ports stay 0.
      mgr->recordKeys(m_totalFrames.load(), ports);
    }
  }
  EmuAnalytics::getInstance()->onFrameStart();
  const int factor = getFrameSkippingFactor();
  // With a factor above 1 the rendering branch is taken whatever isSkip() returns.
  const bool skipped = isSkip() == 1 && factor <= 1;
  if (skipped) {
    if (!paused) coreloop(0, 1);
  } else {
    if (!paused) {
      coreloop(1, 1);
      preparePicture();
    }
    // Also reached while paused, where it shows the last published picture again.
    emu::postPresent();
  }
  EmuAnalytics::getInstance()->onFrameEnd(skipped, factor > 1);
  return true;
}

void EmulatorEngine::preparePicture() {
  emu::Picture& back = emu::pictures().back();
  if (m_scale.load() <= 1) {
    // A failed copy returns before publish(), so the previous picture stays in front.
    if (!emu::copyCorePicture(&back)) return;
  } else {
    if (!emu::copyCorePicture(&m_coreCopy)) return;
    m_hq2x.scale(m_coreCopy, &back);
  }
  emu::pictures().publish();
}

// Saves to a temporary file and renames it, so a failed save leaves the slot's earlier file in
// place. Slot 3 in "FBA_V2" with no net suffix ends in "_v2.3".
void EmulatorEngine::processState(int slot, StateCallback callback) {
  EmuManager* mgr = EmuManager::Instance();
  EmuConfig* config = mgr->getEmuConfig();
  std::string modeSuffix = mgr->getGameMode() == "FBA_V2" ? "_v2" : "";
  std::string ugc = config->isExist("default", "ugcPath") ? config->getString("default", "ugcPath") : "";
  std::string tail = modeSuffix + mgr->netSaveSuffix() + "." + std::to_string(slot);
  std::string path = ugc + tail;
  LOGE("EmulatorEngine::processState %s", path.c_str());
  std::string tmp = path + ".tmp";
  // A leftover file would pass the size test below even if the core wrote nothing.
  std::remove(tmp.c_str());
  bool ok = false;
  int mode = mgr->getStartMode();
  if (mode >= START_MODE_SERVER && mode <= START_MODE_ROOM4B) {
    // Held until the file is written, because the state sits in a buffer handed out by the core.
    std::lock_guard<std::recursive_mutex> coreLock(emu::coreMutex());
    int size = 0;
    unsigned char* state = mirel_emu_saveStateBuff(&size);
    if (state && size > 0) ok = emu::writeNetStateFile(tmp, state, size);
  } else {
    mirel_emu_saveState2(tmp.c_str());
    ok = emu::fileSize(tmp) > 0;
  }
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::remove(tmp.c_str());
    LOGE("save_fail");
    if (callback) callback(true, nullptr);
    return;
  }
  std::string name = emu::baseName(ugc) + tail + ".png";
  if (emu::Screen* screen = mgr->screen()) {
    screen->savePngNextFrame(name, callback);
  } else {
    LOGE("no screen for the thumbnail %s", name.c_str());
    // The first callback argument is true for a failed save; here the state is stored and just the
    // thumbnail is absent.
    if (callback) callback(false, nullptr);
  }
}

// --- AndroidEngine ---------------------------------------------------------

AndroidEngine::~AndroidEngine() = default;
// The engine passes calls on to the core's C interface and uses no state of its own for them; the
// last argument is ignored.
void AndroidEngine::init(int mode, int players, const char* biosDir, const char*) {
  mirel_emu_init(mode, players, biosDir);
}
void AndroidEngine::setAudioCallBack() { mirel_emu_setAudioCallBack(); }
int AndroidEngine::loadRom(const char* romPath, const char* second) { return mirel_emu_loadRom(romPath, second); }
void AndroidEngine::unloadRom() { mirel_emu_unloadRom(); }
int AndroidEngine::getVideoHeight() { return mirel_emu_getVideoHeight(); }
int AndroidEngine::getVideoWidth() { return mirel_emu_getVideoWidth(); }
int AndroidEngine::setButton(int port, int keys) {
  mirel_emu_setButton(port, keys);
  return 0;
}
int AndroidEngine::coreloop(int render, int frames) { return mirel_emu_coreLoop(render, frames); }
unsigned short* AndroidEngine::getVideoData() { return mirel_emu_getVideoData(); }
void AndroidEngine::setFrameSkipping(int level) { mirel_emu_setFrameSkipping(level); }
int AndroidEngine::savestate(const char* path) {
  mirel_emu_saveState2(path);
  return 0;
}
int AndroidEngine::loadstate(const char* path) {
  mirel_emu_loadState2(path);
  return 0;
}
void AndroidEngine::restart() { mirel_emu_restart(); }
void AndroidEngine::enableSound(int on) { mirel_emu_enableSound(on); }

// --- EngineFactory ---------------------------------------------------------

EngineFactory* EngineFactory::getFactory() {
  static EngineFactory* factory = new EngineFactory;
  return factory;
}

EmulatorEngine* EngineFactory::createEngine(const std::string& mode) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_generation.fetch_add(1);
  m_mode = mode;
  LOGE("m_gameMode-->%s", mode.c_str());
  auto it = m_engines.find(mode);
  if (it != m_engines.end()) {
    // An engine is reused with its settings when its mode comes back; the generation rises even
    // then.
    m_current = it->second;
    return m_current;
  }
  // The casts give both branches one pointer type, which the conditional operator needs.
  EmulatorEngine* engine = mode == "PSP" ? static_cast<EmulatorEngine*>(new AndroidPSPEngine)
                                         : static_cast<EmulatorEngine*>(new AndroidEngine);
  m_engines[mode] = engine;
  m_current = engine;
  return engine;
}

void EngineFactory::destoryEngine() {
  EmulatorEngine* engine;
  std::string mode;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    engine = m_current;
    mode = m_mode;
  }
  if (!engine) return;
  // Called without the factory lock: reset() joins the runner, which would hang if it were waiting
  // for that lock.
  engine->reset();
  // Only after the join, when the runner can no longer take commands; leftovers would otherwise
  // run at the next start.
  engine->dropCommands();
  // Engines of other modes stay in the map and stay current, ready to be started again.
  if (mode != "PSP") return;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    // Removed from the map before the delete, so createEngine cannot hand out the dying engine.
    m_engines.erase(mode);
    m_current = nullptr;
  }
  delete engine;
}

EmulatorEngine* EngineFactory::getCurEngine() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_current;
}

std::string EngineFactory::getCurMode() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_mode;
}

bool EngineFactory::isFCEngine() { return getCurMode() == "FC"; }
bool EngineFactory::isFBAEngine() {
  std::string mode = getCurMode();
  return mode == "FBA" || mode == "FBA_V2";
}
