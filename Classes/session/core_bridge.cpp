/*
 * Loads one emulator core as a shared library, looks up its exported functions by name and passes
 * the program's calls on to them. The session callbacks supply the game mode and paths, from which
 * a library path is chosen, opened and used to fill the entry table. After that a forwarder checks
 * its slot for null, so an entry the core lacks becomes a no-op or a fixed fallback result. Most
 * forwarders run under one recursive core lock, while the drawing and frame-processing entries and
 * the callbacks coming back from the core do not take it. Audio and vibration travel the other
 * way, from the core to static Java methods. The library must be loaded before other forwarders
 * have any effect.
 */
#include "session/core_bridge.h"

#include <android/log.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "java/javacall.h"

namespace emu {
namespace {

CoreEntryTable g_table;
void* g_handle = nullptr;
// Atomic because the touch path reads it before taking the core lock.
std::atomic<int> g_scale{1};
// Guarded by g_pspRenderMu, not by the core lock, so replacing the hook does not have to wait for
// a running core call.
std::function<void()> g_pspRender;
std::mutex g_pspRenderMu;
BridgeSession g_session;
std::string g_systemLibDir = "/system/lib/";

// The audio hand-over array (a Java global reference) and its size.
constexpr int kAudioArraySize = 8192;
// Guards g_audioArray from creation to the end of a play call. bridgeResetForTest takes it while
// holding the core lock, so code that holds this one must not go on to wait for the core lock.
std::mutex g_audioMu;
// Zero means no array exists yet, and audioPlay then drops its data.
int g_audioArray = 0;

// A session callback that was not set reads as empty text, because calling an empty std::function
// would throw.
std::string value(const std::function<std::string(const std::string&)>& fn, const char* key) {
  return fn ? fn(key) : std::string();
}

// Only a regular file counts: a directory of that name or any stat error gives false. stat follows
// symbolic links, so a link to a library is accepted.
bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The slot's own type decides the cast, so the compiler cannot check it against the function in
// the library. A name the core does not export stores null, which also clears a pointer left by an
// earlier core. g_handle must be set before this runs.
template <typename T>
void resolve(T& slot, const char* name) {
  slot = reinterpret_cast<T>(dlsym(g_handle, name));
}

}  // namespace

const CoreEntryTable& coreEntries() { return g_table; }

std::recursive_mutex& coreMutex() {
  static std::recursive_mutex* mu = new std::recursive_mutex;  // used by threads that may outlive statics
  return *mu;
}

// The match is exact and case-sensitive, so "MD" gives "libmd.so" but "md" falls through to
// "libgba.so", as does "PSP", which has no row. The result points to a string literal and needs no
// freeing.
const char* coreLibraryFor(const std::string& mode) {
  static const struct { const char* mode; const char* lib; } table[] = {
      {"FBA", "libfba.so"}, {"FBA_V2", "libfba_v2.so"}, {"FC", "libnes.so"},
      {"VBA", "libvba.so"}, {"GBA", "libgba.so"},       {"GBC", "libgbc.so"},
      {"MD", "libmd.so"},   {"MD_V2", "libgenplus.so"}, {"SFC", "libsnes.so"},
  };
  for (const auto& row : table)
    if (mode == row.mode) return row.lib;
  return "libgba.so";
}

// Values below 1 become 1, since mirel_emu_setTouch divides by this number and zero would crash
// it.
void bridgeSetPictureScale(int scale) { g_scale = scale < 1 ? 1 : scale; }
int bridgePictureScale() { return g_scale; }

void bridgeSetPspRender(std::function<void()> render) {
  std::lock_guard<std::mutex> lock(g_pspRenderMu);
  g_pspRender = std::move(render);
}

// No lock is taken here, so the session must be set while no other thread is loading, initialising
// or drawing through this bridge.
void bridgeSetSession(BridgeSession session) { g_session = std::move(session); }
void bridgeSetSystemLibDir(const std::string& dir) { g_systemLibDir = dir; }

// The system folder is joined without a separator and must end in "/", while libPath gets one
// added. With mode "MD" and libPath "/data/x" the candidates are "/system/lib/libmd.so" and then
// "/data/x/libmd.so". The second is returned without a check, so a missing file shows up only when
// dlopen fails.
std::string coreLibraryPath(const std::string& gameMode, const std::string& libPath) {
  const char* name = coreLibraryFor(gameMode);
  std::string system = g_systemLibDir + name;
  if (fileExists(system)) return system;
  return libPath + "/" + name;
}

void bridgeResetForTest() {
  std::lock_guard<std::recursive_mutex> lock(coreMutex());
  // The pointers are cleared before the library is closed, because afterwards they would lead into
  // unmapped code.
  g_table = CoreEntryTable();
  if (g_handle) dlclose(g_handle);
  g_handle = nullptr;
  g_scale = 1;
  bridgeSetPspRender(nullptr);
  std::lock_guard<std::mutex> audio(g_audioMu);
  if (g_audioArray) pf::java::deleteGlobal(g_audioArray);
  g_audioArray = 0;
}

}  // namespace emu

