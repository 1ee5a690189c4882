// The session's cheat store: the fixed cheats of the ROM's cheat file and the user's own cheats
// (editCheat.json), and how a chosen cheat reaches the core.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CheatOption {
  char optionName[128];
  char optionValue[128];
  int32_t vipType;
};

struct CheatInfo {
  char cheatName[128];
  int32_t defaultOption;
  CheatOption options[64];
  int32_t optionNum;
  int32_t vipType;
};

struct EditCheatInfo {
  std::string name;
  std::string value;
  bool enabled = false;
  bool isGS = false;
};

class EmuCheat {
 public:
  static constexpr int kMaxCheats = 200;
  static constexpr int kMaxOptions = 64;
  static constexpr int kMaxText = 127;
  static constexpr int kMaxWordLines = 5000;
  // Word-form characters are stored as (character - offset) in the low byte of each word.
  static constexpr uint8_t kWordOffset = 0x2A;
  // Limits for editCheat.json: entries beyond are dropped, longer names cut, longer codes skipped.
  static constexpr size_t kMaxUserCheats = 200;
  static constexpr size_t kMaxUserName = 127;
  static constexpr size_t kMaxUserCode = 1024;
  static constexpr size_t kMaxFileBytes = 4 << 20;

  // Loads the user cheats.
  EmuCheat();
  ~EmuCheat();
  EmuCheat(const EmuCheat&) = delete;
  EmuCheat& operator=(const EmuCheat&) = delete;

  int loadCheat(const std::string& path);
  std::string getCheatText(int n) const;
  int getCheatOptionCount(int n) const;
  std::string getCheatOptionName(int n, int m) const;
  std::string getCheatOptionValue(int n, int m) const;
  int cheatEnable(int n, int m);
  int getCheatCount() const { return m_curCheatCount; }
  int getCheatVipType(int n) const;

  EditCheatInfo* getEditCheatInfo(int n);
  void setEditCheatInfo(int n, const EditCheatInfo& info);
  void deleteEditCheatInfo(int n);
  int enableCheat(int n);
  // False when the file could not be written.
  bool saveEditCheatInfos();
  void loadEditCheatInfo();
  std::string editCheatPath() const;

  static bool findStr(const std::string& line, const std::string& word);
  static int findChar(const std::string& line, char ch, int k);
  // Whole file as 32-bit little-endian words (trailing bytes ignored); nothing when it cannot be read.
  static void readBinToBuffer(const std::string& path, std::vector<uint32_t>& words, int& count);
  static bool isIniBinFile(const std::string& path);
  // Test support: the word form of a text (each line ended by the end word).
  static std::vector<uint32_t> encodeWordForm(const std::string& text);

  // The store owns the records; the cheat panel appends to the list directly.
  std::vector<EditCheatInfo*> userCheats;

 private:
  void clearRecord(int index);
  void parseText(const std::string& content);
  void parseWords(const std::vector<uint32_t>& words);
  // One line of either form; false on a line the grammar does not allow.
  enum class LineResult { Ok, Error, Short };
  LineResult parseLine(const std::string& line, bool textForm, int* state, bool* vipSeen);
  void endCheat();
  // Sends a user cheat's code to the core with on.
  void sendUserCheat(const EditCheatInfo& info, bool on);

  CheatInfo cheats[kMaxCheats];
  int32_t m_curCheatCount = 0;
};

namespace emu {
// Value-based cores take code texts; the others apply numbered cheats themselves.
bool isValueCheatMode(const std::string& gameMode);
}  // namespace emu
