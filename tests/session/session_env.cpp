/*
 * Implements the helpers that put the session into a known state, load the test core and wait for
 * other threads. The bridge loads the core, and g_core then refers to that same copy, so the core*
 * helpers act on what the session really uses. The waits are built on waitFor, which also runs the
 * UI queue, so they belong on the UI thread that resetSession marks. The file helpers write ROM
 * scripts and small archives into a test's TempDir.
 */
#include "session_env.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "controller/UILayer.h"
#include "netplay/NetPlayService.h"
#include "netplay/Socket.h"
#include "engine/files.h"
#include "engine/prefs.h"
#include "engine/uiqueue.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FrameSkip.h"
#include "session/LaunchNatives.h"
#include "session/core_bridge.h"

namespace st {
namespace {
// Null until loadTestCore succeeds and again after a failed load; coreSymbol then gives null,
// coreSet and coreCount give -1, and coreReset does nothing.
void* g_core = nullptr;
}

PadKeys::~PadKeys() {
  if (m_pad) m_pad->release();
}

// No scene holds this layer, so the retain makes PadKeys an owner; the destructor gives it back.
UILayer* PadKeys::layer() {
  if (!m_pad) {
    m_pad = UILayer::create();
    m_pad->retain();
  }
  return m_pad;
}

// The layer gets the address of the parameter, which is valid only during this call.
void PadKeys::setKey(int word) { layer()->setKey(&word); }

int PadKeys::getKey(int index) { return int(layer()->getKey(index)); }

// The switch is stored under the current ROM path, so the session must know its ROM first. The
// text is written before the refresh, which is what makes the layer take it up.
void PadKeys::switchSpOn() {
  pf::Prefs::setText(EmuManager::Instance()->romPath(), "on");
  layer()->refreshSpSwitch();
}

TempDir::TempDir() {
  std::string root = std::string(MIREL_BUILD_DIR) + "/tmp";
  // Fails when an earlier test has made the folder, which does no harm.
  mkdir(root.c_str(), 0755);
  std::string tmpl = root + "/session-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with a closing zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  m_path = mkdtemp(buf.data()) ? buf.data() : root;
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + m_path + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
}

// The runner is reset before the factory destroys it, and there may be none. The pictures go last,
// so the next test does not find an old frame as the newest.
void resetSession() {
  pf::markUiThread();
  if (EmulatorEngine* engine = EngineFactory::getFactory()->getCurEngine()) engine->resetForTest();
  EmuManager::Instance()->resetForTest();
  EngineFactory::getFactory()->destoryEngine();
  pf::UiQueue::drain();
  pf::UiQueue::clear();
  emu::frameSkipResetForTest();
  emu::pictures().clear();
}

void launch(const std::vector<std::pair<std::string, std::string>>& values, const std::string& json) {
  // Two parallel lists: entry i of vals belongs to entry i of keys.
  std::vector<std::string> keys, vals;
  for (const auto& kv : values) {
    keys.push_back(kv.first);
    vals.push_back(kv.second);
  }
  emu::initLaunchConfig(keys, vals);
  emu::setJson(json);
}

bool loadTestCore(const std::string& libName) {
  std::string path = std::string(MIREL_CORE_DIR) + "/full/" + libName;
  emu::bridgeResetForTest();
  emu_so_Init(path.c_str());
  // RTLD_NOLOAD loads nothing: it succeeds only if the bridge has already loaded this library, and
  // so doubles as the check that it did.
  g_core = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!g_core) return false;
  coreReset();
  return true;
}

void* coreSymbol(const char* name) { return g_core ? dlsym(g_core, name) : nullptr; }

int coreSet(const char* key, const char* jsonValue) {
  auto fn = reinterpret_cast<int (*)(const char*, const char*)>(coreSymbol("testcore_set"));
  return fn ? fn(key, jsonValue) : -1;
}

void coreReset() {
  if (auto fn = reinterpret_cast<void (*)()>(coreSymbol("testcore_reset"))) fn();
}

// Reads a little-endian number from the highest address down. Bytes 2C 01 give 0x01 first, then
// 0x012C = 300. The cast keeps bytes above 0x7F from being sign-extended.
unsigned long long coreRam(int addr, int bytes) {
  unsigned long long v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(emu_readRam8(addr + i));
  return v;
}

