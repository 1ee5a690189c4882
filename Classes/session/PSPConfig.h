// The "PSP" session's configuration store: the plain store plus five preset files of core settings
// ("psp_gamesetting1.xml" to "psp_gamesetting5.xml" beside "ugcPath"), their descriptions for the
// performance panel, and the writes of a preset's values into the core's setting storage.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/EmuConfig.h"

// One setting: one child element of a "node".
struct _SettingCell {
  std::string label;  // attribute "name"
  std::string key;    // tag name: the core setting's name
  std::string value;  // element text; "attr" + option number for a cell with options
  std::vector<std::pair<std::string, std::string>> options;          // ("attrN", shown text), in order
  std::map<std::string, std::pair<std::string, std::string>> limits;  // "min" / "max"
};

// One group: one "node" element.
struct _SystemPromptData {
  std::string type;
  std::vector<_SettingCell> cells;
};

// One page: one "pspgamesetting" element.
struct _SystemSettingData {
  std::string name;
  std::string image = "iamge_sysytem_setting.png";
  std::vector<_SystemPromptData> groups;
};

typedef std::vector<_SystemSettingData> PresetPages;

class PSPConfig : public EmuConfig {
 public:
  static constexpr int kPresets = 5;
  PSPConfig() = default;
  // Saves presets 1 to 4 (only the keys their sections hold).
  ~PSPConfig() override;

  // The plain files, then the five presets, then the chosen preset applied; returns 1.
  int loadConfigFile() override;
  // Reads one preset file (first copied from "config/" + fileName when missing) into the descriptions
  // and its section. A damaged file or wrong values give a logged error and the "config/" defaults.
  // False when nothing usable was found (the preset is then absent).
  bool loadGameSettingConfig(const std::string& fileName);
  // Chooses the preset in use from "game"/"pspConfig" (0 or absent: 5 when present, else 2) and
  // applies it.
  void loadPSPConfigFile();
  // Writes every value of the preset's section into the core; nothing when the section is absent.
  void applyGameSettingConfig(const std::string& fileName);
  // One setting into the core, by the type the core reports for it. Section only names the log lines.
  void setGameSettingConfig(const std::string& fileName, const std::string& name, const std::string& text);
  void setGameSettingConfig(const std::string& fileName, const std::string& name, bool value);
  void setGameSettingConfig(const std::string& fileName, const std::string& name, int value);
  void setGameSettingConfig(const std::string& fileName, const std::string& name, float value);
  // Writes the section's values into the preset file (temporary file, then rename). Elements whose key
  // the section lacks keep their text; an absent section writes nothing. False when nothing was written.
  bool saveGameSettingConfig(const std::string& fileName);

  // A copy of a preset's pages; empty when the preset is absent.
  std::optional<PresetPages> getPreset(const std::string& fileName) const;
  bool hasPreset(const std::string& fileName) const;
  // The value of the index-th cell of the preset (pages, groups, cells in order). False when out of range.
  bool setPresetCellValue(const std::string& fileName, int index, const std::string& value);
  // Forgets a preset's description (its section stays).
  void dropPreset(const std::string& fileName);

  // "psp_gamesetting<n>.xml".
  static std::string presetName(int n);
  // Where the user's copy of a preset lives: the directory of "ugcPath" + fileName ("" without one).
  std::string presetPath(const std::string& fileName) const;

 private:
  bool readPreset(const std::string& fileName);

  mutable std::mutex m_presetMu;
  std::map<std::string, PresetPages> m_presets;
};

namespace emu {
// The session's store as a preset store; null when it is a plain one.
PSPConfig* pspConfig();
// A float read like atof, always in the C locale.
float parseFloatC(const std::string& text);
}  // namespace emu
