// Stored user settings: typed values under arbitrary keys, kept in <writable>/prefs.json.
// Thread-safe. Every set rewrites the file atomically; the store follows the writable path (a new
// path loads that path's file on next use).
#pragma once
#include <string>
#include <vector>

namespace pf {

class Prefs {
 public:
  // Absent keys read "", 0, false, 0.0 (or the default given). A value stored under another type
  // converts where it is exact (int 1 reads as bool true, text "12" as int 12, ...).
  static std::string getText(const std::string& key, const std::string& def = "");
  static int getInt(const std::string& key, int def = 0);
  static bool getBool(const std::string& key, bool def = false);
  static float getFloat(const std::string& key, float def = 0.0f);
  static bool has(const std::string& key);
  static std::vector<std::string> keys();

  // False when the value could not be stored on disk (it is kept in memory anyway) or, for floats,
  // when it is not finite.
  static bool setText(const std::string& key, const std::string& value);
  static bool setInt(const std::string& key, int value);
  static bool setBool(const std::string& key, bool value);
  static bool setFloat(const std::string& key, float value);
  static bool remove(const std::string& key);

  // Drops what is in memory and reads the file again on next use.
  static void reload();
  // The file the store uses now ("" when no writable path is set: values then live in memory only).
  static std::string filePath();
};

}  // namespace pf
