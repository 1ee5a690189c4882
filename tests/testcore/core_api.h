// Opens an installed copy of the test core and resolves its entries by name, as the bridge does.
#pragma once
#include <dlfcn.h>

#include <map>
#include <string>

#include "emu_core.h"
#include "testcore.h"

// A name that the opened library does not export leaves its slot null, so calling it would jump
// through a null pointer. ok() covers five slots only; a caller that uses another entry on a
// reduced build must test that slot itself.
struct CoreApi {
  void* handle = nullptr;
#define TC_API_SLOT(name, ret, params) name##_fn name = nullptr;
  EMU_CORE_ENTRIES(TC_API_SLOT)
#undef TC_API_SLOT
  testcore_reset_fn reset = nullptr;
  testcore_journal_count_fn journalCount = nullptr;
  testcore_journal_get_fn journalGet = nullptr;
  testcore_journal_count_of_fn countOf = nullptr;
  testcore_journal_last_fn last = nullptr;
  testcore_journal_clear_fn journalClear = nullptr;
  testcore_hash_fn hash = nullptr;
  testcore_frame_fn frame = nullptr;
  testcore_frame_hash_fn frameHash = nullptr;
  testcore_desync_fn desync = nullptr;
  testcore_set_fn set = nullptr;
  testcore_overlaps_fn overlaps = nullptr;
  testcore_wait_idle_fn waitIdle = nullptr;

  bool ok() const { return handle && reset && emu_Init && emu_LoadRom && emu_CoreLoop; }

  // Reads n little-endian bytes of core RAM.
  unsigned long long ram(int addr, int n) const {
    // Starts at the highest address so that the byte at addr ends up lowest: 0x0A at addr and 0x01
    // at addr + 1 give 0x010A. More than 8 bytes would push the top ones out of v.
    unsigned long long v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned>(emu_ReadRam(addr + i));
    return v;
  }
};

template <typename T>
inline void resolve(void* h, T& slot, const char* name) {
  slot = reinterpret_cast<T>(dlsym(h, name));
}

// The copies stay open for the whole process: one instance per file, reset by each test.
inline CoreApi& openCore(const std::string& path) {
  // A std::map does not move its elements, so references handed out earlier stay valid when
  // another copy is opened.
  static std::map<std::string, CoreApi> open;
  auto it = open.find(path);
  if (it != open.end()) return it->second;
  // The entry exists before dlopen runs, so a path that failed once keeps returning the same empty
  // CoreApi and is not tried again.
  CoreApi& c = open[path];
  // RTLD_LOCAL keeps the equal symbol names of several open copies apart.
  c.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!c.handle) return c;
#define TC_API_RESOLVE(name, ret, params) resolve(c.handle, c.name, #name);
  EMU_CORE_ENTRIES(TC_API_RESOLVE)
#undef TC_API_RESOLVE
  resolve(c.handle, c.reset, "testcore_reset");
  resolve(c.handle, c.journalCount, "testcore_journal_count");
  resolve(c.handle, c.journalGet, "testcore_journal_get");
  resolve(c.handle, c.countOf, "testcore_journal_count_of");
  resolve(c.handle, c.last, "testcore_journal_last");
  resolve(c.handle, c.journalClear, "testcore_journal_clear");
  resolve(c.handle, c.hash, "testcore_hash");
  resolve(c.handle, c.frame, "testcore_frame");
  resolve(c.handle, c.frameHash, "testcore_frame_hash");
  resolve(c.handle, c.desync, "testcore_desync");
  resolve(c.handle, c.set, "testcore_set");
  resolve(c.handle, c.overlaps, "testcore_overlaps");
  resolve(c.handle, c.waitIdle, "testcore_wait_idle");
  return c;
}

inline std::string corePath(const char* folder, const char* file) {
  return std::string(MIREL_CORE_DIR) + "/" + folder + "/" + file;
}