using emu::g_table;

// Declares a named local that holds the lock to the end of the enclosing scope, so it can appear
// once per scope. The lock covers the null check and the call together, and being recursive it
// lets a thread already inside the core call another forwarder.
#define CORE_LOCK std::lock_guard<std::recursive_mutex> core_lock(emu::coreMutex())

void emu_so_Init(const char* path) {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "emu_so_Init %s", path ? path : "");
  std::lock_guard<std::recursive_mutex> lock(emu::coreMutex());
  // RTLD_NOW makes missing dependencies fail here instead of at the first call into the core.
  // RTLD_LOCAL keeps the core's symbols out of the global scope, which matters because different
  // cores export the same names.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "dlopen %s handle %p", path ? path : "", handle);
  // On failure the function returns before touching the handle or the table, so whatever was
  // loaded earlier stays in place.
  if (!handle) {
    const char* err = dlerror();
    __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", "dlopen error: %s", err ? err : "unknown");
    __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", "load core failed: %s", path ? path : "");
    return;
  }
  emu::g_handle = handle;
  emu::CoreEntryTable& t = g_table;
  using emu::resolve;
  resolve(t.render, "emu_render");
  resolve(t.initRenderSize, "emu_initRender_Size");
  resolve(t.process, "emu_process");
  resolve(t.coreVideoData, "emu_coreVideoData");
  resolve(t.setRomPath, "emu_setRomPath");
  // The slot, path and path-only forms all receive the address of the same exported function. A
  // non-null slot therefore shows that the core exports the name, not which argument form it
  // expects; the caller has to pick the form that suits the core.
  resolve(t.saveStateSlot, "emu_saveState");
  resolve(t.saveStatePath, "emu_saveState");
  resolve(t.saveScreenshot, "emu_SaveScreenshot");
  resolve(t.loadStateSlot, "emu_loadState");
  resolve(t.loadStatePath, "emu_loadState");
  resolve(t.setDisplayMode, "emu_setDisplayMode");
  resolve(t.setPause, "emu_setPause");
  resolve(t.getConfigDataPtr, "emu_getConfigDataPtr");
  resolve(t.getConfigDataType, "emu_getConfigDataType");
  resolve(t.restart, "emu_restart");
  resolve(t.setFrameSkipping, "emu_setFrameSkipping");
  resolve(t.enableCheatByValue, "emu_enableCheatByValue");
  resolve(t.setAudioCallBack, "setAudioCallBack");
  resolve(t.init, "emu_Init");
  resolve(t.exit, "emu_Exit");
  resolve(t.cheatEnable, "emu_CheatEnable");
  resolve(t.getRomInfo, "emu_GetRomInfo");
  resolve(t.needRotVideo, "emu_NeedRotVideo");
  resolve(t.loadRom, "emu_LoadRom");
  resolve(t.unloadRom, "emu_UnloadRom");
  resolve(t.setSoundEnable, "emu_SetSoundEnable");
  resolve(t.setButton, "emu_setButton");
  resolve(t.setTouch, "emu_setTouch");
  resolve(t.setLeftAxisButton, "emu_setLeftAxisButton");
  resolve(t.coreLoop, "emu_CoreLoop");
  resolve(t.loadStatePathOnly, "emu_loadState");
  resolve(t.saveStatePathOnly, "emu_saveState");
  resolve(t.getVideoData, "emu_GetVideoData");
  resolve(t.getVideoWidth, "emu_GetVideoWidth");
  resolve(t.getVideoHeight, "emu_GetVideoHeight");
  resolve(t.getRomText, "emu_GetRomText");
  resolve(t.getDrvInfo, "emu_GetDrvInfo");
  resolve(t.enableIpsPatch, "emu_EnableIpsPatch");
  resolve(t.addIpsPatch, "emu_AddIpsPatch");
  resolve(t.getIpsPatchDesc, "emu_GetIpsPatchDesc");
  resolve(t.ipsInit, "emu_IpsInit");
  resolve(t.writeRam, "emu_WriteRam");
  resolve(t.readRam, "emu_ReadRam");
  resolve(t.loadStateBuff, "emu_LoadStateBuff");
  resolve(t.saveStateBuff, "emu_SaveStateBuff");
  resolve(t.loadStateBuffNC, "emu_LoadStateBuff_NC");
  resolve(t.saveStateBuffNC, "emu_SaveStateBuff_NC");
  resolve(t.loadStateBuffFileData, "emu_LoadStateBuff_FileData");
  resolve(t.setFrame, "emu_setFrame");
  resolve(t.isLoadGameFinished, "emu_isLoadGameFinished");
  resolve(t.setDisk, "emu_setDisk");
  resolve(t.getDisk, "emu_getDisk");
  resolve(t.getCurDiskIndex, "emu_getCurDiskIndex");
  resolve(t.checkCheatCode, "emu_CheckCheatCode");
  resolve(t.resetEnterSonyBIOS, "emu_ResetEnterSonyBIOS");
  resolve(t.setNetIp, "emu_setNetIp");
  resolve(t.setIPPort, "emu_setIPPort");
  resolve(t.setVibrateCallBack, "emu_setVibrateCallBack");
  resolve(t.setFireBtnNum, "emu_setFireBtnNum");
}

