/*
 * Resolves relative names through a process-wide list of search folders, and reads, writes, lists
 * and deletes files with POSIX calls. The path settings share one state behind a reader-writer
 * lock. Reads and queries pass through resolveForRead, whereas write, rename, remove, removeDir
 * and mkdirs use the path as given. Writing goes to a temporary file that is then renamed over the
 * target, so a reader opening the target gets either the old content or the new, whole.
 */
#include "engine/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "engine/pflog.h"

namespace pf {
namespace {

constexpr const char* kDefaultSystemLibDir = "/system/lib/";

// The mutex guards all the other fields: setters take it exclusively, getters take it shared and
// return copies.
struct PathState {
  std::shared_mutex mu;
  std::vector<std::string> searchRaw;  // as given, resolved again when the root changes
  std::string root;
  std::string writable;
  std::string systemLib = kDefaultSystemLibDir;
};

PathState& state() {
  static PathState* s = new PathState;  // threads may resolve paths during exit
  return *s;
}

std::string withSlash(std::string dir) {
  // An empty path stays empty; adding a slash would turn it into the file-system root.
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir;
}

bool isAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// With root "/res/", "img" becomes "/res/img/" and "/sd" becomes "/sd/". Without a root, a
// relative folder stays relative to the working directory.
std::string resolveSearch(const std::string& raw, const std::string& root) {
  if (isAbsolute(raw) || root.empty()) return withSlash(raw);
  return withSlash(root) + withSlash(raw);
}

bool statPath(const std::string& p, struct stat* st) { return !p.empty() && ::stat(p.c_str(), st) == 0; }

bool existsAny(const std::string& p) {
  struct stat st;
  return statPath(p, &st);
}

// Reads relative names through the search paths; absolute ones as given.
std::string resolveForRead(const std::string& name) {
  // An empty result stands for "not found" here and in fullPath; statPath and the readers treat it
  // as a failure.
  if (name.empty()) return "";
  if (isAbsolute(name)) return name;
  return Files::fullPath(name);
}

// The path must end in '/', because entry names are appended directly. A failed entry does not
// stop the loop: the rest is still deleted and the result is false.
bool removeTree(const std::string& dir, int depth) {
  if (depth > 256) return false;  // a loop of bind mounts or a hostile tree; stop
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string child = dir + e->d_name;
    struct stat st;
    // lstat does not follow links, so a link to a folder is unlinked itself and the folder behind
    // it keeps its contents.
    if (::lstat(child.c_str(), &st) != 0) { ok = false; continue; }
    if (S_ISDIR(st.st_mode)) {
      // The recursive call stands first; after "ok &&" it would be skipped once anything had
      // failed.
      ok = removeTree(child + "/", depth + 1) && ok;
    } else if (::unlink(child.c_str()) != 0) {
      ok = false;
    }
  }
  ::closedir(d);
  if (::rmdir(dir.c_str()) != 0) ok = false;
  return ok;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // write may accept fewer bytes than asked, so the loop advances by what was taken. A signal
    // before any byte was written gives EINTR and a retry.
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

void Files::addSearchPath(const std::string& dir, bool front) {
  if (dir.empty()) return;
  PathState& s = state();
  std::unique_lock<std::shared_mutex> lock(s.mu);
  auto& v = s.searchRaw;
  // Adding a known folder moves it: [a, b] with b added at the front becomes [b, a]. The text is
  // compared as given, so "a" and "a/" count as different.
  v.erase(std::remove(v.begin(), v.end(), dir), v.end());
  if (front) v.insert(v.begin(), dir);
  else v.push_back(dir);
}

// Keeps the given order, dropping empty entries and later duplicates.
void Files::setSearchPaths(const std::vector<std::string>& dirs) {
  PathState& s = state();
  std::unique_lock<std::shared_mutex> lock(s.mu);
  s.searchRaw.clear();
  for (const auto& d : dirs)
    if (!d.empty() && std::find(s.searchRaw.begin(), s.searchRaw.end(), d) == s.searchRaw.end())
      s.searchRaw.push_back(d);
}

std::vector<std::string> Files::searchPaths() {
  PathState& s = state();
  std::shared_lock<std::shared_mutex> lock(s.mu);
  std::vector<std::string> out;
  for (const auto& raw : s.searchRaw) out.push_back(resolveSearch(raw, s.root));
  return out;
}

void Files::setResourceRoot(const std::string& dir) {
  PathState& s = state();
  std::unique_lock<std::shared_mutex> lock(s.mu);
  // fullPath appends names straight to the root, so the slash must be there.
  s.root = withSlash(dir);
}

std::string Files::resourceRoot() {
  PathState& s = state();
  std::shared_lock<std::shared_mutex> lock(s.mu);
  return s.root;
}

void Files::setWritablePath(const std::string& dir) {
  PathState& s = state();
  std::unique_lock<std::shared_mutex> lock(s.mu);
  s.writable = dir;
}

std::string Files::writablePath() {
  PathState& s = state();
  std::shared_lock<std::shared_mutex> lock(s.mu);
  return s.writable;
}

void Files::setSystemLibDir(const std::string& dir) {
  PathState& s = state();
  std::unique_lock<std::shared_mutex> lock(s.mu);
  s.systemLib = dir;
}

std::string Files::systemLibDir() {
  PathState& s = state();
  std::shared_lock<std::shared_mutex> lock(s.mu);
  return s.systemLib;
}

void Files::reset() {
  PathState& s = state();
  std::unique_lock<std::shared_mutex> lock(s.mu);
  s.searchRaw.clear();
  s.root.clear();
  s.writable.clear();
  s.systemLib = kDefaultSystemLibDir;
}

std::string Files::fullPath(const std::string& name) {
  if (name.empty()) return "";
  if (isAbsolute(name)) return name;
  // Candidates are copied under the lock and probed after it is released, so slow disk access does
  // not hold up a setter. Search folders come first in list order, then the root itself.
  std::vector<std::string> candidates;
  {
    PathState& s = state();
    std::shared_lock<std::shared_mutex> lock(s.mu);
    for (const auto& raw : s.searchRaw) candidates.push_back(resolveSearch(raw, s.root) + name);
    if (!s.root.empty()) candidates.push_back(s.root + name);
  }
  for (const auto& c : candidates)
    if (existsAny(c)) return c;
  return "";
}

bool Files::exists(const std::string& name) {
  struct stat st;
  return statPath(resolveForRead(name), &st) && S_ISREG(st.st_mode);
}

bool Files::isDir(const std::string& name) {
  struct stat st;
  return statPath(resolveForRead(name), &st) && S_ISDIR(st.st_mode);
}

int64_t Files::fileSize(const std::string& name) {
  struct stat st;
  // -1 marks a missing path or one that is not a regular file; an empty file gives 0.
  if (!statPath(resolveForRead(name), &st) || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

bool Files::mkdirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string path;
  size_t pos = 0;
  // Creates each prefix in turn: "a/b/c" makes "a", "a/b" and "a/b/c". A leading '/' yields an
  // empty first prefix, which is skipped.
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    path = dir.substr(0, next);
    if (!path.empty() && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      pf::logError("mkdirs: cannot create %s: %s", path.c_str(), strerror(errno));
      return false;
    }
    pos = next + 1;
  }
  // EEXIST is also reported when a plain file has the name, so the final path is checked to be a
  // folder.
  struct stat st;
  return statPath(dir, &st) && S_ISDIR(st.st_mode);
}

bool Files::remove(const std::string& file) {
  struct stat st;
  // With lstat a link counts as itself, so a broken link or one to a folder can be removed.
  if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(file.c_str()) == 0;
}

bool Files::removeDir(const std::string& dir) {
  if (dir.empty() || dir.back() != '/') {
    pf::logError("removeDir refused (no trailing '/'): %s", dir.c_str());
    return false;
  }
  // The second test also catches paths made only of slashes, such as "//".
  if (dir == "/" || dir.find_first_not_of('/') == std::string::npos) {
    pf::logError("removeDir refused for the file-system root");
    return false;
  }
  struct stat st;
  // The slash is cut off because lstat on "x/" would follow a link named x; without it the link is
  // seen and refused.
  if (::lstat(dir.substr(0, dir.size() - 1).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return removeTree(dir, 0);
}

bool Files::rename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    pf::logError("rename %s -> %s failed: %s", from.c_str(), to.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool Files::readBytes(const std::string& name, std::vector<uint8_t>* out) {
  if (!out) return false;
  out->clear();
  std::string path = resolveForRead(name);
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Checked on the open descriptor, so the file tested is the one read even if the path is
  // replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Tested before reserve, so that a huge file cannot cause a huge allocation.
  if (st.st_size > kMaxReadBytes) {
    pf::logError("readBytes: %s is too large", path.c_str());
    ::close(fd);
    return false;
  }
  out->reserve(size_t(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    // Reads until end of file and uses the reported size only as a hint, as the file may grow or
    // shrink meanwhile.
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out->clear();
      return false;
    }
    if (r == 0) break;
    if (int64_t(out->size()) + r > kMaxReadBytes) {  // grew while we read
      ::close(fd);
      out->clear();
      return false;
    }
    out->insert(out->end(), buf, buf + r);
  }
  ::close(fd);
  return true;
}

// An empty result means either an empty file or a failure; the overload with an out pointer tells
// them apart.
std::vector<uint8_t> Files::readBytes(const std::string& name) {
  std::vector<uint8_t> out;
  readBytes(name, &out);
  return out;
}

bool Files::readText(const std::string& name, std::string* out) {
  if (!out) return false;
  std::vector<uint8_t> bytes;
  bool ok = readBytes(name, &bytes);
  out->assign(bytes.begin(), bytes.end());
  return ok;
}

std::string Files::readText(const std::string& name) {
  std::string out;
  readText(name, &out);
  return out;
}

bool Files::write(const std::string& path, const void* data, size_t size) {
  // Null data is accepted with size 0 and produces an empty file.
  if (path.empty() || path.back() == '/' || (size > 0 && !data)) return false;
  static std::atomic<uint64_t> counter{0};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file sits beside the target because rename cannot cross file systems. Process id
  // and counter keep concurrent writers apart: "save/a.dat" in process 42 first gives
  // "save/.a.dat.tmp42_0".
  std::string tmp = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "_" +
                    std::to_string(counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    pf::logError("write %s: cannot create temporary file: %s", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = writeAll(fd, static_cast<const uint8_t*>(data), size);
  // The data must reach the disk before the rename, or a power cut could leave the target name on
  // incomplete content. "&& ok" comes last so that sync and close run even after a failure.
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    pf::logError("write %s failed: %s", path.c_str(), strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    pf::logError("write %s: rename failed: %s", path.c_str(), strerror(errno));
    ::unlink(tmp.c_str());
    return false;
  }
  // The folder too, so that the rename survives a power cut.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // The new file is already in place, so a failure here is only logged. EINVAL and EROFS, which
    // fsync gives where syncing is not supported, are ignored.
    if (::fsync(dfd) != 0 && errno != EINVAL && errno != EROFS)
      pf::logError("write %s: folder sync failed: %s", path.c_str(), strerror(errno));
    ::close(dfd);
  }
  return true;
}

std::vector<std::string> Files::list(const std::string& dir) {
  std::vector<std::string> out;
  std::string path = resolveForRead(dir);
  DIR* d = path.empty() ? nullptr : ::opendir(path.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    out.push_back(e->d_name);
  }
  ::closedir(d);
  // readdir returns entries in no defined order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace pf
