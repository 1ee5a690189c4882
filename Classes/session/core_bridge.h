// Core plug-in bridge: loads the core library for the game mode, resolves its entry points by name and
// forwards every call. Callers never touch the entry table.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "emu_core.h"

namespace emu {

// 59 slots: emu_saveState and emu_loadState fill three each (slot form, path form, path only).
struct CoreEntryTable {
  emu_render_fn render = nullptr;
  emu_initRender_Size_fn initRenderSize = nullptr;
  emu_process_fn process = nullptr;
  emu_coreVideoData_fn coreVideoData = nullptr;
  emu_setRomPath_fn setRomPath = nullptr;
  void (*saveStateSlot)(int, emu_done_fn) = nullptr;
  emu_saveState_fn saveStatePath = nullptr;
  emu_SaveScreenshot_fn saveScreenshot = nullptr;
  void (*loadStateSlot)(int, emu_done_fn) = nullptr;
  emu_loadState_fn loadStatePath = nullptr;
  emu_setDisplayMode_fn setDisplayMode = nullptr;
  emu_setPause_fn setPause = nullptr;
  emu_getConfigDataPtr_fn getConfigDataPtr = nullptr;
  emu_getConfigDataType_fn getConfigDataType = nullptr;
  emu_restart_fn restart = nullptr;
  emu_setFrameSkipping_fn setFrameSkipping = nullptr;
  emu_enableCheatByValue_fn enableCheatByValue = nullptr;
  setAudioCallBack_fn setAudioCallBack = nullptr;
  emu_Init_fn init = nullptr;
  emu_Exit_fn exit = nullptr;
  emu_CheatEnable_fn cheatEnable = nullptr;
  emu_GetRomInfo_fn getRomInfo = nullptr;
  emu_NeedRotVideo_fn needRotVideo = nullptr;
  emu_LoadRom_fn loadRom = nullptr;
  emu_UnloadRom_fn unloadRom = nullptr;
  emu_SetSoundEnable_fn setSoundEnable = nullptr;
  emu_setButton_fn setButton = nullptr;
  emu_setTouch_fn setTouch = nullptr;
  emu_setLeftAxisButton_fn setLeftAxisButton = nullptr;
  emu_CoreLoop_fn coreLoop = nullptr;
  emu_loadState_fn loadStatePathOnly = nullptr;
  emu_saveState_fn saveStatePathOnly = nullptr;
  emu_GetVideoData_fn getVideoData = nullptr;
  emu_GetVideoWidth_fn getVideoWidth = nullptr;
  emu_GetVideoHeight_fn getVideoHeight = nullptr;
  emu_GetRomText_fn getRomText = nullptr;
  emu_GetDrvInfo_fn getDrvInfo = nullptr;
  emu_EnableIpsPatch_fn enableIpsPatch = nullptr;
  emu_AddIpsPatch_fn addIpsPatch = nullptr;
  emu_GetIpsPatchDesc_fn getIpsPatchDesc = nullptr;
  emu_IpsInit_fn ipsInit = nullptr;
  emu_WriteRam_fn writeRam = nullptr;
  emu_ReadRam_fn readRam = nullptr;
  emu_LoadStateBuff_fn loadStateBuff = nullptr;
  emu_SaveStateBuff_fn saveStateBuff = nullptr;
  emu_LoadStateBuff_NC_fn loadStateBuffNC = nullptr;
  emu_SaveStateBuff_NC_fn saveStateBuffNC = nullptr;
  emu_LoadStateBuff_FileData_fn loadStateBuffFileData = nullptr;
  emu_setFrame_fn setFrame = nullptr;
  emu_isLoadGameFinished_fn isLoadGameFinished = nullptr;
  emu_setDisk_fn setDisk = nullptr;
  emu_getDisk_fn getDisk = nullptr;
  emu_getCurDiskIndex_fn getCurDiskIndex = nullptr;
  emu_CheckCheatCode_fn checkCheatCode = nullptr;
  emu_ResetEnterSonyBIOS_fn resetEnterSonyBIOS = nullptr;
  emu_setNetIp_fn setNetIp = nullptr;
  emu_setIPPort_fn setIPPort = nullptr;
  emu_setVibrateCallBack_fn setVibrateCallBack = nullptr;
  emu_setFireBtnNum_fn setFireBtnNum = nullptr;
};

const CoreEntryTable& coreEntries();
// Core library file name for a game mode ("libgba.so" for anything not in the table).
const char* coreLibraryFor(const std::string& gameMode);
// Process-wide recursive lock held by every forwarder that enters the core. Callers that need several
// calls to be one step (a state buffer read and its use) hold it around them.
std::recursive_mutex& coreMutex();

// The current runner's picture scale (1 or 2): touches are divided by it, video sizes multiplied.
void bridgeSetPictureScale(int scale);
int bridgePictureScale();
// The render hook's "PSP" branch calls the current runner's render, when that runner has its own.
void bridgeSetPspRender(std::function<void()> render);

// What loading and starting the core read from the session (launch values, room record). Set by the
// session manager; empty functions read as empty texts and start mode 0.
struct BridgeSession {
  std::function<std::string(const std::string&)> launchValue;  // "default" section value
  std::function<std::string()> gameMode;                       // room record game mode
  std::function<int()> startMode;
  std::function<std::string()> serverIp;                       // room "serverIP"
  std::function<int()> serverPort;                             // room "serverPort"
  std::function<std::string()> userName;                       // own player name
};
void bridgeSetSession(BridgeSession session);
// Folder searched first for core libraries ("/system/lib/"; tests point it elsewhere).
void bridgeSetSystemLibDir(const std::string& dir);
// Path the core for a game mode is loaded from: the system folder when the file is there, else libPath.
std::string coreLibraryPath(const std::string& gameMode, const std::string& libPath);

// Test support: forget the loaded core (never done by the session itself).
void bridgeResetForTest();

}  // namespace emu

