// Small POSIX file layer used by the configuration store, the INI cache and the descrambler.
#pragma once
#include <cstddef>
#include <string>

namespace emu {
namespace fio {

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// -1 when the path cannot be examined or is not a regular file.
long long regularFileSize(const std::string& path);
// Creates dir and any missing parents; true when it is a directory afterwards.
bool makeDirs(const std::string& dir);
// Whole file into out; false (out cleared) when it cannot be opened or read.
bool readAll(const std::string& path, std::string& out);
// Writes a sibling temporary file and renames it over path; an old file stays until the new one is complete.
bool writeAtomic(const std::string& path, const void* data, size_t size);
inline bool writeAtomic(const std::string& path, const std::string& text) {
  return writeAtomic(path, text.data(), text.size());
}
// Flushes a written file, or the folder that holds path (so that a rename into it lasts), to the disk.
bool syncFile(const std::string& path);
bool syncDirOf(const std::string& path);
// "a/b/c" -> "a/b/" ("" without a slash).
std::string dirPart(const std::string& path);

}  // namespace fio
}  // namespace emu
