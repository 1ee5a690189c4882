#include "session/FileUtils.h"

#include <android/log.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/files.h"
#include "engine/zip.h"
#include "session/EmuMd5.h"

namespace emu {

std::string dirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long fileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool makeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (!partial.empty()) mkdir(partial.c_str(), 0755);
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readFile(const std::string& path, std::vector<unsigned char>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string writablePath() { return pf::Files::writablePath(); }

bool readZipEntry(const std::string& archive, const std::string& entry, std::vector<unsigned char>* out) {
  out->clear();
  return !entry.empty() && pf::ZipArchive::readEntry(archive, entry, out);
}

void frameSize(int* width, int* height) {
  *width = 1280;
  *height = 720;
}

bool writeNetStateFile(const std::string& path, const unsigned char* state, int size) {
  if (!state || size <= 0) return false;
  unsigned char header[kNetStateHeader] = {'K', 'A', 'R', 'V', 'O', 0};
  md5(state, size, header + 6);
  header[22] = 4;
  const unsigned char extra[4] = {0, 0, 0, 0};
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
            std::fwrite(extra, 1, sizeof extra, f) == sizeof extra &&
            std::fwrite(state, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

NetStateError readNetStateFile(const std::string& path, std::vector<unsigned char>* state) {
  std::vector<unsigned char> data;
  if (!readFile(path, &data)) {
    __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", "net state open failed!\n");
    return NetStateError::Open;
  }
  static const unsigned char kMagic[6] = {'K', 'A', 'R', 'V', 'O', 0};
  const long long size = static_cast<long long>(data.size());
  int n = size >= kNetStateHeader ? static_cast<signed char>(data[22]) : -1;
  if (size < kNetStateHeader || std::memcmp(data.data(), kMagic, 6) != 0 || n < 0 ||
      n >= size - kNetStateHeader) {
    __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", "illegal net state!\n");
    return NetStateError::Magic;
  }
  const unsigned char* body = data.data() + kNetStateHeader + n;
  int bodySize = static_cast<int>(size - kNetStateHeader - n);
  unsigned char digest[16];
  md5(body, bodySize, digest);
  if (std::memcmp(digest, data.data() + 6, 16) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", "net state md5 failed!\n");
    return NetStateError::Digest;
  }
  state->assign(body, body + bodySize);
  return NetStateError::None;
}

namespace {
std::mutex g_endMu;
std::function<void()> g_end;
}  // namespace

void setDirectorEnd(std::function<void()> end) {
  std::lock_guard<std::mutex> lock(g_endMu);
  g_end = std::move(end);
}

void endDirector() {
  std::function<void()> end;
  {
    std::lock_guard<std::mutex> lock(g_endMu);
    end = g_end;
  }
  if (end) end();
}

}  // namespace emu
