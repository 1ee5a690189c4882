// The ROM script of the test core (internal). Format: cores/testcore/README.md.
#pragma once
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tc {

constexpr int kMaxStateSize = 524288;
constexpr int kAudioMax = 8192;

struct RamWrite {
  int frame = 0;
  int every = 0;   // repeat period in frames, 0 = once
  int until = -1;  // last frame of a repetition, -1 = forever
  uint32_t addr = 0;
  uint32_t value = 0;
  int bytes = 1;   // 1, 2 or 4, little-endian
};

struct Vibration {
  int frame = 0;
  int a = 0;
  int b = 0;
};

enum class Fault { None, Fail, Truncate, Corrupt, NoCallback };

struct SettingSpec {
  int type = 0;  // 1 bool (one byte), 2 int32, 3 float, anything else: storage of 4 zero bytes
  double value = 0;
};

struct Script {
  int loadResult = 0;
  int width = 0;  // 0: the default for the core's file name
  int height = 0;
  int rotation = 0;
  int disks = 1;
  int disk = 0;
  std::vector<RamWrite> ram;
  int audioBytes = 2940;  // 1/60 s of 44100 Hz 16-bit stereo
  int audioEvery = 1;
  bool audioFramesSet = false;
  std::vector<int> audioFrames;
  std::vector<Vibration> vibrate;
  int loadingCalls = 0;
  std::vector<int> keepFrame{0};
  int stateSize = 65536;
  Fault saveFault = Fault::None;
  int saveFaultCount = -1;  // -1: every save
  Fault loadFault = Fault::None;
  int loadFaultCount = -1;
  int completionDelayMs = 0;
  std::vector<std::vector<std::string>> cheats;  // fixed cheats: per cheat, the code of each option
  std::map<std::string, SettingSpec> settings;
  std::string romInfo;
  std::string romText;
  std::string name;
};

// Applies the members of a JSON object to script (keys not given keep their value). On failure the
// script is left as it was and err names the key. Keys starting with "_" are comments.
bool applyScript(Script& script, const char* json, size_t len, std::string& err);
// Applies one key with its JSON value.
bool applyScriptKey(Script& script, const char* key, const char* jsonValue, std::string& err);

// Cheat code "AAAA:VV" (1-6 hex address digits, 1-2 hex value digits), optionally after
// "gameshark_v3 " or "direct_v1 ".
bool parseCheatCode(const char* code, uint32_t& addr, uint8_t& value);

}  // namespace tc