// Loading comes first because the ROM path is forwarded through the table that emu_so_Init fills.
// If no core could be loaded and none was present before, the second step does nothing.
void mirel_emu_Init() {
  const emu::BridgeSession& s = emu::g_session;
  std::string mode = s.gameMode ? s.gameMode() : std::string();
  std::string path = emu::coreLibraryPath(mode, emu::value(s.launchValue, "libPath"));
  emu_so_Init(path.c_str());
  std::string rom = emu::value(s.launchValue, "romPath");
  mirel_emu_setRomPath(rom.c_str());
}

// Calls the core's exit entry only: the library stays open and the table stays filled, so
// forwarders still reach the core afterwards.
void mirel_emu_exit() {
  CORE_LOCK;
  if (g_table.exit) g_table.exit();
}

void mirel_emu_setNetIpPort(const char* ip, int port) {
  // The core may keep the pointer: hand it a copy that lives for the process.
  static std::string* kept = new std::string;
  CORE_LOCK;
  if (g_table.setIPPort) {
    __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "emu_setIPPort found");
    *kept = ip ? ip : "";
    g_table.setIPPort(kept->c_str(), port);
  } else {
    __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "emu_setIPPort not found");
  }
}

// The render-hook path stays outside the core lock: it runs on the UI thread beside the runner's frame.
void mirel_emu_render(int width, int height) {
  if (g_table.render) g_table.render(width, height);
}
void mirel_emu_initRender_Size(int width, int height) {
  CORE_LOCK;
  if (g_table.initRenderSize) g_table.initRenderSize(width, height);
}
// Like mirel_emu_render and mirel_emu_coreVideoData, this runs without the core lock, so it does
// not exclude a forwarder running on another thread. Without the entry it returns 0.
int mirel_emu_process() { return g_table.process ? g_table.process() : 0; }
void mirel_emu_coreVideoData() {
  if (g_table.coreVideoData) g_table.coreVideoData();
}

void mirel_emu_setRomPath(const char* path) {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "setRomPath %s", path ? path : "");
  CORE_LOCK;
  if (g_table.setRomPath) g_table.setRomPath(path);
}

