// Child processes for the multi-process suites: spawn with one pipe for stdout and stderr, read
// their output with bounded waits, kill what outlives its deadline; and the flat summary.json reader.
#pragma once
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tproc {

inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A child whose stdout and stderr come back through one pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;
  int status = -1;

  bool start(const std::vector<std::string>& args) {
    int p[2];
    if (pipe(p) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    out = p[0];
    return rc == 0;
  }
  // Reads what is there; false at end of output.
  bool pump(int timeoutMs) {
    if (out < 0) return false;
    pollfd f{out, POLLIN, 0};
    if (poll(&f, 1, timeoutMs) <= 0) return true;
    char buf[4096];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) {
      close(out);
      out = -1;
      return false;
    }
    text.append(buf, size_t(n));
    return true;
  }
  // Until a line starting with prefix arrives (its rest returned) or the deadline.
  std::string waitLine(const std::string& prefix, int64_t deadline) {
    while (nowMs() < deadline) {
      size_t at = text.find(prefix);
      if (at != std::string::npos) {
        size_t end = text.find('\n', at);
        if (end != std::string::npos) return text.substr(at + prefix.size(), end - at - prefix.size());
      }
      if (!pump(int(deadline - nowMs())) && text.find(prefix) == std::string::npos) return "";
    }
    return "";
  }
  void kill9() {
    if (pid > 0) kill(pid, SIGKILL);
  }
  void reap() {
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    if (out >= 0) close(out);
    out = -1;
  }
};

// Waits for every child's output to end (each process exits), killing them all at the deadline.
inline bool waitAll(std::vector<Child*> kids, int64_t deadline) {
  for (;;) {
    bool open = false;
    for (Child* c : kids) {
      if (c->out >= 0) {
        open = true;
        c->pump(50);
      }
    }
    if (!open) break;
    if (nowMs() > deadline) {
      for (Child* c : kids) c->kill9();
      for (Child* c : kids) c->reap();
      return false;
    }
  }
  for (Child* c : kids) c->reap();
  return true;
}

// A host process whose output goes to its --out folder (no pipe): started with the environment plus
// the given NAME=VALUE entries (each replaces one of the same name), waited for with a deadline.
struct Proc {
  pid_t pid = -1;
  int status = -1;
  bool done = false;
  std::string out;

  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> a = args, e;
    for (char** v = environ; *v; ++v) {
      bool replaced = false;
      for (const std::string& x : env) {
        size_t eq = x.find('=');
        if (eq != std::string::npos && std::strncmp(*v, x.c_str(), eq + 1) == 0) replaced = true;
      }
      if (!replaced) e.push_back(*v);
    }
    e.insert(e.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string& s : e) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0;
  }
};

// Waits until every process has ended or the deadline, then kills and reaps what is left; returns the
// --out folders of those killed.
inline std::vector<std::string> reapAll(std::vector<Proc>& procs, int64_t deadline) {
  size_t running = 0;
  for (Proc& p : procs) {
    if (p.pid <= 0) p.done = true;  // never started: nothing to wait for, and never a kill(-1)
    running += p.done ? 0 : 1;
  }
  while (running > 0 && nowMs() < deadline) {
    for (Proc& p : procs) {
      if (!p.done && waitpid(p.pid, &p.status, WNOHANG) == p.pid) {
        p.done = true;
        --running;
      }
    }
    // Poll interval of waitpid; the deadline bounds the whole wait.
    if (running > 0) usleep(20 * 1000);
  }
  std::vector<std::string> late;
  for (Proc& p : procs) {
    if (p.done) continue;
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &p.status, 0);
    p.done = true;
    late.push_back(p.out);
  }
  return late;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Value of "key" in the host's flat summary.json (text without quotes, or the number).
inline std::string member(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  while (at < json.size() && json[at] == ' ') ++at;
  if (at < json.size() && json[at] == '"') {
    size_t end = json.find('"', at + 1);
    return json.substr(at + 1, end - at - 1);
  }
  size_t end = json.find_first_of(",\n}", at);
  return json.substr(at, end - at);
}
inline int num(const std::string& json, const std::string& key) { return atoi(member(json, key).c_str()); }

}  // namespace tproc
