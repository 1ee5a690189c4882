// The test core: a deterministic stand-in for an emulator core, loaded by the bridge like any other.
// Besides the emu_* entries (cores/include/emu_core.h) it exports testcore_* control functions that a
// test reaches with dlsym on the same handle. Every copy of the file (libfba.so, libnes.so, ...) is
// its own instance with its own state.
//
// RAM map (emu_ReadRam returns 0..255; multi-byte values are little-endian):
//
//   0x0000-0x00FF  read-only mirror of the core's registers, rebuilt on every read; writes are ignored
//     0x0000  u32  frame counter (frames run since load, restart or emu_setFrame)
//     0x0004  u8   1 while a ROM is loaded
//     0x0005  u8   paused (emu_setPause)
//     0x0006  u8   sound on (emu_SetSoundEnable; on at load)
//     0x0007  u8   inserted disk index
//     0x0008  u8   number of disks
//     0x0009  u8   display mode (low byte)
//     0x000A  u8   frame-skip level (low byte)
//     0x000B  u8   fire-button count (low byte)
//     0x000C  u16  restarts (emu_restart and emu_ResetEnterSonyBIOS)
//     0x000E  u16  BIOS entries (emu_ResetEnterSonyBIOS)
//     0x0010  u64  state hash (the netplay RAM check watches these bytes)
//     0x0018  u16  picture width
//     0x001A  u16  picture height
//     0x001C  u8   rotation (emu_NeedRotVideo)
//     0x001D  u8   players (emu_Init)
//     0x001E  u8   IPS patching on (emu_EnableIpsPatch)
//     0x001F  u8   number of value cheats enabled
//     0x0020  u32 x4  each port's last key word (emu_setButton), port 0 first
//     0x0030  u16 x8  marker x, y of each port, port 0 first
//     0x0040  i16 x2  stick x, y (emu_setLeftAxisButton, scaled by 32767)
//     0x0044  i16 x2  touch x, y (emu_setTouch; -1 for none)
//     0x0048  u32  second argument of the last emu_CoreLoop call
//     0x004C  u32  emu_CoreLoop calls since load
//   0x0100-0x01FF  cheat area: emu_CheatEnable(n, m) without a scripted table writes m at 0x0100 + n
//   0x0200-0x0FFF  scratch RAM (writable, saved in states)
//   0x1000-0xFFFFFF  sparse RAM: any address, 0 until written; the number of distinct cells is bounded by
//                    the state size (a write that does not fit is dropped and journalled as "ram_full")
//   anything else reads 0 and ignores writes.
//
// Key words: the core reads a key word like the pad word; bits 0x1 up, 0x2 down, 0x4 left, 0x8 right move the
// port's marker by 2 pixels a frame. All 32 bits show in the port's key bar and enter the hash.
#pragma once
#include <stdint.h>

#define TESTCORE_RAM_FRAME 0x0000
#define TESTCORE_RAM_LOADED 0x0004
#define TESTCORE_RAM_PAUSED 0x0005
#define TESTCORE_RAM_SOUND 0x0006
#define TESTCORE_RAM_DISK 0x0007
#define TESTCORE_RAM_DISKS 0x0008
#define TESTCORE_RAM_DISPLAY 0x0009
#define TESTCORE_RAM_FRAMESKIP 0x000A
#define TESTCORE_RAM_FIREBTN 0x000B
#define TESTCORE_RAM_RESTARTS 0x000C
#define TESTCORE_RAM_BIOS 0x000E
#define TESTCORE_RAM_HASH 0x0010
#define TESTCORE_RAM_WIDTH 0x0018
#define TESTCORE_RAM_HEIGHT 0x001A
#define TESTCORE_RAM_ROTATION 0x001C
#define TESTCORE_RAM_PLAYERS 0x001D
#define TESTCORE_RAM_IPS 0x001E
#define TESTCORE_RAM_CHEATS 0x001F
#define TESTCORE_RAM_KEYS 0x0020
#define TESTCORE_RAM_MARKERS 0x0030
#define TESTCORE_RAM_STICK 0x0040
#define TESTCORE_RAM_TOUCH 0x0044
#define TESTCORE_RAM_LOOPARG 0x0048
#define TESTCORE_RAM_LOOPS 0x004C
#define TESTCORE_RAM_CHEAT_AREA 0x0100
#define TESTCORE_RAM_SCRATCH 0x0200
#define TESTCORE_RAM_SPARSE 0x1000
#define TESTCORE_RAM_END 0x1000000

