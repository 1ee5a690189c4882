/*
 * Runs one emulator session from the launch JSON to teardown. parsePlatformJson fills the room,
 * the own player and the configuration and creates the engine, then update steps through INIT,
 * LOADING, START and RUN, one state per call. Commands may be queued at any time, but they run
 * only in the RUN state, where Exec takes them as a batch. ExitEmu leads to finishExit on the UI
 * thread, which stops the runner, the loader and the network users in a fixed order before
 * resetSession returns the state to INIT. The roster, command queue, key feed, lobby client and
 * recorder have a mutex each, while the pointers to pad, screen, cheat, macros and network service
 * are atomics.
 */
#include "session/EmuManager.h"

#include "rooms/YVChat.h"

#include <android/log.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "engine/json.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/elem.h"
#include "engine/uiqueue.h"
#include "netplay/GameData2Server.h"
#include "netplay/NetPlay.h"
#include "rooms/SettlementDilog.h"
#include "rooms/SilentRoom.h"
#include "session/EmuAnalytics.h"
#include "session/EmuCheat.h"
#include "session/EmuConfig.h"
#include "session/EmuSpKey.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/INICache.h"
#include "session/KVRecord.h"
#include "session/JavaCalls.h"
#include "controller/UILayer.h"
#include "session/PSPConfig.h"
#include "session/Screen.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

// A static object, so the constructor runs during static initialisation, and the engine factory,
// the player manager and the analytics singleton must be usable by then.
EmuManager EmuManager::s_emuManager;

namespace emu {

// Without a configuration the answer is the text "false", the same word that getStatePath and Init
// treat as no value.
std::string promptText(const std::string& key) {
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  return config ? config->getString("prompt", key) : std::string("false");
}

// The isExist check makes an absent key read as an empty string, so callers can test empty() and
// need not compare with "false".
std::string launchValue(const std::string& key) {
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  if (!config || !config->isExist("default", key)) return std::string();
  return config->getString("default", key);
}

// Replaces the value of each "token" key for logging and copies the rest through. For example
// {"token":"ab","x":1} becomes {"token":"***","x":1}, and a bare number such as {"token":12} is
// masked the same way. A "token" text with no colon after it is copied unchanged.
std::string maskTokens(const std::string& json) {
  // A textual pass, so texts that do not parse are masked too.
  std::string out;
  out.reserve(json.size());
  const std::string key = "\"token\"";
  size_t i = 0;
  while (i < json.size()) {
    size_t hit = json.find(key, i);
    if (hit == std::string::npos) {
      out.append(json, i, std::string::npos);
      break;
    }
    size_t j = hit + key.size();
    out.append(json, i, j - i);
    while (j < json.size() && isspace(static_cast<unsigned char>(json[j]))) out += json[j++];
    if (j < json.size() && json[j] == ':') {
      out += json[j++];
      while (j < json.size() && isspace(static_cast<unsigned char>(json[j]))) out += json[j++];
      if (j < json.size() && json[j] == '"') {
        // A backslash skips two characters, so an escaped quote does not end the value early. In a
        // cut-off text k can pass the end, hence the bound when j is set.
        size_t k = j + 1;
        while (k < json.size() && json[k] != '"') k += (json[k] == '\\') ? 2 : 1;
        out += "\"***\"";
        j = k < json.size() ? k + 1 : json.size();
      } else {
        // An unquoted value runs to the next comma, brace or bracket. When nothing stands there,
        // no mask is written.
        size_t k = j;
        while (k < json.size() && json[k] != ',' && json[k] != '}' && json[k] != ']') ++k;
        if (k > j) out += "\"***\"";
        j = k;
      }
    }
    // j is at least one key length past i, so each round moves forward and the loop ends.
    i = j;
  }
  return out;
}

}  // namespace emu

