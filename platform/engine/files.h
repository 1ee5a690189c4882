// File utilities: search paths, resource root, writable path, and thread-safe file operations.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pf {

class Files {
 public:
  // --- paths (any thread) ---
  // A relative search path is taken under the resource root; every search path gets a trailing '/'.
  static void addSearchPath(const std::string& dir, bool front = false);
  static void setSearchPaths(const std::vector<std::string>& dirs);
  static std::vector<std::string> searchPaths();  // as resolved (absolute when the root is)
  static void setResourceRoot(const std::string& dir);
  static std::string resourceRoot();
  // The folder for everything the program writes; returned exactly as it was given.
  static void setWritablePath(const std::string& dir);
  static std::string writablePath();
  // Where the core bridge looks for system-installed core libraries ("/system/lib/" by default).
  static void setSystemLibDir(const std::string& dir);
  static std::string systemLibDir();
  // Forgets search paths and root, writable path "", system folder back to default.
  static void reset();

  // An absolute name as given; otherwise the first existing candidate: each search path in order,
  // then the resource root. "" when nothing exists (or the name is empty).
  static std::string fullPath(const std::string& name);

  // --- operations (any thread) ---
  // Tests and reads resolve relative names through fullPath; changes take the name as given.
  static bool exists(const std::string& name);  // a regular file
  static bool isDir(const std::string& name);
  static bool mkdirs(const std::string& dir);   // recursive; true when it exists afterwards
  static bool remove(const std::string& file);  // a file (not a folder)
  // Removes a folder and its content. Refused (false) unless the name ends in '/', so a slip that
  // drops the trailing slash cannot wipe the wrong tree.
  static bool removeDir(const std::string& dir);
  static bool rename(const std::string& from, const std::string& to);
  // Empty when missing or unreadable. The bool form tells an empty file from a missing one.
  static std::vector<uint8_t> readBytes(const std::string& name);
  static bool readBytes(const std::string& name, std::vector<uint8_t>* out);
  static std::string readText(const std::string& name);
  static bool readText(const std::string& name, std::string* out);
  // Atomic: the data goes to a temporary name in the same folder, then is renamed over the target,
  // so readers see the old or the new content, never a torn file. The folder must exist.
  static bool write(const std::string& path, const void* data, size_t size);
  static bool writeText(const std::string& path, const std::string& text) {
    return write(path, text.data(), text.size());
  }
  // Names in a folder (no "." or ".."), sorted; empty when it is not a folder.
  static std::vector<std::string> list(const std::string& dir);
  static int64_t fileSize(const std::string& name);  // -1 when missing

  // Largest file readBytes accepts (guards against reading a device or a runaway file).
  static constexpr int64_t kMaxReadBytes = int64_t(1) << 30;
};

}  // namespace pf
