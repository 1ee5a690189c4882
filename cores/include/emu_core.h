// The entry points a core plug-in exports by name, with the shapes the bridge calls them with.
// Cores include this for their own declarations; they never link the library or the platform.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif

// Reports the end of a save, screenshot or load. The entries that take one have no user parameter,
// so a core has no caller's value to hand back; the test core passes null. It may arrive on
// another thread, after the entry has returned.
typedef void (*emu_done_fn)(bool ok, void* user);
// The result decides whether the core goes on: the test core asks for (44100, 2, 16) and neither
// starts nor plays when it gets false.
typedef bool (*emu_audio_create_fn)(int rate, int channels, int bits);
// size counts bytes, not samples. With 16-bit stereo one sample pair is 4 bytes, so 500 pairs are
// passed as 2000.
typedef void (*emu_audio_play_fn)(void* data, int size);
// The test core calls this after a create that returned true, and again when a pause ends.
typedef void (*emu_audio_start_fn)(void);
// Counterpart of the start callback. The test core calls it when pause goes from off to on, not
// when a paused core is paused again.
typedef void (*emu_audio_pause_fn)(void);
// Called from inside a frame in the test core, with the core's mutex held, so it should return
// quickly. The test core passes its script's two numbers through unchanged.
typedef void (*emu_vibrate_fn)(int a, int b);

// X(name, return type, parameter list). Listed in the bridge's table order; emu_saveState and
// emu_loadState stand once here but fill three slots each in the bridge's table.
#define EMU_CORE_ENTRIES(X)                                                            \
  X(emu_render, void, (int width, int height))                                         \
  X(emu_initRender_Size, void, (int width, int height))                                \
  X(emu_process, int, (void))                                                          \
  X(emu_coreVideoData, void, (void))                                                   \
  X(emu_setRomPath, void, (const char* path))                                          \
  X(emu_saveState, void, (const char* path, emu_done_fn done))                         \
  X(emu_SaveScreenshot, void, (const char* path, int width, int height, emu_done_fn done)) \
  X(emu_loadState, void, (const char* path, emu_done_fn done))                         \
  X(emu_setDisplayMode, void, (int mode))                                              \
  X(emu_setPause, void, (int paused))                                                  \
  X(emu_getConfigDataPtr, void*, (const char* name))                                   \
  X(emu_getConfigDataType, int, (const char* name))                                    \
  X(emu_restart, void, (void))                                                         \
  X(emu_setFrameSkipping, void, (int level))                                           \
  X(emu_enableCheatByValue, void, (const char* code, int on))                          \
  X(setAudioCallBack, void, (emu_audio_create_fn create, emu_audio_play_fn play,       \
                             emu_audio_start_fn start, emu_audio_pause_fn pause))      \
  X(emu_Init, void, (int mode, int players, const char* biosDir, const char* userDir)) \
  X(emu_Exit, void, (void))                                                            \
  X(emu_CheatEnable, void, (int cheat, int option))                                    \
  X(emu_GetRomInfo, void, (char* buffer, int size))                                    \
  X(emu_NeedRotVideo, int, (void))                                                     \
  X(emu_LoadRom, int, (const char* romPath, const char* secondPath))                   \
  X(emu_UnloadRom, void, (void))                                                       \
  X(emu_SetSoundEnable, void, (int on))                                                \
  X(emu_setButton, void, (int port, int keys))                                         \
  X(emu_setTouch, void, (int x, int y))                                                \
  X(emu_setLeftAxisButton, void, (float x, float y))                                   \
  X(emu_CoreLoop, int, (int render, int frames))                                       \
  X(emu_GetVideoData, unsigned short*, (void))                                         \
  X(emu_GetVideoWidth, int, (void))                                                    \
  X(emu_GetVideoHeight, int, (void))                                                   \
  X(emu_GetRomText, void, (char* buffer, int a, int b))                                \
  X(emu_GetDrvInfo, void, (int a, int b))                                              \
  X(emu_EnableIpsPatch, void, (int on))                                                \
  X(emu_AddIpsPatch, void, (char* path))                                               \
  X(emu_GetIpsPatchDesc, void, (char* buffer))                                         \
  X(emu_IpsInit, void, (int on))                                                       \
  X(emu_WriteRam, void, (int address, char value))                                     \
  X(emu_ReadRam, int, (int address)) /* the byte, 0..255 */                            \
  X(emu_LoadStateBuff, int, (unsigned char* data, int size))                           \
  X(emu_SaveStateBuff, unsigned char*, (int* size)) /* core-owned, valid until the next state call */ \
  X(emu_LoadStateBuff_NC, int, (unsigned char* data, int size))                        \
  X(emu_SaveStateBuff_NC, int, (unsigned char* data, int size))                        \
  X(emu_LoadStateBuff_FileData, int, (unsigned char* data, int size))                  \
  X(emu_setFrame, int, (int frame))                                                    \
  X(emu_isLoadGameFinished, int, (void))                                               \
  X(emu_setDisk, int, (int disk))                                                      \
  X(emu_getDisk, int, (void))                                                          \
  X(emu_getCurDiskIndex, int, (void))                                                  \
  X(emu_CheckCheatCode, int, (const char* code))                                       \
  X(emu_ResetEnterSonyBIOS, void, (void))                                              \
  X(emu_setNetIp, void, (const char* ip, const char* userName, short port))           \
  X(emu_setIPPort, void, (const char* ip, int port))                                   \
  X(emu_setVibrateCallBack, void, (emu_vibrate_fn fn))                                 \
  X(emu_setFireBtnNum, void, (int count))

// Turns a row into a prototype: X(emu_getDisk, int, (void)) becomes int emu_getDisk (void);. The
// parameter list travels with its own parentheses, so its commas do not split the macro's
// arguments. A core expands the table with this before its definitions, and the compiler then
// rejects a definition whose C-linkage signature differs from the row.
#define EMU_DECLARE_ENTRY(name, ret, params) ret name params;
// Turns a row into a function pointer type named after the entry, for example emu_getDisk_fn. The
// bridge can cast a looked-up symbol to it and so call with the same signature the core was
// compiled against.
#define EMU_DECLARE_TYPE(name, ret, params) typedef ret(*name##_fn) params;
// Makes the pointer types for every includer. The prototypes are left to the cores, because a
// program that finds entries by name at run time needs no declarations of them. The macro supplies
// the semicolons, so none follows here.
EMU_CORE_ENTRIES(EMU_DECLARE_TYPE)

// Largest state the bridge and the netplay slots hold.
#define EMU_MAX_STATE_SIZE 524288

// Draw service the engine exports for cores that render themselves; found with dlsym(RTLD_DEFAULT).
typedef void (*pf_fb_draw_rgb565_fn)(const unsigned short* pixels, int width, int height);

#ifdef __cplusplus
}
#endif
