// Runs mirelhost as a child with a deadline, and the small file helpers the host suites share.
#pragma once
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hosttest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline bool copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

// A fresh folder, removed with its content at the end (unless HOST_TEST_KEEP is set).
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/mirelhost-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    if (getenv("HOST_TEST_KEEP")) return;
    nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
};

// The value of "key" in a summary.json, as text (strings without their quotes); "" when absent.
inline std::string field(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return "";
  at += key.size() + 4;
  if (json[at] == '"') {
    size_t end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
  }
  size_t end = json.find_first_of(",\n}", at);
  return json.substr(at, end - at);
}

struct HostRun {
  int code = -1;  // exit code; -1 killed at the deadline or not started
  std::string out, err, output;
};

// mirelhost with these arguments, stdout and stderr kept apart; killed past deadlineMs.
inline HostRun runHost(const std::vector<std::string>& args, int deadlineMs) {
  HostRun r;
  char tmpl[] = "/tmp/mirelhost-run-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string outFile = dir + "/stdout", errFile = dir + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string bin = std::string(MIREL_BUILD_DIR) + "/bin/mirelhost";
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  r.out = readFile(outFile);
  r.err = readFile(errFile);
  r.output = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
  remove(outFile.c_str());
  remove(errFile.c_str());
  rmdir(dir.c_str());
  return r;
}

}  // namespace hosttest