void mirel_emu_saveState(int slot, void (*done)(bool, void*)) {
  CORE_LOCK;
  if (g_table.saveStateSlot) g_table.saveStateSlot(slot, done);
}
void mirel_emu_saveState(const char* path, void (*done)(bool, void*)) {
  CORE_LOCK;
  if (g_table.saveStatePath) g_table.saveStatePath(path, done);
}
void mirel_emu_SaveScreenshot(const char* path, int width, int height, void (*done)(bool, void*)) {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "SaveScreenshot %s %d %d", path ? path : "", width,
                      height);
  CORE_LOCK;
  if (g_table.saveScreenshot) g_table.saveScreenshot(path, width, height, done);
}
void mirel_emu_loadState(int slot, void (*done)(bool, void*)) {
  CORE_LOCK;
  if (g_table.loadStateSlot) g_table.loadStateSlot(slot, done);
}
void mirel_emu_loadState(const char* path, void (*done)(bool, void*)) {
  CORE_LOCK;
  if (g_table.loadStatePath) g_table.loadStatePath(path, done);
}
// Path-only forms pass a null completion: the entry has one shape (path, completion or null).
void mirel_emu_loadState2(const char* path) {
  CORE_LOCK;
  if (g_table.loadStatePathOnly) g_table.loadStatePathOnly(path, nullptr);
}
void mirel_emu_saveState2(const char* path) {
  CORE_LOCK;
  if (g_table.saveStatePathOnly) g_table.saveStatePathOnly(path, nullptr);
}

void mirel_emu_setDisplayMode(int mode) {
  CORE_LOCK;
  if (g_table.setDisplayMode) g_table.setDisplayMode(mode);
}
void mirel_emu_setPause(int paused) {
  CORE_LOCK;
  if (g_table.setPause) g_table.setPause(paused);
}
void* mirel_emu_getConfigDataPtr(const char* name) {
  CORE_LOCK;
  return g_table.getConfigDataPtr ? g_table.getConfigDataPtr(name) : nullptr;
}
int mirel_emu_getConfigDataType(const char* name) {
  CORE_LOCK;
  return g_table.getConfigDataType ? g_table.getConfigDataType(name) : 0;
}
void mirel_emu_restart() {
  CORE_LOCK;
  if (g_table.restart) g_table.restart();
}
void mirel_emu_setFrameSkipping(int level) {
  CORE_LOCK;
  if (g_table.setFrameSkipping) g_table.setFrameSkipping(level);
}
void mirel_emu_enableCheatByValue(const char* code, int on) {
  CORE_LOCK;
  if (g_table.enableCheatByValue) g_table.enableCheatByValue(code, on);
}
// The order create, play, start, pause is part of the contract with the core. The result is 0
// whether or not the core has the entry, so it says nothing about success.
int mirel_emu_setAudioCallBack() {
  CORE_LOCK;
  if (g_table.setAudioCallBack) g_table.setAudioCallBack(audioCreate, audioPlay, audioStart, audioPause);
  return 0;
}
void mirel_emu_setVibrateCallBack() {
  CORE_LOCK;
  if (g_table.setVibrateCallBack) g_table.setVibrateCallBack(setVibrate);
}

void mirel_emu_init(int mode, int players, const char* biosDir) {
  CORE_LOCK;
  if (!g_table.init) return;
  const emu::BridgeSession& s = emu::g_session;
  std::string ugc = emu::value(s.launchValue, "ugcPath");
  size_t slash = ugc.rfind('/');
  // Keeps the folder part including its final slash: "/a/b/game.ips" gives "/a/b/". A path without
  // a slash, or an unset one, gives empty text.
  std::string userDir = slash == std::string::npos ? std::string() : ugc.substr(0, slash + 1);
  // In this start mode the server address, user name and port are handed over before the core's
  // init entry runs, so the core already has them when it starts. A core without setNetIp is still
  // initialised.
  if (s.startMode && s.startMode() == 13) {
    std::string ip = s.serverIp ? s.serverIp() : std::string();
    __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "core net play server %s", ip.c_str());
    if (g_table.setNetIp) {
      std::string name = s.userName ? s.userName() : std::string();
      // Only the low 16 bits survive, so a port above 32767 turns negative: 40000 becomes -25536
      // with the same bit pattern.
      short port = short(s.serverPort ? s.serverPort() : 0);
      g_table.setNetIp(ip.c_str(), name.c_str(), port);
    }
  }
  g_table.init(mode, players, biosDir, userDir.c_str());
}

