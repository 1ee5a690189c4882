// Special-move macros: the SP buttons of the pad word play the skill bound to the current character,
// read from game memory, as a sequence of pad words over the following frames.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct _Skills {
  std::string skill_name;
  std::string skill_type;
  std::string skill_set;
  int skill_noSP = 0;
  std::string skill_key;  // numpad notation: "236A", "2-6", "A+B"
};

struct _Skill_Table {
  std::string name;
  std::string alias;
  int cha_value = 0;  // byte at the character address for this character
  int mount = 0;      // skills the file says the character has
  std::vector<_Skills> skills;
};

struct _SP_Binds {
  std::string name;              // "sp0" .. "sp4"
  std::vector<uint8_t> binds;    // skill index per character, always one per table entry
};

class EmuSpKey {
 public:
  static constexpr int kSlots = 5;
  static constexpr uint32_t kSpMask = 0x7C000000u;
  // Limits for data read from the files: anything beyond is dropped with a log line.
  static constexpr size_t kMaxFileBytes = 1 << 20;
  static constexpr size_t kMaxCharacters = 256;
  static constexpr size_t kMaxSkills = 256;  // a binding holds an 8-bit index
  static constexpr size_t kMaxText = 255;

  // Loads the table beside the ROM and the bindings ("romPath", "ugcPath", "appPath" of the session).
  EmuSpKey();
  EmuSpKey(const EmuSpKey&) = delete;
  EmuSpKey& operator=(const EmuSpKey&) = delete;

  // Runner thread, once per frame: the word to use this frame. While a macro plays the result is the
  // macro's word and key is set to 0.
  int update(int& key);
  // Index of the table entry the own seat's character byte names; 0 when unknown.
  int getCurChar();
  void initBinds();
  void saveBindsFile();
  void String2Key(const std::string& text);

  bool isEnabled() const { return m_enabled; }
  int getType() const { return m_type; }
  bool isRunning() const { return m_running; }
  int getStep() const { return m_step; }
  int getPress() const { return m_press; }
  // The table is fixed after loading; the binding panel reads it directly.
  const std::vector<_Skill_Table>& table() const { return m_table; }
  // Binding of SP button sp for character role; -1 outside the table.
  int getBind(int sp, int role);
  // Stores a skill index; false (nothing changed) outside 0 <= sp < 5, the roles or the role's skills.
  bool setBind(int sp, int role, int skill);
  std::string bindName(int sp);
  std::string bindsPath() const;

 private:
  bool loadTable(const std::string& text);
  void loadBinds();
  bool parseBinds(const std::string& text);
  uint8_t defaultBind(int sp, size_t role) const;
  void padBinds();
  void readSeat(int seat);

  bool m_enabled = false;
  uint32_t m_latch = 0;
  int m_step = 2;
  int m_press = 180;
  int m_dirType = 0;
  bool m_running = false;
  int m_state = 0;
  int m_key = 0;
  size_t m_position = 0;
  int m_framesLeft = 0;
  int m_slot = 0;
  int m_character = 0;
  bool m_facing = false;
  std::string m_skillText;
  int m_type = 0;
  int m_chaAddr[4] = {0, 0, 0, 0};
  int m_dirAddr[4] = {0, 0, 0, 0};
  int m_dirValue[4] = {0, 0, 0, 0};
  std::vector<_Skill_Table> m_table;
  _SP_Binds m_binds[kSlots];
  std::mutex m_bindMu;  // the runner's read of a binding against the panel's write
  std::string m_romDir;
  std::string m_ugcPath;
};
