#include "session/INICache.h"

#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "session/FileIO.h"

namespace {

const char* kTag = "UIMenuLayer";
// "错误：%s不存在\n" in GBK: the missing-file line the readers log.
const char kMissingFileGbk[] = "\xb4\xed\xce\xf3\xa3\xba%s\xb2\xbb\xb4\xe6\xd4\xda\n";

std::string trimSpaces(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Leading white space, optional sign, decimal digits; saturates at the int range. False when no digit follows.
bool parseLeadingInt(const std::string& s, int& out) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) {
    out = 0;
    return false;
  }
  long long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

namespace emu {

INICache* INICache::createFromFile(const std::string& path) {
  INICache* cache = new INICache;
  cache->loadFromFile(path);
  return cache;
}

INICache* INICache::createFromStream(std::istream& stream) {
  INICache* cache = new INICache;
  cache->loadFromStream(stream);
  return cache;
}

int INICache::loadFromFile(const std::string& path) {
  std::string text;
  fio::readAll(path, text);  // a missing file reads as empty text
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trimSpaces(line);
    if (!line.empty()) parseLine(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  m_path = path;
  return 1;
}

int INICache::loadFromStream(std::istream& stream) {
  std::string line;
  while (std::getline(stream, line)) {
    line = trimSpaces(line);
    if (!line.empty()) parseLine(line);
  }
  return 1;
}

void INICache::parseLine(const std::string& line) {
  char c = line[0];
  if (c == '#' || c == '%') return;
  if (c == '[') {
    size_t close = line.find(']', 1);
    std::string name = close == std::string::npos ? std::string() : trimSpaces(line.substr(1, close - 1));
    if (!name.empty()) m_current = name;
    return;
  }
  size_t eq = line.find('=');
  if (eq == std::string::npos || m_current.empty()) return;
  std::string key = trimSpaces(line.substr(0, eq));
  if (key.empty()) return;
  m_sections[m_current][key] = trimSpaces(line.substr(eq + 1));
}

const std::string* INICache::find(const std::string& section, const std::string& key) const {
  if (section.empty() || key.empty()) return nullptr;
  auto s = m_sections.find(section);
  if (s == m_sections.end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

std::string INICache::getString(const std::string& section, const std::string& key, const std::string& def) const {
  const std::string* v = find(section, key);
  return v ? *v : def;
}

int INICache::getInteger(const std::string& section, const std::string& key, int def) const {
  const std::string* v = find(section, key);
  if (!v || v->empty()) return def;
  int out = 0;
  parseLeadingInt(*v, out);
  return out;
}

double INICache::getDouble(const std::string& section, const std::string& key, double def) const {
  const std::string* v = find(section, key);
  if (!v || v->empty()) return def;
  std::string text = *v;
  if (text.back() == 'f') text.pop_back();
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double out = 0;
  in >> out;  // failure leaves 0, overflow the nearest limit
  return out;
}

bool INICache::getBoolean(const std::string& section, const std::string& key, bool def) const {
  const std::string* v = find(section, key);
  if (!v || v->empty()) return def;
  if (*v == "true") return true;
  int n = 0;
  return parseLeadingInt(*v, n) && n > 0;
}

void INICache::getSectionNames(std::vector<std::string>& names) const {
  names.clear();
  for (const auto& s : m_sections) names.push_back(s.first);
}

bool INICache::isSectionExist(const std::string& name) const { return m_sections.count(name) != 0; }

void INICache::setString(const std::string& section, const std::string& key, const std::string& value) {
  if (section.empty() || key.empty()) return;
  m_sections[section][key] = value;
}

void INICache::setInteger(const std::string& section, const std::string& key, int value) {
  setString(section, key, std::to_string(value));
}

void INICache::setBoolean(const std::string& section, const std::string& key, bool flag) {
  setString(section, key, flag ? "1" : "0");
}

void INICache::setDouble(const std::string& section, const std::string& key, double value, int precision) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(precision != 0 ? precision : 6);
  out << value;
  setString(section, key, out.str());
}

bool INICache::deleteSection(const std::string& name) {
  if (name.empty()) return false;
  return m_sections.erase(name) != 0;
}

bool INICache::flush(const std::string& path) const {
  std::string text;
  for (const auto& s : m_sections) {
    text += "\n[" + s.first + "]\n";
    for (const auto& kv : s.second) text += kv.first + "=" + kv.second + "\n";
  }
  return fio::writeAtomic(path, text);
}

int INICache::saveFile(const std::string& text, const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash != 0) fio::makeDirs(path.substr(0, slash));
  return fio::writeAtomic(path, text.c_str(), std::strlen(text.c_str())) ? 1 : 0;
}

}  // namespace emu

// ---- file helpers ------------------------------------------------------------------------------------------

namespace {

// Copies src to dst + ".part" and renames it over dst when every byte arrived.
int copyThroughPart(const std::string& source, const std::string& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 0;
  struct stat st;
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    return 0;
  }
  std::string part = target + ".part";
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return 0;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    const char* p = buf;
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      p += w;
      n -= w;
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (ok && ::rename(part.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(part.c_str());
  return ok ? 1 : 0;
}

// A target that is shorter than its source and holds exactly the source's first bytes is a cut-short copy.
bool isCutShortCopy(const std::string& source, const std::string& target) {
  long long ts = emu::fio::regularFileSize(target);
  long long ss = emu::fio::regularFileSize(source);
  if (ts < 0 || ss < 0 || ts >= ss) return false;
  int a = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (a < 0) return false;
  int b = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (b < 0) {
    ::close(a);
    return false;
  }
  bool same = true;
  long long left = ts;
  char ba[8192], bb[8192];
  while (same && left > 0) {
    size_t want = left < static_cast<long long>(sizeof ba) ? static_cast<size_t>(left) : sizeof ba;
    ssize_t na = ::read(a, ba, want);
    ssize_t nb = ::read(b, bb, want);
    if (na <= 0 || nb != na || std::memcmp(ba, bb, static_cast<size_t>(na)) != 0)
      same = false;
    else
      left -= na;
  }
  ::close(a);
  ::close(b);
  return same;
}

std::string dropOneTrailingSlash(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir.substr(0, dir.size() - 1);
  return dir;
}

bool isSkippedExtension(const std::string& name) {
  static const char* const kSkipped[] = {".zip", ".bin", ".iso", ".wsc", ".ws", ".ISO",
                                         ".cue", ".pbp", ".mdf", ".img", ".nds"};
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (const char* s : kSkipped)
    if (ext == s) return true;
  return false;
}

}  // namespace

int copyFile(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return 0;
  return copyThroughPart(source, target);
}

void copyNeedsFile(const std::string& sourceDirIn, const std::string& targetDirIn) {
  const std::string sourceDir = dropOneTrailingSlash(sourceDirIn);
  const std::string targetDir = dropOneTrailingSlash(targetDirIn);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "entry %s", sourceDir.c_str());
  const std::string openSource = sourceDir.empty() ? "/" : sourceDir;
  const std::string openTarget = targetDir.empty() ? "/" : targetDir;
  DIR* src = ::opendir(openSource.c_str());
  if (!src) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot open directory: %s\n", sourceDir.c_str());
    return;
  }
  DIR* dst = ::opendir(openTarget.c_str());
  if (!dst) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot open directory: %s\n", targetDir.c_str());
    ::closedir(src);
    return;
  }
  ::closedir(dst);
  while (struct dirent* e = ::readdir(src)) {
    const std::string name = e->d_name;
    const std::string from = sourceDir + "/" + name;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (name != "." && name != "..") __android_log_print(ANDROID_LOG_DEBUG, kTag, "path: %s\n", name.c_str());
      continue;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "file: %s\n", name.c_str());
    if (isSkippedExtension(name)) continue;
    const std::string to = targetDir + "/" + name;
    if (emu::fio::exists(to) && !isCutShortCopy(from, to)) continue;
    copyFile(from, to);
  }
  ::closedir(src);
}

int renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  __android_log_print(ANDROID_LOG_ERROR, kTag, "Fail to rename file %s to %s !Error code is %d", from.c_str(),
                      to.c_str(), -1);
  return -1;
}

void renamePSPFile(const std::string& fromDir, const std::string& toDir) {
  DIR* dir = ::opendir(fromDir.c_str());
  if (!dir) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot open directory: %s\n", fromDir.c_str());
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::lstat((fromDir + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  // Renamed after the walk so the directory is not changed under readdir.
  for (const auto& name : names) renameFile(fromDir + name, toDir + name);
}

unsigned char* readFileToMem(const std::string& path, size_t& length) {
  length = 0;
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, kMissingFileGbk, path.c_str());
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "readFileToMem: size of %s unknown", path.c_str());
    ::close(fd);
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(size ? size : 1));
  if (!buf) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "readFileToMem: no memory for %s", path.c_str());
    ::close(fd);
    return nullptr;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != size) {  // changed or failed while reading
    __android_log_print(ANDROID_LOG_ERROR, kTag, "readFileToMem: short read of %s", path.c_str());
    std::free(buf);
    return nullptr;
  }
  length = size;
  return buf;
}

int writeMemToFile(const void* data, size_t length, const std::string& path) {
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "vrtlog15: writeMemToFile begin");
  if (!data && length > 0) length = 0;
  static const char empty = 0;
  bool ok = emu::fio::writeAtomic(path, data ? data : &empty, length);
  if (!ok) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, kMissingFileGbk, path.c_str());
    return 0;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "vrtlog15: writeMemToFile wSize=%zu size=%zu", length, length);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "vrtlog15: writeMemToFile end result=%d", 1);
  return 1;
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiters, bool skipEmpty) {
  std::vector<std::string> out;
  if (delimiters.empty()) {
    if (!(text.empty() && skipEmpty)) out.push_back(text);
    return out;
  }
  std::string piece;
  for (char c : text) {
    if (delimiters.find(c) != std::string::npos) {
      if (!(piece.empty() && skipEmpty)) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!(piece.empty() && skipEmpty)) out.push_back(piece);
  return out;
}
