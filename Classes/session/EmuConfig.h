// The session's configuration store: sections of text keys and values, the XML settings files and the
// first-use hint flags of guide.json.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

typedef std::map<std::string, std::string> ConfigData;

class EmuConfig {
 public:
  struct guider {
    std::string name;
    bool stored = false;  // "isguide" as read or last set: what is written back
    bool shown = false;   // what getGuideVaule answers; cleared by the case rule
    int x = 0;
    int y = 0;
    std::string cases[10];  // game modes named by "_case"; unused ones empty
  };
  struct Point {
    float x = 0;
    float y = 0;
  };

  EmuConfig();
  virtual ~EmuConfig();
  EmuConfig(const EmuConfig&) = delete;
  EmuConfig& operator=(const EmuConfig&) = delete;

  // "false" when the section or the key is absent.
  std::string getString(const std::string& section, const std::string& key) const;
  // "default" first, then the other sections in ascending name order; "" when no section holds the key.
  std::string getString(const std::string& key) const;
  bool isExist(const std::string& section, const std::string& key) const;
  void setConfig(const std::string& section, const std::string& key, const std::string& value);
  // Launch values and settings saved through Java: section "default".
  void setConfig(const std::string& key, const std::string& value);
  // A copy of the section (never a view into the map); empty optional when absent.
  std::optional<ConfigData> getConfigMap(const std::string& section) const;
  std::vector<std::string> getSectionNames() const;
  // Removes every section; hint records stay.
  void clear();

  // Prompt, emulator, core, game and hint files, in this order; returns 1. Loading again merges.
  virtual int loadConfigFile();
  void loadPromptConfig();
  void loadEmulatorConfig();
  void loadCoreConfig();
  void loadGameConfig();
  void loadGuideConfig();
  // Rewrite the "core" / "game" file from the section. False when the file could not be written or the path
  // cannot be derived from the launch values.
  bool saveCoreConfig();
  bool saveGameCOnfig();

  bool getGuideVaule(const std::string& name) const;
  void setGuideVaule(const std::string& name, bool flag);
  // "" when "appPath" gives no usable location.
  std::string getGuidePath() const;
  Point getGuidePositon(const std::string& name) const;
  void isGuiderVisible(guider* unused);

  // Moves every section and hint of other into this store (used to swap in a derived store before loading).
  void takeContentFrom(EmuConfig& other);

  // Resource lookup for "config/..." names: the engine installs its own full-path function; the default
  // looks in the search directories (absolute names as given). "" when nothing exists.
  using ResourceResolver = std::function<std::string(const std::string& name)>;
  static void setResourceResolver(ResourceResolver resolver);  // empty restores the default
  static void setResourceSearchPaths(const std::vector<std::string>& dirs);
  static std::string resolveResource(const std::string& name);

 protected:
  // Under m_lock (shared): raw value without the "false" mark.
  bool lookupLocked(const std::string& section, const std::string& key, std::string& out) const;
  bool lookup(const std::string& section, const std::string& key, std::string& out) const;
  // Applies a whole loaded file in one exclusive section, logging like setConfig.
  void applyEntries(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);
  bool corePaths(std::string& dir, std::string& file) const;
  bool gameFilePath(std::string& file) const;
  bool guideFilePath(std::string& file) const;
  bool loadXmlSection(const std::string& file, const char* top, const std::string& section);
  bool saveXmlSection(const std::string& file, const char* top, const std::string& section);
  void applyCaseRuleLocked();

  // Reads shared, writes and loads exclusive. Guards the three maps below.
  mutable std::shared_mutex m_lock;
  std::map<std::string, std::unique_ptr<guider>> m_guiders;
  std::map<std::string, Point> m_guidePositions;
  std::map<std::string, ConfigData> m_sections;

 private:
  std::mutex m_saveMutex;  // one file rewrite at a time, in the order of the snapshots
  mutable std::atomic<bool> m_appPathLogged{false};
  mutable std::atomic<bool> m_ugcPathLogged{false};
};

namespace emu {
// Prefixes element names that begin with a digit inside top-level "keyset" elements with "_" ("<10>" becomes
// "<_10>", "</10>" becomes "</_10>"), so a strict XML reader accepts the file. Comments, CDATA, processing
// instructions and quoted attribute values are passed through untouched.
std::string prefixKeysetNames(const std::string& xml);
// "%x"-style scan: optional white space, sign and 0x prefix, then hex digits (saturating at 32 bits).
bool scanHex32(const std::string& text, uint32_t& out);
}  // namespace emu
