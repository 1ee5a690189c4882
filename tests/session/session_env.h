// Shared set-up of the session tests: a temporary folder, the session back to its start values, the
// test core loaded through the bridge, and bounded waits.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class NetPlayService;
class UILayer;

namespace st {

// A pad layer that stands alone (no scene), whose external-controller word the test sets; made on first
// use on the UI thread.
class PadKeys {
 public:
  ~PadKeys();
  UILayer* layer();
  void setKey(int word);
  int getKey(int index);
  // The ROM's special-move switch on, so the controller's SP bits count.
  void switchSpOn();

 private:
  UILayer* m_pad = nullptr;
};

// A fresh folder under the build tree, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Session, roster, runner and UI queue back to their start values; the calling thread is the UI thread.
void resetSession();
// Launch values (keys/values pairs) then the launch JSON, as the Java half sends them.
void launch(const std::vector<std::pair<std::string, std::string>>& values, const std::string& json);
// Loads the full test core under its arcade name through the bridge and resets it.
bool loadTestCore(const std::string& libName = "libfba.so");
// Test-core control entries of the loaded copy.
void* coreSymbol(const char* name);
int coreSet(const char* key, const char* jsonValue);
void coreReset();
unsigned long long coreRam(int addr, int bytes);
int coreCount(const char* name);

// Polls pred (draining the UI queue between polls) until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 3000);
// The session's two-player service once it listens on port (a LAN host), or null at the deadline.
NetPlayService* waitForListening(int port);
// Updates the session until it runs; false at the deadline.
bool waitForRun();
// A fresh session with the test core loaded and the real netplay services bound to loopback; false when the
// core did not load. endRealNetplay stops the runner, resets the session and takes the services out again.
bool startRealNetplay();
void endRealNetplay();

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// A zip archive with one stored entry.
void writeZip(const std::string& path, const std::string& entry, const std::string& bytes);
// A ROM script for the test core.
std::string writeRom(const TempDir& dir, const std::string& name, const std::string& json = "{}");
// A fresh session with the test core loaded and the ROM "game" of dir (an empty script) loaded into it: the
// ROM's path without ".zip", or "" when the core or the ROM did not load.
std::string startWithGameRom(const TempDir& dir);
// The application's resource layout: the folder holding "res" is the resource root, and "res" and
// "res/pad_common" are searched.
void useAppResources();

}  // namespace st
