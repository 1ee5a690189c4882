/*
 * Keeps typed settings in one process-wide map that mirrors a JSON object on disk, loaded on first
 * use and again when the writable folder changes. Getters copy a value out under the map lock and
 * convert it to the type asked for. Setters change the map, then persist writes a snapshot of the
 * whole map. The lock mu guards the map and its path, while fileMu orders the writers; where both
 * are needed, fileMu is taken first.
 */
#include "engine/prefs.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "engine/files.h"
#include "engine/json.h"
#include "engine/pflog.h"

namespace pf {
namespace {

constexpr const char* kFileName = "prefs.json";

// Only the field that kind names carries the value; the others stay at their defaults.
struct Value {
  enum Kind { Text, Int, Bool, Float } kind = Text;
  std::string text;
  int i = 0;
  bool b = false;
  double f = 0;
};

struct Store {
  std::mutex mu;      // the map and which file it came from
  std::mutex fileMu;  // one writer of the file at a time
  std::map<std::string, Value> values;
  bool loaded = false;
  std::string path;   // file the map was loaded from
};

Store& store() {
  static Store* s = new Store;  // settings may be read by threads still running at exit
  return *s;
}

// Worked out afresh on each access, which is how a moved folder is noticed. A slash is added only
// when missing, so "/data/x" and "/data/x/" name the same file.
std::string currentFile() {
  std::string w = Files::writablePath();
  if (w.empty()) return "";
  if (w.back() != '/') w.push_back('/');
  return w + kFileName;
}

// Caller holds s.mu. The path and the loaded flag are set before anything can fail, so a missing
// or damaged file gives an empty map once and is not read again on every access.
void loadLocked(Store& s, const std::string& path) {
  s.values.clear();
  s.path = path;
  s.loaded = true;
  if (path.empty()) return;
  std::string data;
  if (!Files::readText(path, &data)) return;  // no file yet: empty settings
  Json json;
  if (!json.parse(data) || !json.root().isObject()) {
    // The damaged file is kept aside, so that the next write (of empty settings) does not wipe
    // what may still be read from it.
    std::string aside = path + ".damaged";
    bool kept = Files::rename(path, aside);
    if (json.ok())
      pf::logError("prefs: %s is not a JSON object; starting with empty settings%s%s", path.c_str(),
                   kept ? ", the file is kept as " : ", the file could not be kept aside", kept ? aside.c_str() : "");
    else
      pf::logError("prefs: %s is damaged (%s at byte %zu); starting with empty settings%s%s", path.c_str(),
                   json.error().c_str(), json.errorOffset(),
                   kept ? ", the file is kept as " : ", the file could not be kept aside", kept ? aside.c_str() : "");
    return;
  }
  int skipped = 0;
  const rapidjson::Value& root = json.doc();
  for (auto it = root.MemberBegin(); it != root.MemberEnd(); ++it) {
    std::string key(it->name.GetString(), it->name.GetStringLength());
    const rapidjson::Value& v = it->value;
    Value out;
    // The order of the tests matters, because an int is also a number: 5 loads as Int, 5.0 as
    // Float, and 3000000000, too large for an int, as Float.
    if (v.IsString()) {
      out.kind = Value::Text;
      out.text.assign(v.GetString(), v.GetStringLength());
    } else if (v.IsBool()) {
      out.kind = Value::Bool;
      out.b = v.GetBool();
    } else if (v.IsInt()) {
      out.kind = Value::Int;
      out.i = v.GetInt();
    } else if (v.IsNumber() && std::isfinite(v.GetDouble())) {
      out.kind = Value::Float;
      out.f = v.GetDouble();
    } else {
      // Nulls, arrays and nested objects end here. They never enter the map, so the next save
      // writes the file without them.
      ++skipped;
      continue;
    }
    // If a name occurs twice in the file, the later value wins.
    s.values[key] = std::move(out);
  }
  if (skipped) pf::logError("prefs: skipped %d values of unknown type in %s", skipped, path.c_str());
}

// Caller holds s.mu. Loads (or reloads when the writable path moved) before any access.
void ensureLoaded(Store& s) {
  std::string path = currentFile();
  // Loading clears the map first, so values set while no path existed do not carry over once there
  // is one.
  if (!s.loaded || path != s.path) loadLocked(s, path);
}

std::string serializeLocked(const Store& s) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  for (const auto& kv : s.values) {
    w.Key(kv.first.data(), rapidjson::SizeType(kv.first.size()));
    const Value& v = kv.second;
    switch (v.kind) {
      case Value::Text: w.String(v.text.data(), rapidjson::SizeType(v.text.size())); break;
      case Value::Int: w.Int(v.i); break;
      case Value::Bool: w.Bool(v.b); break;
      case Value::Float:
        // Always with a decimal point, so a whole float reads back as a float.
        if (!w.Double(v.f)) w.Null();
        break;
    }
  }
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

// Writes the newest state. Holding fileMu while taking the snapshot keeps the disk in set order:
// whoever writes last writes a snapshot that includes every earlier set.
bool persist(Store& s) {
  // Callers must have let go of s.mu by now: it is locked again below, and std::mutex cannot be
  // taken twice by one thread.
  std::lock_guard<std::mutex> fileLock(s.fileMu);
  std::string path, text;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    path = s.path;
    text = serializeLocked(s);
  }
  // With no path the value lives in memory only, and the caller gets false.
  if (path.empty()) return false;
  if (!Files::writeText(path, text)) {
    pf::logError("prefs: cannot write %s", path.c_str());
    return false;
  }
  return true;
}

// Shared end of all setters. The inner block ends before persist so that mu is free again; the
// snapshot may then also hold newer sets from other threads.
bool setValue(const std::string& key, Value v) {
  Store& s = store();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ensureLoaded(s);
    s.values[key] = std::move(v);
  }
  return persist(s);
}

