/*
 * Turns JSON into Script settings, either a whole object or one key at a time. Both entry points
 * parse the text, copy the current script, let applyOne check and store values in the copy, and
 * move the copy back only on success. That is why the converters may leave half-filled output
 * behind when they return false. A list or table given in JSON replaces the old one instead of
 * being merged with it. parseCheatCode stands apart as a plain text parser, used here to check
 * scripted cheats.
 */
#include "script.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <stdlib.h>
#include <string.h>

#include "picture.h"
#include "testcore.h"

namespace tc {
namespace {

using rapidjson::Value;

// An integer given as a JSON number or as text ("0x108500", "-3").
bool toInt64(const Value& v, long long& out) {
  // A number with a fraction or exponent, such as 1.0, is held as a double by rapidjson and
  // refused here.
  if (v.IsInt64()) {
    out = v.GetInt64();
    return true;
  }
  if (v.IsString()) {
    const char* s = v.GetString();
    if (!*s) return false;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal 8. Text left after the
    // number, as in "12ab", fails the end test. Oversized numbers saturate, and the range checks
    // in the callers then refuse them.
    long long n = strtoll(s, &end, 0);
    if (end && *end == 0) {
      out = n;
      return true;
    }
  }
  return false;
}

// The range test runs on the 64-bit value, before the narrowing cast, so 4294967297 is refused
// instead of turning into 1. On failure out is untouched.
bool toInt(const Value& v, int lo, int hi, int& out) {
  long long n;
  if (!toInt64(v, n) || n < lo || n > hi) return false;
  out = static_cast<int>(n);
  return true;
}

// Loads accept only "none" and "fail"; the other three names are valid for saves alone.
bool toFault(const Value& v, bool forLoad, Fault& out) {
  if (!v.IsString()) return false;
  std::string s = v.GetString();
  if (s == "none") out = Fault::None;
  else if (s == "fail") out = Fault::Fail;
  else if (!forLoad && s == "truncate") out = Fault::Truncate;
  else if (!forLoad && s == "corrupt") out = Fault::Corrupt;
  else if (!forLoad && s == "noCallback") out = Fault::NoCallback;
  else return false;
  return true;
}

// A single number counts as a list of one, so 3 and [3] give the same result. An empty array
// succeeds with an empty list; a caller that needs an element must check for it.
bool intList(const Value& v, int lo, int hi, std::vector<int>& out) {
  out.clear();
  if (!v.IsArray()) {
    int one;
    if (!toInt(v, lo, hi, one)) return false;
    out.push_back(one);
    return true;
  }
  for (const auto& e : v.GetArray()) {
    int n;
    if (!toInt(e, lo, hi, n)) return false;
    out.push_back(n);
  }
  return true;
}

bool ramList(const Value& v, std::vector<RamWrite>& out) {
  if (!v.IsArray()) return false;
  out.clear();
  for (const auto& e : v.GetArray()) {
    if (!e.IsObject()) return false;
    RamWrite w;
    bool hasFrame = false, hasAddr = false, hasValue = false;
    // Members may come in any order, so flags record the three required ones and are tested after
    // the loop. Optional members keep the RamWrite defaults: one byte, written once. An unknown
    // name fails the whole list, which catches typing errors, while names starting with "_" pass
    // as comments.
    for (auto m = e.MemberBegin(); m != e.MemberEnd(); ++m) {
      std::string k = m->name.GetString();
      long long n;
      if (k == "frame") {
        if (!toInt(m->value, 0, 0x7FFFFFFF, w.frame)) return false;
        hasFrame = true;
      } else if (k == "addr") {
        if (!toInt64(m->value, n) || n < 0 || n >= TESTCORE_RAM_END) return false;
        w.addr = static_cast<uint32_t>(n);
        hasAddr = true;
      } else if (k == "value") {
        // Accepts both the signed and the unsigned reading of 32 bits: -1 and 0xFFFFFFFF store the
        // same word. The value is not compared with the width in bytes.
        if (!toInt64(m->value, n) || n < -2147483648LL || n > 0xFFFFFFFFLL) return false;
        w.value = static_cast<uint32_t>(n);
        hasValue = true;
      } else if (k == "bytes") {
        if (!toInt(m->value, 1, 4, w.bytes) || w.bytes == 3) return false;
      } else if (k == "every") {
        if (!toInt(m->value, 0, 0x7FFFFFFF, w.every)) return false;
      } else if (k == "until") {
        if (!toInt(m->value, -1, 0x7FFFFFFF, w.until)) return false;
      } else if (k[0] != '_') {
        return false;
      }
    }
    if (!hasFrame || !hasAddr || !hasValue) return false;
    out.push_back(w);
  }
  return true;
}

bool vibrationList(const Value& v, std::vector<Vibration>& out) {
  if (!v.IsArray()) return false;
  out.clear();
  for (const auto& e : v.GetArray()) {
    if (!e.IsObject()) return false;
    Vibration vb;
    // Only the frame is required; a and b stay 0 when left out.
    bool hasFrame = false;
    for (auto m = e.MemberBegin(); m != e.MemberEnd(); ++m) {
      std::string k = m->name.GetString();
      if (k == "frame") {
        if (!toInt(m->value, 0, 0x7FFFFFFF, vb.frame)) return false;
        hasFrame = true;
      } else if (k == "a") {
        if (!toInt(m->value, -2147483647 - 1, 2147483647, vb.a)) return false;
      } else if (k == "b") {
        if (!toInt(m->value, -2147483647 - 1, 2147483647, vb.b)) return false;
      } else if (k[0] != '_') {
        return false;
      }
    }
    if (!hasFrame) return false;
    out.push_back(vb);
  }
  return true;
}

bool settingsTable(const Value& v, std::map<std::string, SettingSpec>& out) {
  if (!v.IsObject()) return false;
  out.clear();
  for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
    const Value& e = m->value;
    if (!e.IsObject() || !e.HasMember("type")) return false;
    SettingSpec s;
    // "type" has to be present, but a type outside 1-3 is allowed because SettingSpec gives it a
    // meaning too. A missing "value" leaves 0, and true or false becomes 1 or 0.
    if (!toInt(e["type"], -1000, 1000, s.type)) return false;
    if (e.HasMember("value")) {
      const Value& val = e["value"];
      if (val.IsBool()) s.value = val.GetBool() ? 1 : 0;
      else if (val.IsNumber()) s.value = val.GetDouble();
      else return false;
    }
    out[m->name.GetString()] = s;
  }
  return true;
}

bool cheatTable(const Value& v, std::vector<std::vector<std::string>>& out) {
  if (!v.IsArray()) return false;
  out.clear();
  for (const auto& c : v.GetArray()) {
    if (!c.IsArray()) return false;
    std::vector<std::string> options;
    for (const auto& o : c.GetArray()) {
      if (!o.IsString()) return false;
      uint32_t a;
      uint8_t b;
      // The code is parsed only to validate it; a and b are dropped and the text itself is stored.
      // An empty string is let through unparsed, so an option can exist without a code.
      if (*o.GetString() && !parseCheatCode(o.GetString(), a, b)) return false;
      options.emplace_back(o.GetString());
    }
    out.push_back(std::move(options));
  }
  return true;
}

bool text(const Value& v, std::string& out) {
  if (!v.IsString()) return false;
  out.assign(v.GetString(), v.GetStringLength());
  return true;
}

bool applyOne(Script& s, const std::string& k, const Value& v) {
  if (k.empty()) return false;
  if (k[0] == '_') return true;
  if (k == "loadResult") return toInt(v, -2147483647 - 1, 2147483647, s.loadResult);
  // 0 selects the default; otherwise the side must be 16 to 1024. For 5, toInt has already stored
  // the value when the minimum test fails, which does no harm because the caller discards the
  // copy.
  if (k == "width") return toInt(v, 0, kMaxSide, s.width) && (s.width == 0 || s.width >= kMinSide);
  if (k == "height") return toInt(v, 0, kMaxSide, s.height) && (s.height == 0 || s.height >= kMinSide);
  if (k == "rotation") return toInt(v, -2147483647 - 1, 2147483647, s.rotation);
  if (k == "disks") return toInt(v, 0, 255, s.disks);
  if (k == "disk") return toInt(v, 0, 254, s.disk);
  if (k == "ram") return ramList(v, s.ram);
  if (k == "audioBytes") return toInt(v, 0, kAudioMax, s.audioBytes);
  if (k == "audioEvery") return toInt(v, 1, 0x7FFFFFFF, s.audioEvery);
  if (k == "audioFrames") {
    // null and [] differ: null clears the flag and the list, while [] sets the flag with an empty
    // list. The array test is needed because intList alone would also take a single number.
    if (v.IsNull()) {
      s.audioFramesSet = false;
      s.audioFrames.clear();
      return true;
    }
    if (!v.IsArray() || !intList(v, 0, 0x7FFFFFFF, s.audioFrames)) return false;
    s.audioFramesSet = true;
    return true;
  }
  if (k == "vibrate") return vibrationList(v, s.vibrate);
  if (k == "loadingCalls") return toInt(v, 0, 0x7FFFFFFF, s.loadingCalls);
  if (k == "keepFrame") return intList(v, -2147483647 - 1, 2147483647, s.keepFrame) && !s.keepFrame.empty();
  if (k == "stateSize") return toInt(v, TESTCORE_STATE_MIN, kMaxStateSize, s.stateSize);
  if (k == "saveFault") return toFault(v, false, s.saveFault);
  if (k == "saveFaultCount") return toInt(v, -1, 0x7FFFFFFF, s.saveFaultCount);
  if (k == "loadFault") return toFault(v, true, s.loadFault);
  if (k == "loadFaultCount") return toInt(v, -1, 0x7FFFFFFF, s.loadFaultCount);
  if (k == "completionDelayMs") return toInt(v, 0, 10000, s.completionDelayMs);
  if (k == "cheats") return cheatTable(v, s.cheats);
  if (k == "settings") return settingsTable(v, s.settings);
  if (k == "romInfo") return text(v, s.romInfo);
  if (k == "romText") return text(v, s.romText);
  if (k == "name") return text(v, s.name);
  return false;
}

bool applyObject(Script& script, const Value& obj, std::string& err) {
  if (!obj.IsObject()) {
    err = "the script is not a JSON object";
    return false;
  }
  // Work on a copy, so that a bad third key does not leave the first two applied. The loop stops
  // at the first bad key, which is the one named in err.
  Script next = script;
  for (auto m = obj.MemberBegin(); m != obj.MemberEnd(); ++m) {
    std::string k(m->name.GetString(), m->name.GetStringLength());
    if (!applyOne(next, k, m->value)) {
      err = "bad or unknown key \"" + k + "\"";
      return false;
    }
  }
  script = std::move(next);
  return true;
}

}  // namespace