int mirel_emu_cheatEnable(int cheat, int option) {
  CORE_LOCK;
  if (!g_table.cheatEnable) return 0;
  g_table.cheatEnable(cheat, option);
  return 1;
}
void mirel_emu_getRomInfo(char* buffer, int size) {
  CORE_LOCK;
  if (g_table.getRomInfo) g_table.getRomInfo(buffer, size);
}
int mirel_emu_needRotVideo() {
  CORE_LOCK;
  return g_table.needRotVideo ? g_table.needRotVideo() : 0;
}
int mirel_emu_loadRom(const char* romPath, const char* secondPath) {
  CORE_LOCK;
  if (!g_table.loadRom) return 0;
  int result = g_table.loadRom(romPath, secondPath);
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "loadRom %s result %d", romPath ? romPath : "", result);
  return result;
}
void mirel_emu_unloadRom() {
  CORE_LOCK;
  if (g_table.unloadRom) g_table.unloadRom();
}
void mirel_emu_enableSound(int on) {
  CORE_LOCK;
  if (g_table.setSoundEnable) g_table.setSoundEnable(on);
}
void mirel_emu_setButton(int port, int keys) {
  CORE_LOCK;
  if (g_table.setButton) g_table.setButton(port, keys);
}
void mirel_emu_setTouch(int x, int y) {
  int scale = emu::bridgePictureScale();
  // -1 is passed on untouched. Dividing it would give 0 at scale 2, which is a real coordinate.
  // Other values are truncated, so 101 at scale 2 becomes 50.
  if (x != -1) x /= scale;
  if (y != -1) y /= scale;
  CORE_LOCK;
  if (g_table.setTouch) g_table.setTouch(x, y);
}
void mirel_emu_setLeftAxisButton(float x, float y) {
  CORE_LOCK;
  if (g_table.setLeftAxisButton) g_table.setLeftAxisButton(x, y);
}
// The lock is held for the whole run of frames, so input, state and memory calls from other
// threads wait until it returns. The result is always 0.
int mirel_emu_coreLoop(int render, int frames) {
  CORE_LOCK;
  if (g_table.coreLoop) g_table.coreLoop(render, frames);
  return 0;
}
// The core's own pointer is returned and the lock is released on return, so a caller that must not
// see the picture change while reading it has to hold coreMutex itself.
unsigned short* mirel_emu_getVideoData() {
  CORE_LOCK;
  return g_table.getVideoData ? g_table.getVideoData() : nullptr;
}
int mirel_emu_getVideoWidth() {
  CORE_LOCK;
  // Reports the size after magnification: a core width of 240 at scale 2 gives 480. Without the
  // entry it is 0, as for the height.
  return g_table.getVideoWidth ? g_table.getVideoWidth() * emu::bridgePictureScale() : 0;
}
int mirel_emu_getVideoHeight() {
  CORE_LOCK;
  return g_table.getVideoHeight ? g_table.getVideoHeight() * emu::bridgePictureScale() : 0;
}
void mirel_emu_getRomText(char* buffer, int a, int b) {
  CORE_LOCK;
  if (g_table.getRomText) g_table.getRomText(buffer, a, b);
}
void mirel_emu_getDrvInfo(int a, int b) {
  CORE_LOCK;
  if (g_table.getDrvInfo) g_table.getDrvInfo(a, b);
}
void mirel_emu_addIpsPatch(char* path) {
  CORE_LOCK;
  if (g_table.addIpsPatch) g_table.addIpsPatch(path);
}
void mirel_emu_enableIpsPatch(int on) {
  CORE_LOCK;
  if (g_table.enableIpsPatch) g_table.enableIpsPatch(on);
}
void mirel_emu_getIpsPatchDesc(char* buffer) {
  CORE_LOCK;
  if (g_table.getIpsPatchDesc) g_table.getIpsPatchDesc(buffer);
}
void mirel_emu_ipsInit(int on) {
  CORE_LOCK;
  if (g_table.ipsInit) g_table.ipsInit(on);
}

