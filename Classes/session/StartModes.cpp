// The ROM-loading thread and what each start mode prepares before the game may start.
#include <android/log.h>

#include <cstdio>

#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetPlay.h"
#include "rooms/SilentRoom.h"
#include "session/EmuAnalytics.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/KVRecord.h"
#include "netplay/GameReporters.h"
#include "session/EmuMd5.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "menu/UIMenuLayer.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

bool isArcade(const std::string& mode) { return mode == "FBA" || mode == "FBA_V2"; }

constexpr uint64_t kXrxdGameId = 0xD1E9B99Full;

}  // namespace

EmuLoadRomThread::~EmuLoadRomThread() { End(); }

// Must run before the thread starts: a done flag left from an earlier run would let waitFinished()
// return at once.
void EmuLoadRomThread::prepare() {
  m_stop = false;
  std::lock_guard<std::mutex> lock(m_doneMu);
  m_done = false;
}

// False means the timeout passed first. The predicate covers a load that ended before the wait
// began, as well as spurious wakeups.
bool EmuLoadRomThread::waitFinished(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_doneMu);
  return m_doneCv.wait_for(lock, timeout, [this] { return m_done; });
}

// The done flag is set after load() returns by whichever path, so a stopped or failed load
// releases its waiters too. It says that the work is over, not that it succeeded; the outcome is
// in m_loadResult.
void EmuLoadRomThread::Run() {
  load();
  std::lock_guard<std::mutex> lock(m_doneMu);
  m_done = true;
  m_doneCv.notify_all();
}

void EmuLoadRomThread::load() {
  EmuManager* mgr = EmuManager::Instance();
  mirel_emu_setAudioCallBack();
  mirel_emu_setVibrateCallBack();
  // The launch value carries no extension here: "/g/abc" with a romExt of ".zip" loads
  // "/g/abc.zip". The start states below build their names from the bare value.
  std::string romFile = emu::launchValue("romPath") + EmuPlayerManager::getInstance()->copyRoom().romExt;
  std::string appPath = emu::launchValue("appPath");
  LOGE("EmuLoadRomThread::Run ..............................%s", romFile.c_str());
  EmulatorEngine* engine = mgr->engine();
  if (!engine) {
    // No runner (the launch JSON did not parse): nothing to prepare. The game scene comes up and the
    // failed load leaves the game from there.
    LOGE("EmuLoadRomThread::Run no runner");
    mgr->m_loadResult.store(-1);
    mgr->networkFinish();
    mgr->isFinished.store(true, std::memory_order_release);
    return;
  }
  int result = engine->loadRom(romFile.c_str(), appPath.c_str());
  // Stored before afterLoadRom(), which may replace it with -3. The value is not tested here, so
  // preparation goes on with any result, such as the 1011 the "PSP" runner returns for a second
  // disc.
  mgr->m_loadResult.store(result);
  // After a stop request isFinished stays false, here and at the check below.
  if (m_stop) return;
  mirel_emu_enableSound(1);
  mgr->afterLoadRom();
  if (m_stop) return;
  // The session state is not written here: it is already 1, and an exit may have reset it to 0.
  EmuAnalytics::getInstance()->setGame(emu::launchValue("ugcPath"));
  // Set last, with release order, so a thread that reads the flag with acquire also sees the load
  // result and the prepared session.
  mgr->isFinished.store(true, std::memory_order_release);
}

// Loads the packed start state into the core and leaves its bytes in data for the caller. The
// runner's mode picks the entry, the room's mode the archive: for "/g/abc", "FC" with 2 players
// reads "abc_2.lob" from "/g/abc.lob", and an arcade runner in an "FBA_V2" room reads "abc_1.lob"
// from "/g/abc_v2.lob". Other runner modes have no entry name and return false, as do an
// unreadable or empty entry and a nonzero answer from the core.
bool EmuManager::loadArchiveStartState(std::vector<unsigned char>* data) {
  std::string rom = emu::launchValue("romPath");
  std::string runnerMode = EngineFactory::getFactory()->getCurMode();
  _EMU_ROOM_INFO room = m_playerManager->copyRoom();
  std::string archive = rom + ".lob";
  std::string entry;
  if (isArcade(runnerMode)) {
    if (room.gameMode == "FBA_V2") archive = rom + "_v2.lob";
    entry = emu::baseName(rom) + "_1.lob";
  } else if (runnerMode == "FC") {
    entry = emu::baseName(rom) + "_" + std::to_string(room.netPlayers) + ".lob";
  }
  if (entry.empty() || !emu::readZipEntry(archive, entry, data) || data->empty()) return false;
  return mirel_emu_loadStateBuff_data(data->data(), static_cast<int>(data->size())) == 0;
}

