// INI-style settings reader, the plain text-file writer and the shared file helpers.
#pragma once
#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace emu {

class INICache {
 public:
  using Section = std::map<std::string, std::string>;

  INICache() = default;
  virtual ~INICache() = default;

  // Never fails: a missing file gives an empty cache. The caller owns the result.
  static INICache* createFromFile(const std::string& path);
  static INICache* createFromStream(std::istream& stream);
  int loadFromFile(const std::string& path);  // always 1; one "\r" before "\n" is dropped
  int loadFromStream(std::istream& stream);   // always 1; lines split at "\n" only

  std::string getString(const std::string& section, const std::string& key, const std::string& def) const;
  int getInteger(const std::string& section, const std::string& key, int def) const;
  double getDouble(const std::string& section, const std::string& key, double def) const;
  bool getBoolean(const std::string& section, const std::string& key, bool def) const;
  void getSectionNames(std::vector<std::string>& names) const;
  bool isSectionExist(const std::string& name) const;

  void setString(const std::string& section, const std::string& key, const std::string& value);
  void setInteger(const std::string& section, const std::string& key, int value);
  void setBoolean(const std::string& section, const std::string& key, bool flag);
  void setDouble(const std::string& section, const std::string& key, double value, int precision);
  bool deleteSection(const std::string& name);
  // Writes the whole cache (temporary file, then rename). False when it could not be written.
  bool flush(const std::string& path) const;

  // Plain text writer: creates the parent directory, writes the text up to its first NUL through a temporary
  // file renamed over path. 1 on success, 0 when nothing could be written.
  static int saveFile(const std::string& text, const std::string& path);

  const std::string& path() const { return m_path; }

 private:
  void parseLine(const std::string& line);
  const std::string* find(const std::string& section, const std::string& key) const;

  std::string m_path;
  std::map<std::string, Section> m_sections;
  std::string m_current;
};

}  // namespace emu

// 1 when the whole source was copied, 0 otherwise. The copy goes to target + ".part" and is renamed over target
// only when complete, so an existing target is never left truncated.
int copyFile(const std::string& source, const std::string& target);
// Copies the side files of a ROM directory into the user-content directory (one trailing "/" of each argument
// is ignored). Existing complete targets are kept; a target that is a cut-short copy of its source is redone.
void copyNeedsFile(const std::string& sourceDir, const std::string& targetDir);
// 0 on success; non-zero (and a log line) on failure.
int renameFile(const std::string& from, const std::string& to);
// Renames every sub-directory of fromDir to toDir + its name (both should end in "/").
void renamePSPFile(const std::string& fromDir, const std::string& toDir);
// Whole file in a new malloc'd buffer (free() it), length set to its size. Null with length 0 when the file
// cannot be opened, its size is unknown or the buffer cannot be allocated. An empty file gives a non-null buffer.
unsigned char* readFileToMem(const std::string& path, size_t& length);
// 1 when all bytes reached path (temporary file, then rename), else 0.
int writeMemToFile(const void* data, size_t length, const std::string& path);
std::vector<std::string> splitString(const std::string& text, const std::string& delimiters, bool skipEmpty);