int coreCount(const char* name) {
  auto fn = reinterpret_cast<int (*)(const char*)>(coreSymbol("testcore_journal_count_of"));
  return fn ? fn(name) : -1;
}

// The queue is drained before each check, since pred may depend on a posted task. pred is asked at
// least once, even with a timeout of 0.
bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pf::UiQueue::drain();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file and an empty one both give ""; use emu::fileExists to tell them apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // 0 - 1 is all ones and 0 - 0 is zero, so the constant is mixed in only when the low bit is
    // set.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
void put16(std::string* o, uint32_t v) {
  o->push_back(static_cast<char>(v & 0xFF));
  o->push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string* o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}
}  // namespace

// The order is local header, data, central directory, end record. With the entry "game_1.lob" and
// 100 bytes, the directory starts at 30 + 10 + 100 = 140 and is 46 + 10 = 56 long. Being stored,
// the entry has equal packed and unpacked sizes, so n is written twice.
void writeZip(const std::string& path, const std::string& entry, const std::string& bytes) {
  uint32_t crc = crc32(bytes), n = static_cast<uint32_t>(bytes.size());
  std::string z;
  put32(&z, 0x04034b50);
  put16(&z, 10); put16(&z, 0); put16(&z, 0); put16(&z, 0); put16(&z, 0);
  put32(&z, crc); put32(&z, n); put32(&z, n);
  put16(&z, static_cast<uint32_t>(entry.size())); put16(&z, 0);
  z += entry;
  z += bytes;
  uint32_t central = static_cast<uint32_t>(z.size());
  put32(&z, 0x02014b50);
  put16(&z, 20); put16(&z, 10); put16(&z, 0); put16(&z, 0); put16(&z, 0); put16(&z, 0);
  put32(&z, crc); put32(&z, n); put32(&z, n);
  put16(&z, static_cast<uint32_t>(entry.size())); put16(&z, 0); put16(&z, 0); put16(&z, 0); put16(&z, 0);
  // The second zero is the local header's offset: the only entry starts the file.
  put32(&z, 0); put32(&z, 0);
  z += entry;
  uint32_t centralSize = static_cast<uint32_t>(z.size()) - central;
  put32(&z, 0x06054b50);
  put16(&z, 0); put16(&z, 0); put16(&z, 1); put16(&z, 1);
  put32(&z, centralSize); put32(&z, central); put16(&z, 0);
  writeFile(path, z);
}

std::string writeRom(const TempDir& dir, const std::string& name, const std::string& json) {
  std::string base = dir.file(name);
  // The file has a zip name but holds the plain script; callers get the path without the
  // extension.
  writeFile(base + ".zip", json);
  return base;
}

NetPlayService* waitForListening(int port) {
  NetPlayService* svc = nullptr;
  bool ok = waitFor([&] {
    svc = dynamic_cast<NetPlayService*>(EmuManager::Instance()->netPlay());
    return svc && svc->localPort() == port;
  });
  // At the deadline svc may point to a service on another port, so ok decides.
  return ok ? svc : nullptr;
}

bool waitForRun() {
  return waitFor([] {
    // Each poll advances the state machine by one step; without this the state would not move.
    EmuManager::Instance()->update();
    return EmuManager::Instance()->state() == EMU_STATE_RUN;
  });
}

bool startRealNetplay() {
  resetSession();
  // Nothing is installed when the core fails to load, so the caller has no services to take out.
  if (!loadTestCore()) return false;
  netplay::installNetPlayServices();
  Socket::SetBindAddress("127.0.0.1");
  return true;
}

void endRealNetplay() {
  if (EmulatorEngine* e = EmuManager::Instance()->engine()) e->reset();
  resetSession();
  // The maker is removed only after the session that used it has been reset.
  emu::setNetPlayMaker(nullptr);
}

std::string startWithGameRom(const TempDir& dir) {
  std::string rom = writeRom(dir, "game");
  resetSession();
  // The ROM goes straight to the core, without launch values, and here the path needs its ".zip"
  // back.
  if (!loadTestCore() || mirel_emu_loadRom((rom + ".zip").c_str(), "") != 0) return "";
  return rom;
}

void useAppResources() {
  pf::Files::setResourceRoot(std::string(MIREL_RES_DIR) + "/..");
  pf::Files::addSearchPath("res");
  pf::Files::addSearchPath("res/pad_common");
}

}  // namespace st