void emu_writeRam8(int address, char value) {
  CORE_LOCK;
  if (g_table.writeRam) g_table.writeRam(address, value);
}
signed char emu_readRam8(int address) {
  CORE_LOCK;
  // The cast fixes the sign on every platform, since plain char is unsigned on ARM and signed on
  // x86. A byte of 0xFF always reads as -1.
  return g_table.readRam ? static_cast<signed char>(g_table.readRam(address)) : 0;
}
// The value is a single byte, widened to two by repeating its sign, low byte first. Writing -2
// stores 0xFE and then 0xFF, and emu_readRam16 gives -2 back. Both writes happen under one lock,
// so another forwarder cannot see half of the pair.
void emu_writeRam16(int address, char value) {
  CORE_LOCK;
  if (!g_table.writeRam) return;
  g_table.writeRam(address, value);
  // The cast to signed char is what makes the sign test work where plain char is unsigned; there
  // the uncast comparison would never be true.
  g_table.writeRam(address + 1, static_cast<signed char>(value) < 0 ? char(0xFF) : char(0));
}
// Both 16-bit reads mask the low byte: a signed low byte of 0x80 or more must not smear into the high byte.
int16_t emu_readRam16_fix(int address) {
  CORE_LOCK;
  if (!g_table.readRam) return 0;
  int lo = g_table.readRam(address) & 0xFF;
  int hi = g_table.readRam(address + 1) & 0xFF;
  // The byte at the lower address is the low half: 0x34 followed by 0x12 gives 0x1234. Going
  // through uint16_t keeps the bits intact, so 0xFFFE becomes -2.
  return static_cast<int16_t>(static_cast<uint16_t>((hi << 8) | lo));
}
int16_t emu_readRam16(int address) { return emu_readRam16_fix(address); }

int mirel_emu_loadStateBuff(unsigned char* data, int size) {
  CORE_LOCK;
  if (!g_table.loadStateBuff) return 0;
  int result = g_table.loadStateBuff(data, size);
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "loadStateBuff result %d", result);
  return result;
}
unsigned char* mirel_emu_saveStateBuff(int* size) {
  CORE_LOCK;
  // Without the entry the size is set to 0 along with the null result, so a caller that looks only
  // at the size does not use a stale number. When the entry exists, size goes to the core
  // unchecked.
  if (!g_table.saveStateBuff) {
    if (size) *size = 0;
    return nullptr;
  }
  return g_table.saveStateBuff(size);
}
int mirel_emu_loadStateBuff_NC(unsigned char* data, int size) {
  CORE_LOCK;
  return g_table.loadStateBuffNC ? g_table.loadStateBuffNC(data, size) : 0;
}
int mirel_emu_saveStateBuff_NC(unsigned char* data, int size) {
  CORE_LOCK;
  return g_table.saveStateBuffNC ? g_table.saveStateBuffNC(data, size) : 0;
}
int mirel_emu_loadStateBuff_data(unsigned char* data, int size) {
  CORE_LOCK;
  return g_table.loadStateBuffFileData ? g_table.loadStateBuffFileData(data, size) : 0;
}
int mirel_emu_setFrame(int frame) {
  CORE_LOCK;
  // Echoes the request when the core lacks the entry, so the caller sees the value it asked for.
  // mirel_emu_setDisk does the same.
  return g_table.setFrame ? g_table.setFrame(frame) : frame;
}
int mirel_emu_isLoadGameFinished() {
  CORE_LOCK;
  // A core that cannot report loading progress counts as finished; a fallback of 0 would keep a
  // caller that polls for completion waiting forever.
  return g_table.isLoadGameFinished ? g_table.isLoadGameFinished() : 1;
}
int mirel_emu_setDisk(int disk) {
  CORE_LOCK;
  return g_table.setDisk ? g_table.setDisk(disk) : disk;
}
int mirel_emu_getDisk() {
  CORE_LOCK;
  return g_table.getDisk ? g_table.getDisk() : 0;
}
int mirel_emu_geCurDiskIndex() {
  CORE_LOCK;
  return g_table.getCurDiskIndex ? g_table.getCurDiskIndex() : 0;
}
void mirel_emu_setFireBtnNum(int count) {
  CORE_LOCK;
  if (g_table.setFireBtnNum) g_table.setFireBtnNum(count);
}
int mirel_emu_checkCheatCode(const char* code) {
  CORE_LOCK;
  return g_table.checkCheatCode ? g_table.checkCheatCode(code) : 0;
}
void mirel_emu_ResetEnterSonyBIOS() {
  CORE_LOCK;
  if (g_table.resetEnterSonyBIOS) g_table.resetEnterSonyBIOS();
}

