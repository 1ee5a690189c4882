// The test core's entries. One process-wide instance per loaded copy of the file; every entry takes the
// core mutex, except the render path (emu_render, emu_process, emu_coreVideoData), which the bridge calls
// from the UI thread beside frames and which only touches the picture under its own mutex.
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu_core.h"
#include "picture.h"
#include "script.h"
#include "testcore.h"

extern "C" {
// Declares each entry from the shared table first, so a definition below whose signature drifts
// from the table fails to compile instead of being called with the wrong arguments.
EMU_CORE_ENTRIES(EMU_DECLARE_ENTRY)
}

// C linkage keeps the plain name and default visibility keeps the symbol exported, which a lookup
// by name with dlsym depends on.
#define TC_API extern "C" __attribute__((visibility("default")))
#ifdef TESTCORE_BARE
// The bare build still compiles these entries but keeps them out of the dynamic symbol table, so a
// lookup by name misses them and the loader meets a core with few entries.
#define TC_FULL extern "C" __attribute__((visibility("hidden")))
#else
#define TC_FULL TC_API
#endif

namespace tc {
namespace {

// Addresses fall into three ranges: below this the mirror, computed on each read; from here the
// dense array; from TESTCORE_RAM_SPARSE up to TESTCORE_RAM_END the sorted sparse cells.
constexpr int kDenseBase = TESTCORE_RAM_CHEAT_AREA;
constexpr int kDenseSize = TESTCORE_RAM_SPARSE - TESTCORE_RAM_CHEAT_AREA;  // 3840
// Body: version, hash, markers, disk, dense size, dense bytes, cell count; then 5 bytes a cell.
constexpr int kStateFixed = TESTCORE_STATE_HEADER + 4 + 8 + 16 + 4 + 4 + kDenseSize + 4;
// Once the journal holds this many entries, the oldest goes for each new one and dropped counts
// it.
constexpr size_t kJournalMax = 65536;
// Bounds both the list of value cheats and the table of numbered cheats.
constexpr int kMaxCheats = 256;

// The kernel thread id, asked once per thread (every entry journals it) and kept in thread-specific data:
// a thread_local in a library that gets unloaded trips LeakSanitizer. A forked child's one thread asks
// again.
struct ThreadIdSlot {
  pthread_key_t key{};
  // False when no key could be created; threadId then makes the system call every time.
  bool ok = false;
  ThreadIdSlot() {
    ok = pthread_key_create(&key, nullptr) == 0;
    // Registers a handler for the child side of a fork only. Without it the child would inherit
    // the cached id of its parent's thread.
    if (ok) pthread_atfork(nullptr, nullptr, forget);
  }
  ~ThreadIdSlot() {
    if (ok) pthread_key_delete(key);
    // Makes a later threadId fall back to the system call rather than use the deleted key.
    ok = false;
  }
  static void forget();
};
// Defined before g, so it is destroyed after it: the destructor of g calls joinWorkers, which
// still asks for the thread id.
ThreadIdSlot tidSlot;
void ThreadIdSlot::forget() {
  if (tidSlot.ok) pthread_setspecific(tidSlot.key, nullptr);
}

// The id is stored in the pointer value itself, so nothing has to be freed at thread exit. Thread
// ids are never 0, so 0 can stand for "not asked yet".
long long threadId() {
  if (!tidSlot.ok) return static_cast<long long>(syscall(SYS_gettid));
  auto v = reinterpret_cast<intptr_t>(pthread_getspecific(tidSlot.key));
  if (v == 0) {
    v = static_cast<intptr_t>(syscall(SYS_gettid));
    pthread_setspecific(tidSlot.key, reinterpret_cast<void*>(v));
  }
  return v;
}

// Log through the Android log when the host process has it, else stderr.
void logf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 511 characters is cut; the result is terminated either way.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  using LogFn = int (*)(int, const char*, const char*, ...);
  // Looked up at run time, so the core has no link dependency on the Android log library and also
  // runs on a plain Linux host. Priority 6 is the error level.
  auto fn = reinterpret_cast<LogFn>(dlsym(RTLD_DEFAULT, "__android_log_print"));
  if (fn) fn(6, "testcore", "%s", buf);
  else fprintf(stderr, "testcore: %s\n", buf);
}

// Scrambles 64 bits. Adding a constant, xoring with a right shift of itself and multiplying by an
// odd number can each be undone, so two different inputs never give the same output.
uint64_t mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Reads a little-endian word on any host. The memcpy allows any alignment, which matters because
// states arrive in buffers the caller chose.
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}
// Uses the host's byte order, unlike load32. That is enough for its one use, testing whether bytes
// are all zero.
uint64_t load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// --- state checksum ---------------------------------------------------------
//
// A polynomial over the little-endian 32-bit words of the body, modulo the prime 2^32 - 5, in 8
// interleaved lanes (lane = word index mod 8) seeded with the header's length and frame words. Each step
// h = h * kMul + w is a bijection of w modulo the prime, so a change confined to one word (any corrupted
// byte) always changes the result. A zero word only multiplies, so a run of all-zero 64-byte chunks (the
// padding most states end with) costs one power instead of a pass over it.

constexpr uint64_t kPrime = 4294967291u;  // 2^32 - 5
constexpr uint64_t kMul = 0x0C8E9CF5u;    // below 2^28: one fold a step keeps h * kMul + w below 2^64
constexpr uint64_t kJoin = 0x3B9ACA07u;   // joins the lanes
constexpr int kLanes = 8;
// 64 bytes, 16 words, two for each lane. A chunk of zeros therefore multiplies every lane by kMul
// squared.
constexpr size_t kChunk = 2 * kLanes * 4;  // two rounds of the lanes

// Same residue modulo the prime (2^32 = 5), result below 6 * 2^32.
inline uint64_t fold(uint64_t t) { return (t & 0xFFFFFFFFu) + (t >> 32) * 5; }
// The first fold leaves a value below 6 * 2^32, the second at most 2^32 + 24, so the loop
// subtracts at most once.
inline uint64_t reduce(uint64_t h) {
  h = fold(fold(h));
  while (h >= kPrime) h -= kPrime;
  return h;
}
// Both factors are reduced first: two values below 2^32 have a product that fits 64 bits.
inline uint64_t mulMod(uint64_t a, uint64_t b) { return reduce(reduce(a) * reduce(b)); }
// Square and multiply, so the cost grows with the number of bits in e. For e = 5 (binary 101) r
// picks up b and then b^4, giving b^5; e = 0 gives 1.
uint64_t powMod(uint64_t b, size_t e) {
  uint64_t r = 1;
  for (; e; e >>= 1, b = mulMod(b, b))
    if (e & 1) r = mulMod(r, b);
  return r;
}

// Over bytes [4, 12) and [16, len). Bytes from zeroFrom on are known to be zero (the writer just cleared
// them), so whole chunks there are not even looked at.
uint32_t stateChecksum(const uint8_t* state, size_t len, size_t zeroFrom) {
  uint64_t h[kLanes];
  // Lanes start at 1 to 8, not 0: a lane at 0 would stay 0 through any number of zero words.
  for (int j = 0; j < kLanes; ++j) h[j] = static_cast<uint64_t>(j) + 1;
  // Length and frame are mixed in here because the loops start behind the header. The magic and
  // the checksum's own field stay out of the sum.
  h[0] += load32(state + 4);
  h[1] += load32(state + 8);
  static const uint64_t kChunkMul = mulMod(kMul, kMul);
  size_t zeroRun = 0;
  // Settles the zero chunks counted so far with one multiplication a lane; three chunks multiply
  // by kMul^6. It must run before any further word is added, since adding first and multiplying
  // later gives another result.
  auto skipZeros = [&] {
    if (!zeroRun) return;
    uint64_t f = powMod(kChunkMul, zeroRun);
    for (auto& x : h) x = mulMod(x, f);
    zeroRun = 0;
  };
  size_t i = TESTCORE_STATE_HEADER;
  for (; i + kChunk <= len; i += kChunk) {
    // A chunk that merely straddles zeroFrom does not pass this test and is read normally.
    if (i >= zeroFrom) {
      // With 200 bytes left this counts 3 chunks and moves i by 192, leaving 8 bytes to the word
      // loop below.
      zeroRun += (len - i) / kChunk;
      i += (len - i) / kChunk * kChunk;
      break;
    }
    const uint8_t* c = state + i;
    // The OR of the eight words is 0 only when all 64 bytes are 0.
    if ((load64(c) | load64(c + 8) | load64(c + 16) | load64(c + 24) | load64(c + 32) | load64(c + 40) |
         load64(c + 48) | load64(c + 56)) == 0) {
      ++zeroRun;
      continue;
    }
    skipZeros();
    for (int r = 0; r < 2; ++r)
      for (int j = 0; j < kLanes; ++j) h[j] = fold(h[j] * kMul + load32(c + 4 * (kLanes * r + j)));
  }
  skipZeros();
  // The chunks above take whole rounds of the lanes, so the remaining words start again at lane 0.
  int lane = 0;
  for (; i + 4 <= len; i += 4, lane = (lane + 1) % kLanes) h[lane] = fold(h[lane] * kMul + load32(state + i));
  // The last 1 to 3 bytes are padded with zeros to a full word, so nothing past len is read.
  if (i < len) {
    uint8_t tail[4] = {0, 0, 0, 0};
    memcpy(tail, state + i, len - i);
    h[lane] = fold(h[lane] * kMul + load32(tail));
  }
  uint64_t out = 0;
  // Multiplying before each addition makes a lane's position count, not just the sum of the lanes.
  for (int j = 0; j < kLanes; ++j) out = reduce(out * kJoin + reduce(h[j]));
  return static_cast<uint32_t>(out);
}