void emu_so_Init(const char* path);
void mirel_emu_Init();

void mirel_emu_exit();
void mirel_emu_setNetIpPort(const char* ip, int port);
void mirel_emu_render(int width, int height);
void mirel_emu_initRender_Size(int width, int height);
int mirel_emu_process();
void mirel_emu_coreVideoData();
void mirel_emu_setRomPath(const char* path);
void mirel_emu_saveState(int slot, void (*done)(bool, void*));
void mirel_emu_saveState(const char* path, void (*done)(bool, void*));
void mirel_emu_SaveScreenshot(const char* path, int width, int height, void (*done)(bool, void*));
void mirel_emu_loadState(int slot, void (*done)(bool, void*));
void mirel_emu_loadState(const char* path, void (*done)(bool, void*));
void mirel_emu_loadState2(const char* path);
void mirel_emu_saveState2(const char* path);
void mirel_emu_setDisplayMode(int mode);
void mirel_emu_setPause(int paused);
void* mirel_emu_getConfigDataPtr(const char* name);
int mirel_emu_getConfigDataType(const char* name);
void mirel_emu_restart();
void mirel_emu_setFrameSkipping(int level);
void mirel_emu_enableCheatByValue(const char* code, int on);
int mirel_emu_setAudioCallBack();
void mirel_emu_setVibrateCallBack();
void mirel_emu_init(int mode, int players, const char* biosDir);
// 1 once handed to the core (its entry returns nothing), 0 without the entry.
int mirel_emu_cheatEnable(int cheat, int option);
void mirel_emu_getRomInfo(char* buffer, int size);
int mirel_emu_needRotVideo();
int mirel_emu_loadRom(const char* romPath, const char* secondPath);
void mirel_emu_unloadRom();
void mirel_emu_enableSound(int on);
void mirel_emu_setButton(int port, int keys);
void mirel_emu_setTouch(int x, int y);
void mirel_emu_setLeftAxisButton(float x, float y);
int mirel_emu_coreLoop(int render, int frames);
unsigned short* mirel_emu_getVideoData();
int mirel_emu_getVideoWidth();
int mirel_emu_getVideoHeight();
void mirel_emu_getRomText(char* buffer, int a, int b);
void mirel_emu_getDrvInfo(int a, int b);
void mirel_emu_addIpsPatch(char* path);
void mirel_emu_enableIpsPatch(int on);
void mirel_emu_getIpsPatchDesc(char* buffer);
void mirel_emu_ipsInit(int on);
void emu_writeRam8(int address, char value);
signed char emu_readRam8(int address);
void emu_writeRam16(int address, char value);
int16_t emu_readRam16(int address);
int16_t emu_readRam16_fix(int address);
int mirel_emu_loadStateBuff(unsigned char* data, int size);
unsigned char* mirel_emu_saveStateBuff(int* size);
int mirel_emu_loadStateBuff_NC(unsigned char* data, int size);
int mirel_emu_saveStateBuff_NC(unsigned char* data, int size);
int mirel_emu_loadStateBuff_data(unsigned char* data, int size);
int mirel_emu_setFrame(int frame);
int mirel_emu_isLoadGameFinished();
int mirel_emu_setDisk(int disk);
int mirel_emu_getDisk();
int mirel_emu_geCurDiskIndex();
void mirel_emu_setFireBtnNum(int count);
int mirel_emu_checkCheatCode(const char* code);
void mirel_emu_ResetEnterSonyBIOS();

// Callbacks handed to the core; they reach the Java half's static methods.
bool audioCreate(int a, int b, int c);
void audioPlay(void* data, int size);
void audioStart();
void audioPause();
void setVibrate(int a, int b);

// Engine render hook: called once per drawn frame on the UI thread, after the clear.
extern "C" void emu_Render();