// Copies the value, so the caller can convert it after the lock is gone.
bool lookup(const std::string& key, Value* out) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  ensureLoaded(s);
  auto it = s.values.find(key);
  if (it == s.values.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

// Every kind has a text form, so def is returned only for an absent key. A stored float 2 reads as
// "2.0".
std::string Prefs::getText(const std::string& key, const std::string& def) {
  Value v;
  if (!lookup(key, &v)) return def;
  switch (v.kind) {
    case Value::Text: return v.text;
    case Value::Int: return std::to_string(v.i);
    case Value::Bool: return v.b ? "true" : "false";
    case Value::Float: {
      rapidjson::StringBuffer sb;
      rapidjson::Writer<rapidjson::StringBuffer> w(sb);
      w.Double(v.f);
      return sb.GetString();
    }
  }
  return def;
}

int Prefs::getInt(const std::string& key, int def) {
  Value v;
  if (!lookup(key, &v)) return def;
  switch (v.kind) {
    case Value::Int: return v.i;
    case Value::Bool: return v.b ? 1 : 0;
    case Value::Float:
      // The range is tested before the cast because converting an out-of-range double to int is
      // undefined. The cast cuts towards zero, so 2.9 reads as 2.
      return (v.f >= -2147483648.0 && v.f < 2147483648.0) ? int(v.f) : def;
    case Value::Text: {
      char* end = nullptr;
      errno = 0;
      long long n = strtoll(v.text.c_str(), &end, 10);
      // The whole text must be a number in int range: "12" gives 12, while "12px" stops at the p
      // and "3000000000" is too large, so both give def. Empty text needs its own test, since
      // strtoll reports no error for it.
      if (v.text.empty() || errno || *end || n < INT32_MIN || n > INT32_MAX) return def;
      return int(n);
    }
  }
  return def;
}

bool Prefs::getBool(const std::string& key, bool def) {
  Value v;
  if (!lookup(key, &v)) return def;
  switch (v.kind) {
    case Value::Bool: return v.b;
    case Value::Int: return v.i != 0;
    case Value::Float: return v.f != 0;
    case Value::Text:
      if (v.text == "true" || v.text == "1") return true;
      // Only these exact spellings count; "True" or "yes" gives def.
      if (v.text == "false" || v.text == "0") return false;
      return def;
  }
  return def;
}

float Prefs::getFloat(const std::string& key, float def) {
  Value v;
  if (!lookup(key, &v)) return def;
  switch (v.kind) {
    case Value::Float: return float(v.f);
    case Value::Int: return float(v.i);
    case Value::Bool: return v.b ? 1.0f : 0.0f;
    case Value::Text: {
      char* end = nullptr;
      double d = strtod(v.text.c_str(), &end);
      // An overflowing text such as "1e999" becomes infinity in strtod and so gives def.
      if (v.text.empty() || *end || !std::isfinite(d)) return def;
      return float(d);
    }
  }
  return def;
}

bool Prefs::has(const std::string& key) {
  Value v;
  return lookup(key, &v);
}

// The keys come out sorted, as the map keeps them in order.
std::vector<std::string> Prefs::keys() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  ensureLoaded(s);
  std::vector<std::string> out;
  for (const auto& kv : s.values) out.push_back(kv.first);
  return out;
}

bool Prefs::setText(const std::string& key, const std::string& value) {
  Value v;
  v.kind = Value::Text;
  v.text = value;
  return setValue(key, std::move(v));
}

bool Prefs::setInt(const std::string& key, int value) {
  Value v;
  v.kind = Value::Int;
  v.i = value;
  return setValue(key, std::move(v));
}

bool Prefs::setBool(const std::string& key, bool value) {
  Value v;
  v.kind = Value::Bool;
  v.b = value;
  return setValue(key, std::move(v));
}

bool Prefs::setFloat(const std::string& key, float value) {
  // JSON has no form for infinity or NaN, so the value is turned away before the map changes.
  if (!std::isfinite(value)) {
    pf::logError("prefs: refusing non-finite value for %s", key.c_str());
    return false;
  }
  Value v;
  v.kind = Value::Float;
  v.f = value;
  return setValue(key, std::move(v));
}

bool Prefs::remove(const std::string& key) {
  Store& s = store();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ensureLoaded(s);
    // Removing an absent key counts as success and skips the disk write.
    if (s.values.erase(key) == 0) return true;
  }
  return persist(s);
}

void Prefs::reload() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  // Clearing the flag is what forces the next access to read the file, even though the path is
  // unchanged.
  s.loaded = false;
  s.values.clear();
}

std::string Prefs::filePath() { return currentFile(); }

}  // namespace pf