namespace {

// These modes have no plain restart command: Exec and Bios send them a pair of data commands
// instead.
bool isArcade(const std::string& mode) { return mode == "FBA" || mode == "FBA_V2"; }

// The cut counts bytes, not characters, and texts up to kRoomTextMax pass unchanged.
std::string cut255(const std::string& text) { return text.size() > kRoomTextMax ? text.substr(0, kRoomTextMax) : text; }

// A JSON number as a whole number: NaN reads as 0, anything beyond the 64-bit range as its end
// (a cast of such a value is undefined).
long long clampDouble(double d) {
  // NaN is the one value that does not equal itself.
  if (!(d == d)) return 0;
  // The limits lie just inside the 64-bit range, which ends near 9.223e18, so 9.21e18 already
  // reads as LLONG_MAX and the cast below stays within range.
  if (d >= 9.2e18) return LLONG_MAX;
  if (d <= -9.2e18) return LLONG_MIN;
  return static_cast<long long>(d);
}
// A whole number for an int32 field: clamped to its range.
int32_t clampInt32(long long v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// Launch JSON readers: the Java half may send numbers as texts and texts as numbers.
struct JsonReader {
  // Only a reference is held, so the parsed document has to outlive the reader.
  const rapidjson::Value& obj;
  const rapidjson::Value* find(const char* key) const {
    auto it = obj.FindMember(key);
    return it == obj.MemberEnd() ? nullptr : &it->value;
  }
  bool has(const char* key) const { return find(key) != nullptr; }
  // Numbers come back as whole-number text, so 2.9 gives "2", and booleans give "1" or "0". The
  // default covers a missing key as well as null, an array or an object.
  std::string text(const char* key, const char* def) const {
    const rapidjson::Value* v = find(key);
    if (!v) return def;
    if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
    if (v->IsInt64()) return std::to_string(v->GetInt64());
    if (v->IsUint64()) return std::to_string(v->GetUint64());
    if (v->IsDouble()) return std::to_string(clampDouble(v->GetDouble()));
    if (v->IsBool()) return v->GetBool() ? "1" : "0";
    return def;
  }
  // The default covers a missing key, null, arrays and objects, but not a text without digits:
  // atoll turns "abc" into 0.
  long long integer(const char* key, long long def) const {
    const rapidjson::Value* v = find(key);
    if (!v) return def;
    if (v->IsInt64()) return v->GetInt64();
    if (v->IsUint64()) return static_cast<long long>(v->GetUint64());
    if (v->IsDouble()) return clampDouble(v->GetDouble());
    if (v->IsBool()) return v->GetBool() ? 1 : 0;
    if (v->IsString()) return atoll(v->GetString());
    return def;
  }
};

// A port from the launch JSON; outside 0..65535 (or not a number) it is refused for the default.
uint16_t portOf(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  // strtoll stops at the first character that is not a digit, so "80x" gives 80. Text without a
  // number leaves end at the start, and a number too long for 64 bits sets errno; both lead to the
  // default.
  if (errno != 0 || end == text.c_str() || v < 0 || v > 65535) {
    __android_log_print(ANDROID_LOG_ERROR, TAG, "parsePlatformJson serverPort %s refused; 5369 is used", text.c_str());
    return 5369;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

EmuManager::EmuManager() {
  m_cheatEnable = 1;
  __android_log_print(ANDROID_LOG_ERROR, TAG, "PSPConfig-->%d",
                      EngineFactory::getFactory()->getCurMode() == "PSP" ? 1 : 0);
  m_config = new EmuConfig;
  m_playerManager = EmuPlayerManager::getInstance();
  m_playerManager->getRoom()->pluginAreaVal = 0;
  EmuAnalytics::getInstance()->initialize();
}

EmuManager::~EmuManager() { Destroy(); }

// Clearing the pointer lets the destructor call this again after an explicit call, and it is what
// promptText, launchValue and getStatePath check before they read.
void EmuManager::Destroy() {
  delete m_config;
  m_config = nullptr;
}

EmulatorEngine* EmuManager::engine() { return EngineFactory::getFactory()->getCurEngine(); }

// Returns a copy made under the roster lock, so the caller can use the text after the lock is
// gone.
std::string EmuManager::getGameMode() {
  std::lock_guard<std::recursive_mutex> lock(m_playerManager->mutex());
  return m_playerManager->getRoom()->gameMode;
}

// An empty result means that no path is set: both a missing configuration and the stored word
// "false" end up there.
std::string EmuManager::getStatePath() {
  std::string path = m_config ? m_config->getString("default", "ugcPath") : std::string();
  if (path == "false") path.clear();
  LOGE("getStatePath %s", path.c_str());
  return path;
}

void EmuManager::InitConfig() {
  if (!m_config) return;
  // A "PSP" session keeps its setting presets in a preset store; the others keep the plain one. No other
  // thread holds the store yet.
  const bool psp = m_config->getString("default", "gameMode") == "PSP";
  // The store is exchanged only when its kind does not match the mode. A second call in the same
  // mode keeps the object and just loads the file again.
  if (psp != (dynamic_cast<PSPConfig*>(m_config) != nullptr)) {
    EmuConfig* store = psp ? new PSPConfig : new EmuConfig;
    // The content has to move before the old store is deleted, and loadConfigFile then runs on
    // whichever store remains.
    store->takeContentFrom(*m_config);
    delete m_config;
    m_config = store;
  }
  m_config->loadConfigFile();
}

int EmuManager::setJson(const char* text) { return parsePlatformJson(text); }

// Returns -1 before any member is touched when the text does not parse or is not an object, and 0
// otherwise. A null text counts as empty. The configuration must already hold gameMode, because
// the mode is read from there and not from this JSON.
int EmuManager::parsePlatformJson(const char* text) {
  std::string json = text ? text : "";
  // The launch text carries the player's token, so only the masked form goes to the log.
  LOGE("parsePlatformJson  %s", emu::maskTokens(json).c_str());
  rapidjson::Document doc;
  std::string why;
  if (!pf::parseJsonDocument(doc, json.data(), json.size(), pf::kJsonMaxDepth, &why) || !doc.IsObject()) {
    LOGE("parsePlatformJson parse error %s", why.c_str());
    return -1;
  }
  JsonReader j{doc};
  EmuPlayerManager* roster = m_playerManager;
  _EMU_ROOM_INFO* room = roster->getRoom();
  __EMU_PLAYER* own = roster->getOwnPlayer();

  m_romPath = j.text("romPath", "");
  m_StartMode = clampInt32(j.integer("startMode", 0));
  LOGE("parsePlatformJson m_StartMode: %d", m_StartMode);
  std::string gameMode = emu::launchValue("gameMode");
  {
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    room->gameID = atoll(j.text("gameID", "0").c_str());
    room->gameMode = gameMode;
  }
  LOGE("m_gameMode%s", gameMode.c_str());
  // Made outside the roster lock: a runner's construction takes the picture lock, under which the
  // screen reads the roster.
  EngineFactory::getFactory()->createEngine(gameMode);
  // A key the Java half left out keeps its launch value.
  if (j.has("romPath")) m_config->setConfig("default", "romPath", m_romPath);
  if (j.has("ugcPath")) m_config->setConfig("default", "ugcPath", j.text("ugcPath", ""));
  // Read after createEngine, so it names the mode the factory really runs, which romExt and the
  // save suffix follow.
  std::string runnerMode = EngineFactory::getFactory()->getCurMode();
  // Held until the function returns, so other threads see the room and own player change as a
  // whole. The mutex is recursive, so code that locks it again on this thread does not block.
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  room->romExt = runnerMode == "PSP" ? ".iso" : ".zip";
  own->m_device = j.text("device", "");
  room->pluginAreaVal = clampInt32(j.integer("plugin_area_val", 0));
  room->groupId = clampInt32(j.integer("groupId", 10000));
  room->area = j.text("area", "");
  // Only the low byte is kept here and in the two levels below, so 256 would read as 0.
  room->gametype = static_cast<uint8_t>(j.integer("gametype", 0) & 0xFF);
  own->svip = static_cast<uint8_t>(j.integer("sVipLevel", 0) & 0xFF);
  own->vip = static_cast<uint8_t>(j.integer("vipLevel", 0) & 0xFF);
  own->token = j.text("token", "");
  // A first choice of seat: the local, host and client modes below replace it with a fixed one,
  // and the room modes set it from porder again.
  roster->setOwnSeat(clampInt32(j.integer("porder", 0)));
  own->userID = static_cast<uint64_t>(atoll(j.text("userID", "0").c_str()));
  own->tourist = j.integer("tourist", 0) != 0 ? 1 : 0;
  own->userName = j.text("userName", "ZELK47");
  own->userIcon = j.text("userIcon", "");
  m_resultShowType = j.text("result_show_type", "");
  m_oldGame = clampInt32(j.integer("oldGame", 0));
  m_deviceId = j.text("device_id", "");
  m_ramCheckCount = 0;
  std::string ramCheck = j.text("ramCheck", "");
  if (!ramCheck.empty()) {
    // For example "100,200" watches two addresses. The count was set to 0 above, so an absent or
    // empty ramCheck watches none.
    std::vector<std::string> pieces = splitString(ramCheck, ",", true);
    // At most four addresses are watched; further pieces are ignored.
    for (const std::string& piece : pieces) {
      if (m_ramCheckCount >= 4) break;
      m_ramCheckAddr[m_ramCheckCount++] = atoi(piece.c_str());
    }
  }
  room->rankingID = j.text("rankingID", "10000");
  m_cheatEnable = clampInt32(j.integer("cheatEnable", 1));

  // Ready is the default. The server and room modes set it to false below, which holds update in
  // LOADING until the flag is set again.
  m_isNetReady.store(true);
  // The suffix is "_lob", or "_lob_2" when an arcade runner is active and the room's mode is
  // FBA_V2.
  m_netSaveSuffix = "_lob";
  if (isArcade(runnerMode) && room->gameMode == "FBA_V2") m_netSaveSuffix += "_2";

  switch (m_StartMode) {
    case START_MODE_LOCAL:
      LOGE("vrtlog startMode=%d-------------------", m_StartMode);
      roster->setOwnSeat(0);
      break;
    case START_MODE_NETHOST:
      room->serverPort = portOf(j.text("serverPort", "5369"));
      m_isNetActive.store(true);
      roster->setOwnSeat(0);
      m_keyIndex = 0;
      room->tcptype = 1;
      room->udpport = 0;
      break;
    case START_MODE_NETCLIENT:
      room->serverIP = cut255(j.text("serverIP", ""));
      room->serverPort = portOf(j.text("serverPort", "5369"));
      m_isNetActive.store(true);
      roster->setOwnSeat(1);
      m_keyIndex = 0;
      room->tcptype = 1;
      room->udpport = 0;
      break;
    case START_MODE_SERVER:
    // Modes 11 and 12 read the same fields as START_MODE_SERVER but leave the room's protocol as
    // it was.
    case 11:
    case 12:
      room->clientIp = cut255(j.text("clientIp", ""));
      room->serverIP = cut255(j.text("serverIP", ""));
      room->serverPort = portOf(j.text("serverPort", "5369"));
      m_isNetActive.store(true);
      room->roomID = atoll(j.text("roomID", "0").c_str());
      m_keyIndex = 0;
      room->seats[0].userName = j.text("p1Name", "null");
      room->seats[1].userName = j.text("p2Name", "null");
      if (m_StartMode == START_MODE_SERVER) room->protocol = 1;
      room->tcptype = clampInt32(j.integer("tcptype", 1));
      // Without a udpport of its own the room uses the server port, which is why serverPort has to
      // be read first.
      room->udpport = clampInt32(j.integer("udpport", room->serverPort));
      m_netState = j.text("netState", "");
      m_isNetReady.store(false);
      break;
    case START_MODE_ROOM2:
    case START_MODE_ROOM4:
    case START_MODE_ROOM4B:
      room->clientIp = cut255(j.text("clientIp", ""));
      room->serverIP = cut255(j.text("serverIP", ""));
      room->fastIP = cut255(j.text("fastIP", ""));
      room->serverPort = portOf(j.text("serverPort", "5369"));
      m_isNetActive.store(true);
      room->roomID = atoll(j.text("roomID", "0").c_str());
      m_keyIndex = 0;
      roster->setOwnSeat(clampInt32(j.integer("porder", 0)));
      // Players in any seat but 0 get automatic coins.
      roster->setAutoCoin(roster->getOwnSeat() != 0);
      room->seats[0].userName = j.text("p1Name", "null");
      room->seats[1].userName = j.text("p2Name", "null");
      room->tcptype = clampInt32(j.integer("tcptype", 1));
      m_netState = j.text("netState", "");
      room->netPlayers = clampInt32(j.integer("netPlayers", 1));
      // Two-seat rooms ignore the gamePlayers value of the JSON; the other room modes take it,
      // with 2 as the default.
      room->gamePlayers =
          m_StartMode == START_MODE_ROOM2 ? 2 : clampInt32(j.integer("gamePlayers", 2));
      room->roomSilent = clampInt32(j.integer("roomSilent", 0));
      room->RoomMode = clampInt32(j.integer("RoomMode", 0));
      m_isNetReady.store(false);
      break;
    case START_MODE_NETCORE:
      room->serverIP = cut255(j.text("serverIP", ""));
      room->serverPort = portOf(j.text("serverPort", "5369"));
      break;
    case START_MODE_REPLAY:
      // In replay mode this text is what replayFrame hands to playStart when a replay is started
      // over.
      m_netState = j.text("netState", "");
      break;
    default:
      break;
  }
  return 0;
}

// The command is built before the lock is taken, so the mutex covers only the append. Arguments
// that a command does not carry read as 0 in execCmd.
void EmuManager::pushCmd(Emu_Command code, intptr_t x) {
  EmuCmdData cmd;
  cmd.type = code;
  cmd.args = {x};
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  m_cmds.push_back(std::move(cmd));
}

void EmuManager::pushCmd(Emu_Command code, intptr_t x, intptr_t y) {
  EmuCmdData cmd;
  cmd.type = code;
  cmd.args = {x, y};
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  m_cmds.push_back(std::move(cmd));
}

void EmuManager::pushCmd(Emu_Command code, intptr_t x, intptr_t y, intptr_t z) {
  EmuCmdData cmd;
  cmd.type = code;
  cmd.args = {x, y, z};
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  m_cmds.push_back(std::move(cmd));
}

// The function runs later on the thread that calls update, and only in the RUN state, so whatever
// it captures has to live until then.
void EmuManager::pushDeferred(std::function<void()> fn) {
  EmuCmdData cmd;
  cmd.type = EMU_CMD_DEFERRED;
  cmd.run = std::move(fn);
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  m_cmds.push_back(std::move(cmd));
}

// Counts only what waits for the next Exec; a batch already being run has left the queue.
size_t EmuManager::pendingCmds() {
  std::lock_guard<std::mutex> lock(m_cmdMutex);
  return m_cmds.size();
}

// The queue is swapped out under the lock and run without it, so a command may queue further
// commands without a deadlock. Those wait for the next call.
void EmuManager::Exec() {
  std::vector<EmuCmdData> batch;
  {
    std::lock_guard<std::mutex> lock(m_cmdMutex);
    batch.swap(m_cmds);
  }
  for (const EmuCmdData& cmd : batch) execCmd(cmd);
  // EMU_CMD_RESTART only sets this flag, so several restarts in one batch become a single one,
  // sent after all other commands of the batch.
  if (!m_isRestart) return;
  m_isRestart = false;
  EmulatorEngine* engine = this->engine();
  // Peers count as running in step when the network is active and roomSilent is 0. In a silent
  // room a restart is let through.
  bool lockstep = m_isNetActive.load() && m_playerManager->copyRoom().roomSilent == 0;
  if (lockstep) {
    // A restart on one peer alone would break the shared frame sequence.
    LOGE("restart dropped during a network battle");
    return;
  }
  if (engine) {
    if (isArcade(getGameMode())) {
      engine->pushCmd(_Emu_data{0, 0, 0x1000});
      engine->pushCmd(_Emu_data{EMU_TYPE_RUN_FRAME, 0, 0x1000});
    } else {
      engine->pushCmd(EMU_TYPE_RESTART, 0);
    }
  }
  LOGE("m_isRestart ........................................");
}

void EmuManager::execCmd(const EmuCmdData& cmd) {
  // A missing argument reads as 0, so a command queued with too few arguments does not read past
  // the vector.
  auto arg = [&cmd](size_t i) -> intptr_t { return i < cmd.args.size() ? cmd.args[i] : 0; };
  EmulatorEngine* engine = this->engine();
  switch (cmd.type) {
    case EMU_CMD_DEFERRED:
      if (cmd.run) cmd.run();
      break;
    case EMU_CMD_SAVE_STATE:
      startWorker(cmd, true);
      break;
    case EMU_CMD_LOAD_STATE:
      startWorker(cmd, false);
      break;
    case EMU_CMD_DISPLAY_MODE:
      // The core and the screen layer each keep a display mode, so both are told; the layer may be
      // absent.
      mirel_emu_setDisplayMode(static_cast<int>(arg(0)));
      if (emu::Screen* screen = m_emuLayer.load()) screen->setMode(static_cast<int>(arg(0)));
      break;
    case EMU_CMD_PAUSE:
      // The same rule as for a restart: one peer pausing alone would leave the others without its
      // frames. m_pauseValue keeps its old value then.
      if (m_isNetActive.load() && m_playerManager->copyRoom().roomSilent == 0) {
        LOGE("pause ignored during a network battle");
        break;
      }
      m_pauseValue = static_cast<int>(arg(0));
      mirel_emu_setPause(m_pauseValue);
      if (engine) engine->pushCmd(EMU_TYPE_PAUSE, m_pauseValue);
      break;
    case EMU_CMD_SOUND:
      if (engine) engine->pushCmd(EMU_TYPE_SOUND, static_cast<int>(arg(0)));
      break;
    case EMU_CMD_RESTART:
      m_isRestart = true;
      break;
    case EMU_CMD_FRAME_SKIP:
      mirel_emu_setFrameSkipping(static_cast<int>(arg(0)));
      break;
    case EMU_CMD_NET_ERROR: {
      int code = static_cast<int>(arg(0));
      if (code == 141) showNetworkReconnect();
      else if (code == 143) showPlayerExit();
      else showNetworkErrorDilag(code);
      break;
    }
    case EMU_CMD_NET_SAVE:
      // The arguments change places: the second one queued goes first to the engine, the first one
      // queued goes last.
      if (engine) engine->pushCmd(EMU_TYPE_SAVE_STATE, arg(1), static_cast<int>(arg(0)));
      break;
    case EMU_CMD_TIPS:
      showTips(static_cast<int>(arg(0)));
      break;
    default:
      break;
  }
}

void EmuManager::update() {
  switch (emuState.load()) {
    case EMU_STATE_INIT:
      LOGD("EmuManager::update EMU_STATE_INIT");
      Init();
      emuState.store(EMU_STATE_LOADING);
      break;
    // Three things must hold before the scene starts: the loader has finished, the network is
    // ready, and the core either reports the game loaded or the load failed. For example a load
    // result of -1 with both flags set moves on to START.
    case EMU_STATE_LOADING:
      // A ROM that did not load never reports itself loaded: the game scene still comes up, to show
      // the failure and leave from there.
      if (isFinished.load(std::memory_order_acquire) && m_isNetReady.load() &&
          (m_loadResult.load() < 0 || mirel_emu_isLoadGameFinished() != 0))
        emuState.store(EMU_STATE_START);
      break;
    case EMU_STATE_START:
      Start();
      emuState.store(EMU_STATE_RUN);
      break;
    case EMU_STATE_RUN:
      Exec();
      break;
    default:
      break;
  }
}

void EmuManager::Init() {
  std::string appPath = emu::launchValue("appPath");
  LOGE("appPath %s", appPath.c_str());
  LOGE("libPath %s", emu::launchValue("libPath").c_str());
  if (!appPath.empty()) emu::makeDirs(appPath);
  // A session started again gets fresh ones; the runner is stopped here and takes the new macro
  // player at its start.
  deleteCheatAndMacros();
  {
    std::string romPath = m_config->getString("default", "romPath");
    if (romPath == "false") romPath.clear();
    auto* cheat = new EmuCheat;
    // For a ROM "a.zip" the file "a.zip_new.ini" is preferred, and "a.zip.ini" is tried when that
    // one does not exist.
    std::string cheatPath = romPath + "_new.ini";
    if (!emu::fileExists(cheatPath)) cheatPath = romPath + ".ini";
    if (!romPath.empty()) cheat->loadCheat(cheatPath);
    // Published only after loading, so a thread that reads the pointer finds a filled object or
    // none.
    m_cheat.store(cheat);
  }
  m_spKey.store(new EmuSpKey);
  std::string biosDir = getGameMode() == "PSP" ? emu::writablePath() : appPath;
  EmulatorEngine* engine = this->engine();
  if (engine && engine->hasInitRenderSize()) {
    int w = 1280, h = 720;
    emu::frameSize(&w, &h);
    engine->initRenderSize(w, h);
  }
  int mode = m_StartMode;
  // The range test depends on the numeric order of the start modes, so a new mode placed between
  // these two is treated as a server mode too.
  if (mode >= START_MODE_SERVER && mode <= START_MODE_ROOM4B) {
    mirel_emu_init(1, 2, biosDir.c_str());
  } else if (mode == START_MODE_NETHOST || mode == START_MODE_NETCLIENT || mode == 11 || mode == 12) {
    mirel_emu_init(1, 1, biosDir.c_str());
  } else {
    // Every mode that matches neither test above runs as offline, which also lifts the pause,
    // restart and BIOS refusals of a network battle.
    m_isNetActive.store(false);
    mirel_emu_init(1, 1, biosDir.c_str());
  }
  mirel_emu_ipsInit(1);
  // Cleared before the loader starts; otherwise update could take the flag of an earlier run for
  // this one and leave LOADING too soon.
  isFinished.store(false);
  // A finished earlier run is joined by Start itself.
  m_loadRomThread.prepare();
  m_loadRomThread.Start();
  // Arms ExitEmu again for the new session.
  m_isExiting.store(false);
  LOGE("vrtlog3  EmuManager::Init() end");
}

void EmuManager::Bios() {
  // Refused for the same reason as a restart: one peer entering the BIOS alone would leave the
  // shared frame sequence.
  if (m_isNetActive.load() && m_playerManager->copyRoom().roomSilent == 0) {
    LOGE("bios dropped during a network battle");
    return;
  }
  if (isArcade(getGameMode())) {
    if (EmulatorEngine* engine = this->engine()) {
      engine->pushCmd(_Emu_data{0, 0, 0x2000});
      engine->pushCmd(_Emu_data{EMU_TYPE_RUN_FRAME, 0, 0x2000});
    }
  } else {
    mirel_emu_ResetEnterSonyBIOS();
  }
  LOGE("m_isRestart ........................................");
}

// Maps the pad's bits to the core's key word through the "keyset" table. With a rotated picture
// 0x11 first becomes 0x18, then the entries "8" and "16" are looked up and combined with OR. An
// entry that is not a number adds nothing, and bit 31 is not looked at.
int EmuManager::translateKey(int keyWord) {
  unsigned word = static_cast<unsigned>(keyWord);
  if ((word & 0xF) && (mirel_emu_needRotVideo() & 0x4)) {
    // The turned directions are collected in a separate variable, because changing word in place
    // would turn a bit that had already been moved.
    unsigned dir = 0;
    if (word & 0x1) dir |= 0x8;
    if (word & 0x2) dir |= 0x4;
    if (word & 0x4) dir |= 0x1;
    if (word & 0x8) dir |= 0x2;
    word = (word & ~0xFu) | dir;
  }
  if (word == 0) return 0;
  int result = 0;
  for (int bit = 0; bit < 31; ++bit) {
    unsigned mask = 1u << bit;
    if (!(word & mask)) continue;
    result |= atoi(m_config->getString("keyset", std::to_string(mask)).c_str());
  }
  return result;
}

int EmuManager::getKey() {
  UILayer* pad = m_uiLayer.load();
  return pad ? int(pad->getKey(m_keyIndex)) : 0;
}

void EmuManager::setUILayer(UILayer* pad) {
  if (pad) {
    // The feed is handed over before the pad is published. Together with setPadKeyFeed, which
    // passes a new feed to a pad already present, this makes the order of the two calls
    // unimportant.
    std::lock_guard<std::mutex> lock(m_feedMutex);
    pad->setExternalFeed(m_padFeed);
  }
  m_uiLayer.store(pad);
}

void EmuManager::setUILayerKey(int* keys) {
  if (UILayer* pad = m_uiLayer.load()) pad->setKey(keys);
}

void EmuManager::setPadKeyFeed(std::function<uint32_t()> feed) {
  std::lock_guard<std::mutex> lock(m_feedMutex);
  m_padFeed = feed;
  if (UILayer* pad = m_uiLayer.load()) pad->setExternalFeed(feed);
}

// Returns true once the loader has ended and been joined. False means that it is still running
// after the timeout and was not joined, so the caller must keep alive what the thread uses.
bool EmuManager::stopLoadingThread() {
  // A wait of zero only asks whether the thread has ended, so a finished loader causes no needless
  // disconnect.
  if (!m_loadRomThread.waitFinished(std::chrono::milliseconds(0))) {
    m_loadRomThread.requestStop();
    // A LAN host waits in Accept and the others may wait in Connect: disconnecting closes the socket.
    if (NetPlay* net = m_netPlay.load()) net->Disconnect();
    if (!m_loadRomThread.waitFinished(m_loadingJoinTimeout)) {
      LOGE("loading thread still running after %lld ms", static_cast<long long>(m_loadingJoinTimeout.count()));
      return false;
    }
  }
  m_loadRomThread.Join();
  return true;
}

void EmuManager::ExitEmu() {
  bool expected = false;
  // Only the first caller gets through, and further exit requests are dropped until Init clears
  // the flag.
  if (!m_isExiting.compare_exchange_strong(expected, true)) return;
  if (!pf::onUiThread()) {
    pf::UiQueue::post([] { EmuManager::Instance()->finishExit(); });
    return;
  }
  finishExit();
}

void EmuManager::finishExit() {
  // Read first, because resetSession sets the state back to INIT. An exit during LOADING skips
  // mirel_emu_exit further down.
  const bool loading = emuState.load() == EMU_STATE_LOADING;
  // The runner ends at a frame boundary before anything else: no core frame runs past this point.
  if (EmulatorEngine* engine = this->engine()) engine->reset();
  EmuAnalytics::getInstance()->sendData();
  const bool loaderGone = stopLoadingThread();
  if (!loading) mirel_emu_exit();
  NetPlay* net = m_netPlay.load();
  // The lobby client ends before the service disconnects (no hand-over connect during teardown)
  // and is deleted after, once no receive thread can close it any more.
  SilentRoom* silent = nullptr;
  {
    // The lock covers only the copy of the pointer. Stopping the client can take long, and
    // CloseGroupSocket needs the same mutex meanwhile.
    std::lock_guard<std::mutex> lock(m_silentMutex);
    silent = m_silentRoom;
  }
  if (silent) stopSilentRoom(silent, net);
  if (net && m_isNetActive.load()) {
    // The log-out has to go out while the connection still stands.
    net->sendLogOut();
    net->Disconnect();
    joinReconnect();
    if (m_StartMode >= START_MODE_SERVER) emu::java::exitActivty(m_playerManager->getExitCode());
  } else {
    emu::java::exitActivty(0);
  }
  if (silent) {
    {
      // The pointer is cleared under the lock before the delete, so CloseGroupSocket finds either
      // a living client or none.
      std::lock_guard<std::mutex> lock(m_silentMutex);
      m_silentRoom = nullptr;
    }
    delete silent;
  }
  m_isNetActive.store(false);
  // A loading thread that outlived its wait keeps what it uses (runner, configuration).
  resetSession(!loaderGone);
  // Comes last, when the scene has been released and the session's objects are gone.
  emu::endDirector();
}

void EmuManager::stopSilentRoom(SilentRoom* silent, NetPlay* net) {
  silent->Close();
  // A client inside the service's connect is woken by disconnecting the service; the wake is
  // repeated because a connect that had not yet begun would clear it.
  auto deadline = std::chrono::steady_clock::now() + m_loadingJoinTimeout;
  bool said = false;
  // Wakes up every 50 ms with no upper limit. The deadline only decides when the slow end is
  // logged, once, because the client must have ended before its owner deletes it.
  while (!silent->waitEnded(std::chrono::milliseconds(50))) {
    if (net && silent->handingOver()) net->Disconnect();
    if (!said && std::chrono::steady_clock::now() >= deadline) {
      LOGE("silent room client slow to end; still waking it");
      said = true;
    }
  }
  silent->End();
}

// Only closes the client and leaves its deletion to finishExit; without a client the result is 0.
int EmuManager::CloseGroupSocket() {
  std::lock_guard<std::mutex> lock(m_silentMutex);
  return m_silentRoom ? m_silentRoom->Close() : 0;
}

// Leaves the network but keeps the session. With the flag cleared, pause and restart are no longer
// refused.
void EmuManager::Disconnect() {
  NetPlay* net = m_netPlay.load();
  if (net && m_isNetActive.load()) {
    net->sendLogOut();
    net->Disconnect();
  }
  m_isNetActive.store(false);
}

void EmuManager::reset() { resetSession(false); }

// keepShared is true when the loader outlived its wait: the engine and the configuration content
// are then left in place, since that thread may still use them. Everything else is reset in both
// cases.
void EmuManager::resetSession(bool keepShared) {
  mirel_emu_setFrameSkipping(0);
  emuState.store(EMU_STATE_INIT);
  if (!keepShared) EngineFactory::getFactory()->destoryEngine();
  m_uiLayer.store(nullptr);
  m_emuLayer.store(nullptr);
  m_menuLayer = nullptr;
  m_replaySpeed.store(1);
  if (m_scene) m_scene->release();
  m_scene = nullptr;
  m_pauseValue = 0;
  m_isRestart = false;
  // The store is emptied, not deleted, so m_config stays valid for the next session.
  if (m_config && !keepShared) m_config->clear();
  m_playerManager->setChatPanel(nullptr);
  releaseWaitLayers();
  chat::ChatRecords::get().clear();
  delete m_reporter.exchange(nullptr);
  deleteRecorder();
  deleteCheatAndMacros();  // the runner is stopped by now in every case
}

void EmuManager::deleteCheatAndMacros() {
  // The runner has to let go of the macro player first, or it would keep a pointer to a deleted
  // object.
  if (EmulatorEngine* engine = this->engine()) engine->takeKeyMacro(nullptr);
  // exchange empties the shared pointer before the object is deleted, and deleting null does
  // nothing, so repeated calls do no harm.
  delete m_cheat.exchange(nullptr);
  delete m_spKey.exchange(nullptr);
}

// Ends the recording and deletes the recorder under the lock, so replayFrame and recordKeys cannot
// be inside it. Without a recorder nothing changes, not even the ended flag.
void EmuManager::stopRecord(int time, bool result) {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  if (!m_record) return;
  m_record->recStop(time, result, m_reporter.load());
  delete m_record;
  m_record = nullptr;
  m_replayEnded.store(true);
}

// Unlike stopRecord this drops the recorder without recStop, and it clears the published position,
// length and flags so that the next session starts from zero.
void EmuManager::deleteRecorder() {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  delete m_record;
  m_record = nullptr;
  m_replayRestart.store(false);
  m_replayPosMs.store(0);
  m_replayLenMs.store(0);
  m_replayEnded.store(false);
}

bool EmuManager::hasRecorder() {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  return m_record != nullptr;
}

bool EmuManager::replayStatus(ReplayStatus* out) {
  // Only tries the lock, because replayFrame holds it for a whole frame of playback and the caller
  // should not wait for that. On false, out is left untouched.
  std::unique_lock<std::mutex> lock(m_recordMutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  out->present = m_record != nullptr;
  out->positionMs = m_replayPosMs.load();
  out->lengthMs = m_replayLenMs.load();
  out->ended = m_replayEnded.load();
  return true;
}

// The caller must hold m_recordMutex and have checked that m_record is set; replayFrame does both.
void EmuManager::publishReplay() {
  m_replayPosMs.store(m_record->getCurTime());
  m_replayLenMs.store(m_record->getTotalTime());
  m_replayEnded.store(m_record->endOfPlay());
}

int EmuManager::replayFrame() {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  if (!m_record || !m_record->isPlaying()) return -1;
  // exchange takes the restart request, so it is served once, and playStart runs only when there
  // was one.
  if (m_replayRestart.exchange(false) && !m_record->playStart(m_netState))
    LOGE("play %s error!\n", m_netState.c_str());
  int r = m_record->playFrame();
  publishReplay();
  return r;
}

void EmuManager::recordKeys(int frame, const int* keys) {
  std::lock_guard<std::mutex> lock(m_recordMutex);
  // A recorder that is playing back ignores live keys, so a replay is not written over.
  if (m_record && !m_record->isPlaying()) m_record->recKey(frame, keys);
}

// Takes ownership of the service and deletes the one before it, so no thread may still be using
// that one.
void EmuManager::setNetPlayForTest(NetPlay* service) { delete m_netPlay.exchange(service); }

void EmuManager::setSpKeyForTest(EmuSpKey* macro) { delete m_spKey.exchange(macro); }

void EmuManager::resetForTest() {
  // Threads end first: the loader and the reconnect thread may be waiting inside the network
  // service, so it is disconnected to wake them and deleted only after both are joined.
  if (m_loadRomThread.GetState() != -1) {
    m_loadRomThread.requestStop();
    if (NetPlay* net = m_netPlay.load()) net->Disconnect();
  }
  m_loadRomThread.Join();
  if (m_reconnectThread.joinable()) {
    if (NetPlay* net = m_netPlay.load()) net->Disconnect();
    joinReconnect();
  }
  // The runner stops before the recorder, cheat and macros it may use are deleted.
  if (EmulatorEngine* engine = this->engine()) engine->reset();
  {
    std::lock_guard<std::mutex> lock(m_silentMutex);
    if (m_silentRoom) {
      m_silentRoom->Close();
      m_silentRoom->End();
      delete m_silentRoom;
      m_silentRoom = nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_cmdMutex);
    m_cmds.clear();
  }
  delete m_netPlay.exchange(nullptr);
  delete m_reporter.exchange(nullptr);
  deleteRecorder();
  deleteCheatAndMacros();
  m_loadResult = 0;
  m_isExiting = false;
  m_netSaveSuffix.clear();
  m_deviceId.clear();
  emuState = EMU_STATE_INIT;
  // The configuration object survives with its content emptied, so later calls still find one.
  if (m_config) m_config->clear();
  m_StartMode = 0;
  m_emuLayer = nullptr;
  m_menuLayer = nullptr;
  m_replaySpeed = 1;
  SettlementDilog::resetForTest();
  if (m_scene) m_scene->release();
  m_scene = nullptr;
  releaseWaitLayers();
  m_pauseValue = 0;
  m_isRestart = false;
  m_isNetReady = false;
  isFinished = false;
  m_keyIndex = 0;
  m_netState.clear();
  m_oldGame = 0;
  m_resultShowType.clear();
  m_ramCheckCount = 0;
  for (int& a : m_ramCheckAddr) a = 0;
  m_romPath.clear();
  m_cheatEnable = 1;
  m_isNetActive = false;
  m_uiLayer = nullptr;
  m_chatButton = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_feedMutex);
    m_padFeed = nullptr;
  }
  m_screenshotPath.clear();
  m_padEditFromChat = m_menuRebuilding = m_coinLatch = m_padHidden = false;
  m_loadingJoinTimeout = std::chrono::milliseconds(2000);
  m_playerManager->resetForTest();
}
