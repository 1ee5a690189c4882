// Command lines of the test peer programs: "--name value" options and bare flags, a rules file, a delay
// range, and the "PORT n" line their callers wait for.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace peers {

// Calls on(name, value) for each argument; value() takes the next argument as the option's value. A missing
// value or an option on does not know (it returns false) ends the program with code 2 and a line on stderr.
inline void parseArgs(const char* prog, int argc, char** argv,
                      const std::function<bool(const std::string&, const std::function<std::string()>&)>& on) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s: %s needs a value\n", prog, a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (!on(a, value)) {
      fprintf(stderr, "%s: unknown option %s\n", prog, a.c_str());
      exit(2);
    }
  }
}

// The lines of a rules file; one that cannot be read ends the program with code 2.
inline std::vector<std::string> readLines(const char* prog, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "%s: cannot read the script\n", prog);
    exit(2);
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// "MIN-MAX" in milliseconds, or one number for both.
inline void parseRange(const std::string& v, int* lo, int* hi) {
  size_t dash = v.find('-');
  *lo = atoi(v.substr(0, dash).c_str());
  *hi = dash == std::string::npos ? *lo : atoi(v.substr(dash + 1).c_str());
}

inline void printPort(int port) {
  printf("PORT %d\n", port);
  fflush(stdout);
}

}  // namespace peers