// --- callbacks the core makes (on its own threads; never under a lock the core waits for) -------------

static const char* kMediaClass = "com/zelk47/arc/EmuMedia";
// Class names use JNI's slash form, and methods are looked up at run time by name and signature.
// Renaming either on the Java side breaks these calls without a compile error.
static const char* kActivityClass = "com/zelk47/arc/EmuActivity";

// Any array from an earlier call is deleted first, so repeated calls do not pile up global
// references. The audio lock is released before Java is called. The result is false when the Java
// method is not found as well as when it returns false.
bool audioCreate(int a, int b, int c) {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "audioCreate %d %d %d", a, b, c);
  {
    std::lock_guard<std::mutex> lock(emu::g_audioMu);
    if (emu::g_audioArray) pf::java::deleteGlobal(emu::g_audioArray);
    emu::g_audioArray = pf::java::newGlobalBytes(emu::kAudioArraySize);
  }
  pf::java::Result r = pf::java::callStatic(kMediaClass, "audioCreate", "(III)Z",
                                            {pf::java::intValue(a), pf::java::intValue(b),
                                             pf::java::intValue(c)});
  return r.found && r.b;
}

void audioPlay(void* data, int size) {
  if (!data || size <= 0) return;
  // Held across the whole loop, Java calls included, so audioCreate cannot delete the array while
  // a piece is being played. The mutex is not recursive, so the Java method must not lead back
  // into audioCreate or audioPlay on this thread.
  std::lock_guard<std::mutex> lock(emu::g_audioMu);
  if (!emu::g_audioArray) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Larger blocks go over in successive array-sized pieces.
  while (size > 0) {
    // A block of 20000 bytes goes over as 8192, 8192 and 3616.
    int n = size < emu::kAudioArraySize ? size : emu::kAudioArraySize;
    // If the copy fails, the rest of the block is dropped rather than playing what the array held
    // before.
    if (!pf::java::setGlobalBytes(emu::g_audioArray, p, n)) return;
    // The length travels with the array because the array keeps its full size: after a short last
    // piece, the bytes beyond n are left over from the previous one.
    pf::java::callStatic(kMediaClass, "audioPlay", "([BI)V",
                         {pf::java::globalRef(emu::g_audioArray), pf::java::intValue(n)});
    p += n;
    size -= n;
  }
}

void audioStart() {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "audioStart");
  pf::java::callStatic(kMediaClass, "audioStart", "()V", {});
}

void audioPause() {
  __android_log_print(ANDROID_LOG_DEBUG, "UIMenuLayer", "audioPause");
  pf::java::callStatic(kMediaClass, "audioPause", "()V", {});
}

void setVibrate(int a, int b) {
  pf::java::callStatic(kActivityClass, "setVibrate", "(II)V",
                       {pf::java::intValue(a), pf::java::intValue(b)});
}

// Chooses by game mode on each call. An unset gameMode callback leaves the mode empty, which takes
// the branch for cores other than "PSP".
extern "C" void emu_Render() {
  std::string mode;
  if (emu::g_session.gameMode) mode = emu::g_session.gameMode();
  if (mode != "PSP") {
    // Other cores draw from their own state here; the size is theirs to know.
    if (g_table.render) g_table.render(0, 0);
    return;
  }
  std::function<void()> render;
  {
    std::lock_guard<std::mutex> lock(emu::g_pspRenderMu);
    // The function is copied under the lock and called after it is released. The hook may
    // therefore call bridgeSetPspRender without deadlocking, and the copy keeps its captured state
    // alive if another thread replaces the hook during the call.
    render = emu::g_pspRender;
  }
  if (render) render();
}
