/*
 * Loads, checks, applies and saves presets of core settings kept as XML. A file is read into
 * PresetPages, where bad values are replaced or removed; the result goes into m_presets, guarded
 * by m_presetMu, and as plain key/value pairs into m_sections, guarded by m_lock. Applying and
 * saving work from the section, so a change made through setPresetCellValue alone reaches neither
 * the core nor the file. Writes into the core's storage hold coreMutex. The presets must be loaded
 * before one is chosen, since the choice depends on which are present.
 */
#include "session/PSPConfig.h"

#include <android/log.h>
#include <tinyxml2.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "session/EmuManager.h"
#include "session/FileIO.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace emu {

// The cast gives null for a plain store and also when there is no store at all.
PSPConfig* pspConfig() { return dynamic_cast<PSPConfig*>(EmuManager::Instance()->getEmuConfig()); }

// Reads a leading number and ignores what follows a space: "1.5 x" gives 1.5. Text without a
// number, or an empty one, gives 0. The classic locale keeps the dot as decimal point whatever the
// device's language.
float parseFloatC(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  if (in.fail() || !std::isfinite(v)) return 0.f;
  // Clamped before the cast, because converting a double beyond float's range is undefined; 1e39
  // becomes 3.4e38f.
  if (v > 3.4e38) return 3.4e38f;
  if (v < -3.4e38) return -3.4e38f;
  return static_cast<float>(v);
}

}  // namespace emu

namespace {

// Just these three spellings count; a mixed form such as "tRUE" is neither true nor false, and the
// value is then rejected.
bool isTrueText(const std::string& t) { return t == "True" || t == "true" || t == "TRUE"; }
bool isFalseText(const std::string& t) { return t == "False" || t == "false" || t == "FALSE"; }

// The section form of a value: a leading "attr" dropped.
std::string sectionValue(const std::string& v) { return v.compare(0, 4, "attr") == 0 ? v.substr(4) : v; }

// A whole decimal number in the C locale; false for text around it, an empty text or infinity.
bool wholeNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  if (in.fail() || !std::isfinite(v)) return false;
  in >> std::ws;
  // Only white space may follow the number: "12 " passes and "12 px" fails.
  if (!in.eof()) return false;
  *out = v;
  return true;
}

