#include "engine/paths.h"

#include <sys/stat.h>

#include <mutex>

namespace pf {
namespace {
std::mutex g_mu;
std::string* g_writable = new std::string;
std::function<std::string(const std::string&)>* g_resolver = new std::function<std::string(const std::string&)>;

bool isFile(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

void setWritablePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  *g_writable = path;
}

std::string writablePath() {
  std::lock_guard<std::mutex> lock(g_mu);
  return *g_writable;
}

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
    std::lock_guard<std::mutex> lock(g_mu);
    fn = *g_resolver;
  }
  if (fn) return fn(name);
  if (name.empty()) return "";
  if (name[0] == '/') return isFile(name) ? name : "";
#ifdef MIREL_RES_DIR
  std::string res = std::string(MIREL_RES_DIR) + "/" + name;
  if (isFile(res)) return res;
#endif
  return isFile(name) ? name : "";
}

}  // namespace pf
