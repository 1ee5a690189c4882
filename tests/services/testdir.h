// A fresh temporary folder per test, removed afterwards.
#pragma once
#include <stdlib.h>

#include <string>

#include "engine/files.h"

struct TempDir {
  std::string path;  // with trailing '/'
  TempDir() {
    char tmpl[] = "/tmp/pfsvcXXXXXX";
    const char* p = mkdtemp(tmpl);
    path = p ? std::string(p) + "/" : "";
  }
  ~TempDir() {
    if (!path.empty()) pf::Files::removeDir(path);
  }
  std::string operator/(const std::string& name) const { return path + name; }
};