// Reads the file through the net state reader first, so the core sees only content that reader
// accepted. The core answers 0 on success.
bool EmuManager::loadNetStateFile(const std::string& path) {
  std::vector<unsigned char> state;
  if (emu::readNetStateFile(path, &state) != emu::NetStateError::None) return false;
  if (mirel_emu_loadStateBuff(state.data(), static_cast<int>(state.size())) != 0) {
    LOGE("handleBattleStart load net state fail %s\n", path.c_str());
    return false;
  }
  return true;
}

// Runs on the loading thread once the runner has tried the ROM. Depending on the start mode it
// loads a start state, opens the network side, or sets up recording or replay. Errors are queued
// as commands or deferred closures, and an early return still lets load() mark the loading
// finished unless a stop was requested.
void EmuManager::afterLoadRom() {
  LOGE("afterLoadRom m_StartMode = %d", m_StartMode);
  EmuPlayerManager* roster = m_playerManager;
  EmulatorEngine* engine = this->engine();
  std::string rom = emu::launchValue("romPath");
  std::string roomMode = getGameMode();

  // An existing service is reused whatever its kind; kind counts only when one is created. The
  // result may be null, so callers must test it.
  auto needService = [this](emu::NetPlayKind kind) -> NetPlay* {
    NetPlay* net = m_netPlay.load();
    if (!net) {
      net = emu::makeNetPlay(kind);
      m_netPlay.store(net);
    }
    if (net) net->setRamCheckAddr(m_ramCheckCount, m_ramCheckAddr);
    return net;
  };
  auto noService = [this] {
    // Without a netplay service nothing would ever make the network ready.
    LOGE("afterLoadRom no netplay service");
    networkFinish();
    pushCmd(EMU_CMD_NET_ERROR, 60);
  };
  // Host and ports come from one copy of the room, so they belong together. The buffers get their
  // own zero byte, because the copied ranges leave it out, and live only until Connect returns.
  auto connect = [roster](NetPlay* net) {
    _EMU_ROOM_INFO room = roster->copyRoom();
    LOGE("afterLoadRom START_MODE_NETCLIENT  %s:%d", room.serverIP.c_str(), room.serverPort);
    std::vector<char> host(room.serverIP.begin(), room.serverIP.end());
    host.push_back(0);
    std::vector<char> second(room.secondHost.begin(), room.secondHost.end());
    second.push_back(0);
    net->Connect(host.data(), room.serverPort, second.data(), static_cast<unsigned short>(room.udpport));
  };

  // LAN host (seat 0) and client (seat 1): a TCP room of the two-player service; null (after
  // noService) when there is none.
  auto lanService = [this, roster, &needService, &noService](int seat) -> NetPlay* {
    m_isNetActive.store(true);
    roster->setOwnSeat(seat);
    {
      std::lock_guard<std::recursive_mutex> lock(roster->mutex());
      roster->getRoom()->tcptype = 1;
    }
    NetPlay* net = needService(emu::NetPlayKind::TwoPlayer);
    if (!net) noService();
    return net;
  };

  switch (m_StartMode) {
    case START_MODE_LOCAL: {
      m_isNetActive.store(false);
      // Resumes from a saved state if there is one: "/g/abc.sta" for "FBA", "/g/abc_v2.sta" for
      // "FBA_V2", and the bare "/g/abc" for other modes. Without the file the game simply starts
      // from the beginning.
      std::string path = rom;
      if (roomMode == "FBA") path = rom + ".sta";
      else if (roomMode == "FBA_V2") path = rom + "_v2.sta";
      if (emu::fileExists(path) && engine) engine->loadstate(path.c_str());
      break;
    }
    case START_MODE_NETHOST: {
      NetPlay* net = lanService(0);
      if (!net) break;
      _EMU_ROOM_INFO room = roster->copyRoom();
      // A stop requested while the room was being set up skips the accept.
      if (!m_loadRomThread.stopRequested())
        net->Accept(room.serverPort, static_cast<unsigned short>(room.udpport));
      break;
    }
    case START_MODE_NETCLIENT: {
      if (NetPlay* net = lanService(1)) connect(net);
      break;
    }
    case START_MODE_TUTORIAL: {
      m_isNetActive.store(false);
      std::string path = rom + "_train.sav";
      LOGE("START_MODE_TUTORIAL path==  %s", path.c_str());
      // A missing training state replaces the ROM's own load result, so the tutorial counts as
      // failed even when the ROM loaded.
      if (!emu::fileExists(path)) m_loadResult.store(-3);
      else if (engine) engine->loadstate(path.c_str());
      break;
    }
    case 4:
    case 5:
    case 6:
      m_isNetActive.store(false);
      break;
    // Unlike the LAN modes, this one leaves the own seat and tcptype as they stand.
    case START_MODE_SERVER: {
      NetPlay* net = needService(emu::NetPlayKind::TwoPlayer);
      m_isNetActive.store(true);
      if (!net) {
        noService();
        break;
      }
      connect(net);
      break;
    }
    case START_MODE_ROOM2:
    case START_MODE_ROOM4:
    case START_MODE_ROOM4B: {
      // The start state comes from the named net state file or, without one or when it fails, from
      // the archive. A failed file only costs a tip.
      bool loaded = false;
      if (!m_netState.empty()) {
        if (m_StartMode != START_MODE_ROOM2) LOGE("net state %s!\n", m_netState.c_str());
        loaded = loadNetStateFile(m_netState);
        if (!loaded) {
          networkFinish();
          pushCmd(EMU_CMD_TIPS, 999);
        }
      }
      if (!loaded) {
        std::vector<unsigned char> data;
        if (!loadArchiveStartState(&data)) {
          // With neither source there is no common state to start from, so no service is created
          // and no connection made.
          networkFinish();
          pushCmd(EMU_CMD_NET_ERROR, 60);
          return;
        }
        // Room for the 32 hex digits of an MD5 and the closing zero. The digest is set only for a
        // state taken from the archive.
        char digest[33] = {0};
        md5string(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), digest);
        roster->setStartStateDigest(digest);
      }
      {
        std::lock_guard<std::recursive_mutex> lock(roster->mutex());
        roster->getRoom()->tcptype = m_StartMode == START_MODE_ROOM2 ? 2 : 1;
      }
      m_isNetActive.store(true);
      NetPlay* net = needService(m_StartMode == START_MODE_ROOM2 ? emu::NetPlayKind::TwoPlayer
                                                                 : emu::NetPlayKind::Multi);
      if (!net) {
        noService();
        break;
      }
      // A silent room does not connect, so no connection would report the network as ready; it is
      // counted ready here.
      if (roster->copyRoom().roomSilent == 1) {
        std::lock_guard<std::mutex> lock(m_silentMutex);
        if (!m_silentRoom) m_silentRoom = new SilentRoom;
        m_silentRoom->Start();
        networkFinish();
      } else {
        connect(net);
      }
      break;
    }
    case 11:
    case 12:
      // Nothing prepares their network side; count it as ready so loading ends.
      networkFinish();
      break;
    case START_MODE_CHALLENGE: {
      m_isNetActive.store(false);
      std::vector<unsigned char> data;
      if (!loadArchiveStartState(&data)) {
        networkFinish();
        pushCmd(EMU_CMD_NET_ERROR, 60);
        return;
      }
      {
        std::string ugc = emu::launchValue("ugcPath");
        size_t slash = ugc.rfind('/');
        // The recording lies beside the user content: "/u/7/a" gives "/u/7/temp.rec", and a value
        // without a slash gives a plain "temp.rec".
        std::string path = (slash == std::string::npos ? "" : ugc.substr(0, slash + 1)) + "temp.rec";
        std::lock_guard<std::mutex> lock(m_recordMutex);
        if (!m_record) {
          m_record = new KVRecord;
          if (!m_record->recStart(path)) {
            delete m_record;
            m_record = nullptr;
            pushDeferred([] {
              if (UIMenuLayer* hub = EmuManager::Instance()->menuLayer())
                hub->showError("录像文件创建失败，请重新启动!", [] { EmuManager::Instance()->ExitEmu(); });
            });
            LOGE("create record file error!\n");
          } else {
            // The state just loaded into the core goes in right after the file is opened, so the
            // recording holds the point its play began from.
            m_record->recState(0, static_cast<int>(data.size()), reinterpret_cast<const char*>(data.data()));
          }
        }
      }
      int64_t gameId = roster->copyRoom().gameID;
      // A null reporter keeps the present one. Otherwise the exchange puts the new one in place
      // before the old is deleted.
      if (GameData2Server* reporter = createChallengeReporter(gameId, nullptr))
        delete m_reporter.exchange(reporter);
      break;
    }
    case START_MODE_REPLAY: {
      m_isNetActive.store(false);
      // In this mode m_netState holds the path of the recording, not a net state.
      std::string path = m_netState;
      // Stays true when a record already exists, which is then kept as it is.
      bool ok = true;
      {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        if (!m_record) {
          m_record = new KVRecord;
          ok = m_record->playStart(path) == 1;
          if (ok) {
            publishReplay();
            // This game's challenge reporter writes game memory every frame of the run: the replay makes
            // the same writes, or it would drift from the recording.
            if (static_cast<uint64_t>(m_record->header().gameId) == kXrxdGameId)
              delete m_reporter.exchange(new game_xrxd(nullptr));
          } else {
            // Cleared so that no record which failed to open is left behind for later users of
            // m_record.
            delete m_record;
            m_record = nullptr;
          }
        }
      }
      if (ok) break;
      // The menu hub does not exist yet, so the error waits in the session queue for the game scene.
      pushDeferred([] {
        if (UIMenuLayer* hub = EmuManager::Instance()->menuLayer())
          hub->showError("抱歉，无法播放录像!", [] { EmuManager::Instance()->ExitEmu(); });
      });
      LOGE("play %s error!\n", path.c_str());
      return;
    }
    default:
      break;
  }
  LOGE("afterLoadRom end\n");
}