uint64_t fnv64(const char* d, size_t n) {
  uint64_t h = 1469598103934665603ull;
  // The cast stops bytes above 0x7F from being sign-extended, so the result does not depend on
  // whether char is signed.
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(d[i])) * 1099511628211ull;
  return h;
}

// Keeps the low 16 bits. A negative coordinate is stored in two's complement, -4 as 0xFFFC, and
// applyState turns it back through int16_t.
void put16(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
// The top byte is made unsigned before the shift, since a set high bit would not fit a signed int.
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct JEntry {
  const char* name;  // always a string literal
  std::string args;
  long long tid;
  // Taken from frameMirror when the entry is made, so it is the frame last finished or loaded at
  // that moment.
  int frame;
};

// What a state holds: the emulated machine, not the inputs (the front end sets those every frame).
// The sparse cells sit in a vector sorted by address: a save writes them in order and a load copies them
// back into the same storage, with no allocation once it has grown.
struct Cell {
  // From TESTCORE_RAM_SPARSE up to, but not including, TESTCORE_RAM_END; ramWrite and applyState
  // both keep to that.
  uint32_t addr;
  uint8_t value;
};

struct Machine {
  int32_t frame = 0;
  // A running value that runFrame chains over the frame number and all inputs. The same script
  // with the same inputs therefore gives the same hash at each frame, which makes two runs
  // comparable.
  uint64_t hash = 0;
  int mx[kPorts] = {0, 0, 0, 0};
  int my[kPorts] = {0, 0, 0, 0};
  int32_t disk = 0;
  std::array<uint8_t, kDenseSize> dense{};
  // Ascending by address without duplicates. findCell relies on the order and applyState refuses a
  // repeated address.
  std::vector<Cell> sparse;
};

// Returns the first cell at or above a, which may belong to another address or be the end; callers
// must check both. The same position is where a new cell goes to keep the order.
std::vector<Cell>::iterator findCell(std::vector<Cell>& cells, uint32_t a) {
  return std::lower_bound(cells.begin(), cells.end(), a, [](const Cell& c, uint32_t x) { return c.addr < x; });
}

struct Setting {
  // 0 means not present, 1 a one-byte flag, 2 a 32-bit integer, 3 a float.
  int type = 0;
  // The library gets a pointer straight to these bytes, so they are aligned for any of the value
  // types.
  alignas(8) unsigned char storage[8] = {};
};

// All state of the core. Most of it is guarded by mx; the journal by jmx, the workers and pending
// by wmx. The picture, keepPattern and processCalls are read on the render path and need picMx.
struct Core {
  // Recursive because the audio and vibration callbacks run with it held and may call an entry
  // again on the same thread.
  std::recursive_mutex mx;
  // Id of the thread holding mx through Enter, 0 when there is none. It is atomic because
  // joinWorkers reads it without the mutex.
  std::atomic<long long> owner{0};
  // Nesting level of Enter on the owning thread, read and written under mx.
  int depth = 0;
  std::atomic<int> overlaps{0};
  // A copy of m.frame that journalAdd can read without mx. Code that sets m.frame has to update it
  // too.
  std::atomic<int> frameMirror{0};

  std::mutex jmx;
  std::deque<JEntry> journal;
  long long dropped = 0;

  // Delayed completions run on these threads.
  std::mutex wmx;
  std::condition_variable wcv;
  // Threads that have finished stay here until joinWorkers collects them.
  std::vector<std::thread> workers;
  // Counts completions that have not finished, not thread objects. It returns to 0 even while
  // finished threads still wait to be joined.
  int pending = 0;

  // ROM and script
  Script script;
  // Only a record of emu_setRomPath; loadRom goes by its own argument.
  std::string romPath;
  // The path that was really read, after a possible .zip or .iso ending was taken off.
  std::string loadedRom;
  bool loaded = false;
  int loadResult = 0;
  uint64_t seed = 0;
  int loadingLeft = 0;
  int saveFaultsDone = 0;
  int loadFaultsDone = 0;
  // Guarded by picMx, because emu_process advances it without the core mutex.
  unsigned processCalls = 0;

  Machine m;
  // inputs
  uint32_t keys[kPorts] = {0, 0, 0, 0};
  int16_t stickX = 0, stickY = 0;
  int16_t touchX = -1, touchY = -1;
  uint32_t loopArg = 0;
  // Frames run since the ROM was loaded. It is not part of a state, so loading one does not turn
  // it back.
  uint32_t loops = 0;

  // recorded settings
  int paused = 0;
  int sound = 1;
  int displayMode = 0;
  int frameSkip = 0;
  int fireButtons = 0;
  int restarts = 0;
  int bios = 0;
  int players = 0;
  int ipsEnabled = 0;
  std::vector<std::string> ipsPatches;

  // cheats
  std::vector<std::pair<uint32_t, uint8_t>> valueCheats;
  int fixedCheat[kMaxCheats] = {};

  // settings storage lives until reset so pointers handed out stay valid
  std::map<std::string, std::unique_ptr<Setting>> settings;

  // callbacks
  emu_audio_create_fn aCreate = nullptr;
  emu_audio_play_fn aPlay = nullptr;
  emu_audio_start_fn aStart = nullptr;
  emu_audio_pause_fn aPause = nullptr;
  emu_vibrate_fn vibrate = nullptr;
  bool audioReady = false;
  // kAudioMax counts bytes and the buffer holds 16-bit samples, hence the half.
  std::vector<int16_t> audioBuf = std::vector<int16_t>(kAudioMax / 2);

  // picture, guarded by picMx as well (the render path reads it without the core mutex)
  std::mutex picMx;
  int width = 0, height = 0;
  std::vector<uint16_t> pic;
  std::vector<int> keepPattern{0};  // the script's keepFrame, read by emu_process

  // a picture a load left to draw (drawLater); the render path shows it from its own buffer
  bool picPending = false;
  // The values the machine had when the state was loaded, copied so that drawing later does not
  // depend on what has changed since.
  PictureInput pendingIn{};
  // The render path's own pixels. It cannot draw into pic, which others read under the core mutex
  // that this path does not take.
  std::vector<uint16_t> renderPic;
  // True once renderPic shows pendingIn, so repeated renders after one load draw it a single time.
  bool renderPicFresh = false;

  // core-owned state buffer of emu_SaveStateBuff: valid until the next state call
  std::unique_ptr<uint8_t[]> owned;

  // frame -> hash journal
  std::map<int, uint64_t> frameHashes;
  // Opened by the first frame recorded and closed by rewriteJournalFile.
  FILE* journalFile = nullptr;
  // From TESTCORE_JOURNAL; when empty no file is written, though frameHashes is still filled.
  std::string journalPath;

  Core();
  ~Core();
};

Core g;

// Needs no core mutex and takes just jmx, so it works both inside an entry and on the render path.
// Only the pointer of name is kept.
void journalAdd(const char* name, std::string args) {
  std::lock_guard<std::mutex> l(g.jmx);
  if (g.journal.size() >= kJournalMax) {
    g.journal.pop_front();
    ++g.dropped;
  }
  g.journal.push_back(JEntry{name, std::move(args), threadId(), g.frameMirror.load()});
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  // Longer text is cut at 1023 characters, so a journal entry with a very long path holds just its
  // start.
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Null stays unquoted, which keeps it apart from an empty string in the journal.
std::string quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// The core mutex, with a count of the times another thread was already inside.
struct Enter {
  explicit Enter(const char* name) {
    // The mutex is recursive, so a nested call on the owning thread gets in here. A refusal points
    // to another thread inside, which is counted before waiting.
    if (!g.mx.try_lock()) {
      g.overlaps++;
      journalAdd("overlap", name);
      g.mx.lock();
    }
    // Only the outermost level sets the owner; nested calls find it already set.
    if (g.depth++ == 0) g.owner = threadId();
  }
  ~Enter() {
    // Cleared while the mutex is still held. After unlocking, this could wipe the id of the next
    // owner.
    if (--g.depth == 0) g.owner = 0;
    g.mx.unlock();
  }
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;
};

// Expands to two statements and a local named enter_, so it belongs once in a scope and never as
// the body of an if without braces. The mutex stays held until that scope ends.
#define TC_ENTER(name, args) \
  Enter enter_(name);        \
  journalAdd(name, args)

void startWorker(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(g.wmx);
  // Counted before the thread exists, so testcore_wait_idle cannot see 0 between the call and the
  // thread's start.
  ++g.pending;
  g.workers.emplace_back([fn = std::move(fn)] {
    // Runs without wmx. The completion may call back into the library for a long time, and other
    // workers must still be able to finish meanwhile.
    fn();
    std::lock_guard<std::mutex> l2(g.wmx);
    --g.pending;
    g.wcv.notify_all();
  });
}

// Joins the completion threads; never from inside the core (they take its mutex) nor from one of them.
void joinWorkers() {
  // The caller holds the core mutex here, and a worker may be waiting for it; joining would then
  // never end.
  if (g.owner.load() == threadId()) return;
  std::vector<std::thread> ws;
  {
    std::lock_guard<std::mutex> l(g.wmx);
    // Takes the threads out and releases wmx before joining, because each worker needs wmx to
    // lower pending at its end.
    ws.swap(g.workers);
  }
  for (auto& t : ws) {
    // A completion callback may itself call an entry that joins. A thread cannot join itself, so
    // it is let go.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// --- picture size from the file name -----------------------------------------

void defaultSize(int& w, int& h) {
  Dl_info info{};
  w = 256;
  h = 224;
  // Asks for the file this very function was loaded from. Copies of one binary under different
  // names thus present different picture sizes, and an unlisted name keeps 256 x 224.
  if (!dladdr(reinterpret_cast<void*>(&defaultSize), &info) || !info.dli_fname) return;
  const char* base = strrchr(info.dli_fname, '/');
  base = base ? base + 1 : info.dli_fname;
  struct Entry {
    const char* file;
    int w, h;
  };
  static const Entry kSizes[] = {
      {"libfba.so", 384, 224}, {"libfba_v2.so", 384, 224}, {"libnes.so", 256, 240},
      {"libgba.so", 240, 160}, {"libvba.so", 240, 160},    {"libgbc.so", 160, 144},
      {"libmd.so", 320, 224},  {"libgenplus.so", 320, 224}, {"libsnes.so", 256, 224},
  };
  for (const auto& e : kSizes)
    if (strcmp(base, e.file) == 0) {
      w = e.w;
      h = e.h;
      return;
    }
}

// Brings every marker back into the layout's bounds. It has to follow anything that moves markers
// or changes the picture size.
void clampMarkers() {
  Layout l = layoutFor(g.width, g.height);
  for (int p = 0; p < kPorts; ++p) {
    g.m.mx[p] = std::min(std::max(g.m.mx[p], l.minX), l.maxX);
    g.m.my[p] = std::min(std::max(g.m.my[p], l.minY), l.maxY);
  }
}

void homeMarkers() {
  Layout l = layoutFor(g.width, g.height);
  for (int p = 0; p < kPorts; ++p) {
    // Spreads the ports at fifths of the width: on a 256-pixel picture the centres are 51, 102,
    // 153 and 204.
    g.m.mx[p] = g.width * (p + 1) / 5 - l.markerSize / 2;
    g.m.my[p] = (l.minY + l.maxY) / 2;
  }
  clampMarkers();
}

// Copies everything a drawing needs, so it can be carried out under picMx alone. The caller holds
// the core mutex.
PictureInput pictureInput() {
  PictureInput in;
  in.hash = g.m.hash;
  in.frame = g.m.frame;
  for (int p = 0; p < kPorts; ++p) {
    in.keys[p] = g.keys[p];
    in.mx[p] = g.m.mx[p];
    in.my[p] = g.m.my[p];
  }
  return in;
}

void drawNow() {
  PictureInput in = pictureInput();
  std::lock_guard<std::mutex> l(g.picMx);
  // The new drawing replaces whatever a state load had left to show.
  g.picPending = false;
  if (!g.pic.empty()) drawPicture(g.pic.data(), g.width, g.height, in);
}

// A state load shows the loaded machine, but draws it only when someone looks: a rollback loads and
// re-runs frames without drawing, and the next drawn frame paints over it anyway.
void drawLater() {
  PictureInput in = pictureInput();
  std::lock_guard<std::mutex> l(g.picMx);
  g.pendingIn = in;
  g.picPending = true;
  // renderPic may still show an earlier load.
  g.renderPicFresh = false;
}

// Draws a pending picture into the core's buffer. Only entries that hold the core mutex write those
// pixels (the library reads them under its core mutex), so the render path never calls this.
void settlePicture() {
  std::lock_guard<std::mutex> l(g.picMx);
  if (!g.picPending) return;
  g.picPending = false;
  if (!g.pic.empty()) drawPicture(g.pic.data(), g.width, g.height, g.pendingIn);
}

void resizePicture() {
  int w, h;
  defaultSize(w, h);
  // The script's size wins over the one from the file name, separately for width and height.
  if (g.script.width > 0) w = g.script.width;
  if (g.script.height > 0) h = g.script.height;
  std::lock_guard<std::mutex> l(g.picMx);
  // Copied under picMx because emu_process reads the pattern without the core mutex, under which
  // the script itself may change.
  g.keepPattern = g.script.keepFrame;
  // An unchanged size keeps the buffer and its pixels. A new size starts blank and cancels a
  // pending drawing.
  if (w != g.width || h != g.height || g.pic.empty()) {
    g.width = w;
    g.height = h;
    g.pic.assign(static_cast<size_t>(w) * h, 0);
    g.picPending = false;
  }
}

// --- RAM --------------------------------------------------------------------

size_t sparseCapacity() {
  // Cells take 5 bytes each, so this many fit into the script's state size behind the fixed part.
  // A state size below the fixed part leaves room for none.
  return static_cast<size_t>(std::max(0, g.script.stateSize - kStateFixed)) / 5;
}

void ramWrite(uint32_t a, uint8_t v) {
  if (a < static_cast<uint32_t>(kDenseBase) || a >= TESTCORE_RAM_END) return;  // mirror or outside
  if (a < TESTCORE_RAM_SPARSE) {
    g.m.dense[a - kDenseBase] = v;
    return;
  }
  auto it = findCell(g.m.sparse, a);
  if (it != g.m.sparse.end() && it->addr == a) {
    it->value = v;
    return;
  }
  // Checked after the search, so addresses already present can still be changed when the list is
  // full. New ones are journaled and dropped.
  if (g.m.sparse.size() >= sparseCapacity()) {
    journalAdd("ram_full", fmt("0x%X", a));
    return;
  }
  g.m.sparse.insert(it, Cell{a, v});
}

// Builds the whole page from live values for each read, so it cannot go stale. Bytes that nothing
// fills read as 0, and ramWrite ignores writes to this range.
uint8_t mirrorByte(uint32_t a) {
  uint8_t r[0x100] = {};
  put32(r + TESTCORE_RAM_FRAME, static_cast<uint32_t>(g.m.frame));
  r[TESTCORE_RAM_LOADED] = g.loaded;
  r[TESTCORE_RAM_PAUSED] = g.paused != 0;
  r[TESTCORE_RAM_SOUND] = g.sound != 0;
  r[TESTCORE_RAM_DISK] = static_cast<uint8_t>(g.m.disk);
  r[TESTCORE_RAM_DISKS] = static_cast<uint8_t>(g.script.disks);
  r[TESTCORE_RAM_DISPLAY] = static_cast<uint8_t>(g.displayMode);
  r[TESTCORE_RAM_FRAMESKIP] = static_cast<uint8_t>(g.frameSkip);
  r[TESTCORE_RAM_FIREBTN] = static_cast<uint8_t>(g.fireButtons);
  put16(r + TESTCORE_RAM_RESTARTS, static_cast<uint32_t>(g.restarts));
  put16(r + TESTCORE_RAM_BIOS, static_cast<uint32_t>(g.bios));
  put64(r + TESTCORE_RAM_HASH, g.m.hash);
  put16(r + TESTCORE_RAM_WIDTH, static_cast<uint32_t>(g.width));
  put16(r + TESTCORE_RAM_HEIGHT, static_cast<uint32_t>(g.height));
  r[TESTCORE_RAM_ROTATION] = static_cast<uint8_t>(g.script.rotation);
  r[TESTCORE_RAM_PLAYERS] = static_cast<uint8_t>(g.players);
  r[TESTCORE_RAM_IPS] = g.ipsEnabled != 0;
  r[TESTCORE_RAM_CHEATS] = static_cast<uint8_t>(g.valueCheats.size());
  for (int p = 0; p < kPorts; ++p) {
    put32(r + TESTCORE_RAM_KEYS + 4 * p, g.keys[p]);
    put16(r + TESTCORE_RAM_MARKERS + 4 * p, static_cast<uint32_t>(g.m.mx[p]));
    put16(r + TESTCORE_RAM_MARKERS + 4 * p + 2, static_cast<uint32_t>(g.m.my[p]));
  }
  put16(r + TESTCORE_RAM_STICK, static_cast<uint16_t>(g.stickX));
  put16(r + TESTCORE_RAM_STICK + 2, static_cast<uint16_t>(g.stickY));
  put16(r + TESTCORE_RAM_TOUCH, static_cast<uint16_t>(g.touchX));
  put16(r + TESTCORE_RAM_TOUCH + 2, static_cast<uint16_t>(g.touchY));
  put32(r + TESTCORE_RAM_LOOPARG, g.loopArg);
  put32(r + TESTCORE_RAM_LOOPS, g.loops);
  return r[a & 0xFF];
}

// Out-of-range addresses and sparse cells never written read as 0.
int ramRead(long long a) {
  if (a < 0 || a >= TESTCORE_RAM_END) return 0;
  if (a < kDenseBase) return mirrorByte(static_cast<uint32_t>(a));
  if (a < TESTCORE_RAM_SPARSE) return g.m.dense[a - kDenseBase];
  auto it = findCell(g.m.sparse, static_cast<uint32_t>(a));
  return it != g.m.sparse.end() && it->addr == a ? it->value : 0;
}

// Whether a repeating event falls on this frame. With at 10, every 5 and until 20 it fires on 10,
// 15 and 20. An every of 0 or less means once, and a negative until means no end.
bool due(int frame, int at, int every, int until) {
  if (frame == at) return true;
  if (every <= 0 || frame < at) return false;
  if (until >= 0 && frame > until) return false;
  return (frame - at) % every == 0;
}

void applyRamWrites(int frame) {
  // The value goes out lowest byte first: 0x1234 with bytes 2 writes 0x34 at the address and 0x12
  // behind it.
  for (const auto& w : g.script.ram)
    if (due(frame, w.frame, w.every, w.until))
      for (int i = 0; i < w.bytes; ++i) ramWrite(w.addr + i, static_cast<uint8_t>(w.value >> (8 * i)));
}

// Writes the cheats again on each frame, after the script's own writes, so a cheat wins where both
// touch one address. Among value cheats on the same address the last one enabled wins.
void applyCheats() {
  for (const auto& c : g.valueCheats) ramWrite(c.first, c.second);
  for (int n = 0; n < kMaxCheats; ++n) {
    int opt = g.fixedCheat[n];
    if (opt <= 0) continue;
    // For cheats the script lists, the option picks a code from that cheat's list; an index past
    // its end or an unreadable code writes nothing. Other numbers store the option at their own
    // place in the dense area, so cheat 7 with option 3 writes 3 at offset 7.
    if (n < static_cast<int>(g.script.cheats.size())) {
      const auto& options = g.script.cheats[n];
      uint32_t a;
      uint8_t v;
      if (opt < static_cast<int>(options.size()) && parseCheatCode(options[opt].c_str(), a, v)) ramWrite(a, v);
    } else {
      ramWrite(TESTCORE_RAM_CHEAT_AREA + n, static_cast<uint8_t>(opt));
    }
  }
}

// --- frame journal file -----------------------------------------------------

void rewriteJournalFile() {
  if (g.journalPath.empty()) return;
  if (g.journalFile) {
    fclose(g.journalFile);
    g.journalFile = nullptr;
  }
  // The running file gains a further line whenever a frame is run again after a rollback. This
  // replaces it with one line a frame, in frame order, holding the last hash.
  FILE* f = fopen(g.journalPath.c_str(), "w");
  if (!f) return;
  for (const auto& e : g.frameHashes) fprintf(f, "%d %016llx\n", e.first, static_cast<unsigned long long>(e.second));
  fclose(f);
}

void recordFrameHash() {
  // A frame that is run again overwrites its earlier hash here.
  g.frameHashes[g.m.frame] = g.m.hash;
  if (g.journalPath.empty()) return;
  if (!g.journalFile) {
    g.journalFile = fopen(g.journalPath.c_str(), "w");
    if (!g.journalFile) {
      logf("cannot write the frame journal %s", g.journalPath.c_str());
      // Turns the file off after the first failure, so the message is not logged every frame.
      g.journalPath.clear();
      return;
    }
  }
  fprintf(g.journalFile, "%d %016llx\n", g.m.frame, static_cast<unsigned long long>(g.m.hash));
  // Hands the line to the system at once, so other readers see it and it outlasts a crash of the
  // process.
  fflush(g.journalFile);
}

Core::Core() {
  const char* j = getenv("TESTCORE_JOURNAL");
  if (j && *j) journalPath = j;
}

Core::~Core() {
  // Must come first: workers use g, whose members are destroyed right after this body.
  joinWorkers();
  rewriteJournalFile();
}

// --- audio ------------------------------------------------------------------

void audioAtLoad() {
  g.audioReady = false;
  if (!g.aCreate) return;
  journalAdd("cb_audio_create", "44100,2,16");
  // If the library refuses, the core stays silent until the next load or the next
  // setAudioCallBack.
  g.audioReady = g.aCreate(44100, 2, 16);
  if (g.audioReady && g.aStart) {
    journalAdd("cb_audio_start", "");
    g.aStart();
  }
}

void audioFrame() {
  if (!g.audioReady || !g.aPlay || !g.sound) return;
  const Script& s = g.script;
  int f = g.m.frame;
  bool play = s.audioFramesSet ? std::find(s.audioFrames.begin(), s.audioFrames.end(), f) != s.audioFrames.end()
                               : (f % s.audioEvery) == 0;
  // Rounds down to whole stereo pairs of 4 bytes: 1002 becomes 1000.
  int bytes = s.audioBytes & ~3;
  if (!play || bytes <= 0) return;
  // A square wave whose pitch follows the keys of all ports, continuous across frames.
  uint32_t k = g.keys[0] ^ (g.keys[1] << 1) ^ (g.keys[2] << 2) ^ (g.keys[3] << 3);
  // Between 40 and 280 samples in steps of 4, which at 44100 Hz is roughly 1100 down to 158 Hz.
  int period = 40 + static_cast<int>(k % 61) * 4;
  int samples = bytes / 4;
  // The phase comes from the frame number, not from a running counter, so a frame replayed after a
  // rollback produces the same samples.
  long long start = static_cast<long long>(f) * samples;
  for (int i = 0; i < samples; ++i) {
    int16_t v = ((start + i) % period) < period / 2 ? 3000 : -3000;
    // With no key held k is 0 and the wave drops from 3000 to 750.
    if (k == 0) v /= 4;
    g.audioBuf[2 * i] = v;
    g.audioBuf[2 * i + 1] = v;
  }
  journalAdd("cb_audio_play", fmt("%d", bytes));
  g.aPlay(g.audioBuf.data(), bytes);
}

void vibrationFrame() {
  if (!g.vibrate) return;
  // No break after a match: several entries may name the same frame, and they are called in script
  // order.
  for (const auto& v : g.script.vibrate)
    if (v.frame == g.m.frame) {
      journalAdd("cb_vibrate", fmt("%d,%d", v.a, v.b));
      g.vibrate(v.a, v.b);
    }
}

// --- machine ----------------------------------------------------------------

void freshMachine() {
  // Replaces the machine and leaves inputs, cheats and recorded settings alone. The picture size
  // must already be set, since homeMarkers places the markers by it.
  g.m = Machine();
  g.m.hash = g.seed;
  // A start disk beyond the last is pulled back; with no disks the index is 0.
  g.m.disk = std::min(g.script.disk, std::max(0, g.script.disks - 1));
  homeMarkers();
  applyRamWrites(0);
  g.frameMirror = 0;
}

// Runs one frame in a fixed order: hash, markers, frame number, RAM, then picture, sound and
// vibration. The RAM writes and the outputs therefore see the new number, while the hash mixes in
// the old one.
void runFrame(int render, int framesArg) {
  uint64_t h = g.m.hash;
  h = mix64(h ^ (static_cast<uint64_t>(static_cast<uint32_t>(g.m.frame)) * 0x100000001B3ull));
  // The port number sits above the 32 key bits, so the same keys on another port hash differently.
  for (int p = 0; p < kPorts; ++p) h = mix64(h ^ (static_cast<uint64_t>(g.keys[p]) | static_cast<uint64_t>(p + 1) << 40));
  // The 16-bit casts stop a negative axis from spilling into the neighbouring fields. The tags in
  // the top byte, 5 here and 7 below, keep equal stick and touch values apart.
  h = mix64(h ^ (static_cast<uint64_t>(static_cast<uint16_t>(g.stickX)) |
                 static_cast<uint64_t>(static_cast<uint16_t>(g.stickY)) << 16 | 0x5ull << 56));
  h = mix64(h ^ (static_cast<uint64_t>(static_cast<uint16_t>(g.touchX)) |
                 static_cast<uint64_t>(static_cast<uint16_t>(g.touchY)) << 16 | 0x7ull << 56));
  g.m.hash = h;

  for (int p = 0; p < kPorts; ++p) {
    uint32_t k = g.keys[p];
    // Two pixels a frame: bit 0 up, bit 1 down, bit 2 left, bit 3 right. Opposite directions held
    // together cancel out.
    if (k & 0x1) g.m.my[p] -= 2;
    if (k & 0x2) g.m.my[p] += 2;
    if (k & 0x4) g.m.mx[p] -= 2;
    if (k & 0x8) g.m.mx[p] += 2;
  }
  clampMarkers();

  g.m.frame++;
  g.frameMirror = g.m.frame;
  applyRamWrites(g.m.frame);
  applyCheats();
  g.loopArg = static_cast<uint32_t>(framesArg);
  g.loops++;
  // Skipped frames leave the old pixels in place, but the hash and the machine advance just the
  // same.
  if (render) drawNow();
  audioFrame();
  vibrationFrame();
  recordFrameHash();
}

// --- states -----------------------------------------------------------------

size_t stateLength() {
  // States have the script's size unless the cells need more, in which case they grow.
  size_t need = kStateFixed + 5 * g.m.sparse.size();
  return std::max(need, static_cast<size_t>(g.script.stateSize));
}

// Writes the whole state: the fields, then zeros up to len (saves are deterministic to the last byte).
void writeState(uint8_t* out, size_t len) {
  // The buffer must hold at least stateLength bytes, since nothing is checked here. The 16 header
  // bytes are the magic, length, frame and checksum.
  memcpy(out, TESTCORE_STATE_MAGIC, 4);
  put32(out + 4, static_cast<uint32_t>(len));
  put32(out + 8, static_cast<uint32_t>(g.m.frame));
  uint8_t* p = out + TESTCORE_STATE_HEADER;
  put32(p, 1);
  put64(p + 4, g.m.hash);
  for (int i = 0; i < kPorts; ++i) {
    put16(p + 12 + 4 * i, static_cast<uint32_t>(g.m.mx[i]));
    put16(p + 14 + 4 * i, static_cast<uint32_t>(g.m.my[i]));
  }
  put32(p + 28, static_cast<uint32_t>(g.m.disk));
  put32(p + 32, kDenseSize);
  memcpy(p + 36, g.m.dense.data(), kDenseSize);
  p += 36 + kDenseSize;
  put32(p, static_cast<uint32_t>(g.m.sparse.size()));
  p += 4;
  for (const Cell& c : g.m.sparse) {
    put32(p, c.addr);
    p[4] = c.value;
    p += 5;
  }
  const size_t used = static_cast<size_t>(p - out);
  memset(p, 0, len - used);
  // Comes last because it covers the length, the frame and the whole body. Passing used lets it
  // skip the zeros just written.
  put32(out + 12, stateChecksum(out, len, used));
}

// A copy that no longer depends on the machine, so it can be written to a file after the core
// mutex is released.
std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> v(stateLength());
  writeState(v.data(), v.size());
  return v;
}

// Checks a whole state before touching anything, then applies it; avail is how many bytes may be read.
bool applyState(const uint8_t* d, size_t avail, const char** why) {
  *why = "too short";
  if (!d || avail < static_cast<size_t>(TESTCORE_STATE_HEADER)) return false;
  *why = "bad magic";
  if (memcmp(d, TESTCORE_STATE_MAGIC, 4) != 0) return false;
  size_t len = get32(d + 4);
  *why = "bad length";
  // Has to precede the checksum, which reads len bytes: a length taken from the data must not lead
  // past what may be read.
  if (len < static_cast<size_t>(kStateFixed) || len > static_cast<size_t>(kMaxStateSize) || len > avail) return false;
  *why = "bad checksum";
  // Passing len as zeroFrom assumes nothing about zeros, since these bytes came from elsewhere.
  if (get32(d + 12) != stateChecksum(d, len, len)) return false;
  int32_t frame = static_cast<int32_t>(get32(d + 8));
  const uint8_t* p = d + TESTCORE_STATE_HEADER;
  *why = "bad body";
  if (frame < 0 || get32(p) != 1 || get32(p + 32) != static_cast<uint32_t>(kDenseSize)) return false;
  const int32_t disk = static_cast<int32_t>(get32(p + 28));
  if (disk < 0 || disk > 254) return false;
  const uint8_t* cells = p + 36 + kDenseSize + 4;
  const size_t count = get32(cells - 4);
  // Dividing the space avoids multiplying a count from the data, which could overflow where size_t
  // has 32 bits.
  if (count > (len - kStateFixed) / 5) return false;
  bool sorted = true;
  for (size_t i = 0; i < count; ++i) {
    uint32_t a = get32(cells + 5 * i);
    if (a < TESTCORE_RAM_SPARSE || a >= TESTCORE_RAM_END) return false;
    // An equal address counts as unsorted too. That sends duplicates into the sorting branch,
    // where they are found.
    if (i > 0 && a <= get32(cells + 5 * (i - 1))) sorted = false;
  }
  // Saves write the cells in address order; any other order is sorted here, and a repeated address
  // rejects the state.
  std::vector<Cell> unsorted;
  if (!sorted) {
    unsorted.resize(count);
    for (size_t i = 0; i < count; ++i) unsorted[i] = Cell{get32(cells + 5 * i), cells[5 * i + 4]};
    std::sort(unsorted.begin(), unsorted.end(), [](const Cell& a, const Cell& b) { return a.addr < b.addr; });
    for (size_t i = 1; i < count; ++i)
      if (unsorted[i].addr == unsorted[i - 1].addr) return false;
  }

  // Every check has passed by now, and nothing below rejects the state, so the machine is never
  // left half loaded.
  Machine& m = g.m;
  m.frame = frame;
  m.hash = get64(p + 4);
  for (int i = 0; i < kPorts; ++i) {
    // The cast restores the sign: 0xFFFC becomes -4.
    m.mx[i] = static_cast<int16_t>(p[12 + 4 * i] | p[13 + 4 * i] << 8);
    m.my[i] = static_cast<int16_t>(p[14 + 4 * i] | p[15 + 4 * i] << 8);
  }
  m.disk = disk;
  memcpy(m.dense.data(), p + 36, kDenseSize);
  if (sorted) {
    m.sparse.resize(count);
    for (size_t i = 0; i < count; ++i) m.sparse[i] = Cell{get32(cells + 5 * i), cells[5 * i + 4]};
  } else {
    m.sparse.swap(unsorted);
  }
  return true;
}

const char* faultName(Fault f) {
  switch (f) {
    case Fault::None: return "none";
    case Fault::Fail: return "fail";
    case Fault::Truncate: return "truncate";
    case Fault::Corrupt: return "corrupt";
    case Fault::NoCallback: return "noCallback";
  }
  return "?";
}

// Decides whether this call gets the script's fault and counts it if so. A count of 2 hits the
// first two calls; a negative count hits them all.
bool takeFault(Fault f, int count, int& done) {
  if (f == Fault::None) return false;
  if (count >= 0 && done >= count) return false;
  ++done;
  return true;
}

// 0 on success, -1 on a bad state or when no game is loaded.
int loadStateBytes(const char* what, const uint8_t* d, size_t avail) {
  if (!g.loaded) {
    logf("%s: no game loaded", what);
    return -1;
  }
  // Asked before the state is looked at. Any kind of load fault ends the same way, with -1 and the
  // machine untouched.
  if (takeFault(g.script.loadFault, g.script.loadFaultCount, g.loadFaultsDone)) {
    journalAdd("fault_load", what);
    return -1;
  }
  const char* why = "";
  if (!applyState(d, avail, &why)) {
    logf("%s: state rejected (%s)", what, why);
    return -1;
  }
  // The state may come from a picture of another size.
  clampMarkers();
  g.frameMirror = g.m.frame;
  drawLater();
  return 0;
}

bool readFile(const char* path, std::vector<uint8_t>& out, size_t maxBytes) {
  struct stat st;
  // Accepts regular files only; some systems let fopen open a directory for reading.
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[16384];
  size_t n;
  bool ok = true;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // Too large a file is a failure, not a cut-off read. On failure out may hold the part read so
    // far.
    if (out.size() + n > maxBytes) {
      ok = false;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  if (ferror(f)) ok = false;
  fclose(f);
  return ok;
}

bool writeFile(const std::string& path, const uint8_t* d, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(d, 1, n, f) == n;
  // Closing writes out what is still buffered, so a full disk may show up only here.
  if (fclose(f) != 0) ok = false;
  // A partly written state is removed rather than left behind.
  if (!ok) remove(path.c_str());
  return ok;
}

bool loadStateFile(const std::string& path) {
  // Any state call ends the life of the buffer from emu_SaveStateBuff; it is freed when this
  // function returns.
  auto old = std::move(g.owned);
  std::vector<uint8_t> bytes;
  if (!readFile(path.c_str(), bytes, kMaxStateSize)) {
    logf("state file %s cannot be read", path.c_str());
    return false;
  }
  return loadStateBytes("emu_loadState", bytes.data(), bytes.size()) == 0;
}

// Completions run outside the core mutex.
void complete(const char* what, emu_done_fn done, bool ok) {
  if (!done) return;
  journalAdd("cb_done", fmt("%s,%d", what, ok ? 1 : 0));
  // The entries receive no user pointer, so null goes back.
  done(ok, nullptr);
}

// --- ROM --------------------------------------------------------------------

void unloadLocked() {
  // The caller holds the core mutex. Script, machine, picture and settings stay, so the query
  // entries still answer after an unload.
  g.loaded = false;
  g.loadedRom.clear();
  g.audioReady = false;
  g.valueCheats.clear();
  std::fill(std::begin(g.fixedCheat), std::end(g.fixedCheat), 0);
}

void installSettings() {
  // Marks every old setting absent instead of erasing it: the library may still hold pointers into
  // the storage.
  for (auto& s : g.settings) s.second->type = 0;
  for (const auto& spec : g.script.settings) {
    auto& slot = g.settings[spec.first];
    if (!slot) slot.reset(new Setting);
    slot->type = spec.second.type;
    memset(slot->storage, 0, sizeof slot->storage);
    if (spec.second.type == 1) {
      slot->storage[0] = spec.second.value != 0;
    } else if (spec.second.type == 2) {
      int32_t v = static_cast<int32_t>(spec.second.value);
      memcpy(slot->storage, &v, 4);
    } else if (spec.second.type == 3) {
      float v = static_cast<float>(spec.second.value);
      memcpy(slot->storage, &v, 4);
    }
  }
}

// Returns -1 for a missing path or file, -2 for a file that cannot be read or parsed, else the
// script's own result. The old game is unloaded first, so none runs after a failed load.
int loadRom(const char* romPath) {
  unloadLocked();
  if (!romPath || !*romPath) {
    logf("no ROM path");
    return -1;
  }
  std::string path = romPath;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // The library appends the room's extension to the ROM path; the script may lie without it.
    for (const char* ext : {".zip", ".iso"}) {
      size_t n = strlen(ext);
      if (path.size() > n && path.compare(path.size() - n, n, ext) == 0 &&
          stat(path.substr(0, path.size() - n).c_str(), &st) == 0) {
        path.resize(path.size() - n);
        break;
      }
    }
  }
  if (stat(path.c_str(), &st) != 0) {
    logf("ROM %s does not exist", romPath);
    return -1;
  }
  std::vector<uint8_t> bytes;
  if (!readFile(path.c_str(), bytes, 1 << 20)) {
    logf("ROM %s cannot be read", path.c_str());
    return -2;
  }
  // Parsed into a local first, so a bad file leaves the current script as it was.
  Script s;
  std::string err;
  if (bytes.empty() || !applyScript(s, reinterpret_cast<const char*>(bytes.data()), bytes.size(), err)) {
    logf("ROM %s is not a valid script: %s", path.c_str(), bytes.empty() ? "empty file" : err.c_str());
    return -2;
  }
  g.script = std::move(s);
  // Derived from the file's bytes, so cores that load the same script start from the same hash.
  g.seed = fnv64(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  g.loadResult = g.script.loadResult;
  g.loadedRom = path;
  g.loadingLeft = g.script.loadingCalls;
  g.saveFaultsDone = g.loadFaultsDone = 0;
  {
    std::lock_guard<std::mutex> l(g.picMx);
    g.processCalls = 0;
  }
  g.loops = 0;
  g.loopArg = 0;
  installSettings();
  // Must precede freshMachine, whose marker positions depend on the picture size.
  resizePicture();
  freshMachine();
  // Leaves loaded false, so frames and states are refused, though the script and picture are
  // already in place.
  if (g.loadResult < 0) return g.loadResult;  // the script says the game does not run
  g.loaded = true;
  drawNow();
  audioAtLoad();
  return g.loadResult;
}

// Applies a script change made at run time.
void scriptChanged(bool settings) {
  resizePicture();
  clampMarkers();
  // The new script may have fewer disks than the one now selected needs.
  g.m.disk = std::min(g.m.disk, std::max(0, g.script.disks - 1));
  if (settings) installSettings();  // only then: values the library wrote stay otherwise
  if (g.loaded) drawNow();
}

void resetAll() {
  // Before the mutex is taken, since a delayed load needs that mutex to finish.
  joinWorkers();
  {
    std::lock_guard<std::recursive_mutex> lock(g.mx);
    unloadLocked();
    g.script = Script();
    g.settings.clear();
    g.romPath.clear();
    g.loadResult = 0;
    g.seed = 0;
    g.loadingLeft = 0;
    g.saveFaultsDone = g.loadFaultsDone = 0;
    for (auto& k : g.keys) k = 0;
    g.stickX = g.stickY = 0;
    g.touchX = g.touchY = -1;
    g.loopArg = g.loops = 0;
    g.paused = g.displayMode = g.frameSkip = g.fireButtons = g.restarts = g.bios = g.players = g.ipsEnabled = 0;
    g.sound = 1;
    g.ipsPatches.clear();
    g.aCreate = nullptr;
    g.aPlay = nullptr;
    g.aStart = nullptr;
    g.aPause = nullptr;
    g.vibrate = nullptr;
    g.owned.reset();
    g.frameHashes.clear();
    {
      std::lock_guard<std::mutex> l(g.picMx);
      // An empty buffer makes resizePicture below allocate and clear it even when the size comes
      // out the same.
      g.pic.clear();
      g.picPending = false;
      g.width = g.height = 0;
      g.processCalls = 0;
    }
    resizePicture();
    g.m = Machine();
    homeMarkers();
    g.frameMirror = 0;
  }
  std::lock_guard<std::mutex> l(g.jmx);
  // Last, so entries journaled during the reset do not show up afterwards.
  g.journal.clear();
  g.dropped = 0;
  g.overlaps = 0;
}

void ensurePicture() {
  // Front ends may ask for the picture before any ROM is loaded; this gives them a blank one of
  // the default size.
  if (g.pic.empty()) {
    resizePicture();
    homeMarkers();
  }
}

void copyText(char* dst, int size, const std::string& s) {
  if (!dst || size <= 0) return;
  // Cuts the text to fit and terminates it: size 5 turns "abcdef" into "abcd".
  size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
  memcpy(dst, s.data(), n);
  dst[n] = 0;
}

void drawThroughEngine() {
  using DrawFn = void (*)(const unsigned short*, int, int);
  // Looked up in the running process, so without an engine that exports it the call does nothing.
  auto fn = reinterpret_cast<DrawFn>(dlsym(RTLD_DEFAULT, "pf_fb_draw_rgb565"));
  if (!fn) return;
  std::lock_guard<std::mutex> l(g.picMx);
  if (g.pic.empty()) return;
  // A state was loaded and not drawn since, so pic is out of date. Its picture goes into the
  // render path's buffer instead.
  if (g.picPending) {
    if (!g.renderPicFresh) {
      g.renderPic.resize(g.pic.size());
      drawPicture(g.renderPic.data(), g.width, g.height, g.pendingIn);
      g.renderPicFresh = true;
    }
    fn(g.renderPic.data(), g.width, g.height);
    return;
  }
  // Called with picMx held, so the pixels cannot change or move while the engine reads them.
  fn(g.pic.data(), g.width, g.height);
}

}  // namespace
}  // namespace tc

using namespace tc;

// === entries the bare build keeps ============================================

TC_API void emu_Init(int mode, int players, const char* biosDir, const char* userDir) {
  TC_ENTER("emu_Init", fmt("%d,%d,%s,%s", mode, players, quoted(biosDir).c_str(), quoted(userDir).c_str()));
  g.players = players;
  ensurePicture();
}

TC_API int emu_LoadRom(const char* romPath, const char* secondPath) {
  // Outside the core mutex: joinWorkers returns at once for a thread that already holds it.
  joinWorkers();
  TC_ENTER("emu_LoadRom", fmt("%s,%s", quoted(romPath).c_str(), quoted(secondPath).c_str()));
  return loadRom(romPath);
}

TC_API int emu_CoreLoop(int render, int frames) {
  TC_ENTER("emu_CoreLoop", fmt("%d,%d", render, frames));
  // Without a game the machine does not move and -1 is returned.
  if (!g.loaded) return -1;
  runFrame(render, frames);  // one frame whatever the second argument says
  return 0;
}

TC_API void emu_setButton(int port, int keys) {
  TC_ENTER("emu_setButton", fmt("%d,0x%X", port, static_cast<unsigned>(keys)));
  if (port >= 0 && port < kPorts) g.keys[port] = static_cast<uint32_t>(keys);
}

TC_API unsigned short* emu_GetVideoData(void) {
  TC_ENTER("emu_GetVideoData", "");
  ensurePicture();
  // Carries out a drawing left by a state load before the caller reads the pixels. The pointer may
  // change when the picture is resized or the core reset.
  settlePicture();
  return g.pic.data();
}

TC_API int emu_GetVideoWidth(void) {
  TC_ENTER("emu_GetVideoWidth", "");
  ensurePicture();
  return g.width;
}

TC_API int emu_GetVideoHeight(void) {
  TC_ENTER("emu_GetVideoHeight", "");
  ensurePicture();
  return g.height;
}

// === the full build's other entries ===========================================

TC_FULL void emu_render(int width, int height) {
  // Journals without Enter, so a render beside a running frame neither waits for the core mutex
  // nor counts as an overlap. The size is only recorded.
  journalAdd("emu_render", fmt("%d,%d", width, height));
  drawThroughEngine();
}

TC_FULL void emu_initRender_Size(int width, int height) {
  TC_ENTER("emu_initRender_Size", fmt("%d,%d", width, height));
}

TC_FULL int emu_process(void) {
  int r;
  {
    // Render path: the script's pattern under the picture mutex, not the core's.
    std::lock_guard<std::mutex> l(g.picMx);
    const auto& pat = g.keepPattern;
    // Walks through the pattern and starts over: {0, 1} answers 0, 1, 0, 1. An empty pattern
    // answers 0.
    r = pat.empty() ? 0 : pat[g.processCalls++ % pat.size()];
  }
  journalAdd("emu_process", fmt("%d", r));
  return r;
}

TC_FULL void emu_coreVideoData(void) {
  journalAdd("emu_coreVideoData", "");
  drawThroughEngine();
}

TC_FULL void emu_setRomPath(const char* path) {
  TC_ENTER("emu_setRomPath", quoted(path));
  g.romPath = path ? path : "";
}

TC_FULL void emu_saveState(const char* path, emu_done_fn done) {
  // Filled under the core mutex and run after it is released, so neither the file write nor the
  // callback holds up the core.
  std::function<void()> finish;
  int delay = 0;
  {
    TC_ENTER("emu_saveState", fmt("%s,%s", quoted(path).c_str(), done ? "done" : "null"));
    auto old = std::move(g.owned);
    bool ok = g.loaded && path && *path;
    Fault f = Fault::None;
    // Faults are spent only on saves that could otherwise succeed; a save without a game or path
    // does not use one up.
    if (ok && takeFault(g.script.saveFault, g.script.saveFaultCount, g.saveFaultsDone)) {
      f = g.script.saveFault;
      journalAdd("fault_save", faultName(f));
    }
    std::vector<uint8_t> bytes = ok ? snapshot() : std::vector<uint8_t>();
    if (f == Fault::Truncate) bytes.resize(bytes.size() / 2);
    // Byte 100 lies under the checksum, so a later load rejects the state.
    if (f == Fault::Corrupt && bytes.size() > 100) bytes[100] ^= 0xFF;
    std::string p = path ? path : "";
    // Carries its own copy of the state, so the file shows the machine at the time of the call
    // even if frames run during the delay.
    finish = [ok, f, bytes = std::move(bytes), p, done] {
      bool res = ok && f != Fault::Fail && writeFile(p, bytes.data(), bytes.size());
      if (!res) logf("state save to %s failed", p.c_str());
      // The file is still written for NoCallback; only the report is left out.
      if (f != Fault::NoCallback) complete("emu_saveState", done, res);
    };
    // Without a callback nobody could learn when a delayed save ends, so it is done at once.
    delay = done ? g.script.completionDelayMs : 0;
  }
  if (delay > 0) startWorker([delay, finish] {
    sleepMs(delay);
    finish();
  });
  else finish();
}

TC_FULL void emu_SaveScreenshot(const char* path, int width, int height, emu_done_fn done) {
  std::function<void()> finish;
  int delay = 0;
  {
    TC_ENTER("emu_SaveScreenshot", fmt("%s,%d,%d,%s", quoted(path).c_str(), width, height, done ? "done" : "null"));
    ensurePicture();
    settlePicture();
    std::vector<uint16_t> pic;
    int w, h;
    {
      std::lock_guard<std::mutex> l(g.picMx);
      // Copied so that the PNG is written without holding picMx, which the render path needs.
      pic = g.pic;
      w = g.width;
      h = g.height;
    }
    // A width outside 1 to 4096 falls back to the picture's own, and the height likewise.
    int ow = width > 0 && width <= 4096 ? width : w;
    int oh = height > 0 && height <= 4096 ? height : h;
    std::string p = path ? path : "";
    finish = [pic = std::move(pic), w, h, ow, oh, p, done] {
      bool res = !p.empty() && writePng(p.c_str(), pic.data(), w, h, ow, oh);
      if (!res) logf("screenshot %s failed", p.c_str());
      complete("emu_SaveScreenshot", done, res);
    };
    delay = done ? g.script.completionDelayMs : 0;
  }
  if (delay > 0) startWorker([delay, finish] {
    sleepMs(delay);
    finish();
  });
  else finish();
}

TC_FULL void emu_loadState(const char* path, emu_done_fn done) {
  // Copied because the worker runs after this call returns, when the caller's string may be gone.
  std::string p = path ? path : "";
  int delay;
  bool res = false;
  {
    TC_ENTER("emu_loadState", fmt("%s,%s", quoted(path).c_str(), done ? "done" : "null"));
    delay = done ? g.script.completionDelayMs : 0;
    // Loads at once when there is no delay; the callback still waits until the scope has released
    // the mutex.
    if (delay <= 0) res = loadStateFile(p);
  }
  if (delay > 0) {
    // A core that loads on its own thread: it takes the core mutex like any other caller.
    startWorker([p, done, delay] {
      sleepMs(delay);
      bool r;
      {
        TC_ENTER("emu_loadState_async", quoted(p.c_str()));
        r = loadStateFile(p);
      }
      // Outside the inner scope, so the callback runs without the core mutex.
      complete("emu_loadState", done, r);
    });
    return;
  }
  complete("emu_loadState", done, res);
}

TC_FULL void emu_setDisplayMode(int mode) {
  TC_ENTER("emu_setDisplayMode", fmt("%d", mode));
  g.displayMode = mode;
}

TC_FULL void emu_setPause(int paused) {
  TC_ENTER("emu_setPause", fmt("%d", paused));
  int was = g.paused;
  g.paused = paused > 0 ? paused : 0;
  // Calls back only when pause really switches: going from 1 to 2 calls nothing.
  if (g.audioReady && (was != 0) != (g.paused != 0)) {
    if (g.paused && g.aPause) {
      journalAdd("cb_audio_pause", "");
      g.aPause();
    } else if (!g.paused && g.aStart) {
      journalAdd("cb_audio_start", "");
      g.aStart();
    }
  }
}

TC_FULL void* emu_getConfigDataPtr(const char* name) {
  TC_ENTER("emu_getConfigDataPtr", quoted(name));
  if (!name) return nullptr;
  auto it = g.settings.find(name);
  if (it == g.settings.end() || it->second->type == 0) return nullptr;
  // The library reads and writes the value directly through this pointer. It stays valid across
  // ROM loads and ends with testcore_reset.
  return it->second->storage;
}

TC_FULL int emu_getConfigDataType(const char* name) {
  TC_ENTER("emu_getConfigDataType", quoted(name));
  if (!name) return 0;
  auto it = g.settings.find(name);
  return it == g.settings.end() ? 0 : it->second->type;
}

TC_FULL void emu_restart(void) {
  TC_ENTER("emu_restart", "");
  int restarts = g.restarts + 1;
  if (g.loaded) freshMachine();
  g.restarts = restarts;
  if (g.loaded) drawNow();
}

TC_FULL void emu_setFrameSkipping(int level) {
  TC_ENTER("emu_setFrameSkipping", fmt("%d", level));
  g.frameSkip = level;
}

TC_FULL void emu_enableCheatByValue(const char* code, int on) {
  TC_ENTER("emu_enableCheatByValue", fmt("%s,%d", quoted(code).c_str(), on));
  uint32_t a;
  uint8_t v;
  if (!parseCheatCode(code, a, v)) {
    logf("cheat code %s not understood", code ? code : "(null)");
    return;
  }
  // Address and value are compared together, so two values for one address are separate cheats.
  // Enabling one twice adds nothing.
  auto it = std::find(g.valueCheats.begin(), g.valueCheats.end(), std::make_pair(a, v));
  if (on && it == g.valueCheats.end() && g.valueCheats.size() < static_cast<size_t>(kMaxCheats))
    g.valueCheats.emplace_back(a, v);
  else if (!on && it != g.valueCheats.end())
    g.valueCheats.erase(it);
}

TC_FULL void setAudioCallBack(emu_audio_create_fn create, emu_audio_play_fn play, emu_audio_start_fn start,
                              emu_audio_pause_fn pause) {
  TC_ENTER("setAudioCallBack", fmt("%s,%s,%s,%s", create ? "fn" : "null", play ? "fn" : "null",
                                   start ? "fn" : "null", pause ? "fn" : "null"));
  g.aCreate = create;
  g.aPlay = play;
  g.aStart = start;
  g.aPause = pause;
  // Callbacks may arrive after the ROM; audio is then opened now instead of at load.
  if (g.loaded && !g.audioReady) audioAtLoad();
}

TC_FULL void emu_Exit(void) {
  joinWorkers();
  TC_ENTER("emu_Exit", "");
  unloadLocked();
  rewriteJournalFile();
}

TC_FULL void emu_CheatEnable(int cheat, int option) {
  TC_ENTER("emu_CheatEnable", fmt("%d,%d", cheat, option));
  if (cheat < 0 || cheat >= kMaxCheats) return;
  // An option of 0 or less switches the cheat off.
  g.fixedCheat[cheat] = option > 0 ? option : 0;
}

TC_FULL void emu_GetRomInfo(char* buffer, int size) {
  TC_ENTER("emu_GetRomInfo", fmt("%d", size));
  std::string info = g.script.romInfo;
  if (info.empty()) {
    const char* base = strrchr(g.loadedRom.c_str(), '/');
    info = "testcore " + std::string(base ? base + 1 : g.loadedRom.c_str());
  }
  copyText(buffer, size, info);
}

TC_FULL int emu_NeedRotVideo(void) {
  TC_ENTER("emu_NeedRotVideo", "");
  return g.script.rotation;
}

TC_FULL void emu_UnloadRom(void) {
  joinWorkers();
  TC_ENTER("emu_UnloadRom", "");
  unloadLocked();
}

TC_FULL void emu_SetSoundEnable(int on) {
  TC_ENTER("emu_SetSoundEnable", fmt("%d", on));
  g.sound = on != 0;
}

TC_FULL void emu_setTouch(int x, int y) {
  TC_ENTER("emu_setTouch", fmt("%d,%d", x, y));
  // Limited before narrowing, so 40000 becomes 32767 instead of wrapping to a negative value.
  g.touchX = static_cast<int16_t>(std::min(std::max(x, -32768), 32767));
  g.touchY = static_cast<int16_t>(std::min(std::max(y, -32768), 32767));
}

TC_FULL void emu_setLeftAxisButton(float x, float y) {
  TC_ENTER("emu_setLeftAxisButton", fmt("%.4f,%.4f", x, y));
  // Scales -1..1 to a signed 16-bit range: 0.5 gives 16383 and -1 gives -32767. NaN is caught
  // first because converting it to an integer is undefined.
  auto q = [](float f) -> int16_t {
    if (!(f == f)) return 0;  // NaN
    f = std::min(std::max(f, -1.0f), 1.0f);
    return static_cast<int16_t>(f * 32767.0f);
  };
  g.stickX = q(x);
  g.stickY = q(y);
}

TC_FULL void emu_GetRomText(char* buffer, int a, int b) {
  TC_ENTER("emu_GetRomText", fmt("%d,%d", a, b));
  copyText(buffer, a, g.script.romText);  // a is taken as the buffer size
}

TC_FULL void emu_GetDrvInfo(int a, int b) { TC_ENTER("emu_GetDrvInfo", fmt("%d,%d", a, b)); }

TC_FULL void emu_EnableIpsPatch(int on) {
  TC_ENTER("emu_EnableIpsPatch", fmt("%d", on));
  g.ipsEnabled = on != 0;
}

TC_FULL void emu_AddIpsPatch(char* path) {
  TC_ENTER("emu_AddIpsPatch", quoted(path));
  if (path && g.ipsPatches.size() < 64) g.ipsPatches.emplace_back(path);
}

TC_FULL void emu_GetIpsPatchDesc(char* buffer) {
  TC_ENTER("emu_GetIpsPatchDesc", "");
  // The caller gives no size: at most 32 bytes, the terminating zero included.
  copyText(buffer, 32, fmt("ips %zu", g.ipsPatches.size()));
}

TC_FULL void emu_IpsInit(int on) {
  TC_ENTER("emu_IpsInit", fmt("%d", on));
  if (on) g.ipsPatches.clear();
}

TC_FULL void emu_WriteRam(int address, char value) {
  TC_ENTER("emu_WriteRam", fmt("0x%X,%d", static_cast<unsigned>(address), static_cast<uint8_t>(value)));
  if (address >= 0) ramWrite(static_cast<uint32_t>(address), static_cast<uint8_t>(value));
}

TC_FULL int emu_ReadRam(int address) {
  TC_ENTER("emu_ReadRam", fmt("0x%X", static_cast<unsigned>(address)));
  return ramRead(address);
}

TC_FULL int emu_LoadStateBuff(unsigned char* data, int size) {
  TC_ENTER("emu_LoadStateBuff", fmt("%d", size));
  auto old = std::move(g.owned);  // data may be that buffer: freed after the load
  return loadStateBytes("emu_LoadStateBuff", data, size > 0 ? static_cast<size_t>(size) : 0);
}

TC_FULL unsigned char* emu_SaveStateBuff(int* size) {
  TC_ENTER("emu_SaveStateBuff", "");
  // The previous buffer goes even if this save then fails, so an older pointer is invalid after
  // any call.
  g.owned.reset();
  if (size) *size = 0;
  if (!g.loaded) return nullptr;
  Fault f = Fault::None;
  if (takeFault(g.script.saveFault, g.script.saveFaultCount, g.saveFaultsDone)) {
    f = g.script.saveFault;
    journalAdd("fault_save", faultName(f));
    if (f == Fault::Fail) return nullptr;
  }
  size_t len = stateLength();
  g.owned.reset(new uint8_t[len]);
  writeState(g.owned.get(), len);
  // Only the reported size is halved; the buffer keeps its full length.
  if (f == Fault::Truncate) len /= 2;
  // Needs no size check, as the fixed part of a state is far longer than 100 bytes.
  if (f == Fault::Corrupt) g.owned[100] ^= 0xFF;
  if (size) *size = static_cast<int>(len);
  return g.owned.get();
}

TC_FULL int emu_LoadStateBuff_NC(unsigned char* data, int frame) {
  // The second argument is the caller's frame, not a size: the caller's slot holds a whole state of at
  // most EMU_MAX_STATE_SIZE bytes, and the header says how much of it to read.
  TC_ENTER("emu_LoadStateBuff_NC", fmt("%d", frame));
  auto old = std::move(g.owned);
  return loadStateBytes("emu_LoadStateBuff_NC", data, kMaxStateSize);
}

TC_FULL int emu_SaveStateBuff_NC(unsigned char* data, int size) {
  TC_ENTER("emu_SaveStateBuff_NC", fmt("%d", size));
  g.owned.reset();
  if (!g.loaded || !data || size < 0) return -1;
  size_t len = stateLength();
  // Refuses a short buffer before writing anything to it.
  if (static_cast<size_t>(size) < len) {
    logf("emu_SaveStateBuff_NC: buffer of %d bytes, state needs %zu", size, len);
    return -1;
  }
  writeState(data, len);
  // Frames are not negative in a loaded state, so -1 stays free to report failure.
  return g.m.frame;
}

TC_FULL int emu_LoadStateBuff_FileData(unsigned char* data, int size) {
  TC_ENTER("emu_LoadStateBuff_FileData", fmt("%d", size));
  auto old = std::move(g.owned);
  return loadStateBytes("emu_LoadStateBuff_FileData", data, size > 0 ? static_cast<size_t>(size) : 0);
}

TC_FULL int emu_setFrame(int frame) {
  TC_ENTER("emu_setFrame", fmt("%d", frame));
  // A negative number changes nothing and just asks for the current frame. The hash is left alone
  // either way.
  if (frame >= 0) {
    g.m.frame = frame;
    g.frameMirror = frame;
  }
  return g.m.frame;
}

TC_FULL int emu_isLoadGameFinished(void) {
  TC_ENTER("emu_isLoadGameFinished", "");
  if (!g.loaded) return 0;
  // With 2 loading calls left the answers are 0, 0, then 1.
  if (g.loadingLeft > 0) {
    --g.loadingLeft;
    return 0;
  }
  return 1;
}

TC_FULL int emu_setDisk(int disk) {
  TC_ENTER("emu_setDisk", fmt("%d", disk));
  // Valid indexes run from 0 to disks - 1; others leave the current disk in place.
  if (disk < 0 || disk >= g.script.disks) return -1;
  g.m.disk = disk;
  return disk;
}

TC_FULL int emu_getDisk(void) {
  TC_ENTER("emu_getDisk", "");
  return g.script.disks;
}

TC_FULL int emu_getCurDiskIndex(void) {
  TC_ENTER("emu_getCurDiskIndex", "");
  return g.m.disk;
}

TC_FULL int emu_CheckCheatCode(const char* code) {
  TC_ENTER("emu_CheckCheatCode", quoted(code));
  uint32_t a;
  uint8_t v;
  return parseCheatCode(code, a, v) ? 1 : 0;
}

TC_FULL void emu_ResetEnterSonyBIOS(void) {
  TC_ENTER("emu_ResetEnterSonyBIOS", "");
  int restarts = g.restarts + 1, bios = g.bios + 1;
  if (g.loaded) freshMachine();
  g.restarts = restarts;
  g.bios = bios;
  if (g.loaded) drawNow();
}

TC_FULL void emu_setNetIp(const char* ip, const char* userName, short port) {
  TC_ENTER("emu_setNetIp", fmt("%s,%s,%d", quoted(ip).c_str(), quoted(userName).c_str(), port));
}

TC_FULL void emu_setIPPort(const char* ip, int port) {
  TC_ENTER("emu_setIPPort", fmt("%s,%d", quoted(ip).c_str(), port));
}

TC_FULL void emu_setVibrateCallBack(emu_vibrate_fn fn) {
  TC_ENTER("emu_setVibrateCallBack", fn ? "fn" : "null");
  g.vibrate = fn;
}

TC_FULL void emu_setFireBtnNum(int count) {
  TC_ENTER("emu_setFireBtnNum", fmt("%d", count));
  g.fireButtons = count;
}

// === control functions ==========================================================

TC_API void testcore_reset(void) { resetAll(); }

TC_API int testcore_journal_count(void) {
  std::lock_guard<std::mutex> l(g.jmx);
  return static_cast<int>(g.journal.size());
}

TC_API int testcore_journal_get(int index, char* name, int nameSize, char* args, int argsSize, long long* tid,
                                int* frame) {
  std::lock_guard<std::mutex> l(g.jmx);
  // Index 0 is the oldest entry. Indexes shift when a full journal drops entries or is cleared.
  if (index < 0 || static_cast<size_t>(index) >= g.journal.size()) return -1;
  const JEntry& e = g.journal[index];
  copyText(name, nameSize, e.name);
  copyText(args, argsSize, e.args);
  if (tid) *tid = e.tid;
  if (frame) *frame = e.frame;
  return 0;
}

TC_API int testcore_journal_count_of(const char* name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> l(g.jmx);
  int n = 0;
  for (const auto& e : g.journal) n += strcmp(e.name, name) == 0;
  return n;
}

TC_API int testcore_journal_last(const char* name, char* args, int argsSize) {
  if (!name) return -1;
  std::lock_guard<std::mutex> l(g.jmx);
  // Searches from the newest entry backwards. The test lowers i before the body, so the unsigned
  // index never goes below 0 there.
  for (size_t i = g.journal.size(); i-- > 0;)
    if (strcmp(g.journal[i].name, name) == 0) {
      copyText(args, argsSize, g.journal[i].args);
      return static_cast<int>(i);
    }
  return -1;
}

TC_API void testcore_journal_clear(void) {
  std::lock_guard<std::mutex> l(g.jmx);
  g.journal.clear();
  g.dropped = 0;
}

TC_API unsigned long long testcore_hash(void) {
  // A plain lock instead of Enter, so a test that looks at the core adds neither a journal entry
  // nor an overlap.
  std::lock_guard<std::recursive_mutex> l(g.mx);
  return g.m.hash;
}

TC_API int testcore_frame(void) {
  std::lock_guard<std::recursive_mutex> l(g.mx);
  return g.m.frame;
}

TC_API unsigned long long testcore_frame_hash(int frame, int* found) {
  std::lock_guard<std::recursive_mutex> l(g.mx);
  auto it = g.frameHashes.find(frame);
  if (found) *found = it != g.frameHashes.end();
  return it == g.frameHashes.end() ? 0 : it->second;
}

TC_API void testcore_desync(void) {
  std::lock_guard<std::recursive_mutex> l(g.mx);
  journalAdd("testcore_desync", "");
  // Changes the hash alone. Later frames build on it and states carry it, so this run stays apart
  // from its peers until a state from before is loaded.
  g.m.hash = mix64(g.m.hash ^ 0xD35D35D35D35D35Dull);
}

TC_API int testcore_set(const char* key, const char* jsonValue) {
  std::lock_guard<std::recursive_mutex> l(g.mx);
  journalAdd("testcore_set", fmt("%s,%s", quoted(key).c_str(), quoted(jsonValue).c_str()));
  std::string err;
  // An empty or null key applies the value as a whole script on top of the current one; otherwise
  // just that key is set.
  bool ok = (!key || !*key) ? (jsonValue && applyScript(g.script, jsonValue, strlen(jsonValue), err))
                            : applyScriptKey(g.script, key, jsonValue, err);
  if (!ok) {
    logf("testcore_set: %s", err.empty() ? "null value" : err.c_str());
    return -1;
  }
  // The counters restart with their setting, so a new count applies in full and not minus what was
  // already used.
  if (key && strcmp(key, "loadingCalls") == 0) g.loadingLeft = g.script.loadingCalls;
  if (key && (strcmp(key, "saveFault") == 0 || strcmp(key, "saveFaultCount") == 0)) g.saveFaultsDone = 0;
  if (key && (strcmp(key, "loadFault") == 0 || strcmp(key, "loadFaultCount") == 0)) g.loadFaultsDone = 0;
  if (key && strcmp(key, "keepFrame") == 0) {
    std::lock_guard<std::mutex> pl(g.picMx);
    g.processCalls = 0;
  }
  // Settings are reinstalled for a whole script or the "settings" key only.
  scriptChanged(!key || !*key || strcmp(key, "settings") == 0);
  return 0;
}

TC_API int testcore_overlaps(void) { return g.overlaps.load(); }

TC_API int testcore_wait_idle(int timeoutMs) {
  std::unique_lock<std::mutex> l(g.wmx);
  // Waits on wmx alone, so workers can still take the core mutex and finish. A timeout of 0 or
  // less just checks, and 1 means that no completion is outstanding.
  return g.wcv.wait_for(l, std::chrono::milliseconds(std::max(0, timeoutMs)), [] { return g.pending == 0; }) ? 1 : 0;
}