// Reading stops at the first character that is not part of the number, so "12.7" gives 12 and
// "abc" gives 0. The clamps matter where long has 64 bits: 3000000000 becomes INT_MAX instead of
// wrapping.
int toInt(const std::string& text) {
  errno = 0;
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// What the description allows: an option number, a number within the limits, or a switch spelling.
bool validValue(const _SettingCell& c) {
  // Options take precedence over limits, and a cell with neither has to be a switch. The
  // comparison uses the full option name, so the value must already carry its "attr" prefix, which
  // readPages sees to.
  if (!c.options.empty()) {
    for (const auto& o : c.options)
      if (o.first == c.value) return true;
    return false;
  }
  if (!c.limits.empty()) {
    double v = 0, bound = 0;
    if (!wholeNumber(c.value, &v)) return false;
    auto lo = c.limits.find("min"), hi = c.limits.find("max");
    // A bound is inclusive, and one that is missing or not a number is not applied. With min 1 and
    // max 8, "8" passes and "9" fails.
    if (lo != c.limits.end() && wholeNumber(lo->second.second, &bound) && v < bound) return false;
    if (hi != c.limits.end() && wholeNumber(hi->second.second, &bound) && v > bound) return false;
    return true;
  }
  return isTrueText(c.value) || isFalseText(c.value);
}

// A root element is required as well as well-formed XML, because readers and the save routine
// start from it.
bool parseDoc(const std::string& text, tinyxml2::XMLDocument& doc) {
  if (text.empty()) return false;
  doc.Parse(text.data(), text.size());
  return !doc.Error() && doc.FirstChildElement("root") != nullptr;
}

// Maps root, "pspgamesetting", "node" and its children to pages, groups and cells. Document order
// is kept, and setPresetCellValue counts cells in that order. Missing attributes leave the
// struct's initial values.
PresetPages readPages(const tinyxml2::XMLDocument& doc) {
  PresetPages pages;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("root");
  if (!root) return pages;
  for (const tinyxml2::XMLElement* p = root->FirstChildElement("pspgamesetting"); p;
       p = p->NextSiblingElement("pspgamesetting")) {
    _SystemSettingData page;
    if (const char* a = p->Attribute("name")) page.name = a;
    if (const char* a = p->Attribute("image")) page.image = a;
    for (const tinyxml2::XMLElement* n = p->FirstChildElement("node"); n; n = n->NextSiblingElement("node")) {
      _SystemPromptData group;
      if (const char* a = n->Attribute("type")) group.type = a;
      for (const tinyxml2::XMLElement* e = n->FirstChildElement(); e; e = e->NextSiblingElement()) {
        _SettingCell cell;
        cell.key = e->Name();
        if (const char* t = e->GetText()) cell.value = t;
        for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
          std::string name = a->Name();
          if (name == "name") {
            cell.label = a->Value();
          } else if (name == "True" || name == "true" || name == "False" || name == "false") {
            // Attributes named after a switch spelling are not stored; a switch is recognised
            // later by having neither options nor limits.
            continue;
          } else if (name.find("attr") != std::string::npos) {
            cell.options.emplace_back(name, a->Value());
          } else if (name == "min" || name == "max") {
            cell.limits[name] = std::make_pair(name, std::string(a->Value()));
          }
        }
        // A file may hold the bare option number: "2" becomes "attr2" so that it matches an option
        // name. This has to wait until the attributes are read, since only then is it known
        // whether the cell has options.
        if (!cell.options.empty() && cell.value.find("attr") == std::string::npos) cell.value = "attr" + cell.value;
        group.cells.push_back(std::move(cell));
      }
      page.groups.push_back(std::move(group));
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

// The shipped copy of a preset, read and checked; false when there is none usable.
bool readDefaults(const std::string& resource, PresetPages* pages) {
  std::string text;
  tinyxml2::XMLDocument doc;
  // *pages is assigned only after reading and parsing succeed, so a failure leaves the caller's
  // pages as they were.
  if (resource.empty() || !emu::fio::readAll(resource, text) || !parseDoc(text, doc)) return false;
  *pages = readPages(doc);
  return true;
}

}  // namespace

std::string PSPConfig::presetName(int n) { return "psp_gamesetting" + std::to_string(n) + ".xml"; }

std::string PSPConfig::presetPath(const std::string& fileName) const {
  std::string ugc;
  if (!lookup("default", "ugcPath", ugc)) return std::string();
  std::string dir = emu::fio::dirPart(ugc);
  return dir.empty() ? std::string() : dir + fileName;
}

// The sections and "ugcPath" belong to the base class, which is destroyed only after this body has
// run, so saving can still read them here.
PSPConfig::~PSPConfig() {
  for (int n = 1; n <= 4; ++n) saveGameSettingConfig(presetName(n));
  LOGD("vrtlog saveGameSettingConfig end");
}

int PSPConfig::loadConfigFile() {
  // The base load comes first because the steps below look up "ugcPath" and "pspConfig" in the
  // store it fills.
  EmuConfig::loadConfigFile();
  for (int n = 1; n <= kPresets; ++n) loadGameSettingConfig(presetName(n));
  loadPSPConfigFile();
  return 1;
}

bool PSPConfig::loadGameSettingConfig(const std::string& fileName) {
  // The name serves as section key and is appended to a folder, so one with a slash would point
  // outside that folder. Rejecting it leaves loaded presets alone.
  if (fileName.empty() || fileName.find('/') != std::string::npos) return false;
  // Whatever an earlier load left goes unless this one finds the preset.
  if (!readPreset(fileName)) {
    // Description and section go together, so hasPreset and getConfigMap agree that the preset is
    // absent.
    dropPreset(fileName);
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_sections.erase(fileName);
    return false;
  }
  return true;
}

// Takes the user's file, or installs the shipped copy when there is none, parses it, repairs its
// values and then publishes the result. Both false returns come before either store is changed;
// clearing old data is left to loadGameSettingConfig.
bool PSPConfig::readPreset(const std::string& fileName) {
  const std::string path = presetPath(fileName);
  const std::string resource = resolveResource("config/" + fileName);
  LOGD("vrtlog loadGameSettingConfig--------------%s", path.c_str());
  std::string text;
  bool fromUser = false;
  if (!path.empty() && emu::fio::exists(path)) {
    // If the file exists but cannot be read, text is not usable XML and the parse below falls back
    // to the defaults. The user's file is not overwritten on this path.
    fromUser = emu::fio::readAll(path, text);
    if (!fromUser) LOGE("vrtlog preset %s cannot be read: defaults used", path.c_str());
  } else {
    LOGD("vrtlog --------------begin");
    std::string copy;
    if (resource.empty() || !emu::fio::readAll(resource, copy)) {
      LOGE("vrtlog preset %s: no file and no default copy", fileName.c_str());
      return false;
    }
    // A failed write does not stop the load, as the copy in memory is parsed either way. fromUser
    // only decides which path the damage message names.
    if (path.empty() || !emu::fio::writeAtomic(path, copy)) {
      LOGE("vrtlog preset %s cannot be written: defaults used", path.empty() ? fileName.c_str() : path.c_str());
    } else {
      fromUser = true;
      LOGD("vrtlog --------------end");
    }
    text = std::move(copy);
  }
  tinyxml2::XMLDocument doc;
  bool parsed = parseDoc(text, doc);
  LOGD("vrtlog root=%p", parsed ? static_cast<const void*>(doc.FirstChildElement("root")) : nullptr);
  PresetPages pages;
  PresetPages defaults;
  bool haveDefaults = false;
  if (parsed) {
    pages = readPages(doc);
  } else {
    LOGE("vrtlog preset %s is damaged (%s): defaults used", fromUser ? path.c_str() : resource.c_str(),
         doc.Error() ? doc.ErrorStr() : "no root element");
    haveDefaults = readDefaults(resource, &defaults);
    if (!haveDefaults) {
      LOGE("vrtlog preset %s: no usable default copy", fileName.c_str());
      return false;
    }
    pages = defaults;
  }
  // Values the description does not allow take the shipped default; without one the setting is left out
  // and the core keeps its own.
  bool defaultsRead = !parsed;
  // Filled at the first bad value of a file that parsed. When the pages already are the defaults,
  // defaultsRead starts out true and the map stays empty, so a bad cell there is simply removed.
  std::map<std::string, std::string> defaultValues;
  for (auto& page : pages)
    for (auto& group : page.groups)
      for (auto it = group.cells.begin(); it != group.cells.end();) {
        if (validValue(*it)) {
          ++it;
          continue;
        }
        if (!defaultsRead) {
          defaultsRead = true;
          haveDefaults = readDefaults(resource, &defaults);
          // Only valid defaults are kept, and for a key that occurs more than once the first valid
          // one counts.
          for (const auto& dp : defaults)
            for (const auto& dg : dp.groups)
              for (const auto& dc : dg.cells)
                if (validValue(dc) && !defaultValues.count(dc.key)) defaultValues[dc.key] = dc.value;
        }
        auto d = defaultValues.find(it->key);
        // The default is tested against this cell's own options and limits, which may differ from
        // the shipped ones. A default of "8" is refused, and the cell dropped, when this file says
        // max 4.
        _SettingCell candidate = *it;
        if (d != defaultValues.end()) candidate.value = d->second;
        if (d != defaultValues.end() && validValue(candidate)) {
          LOGE("vrtlog preset %s: %s=\"%s\" is not a valid value, default \"%s\" used", fileName.c_str(),
               it->key.c_str(), it->value.c_str(), candidate.value.c_str());
          it->value = candidate.value;
          ++it;
        } else {
          LOGE("vrtlog preset %s: %s=\"%s\" is not a valid value and has no default, left out", fileName.c_str(),
               it->key.c_str(), it->value.c_str());
          // erase returns the following cell, so the iterator must not be advanced here; this is
          // why the loop header has no increment.
          it = group.cells.erase(it);
        }
      }
  // Built before pages is moved away below. Option values lose their prefix here, "attr2" becoming
  // "2", which toInt can read. If a key occurs twice, the last cell wins.
  ConfigData section;
  for (const auto& page : pages)
    for (const auto& group : page.groups)
      for (const auto& cell : group.cells) section[cell.key] = sectionValue(cell.value);
  {
    // The section is complete by now, so the lock is held for just one assignment. The two stores
    // are locked one after the other, never nested.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_sections[fileName] = std::move(section);
  }
  {
    std::lock_guard<std::mutex> lock(m_presetMu);
    m_presets[fileName] = std::move(pages);
  }
  LOGD("vrtlog loadGameSettingConfig end");
  return true;
}

void PSPConfig::loadPSPConfigFile() {
  std::string stored;
  // Text that is not a number gives 0 and so counts as no choice. A number outside 0 to kPresets,
  // such as 7, is logged and then treated the same way.
  int n = lookup("game", "pspConfig", stored) ? atoi(stored.c_str()) : 0;
  if (n < 0 || n > kPresets) {
    LOGE("vrtlog pspConfig \"%s\" names no preset: the default preset is used", stored.c_str());
    n = 0;
  }
  if (n == 0) {
    n = hasPreset(presetName(5)) ? 5 : 2;
    // The choice is stored back, so later lookups find an actual preset number instead of 0.
    setConfig("game", "pspConfig", std::to_string(n));
  }
  std::string name = presetName(n);
  LOGD("PSPConfig::loadConfigFile ...............................%s", name.c_str());
  applyGameSettingConfig(name);
}

void PSPConfig::applyGameSettingConfig(const std::string& fileName) {
  // This is a copy, so the loop does not walk the shared section while the core mutex is taken for
  // each value.
  std::optional<ConfigData> section = getConfigMap(fileName);
  if (!section) return;
  for (const auto& kv : *section) setGameSettingConfig(fileName, kv.first, kv.second);
}

// Asks the core for the setting's type and converts the text to match: 1 is a switch, 2 an
// integer, 3 a float. Any other type, or a switch with an unknown spelling, writes nothing and
// ends at the warning. The typed overloads lock the same mutex again, which works because it is
// recursive.
void PSPConfig::setGameSettingConfig(const std::string& fileName, const std::string& name, const std::string& text) {
  // Type, storage and the write form one step against the runner's frames.
  std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
  int type = mirel_emu_getConfigDataType(name.c_str());
  LOGD("vrtlog10 ------ setGameSettingConfig: emu_getConfigDataType(%s)=%d configName=%s value=%s", name.c_str(), type,
       fileName.c_str(), text.c_str());
  switch (type) {
    case 1:
      if (isTrueText(text)) {
        LOGD("vrtlog10 true");
        setGameSettingConfig(fileName, name, true);
        return;
      }
      if (isFalseText(text)) {
        LOGD("vrtlog10 false");
        setGameSettingConfig(fileName, name, false);
        return;
      }
      break;
    case 2:
      setGameSettingConfig(fileName, name, toInt(text));
      return;
    case 3:
      setGameSettingConfig(fileName, name, emu::parseFloatC(text));
      return;
    default:
      break;
  }
  LOGE("vrtlog warning setGameSettingConfig: emu_getConfigDataType(%s)=%d configName=%s", name.c_str(), type,
       fileName.c_str());
}

// Writes one byte, or nothing when the core has no storage for the name. Callers should pass text
// as std::string: a string literal would select this overload, because a pointer converts to bool
// ahead of a class conversion.
void PSPConfig::setGameSettingConfig(const std::string& fileName, const std::string& name, bool value) {
  std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
  void* p = mirel_emu_getConfigDataPtr(name.c_str());
  if (!p) return;
  *static_cast<unsigned char*>(p) = value ? 1 : 0;
  LOGD("vrtlog %s %s = %d", fileName.c_str(), name.c_str(), value ? 1 : 0);
}

// The core's type is not checked here. The storage is an untyped pointer, so a direct caller must
// know that the setting is a 32-bit integer; a narrower one would have its neighbours overwritten.
void PSPConfig::setGameSettingConfig(const std::string& fileName, const std::string& name, int value) {
  std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
  void* p = mirel_emu_getConfigDataPtr(name.c_str());
  if (!p) return;
  int32_t v = value;
  // memcpy makes no demand on the alignment of the core's storage.
  std::memcpy(p, &v, sizeof v);
  LOGD("vrtlog %s %s = %d", fileName.c_str(), name.c_str(), value);
}

// Copies the float's four bytes unchanged, so the setting must be of the float type.
void PSPConfig::setGameSettingConfig(const std::string& fileName, const std::string& name, float value) {
  std::lock_guard<std::recursive_mutex> core(emu::coreMutex());
  void* p = mirel_emu_getConfigDataPtr(name.c_str());
  if (!p) return;
  std::memcpy(p, &value, sizeof value);
  LOGD("vrtlog %s %s = %.2f", fileName.c_str(), name.c_str(), static_cast<double>(value));
}

// Changes only element texts inside an existing document, so labels, options and limits survive. A
// section key without an element in the document is not added.
bool PSPConfig::saveGameSettingConfig(const std::string& fileName) {
  std::optional<ConfigData> section = getConfigMap(fileName);
  if (!section) return false;
  const std::string path = presetPath(fileName);
  if (path.empty()) {
    LOGE("vrtlog preset %s: no folder to save it in", fileName.c_str());
    return false;
  }
  std::string text;
  tinyxml2::XMLDocument doc;
  bool parsed = emu::fio::readAll(path, text) && parseDoc(text, doc);
  if (!parsed) {
    // A damaged or missing file is rebuilt from the shipped copy.
    doc.Clear();
    // Rebuilding from the shipped copy restores the structure, and the loop below then puts the
    // section's values into it.
    std::string resource = resolveResource("config/" + fileName);
    parsed = !resource.empty() && emu::fio::readAll(resource, text) && parseDoc(text, doc);
  }
  LOGD("vrtlog root=%p", parsed ? static_cast<const void*>(doc.FirstChildElement("root")) : nullptr);
  if (!parsed) {
    LOGE("vrtlog preset %s: nothing to save into", path.c_str());
    return false;
  }
  tinyxml2::XMLElement* root = doc.FirstChildElement("root");
  for (tinyxml2::XMLElement* p = root->FirstChildElement("pspgamesetting"); p;
       p = p->NextSiblingElement("pspgamesetting"))
    for (tinyxml2::XMLElement* n = p->FirstChildElement("node"); n; n = n->NextSiblingElement("node"))
      for (tinyxml2::XMLElement* e = n->FirstChildElement(); e; e = e->NextSiblingElement()) {
        auto v = section->find(e->Name());
        // An option is written as its bare number; readPages adds the prefix again on the next
        // load, so "attr2" goes out as "2" and comes back as "attr2".
        if (v != section->end()) e->SetText(v->second.c_str());
      }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize counts the terminating zero, which must not end up in the file: a size of 100 writes
  // 99 bytes.
  const size_t size = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
  if (!emu::fio::writeAtomic(path, printer.CStr(), size)) {
    LOGE("vrtlog preset %s cannot be written", path.c_str());
    return false;
  }
  return true;
}

// The copy is made under the lock, so callers can walk the pages without holding it, but they do
// not see later changes.
std::optional<PresetPages> PSPConfig::getPreset(const std::string& fileName) const {
  std::lock_guard<std::mutex> lock(m_presetMu);
  auto it = m_presets.find(fileName);
  if (it == m_presets.end()) return std::nullopt;
  return it->second;
}

bool PSPConfig::hasPreset(const std::string& fileName) const {
  std::lock_guard<std::mutex> lock(m_presetMu);
  return m_presets.count(fileName) != 0;
}

// Changes the description only, and does not check the value against the cell's options or limits.
// The section and the core have to be updated separately.
bool PSPConfig::setPresetCellValue(const std::string& fileName, int index, const std::string& value) {
  std::lock_guard<std::mutex> lock(m_presetMu);
  auto it = m_presets.find(fileName);
  if (it == m_presets.end() || index < 0) return false;
  // k runs on across groups and pages: with groups of three and two cells, index 3 is the first
  // cell of the second group.
  int k = 0;
  for (auto& page : it->second)
    for (auto& group : page.groups)
      for (auto& cell : group.cells)
        if (k++ == index) {
          cell.value = value;
          return true;
        }
  return false;
}

// Dropping a preset that is not there does nothing, so a failed first load can call this too.
void PSPConfig::dropPreset(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(m_presetMu);
  m_presets.erase(fileName);
}