bool applyScript(Script& script, const char* json, size_t len, std::string& err) {
  rapidjson::Document d;
  // The length is passed on, so json need not end in a NUL.
  d.Parse(json, len);
  if (d.HasParseError()) {
    err = std::string("JSON error at offset ") + std::to_string(d.GetErrorOffset()) + ": " +
          rapidjson::GetParseError_En(d.GetParseError());
    return false;
  }
  return applyObject(script, d, err);
}

bool applyScriptKey(Script& script, const char* key, const char* jsonValue, std::string& err) {
  if (!key || !jsonValue) {
    err = "null key or value";
    return false;
  }
  rapidjson::Document d;
  // Unlike applyScript, this takes NUL-terminated text, and the root may be any JSON value: key
  // "width" with text "384" works. A key starting with "_" still needs a value that parses.
  d.Parse(jsonValue);
  if (d.HasParseError()) {
    err = std::string("JSON error in the value of \"") + key + "\"";
    return false;
  }
  Script next = script;
  if (!applyOne(next, key, d)) {
    err = std::string("bad or unknown key \"") + key + "\"";
    return false;
  }
  script = std::move(next);
  return true;
}

// For "direct_v1 1F:0A" the prefix is skipped, then addr becomes 1 * 16 + 15 = 31 and value 10.
// Both outputs are written only after the whole text has passed.
bool parseCheatCode(const char* code, uint32_t& addr, uint8_t& value) {
  if (!code) return false;
  static const char* const kPrefixes[] = {"gameshark_v3 ", "direct_v1 "};
  for (const char* p : kPrefixes) {
    size_t n = strlen(p);
    if (strncmp(code, p, n) == 0) {
      code += n;
      break;
    }
  }
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  uint32_t a = 0;
  int digits = 0;
  while (*code && *code != ':') {
    int h = hex(*code++);
    // Leading zeros count as digits. The limit of six keeps the address at or below 0xFFFFFF,
    // inside the RAM map.
    if (h < 0 || ++digits > 6) return false;
    a = a * 16 + static_cast<uint32_t>(h);
  }
  if (digits == 0 || *code != ':') return false;
  ++code;
  uint32_t v = 0;
  digits = 0;
  // Runs to the end of the text, so a trailing space or a second code makes the parse fail.
  while (*code) {
    int h = hex(*code++);
    if (h < 0 || ++digits > 2) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  if (digits == 0) return false;
  addr = a;
  value = static_cast<uint8_t>(v);
  return true;
}

}  // namespace tc