// State layout: a 16-byte header, then the body. The header is trusted by every load.
//   0 "TCST"   4 u32 total length   8 i32 frame   12 u32 checksum over bytes [4, 12) and [16, length)
// Checksum: 8 lanes h[0..7], seeded h[j] = j + 1, then h[0] += the length word, h[1] += the frame word.
// The body [16, length) is read as little-endian u32 words (a partial last word padded with zero bytes);
// word i goes to lane i % 8 as h = (h * 0x0C8E9CF5 + word) mod p, p = 2^32 - 5 (prime). Then
// out = 0 and, for j = 0..7, out = (out * 0x3B9ACA07 + h[j]) mod p. A change confined to one word, such as
// any single corrupted byte, always changes the checksum.
#define TESTCORE_STATE_MAGIC "TCST"
#define TESTCORE_STATE_HEADER 16
#define TESTCORE_STATE_MIN 4096

#ifdef __cplusplus
extern "C" {
#endif

// Back to a fresh instance: ROM unloaded, script defaults, callbacks, journal and counters cleared.
// Waits for pending completions first.
typedef void (*testcore_reset_fn)(void);
// Journal of calls, oldest first (at most 65536 kept; older ones drop and count as dropped).
typedef int (*testcore_journal_count_fn)(void);
// One entry: its name ("emu_setButton", "overlap", "cb_audio_play", ...), its arguments as text,
// the caller's kernel thread id and the frame counter at entry. 0, or -1 when out of range.
typedef int (*testcore_journal_get_fn)(int index, char* name, int nameSize, char* args, int argsSize,
                                       long long* tid, int* frame);
// Number of entries with that name.
typedef int (*testcore_journal_count_of_fn)(const char* name);
// Index of the newest entry with that name, its arguments copied into args; -1 when none.
typedef int (*testcore_journal_last_fn)(const char* name, char* args, int argsSize);
typedef void (*testcore_journal_clear_fn)(void);
typedef unsigned long long (*testcore_hash_fn)(void);
typedef int (*testcore_frame_fn)(void);
// Hash recorded after the given frame (the newest run of it); found = 0 when never run.
typedef unsigned long long (*testcore_frame_hash_fn)(int frame, int* found);
// Perturbs the hash, as if the emulated machine had diverged.
typedef void (*testcore_desync_fn)(void);
// Sets one script key at run time: key and its JSON value, e.g. ("keepFrame", "[1,0]").
// With key null or "", value is a whole JSON object merged key by key. 0, or -1 on a bad key or value.
typedef int (*testcore_set_fn)(const char* key, const char* jsonValue);
// Times an entry found the core busy on another thread.
typedef int (*testcore_overlaps_fn)(void);
// Waits until no delayed completion is pending: 1 when idle, 0 after the time-out.
typedef int (*testcore_wait_idle_fn)(int timeoutMs);

void testcore_reset(void);
int testcore_journal_count(void);
int testcore_journal_get(int index, char* name, int nameSize, char* args, int argsSize, long long* tid,
                         int* frame);
int testcore_journal_count_of(const char* name);
int testcore_journal_last(const char* name, char* args, int argsSize);
void testcore_journal_clear(void);
unsigned long long testcore_hash(void);
int testcore_frame(void);
unsigned long long testcore_frame_hash(int frame, int* found);
void testcore_desync(void);
int testcore_set(const char* key, const char* jsonValue);
int testcore_overlaps(void);
int testcore_wait_idle(int timeoutMs);

#ifdef __cplusplus
}
#endif
