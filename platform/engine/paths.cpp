/*
 * Turns names into file paths, either by joining them to the writable folder or by looking them up
 * through an installed resolver or, without one, a built-in search that yields an empty string
 * when nothing is found.
 */
#include "engine/paths.h"

#include <sys/stat.h>

#include <mutex>

#include "engine/files.h"

namespace pf {
namespace {
std::mutex g_mu;
std::function<std::string(const std::string&)>* g_resolver = new std::function<std::string(const std::string&)>;

// Only regular files count, so a folder of the same name isn't taken for a resource.
bool isFile(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

// The file utilities own the writable path; this is the renderer's view of it.
void setWritablePath(const std::string& path) { Files::setWritablePath(path); }

std::string writablePath() { return Files::writablePath(); }

std::string underWritable(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string base = writablePath();
  if (!base.empty() && base.back() != '/') base += '/';
  return base + name;
}

void setPathResolver(std::function<std::string(const std::string&)> fn) {
  std::lock_guard<std::mutex> lock(g_mu);
  *g_resolver = std::move(fn);
}

std::string resolvePath(const std::string& name) {
  std::function<std::string(const std::string&)> fn;
  {
    // Copied under the lock but called outside it, so a resolver may call back into these
    // functions without deadlocking.
    std::lock_guard<std::mutex> lock(g_mu);
    fn = *g_resolver;
  }
  if (fn) return fn(name);
  if (name.empty()) return "";
  if (name[0] == '/') return isFile(name) ? name : "";
  std::string found = Files::fullPath(name);
  if (isFile(found)) return found;
#ifdef MIREL_RES_DIR
  std::string res = std::string(MIREL_RES_DIR) + "/" + name;
  if (isFile(res)) return res;
#endif
  return isFile(name) ? name : "";
}

}  // namespace pf
