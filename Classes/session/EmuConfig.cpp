/*
 * Holds the session's settings as named sections of text pairs, together with the first-use hints,
 * and moves them between memory and the XML and JSON files. The file paths come from values in the
 * "default" section (appPath, ugcPath, romPath and gameMode), so these have to be set before
 * loadConfigFile runs. The loaders parse without the lock and store their result under it. m_lock
 * lets many readers or one writer at the maps, while m_saveMutex puts saves in order and is taken
 * first. Methods ending in Locked expect the caller to hold m_lock, which must not be taken twice
 * by one thread.
 */
#include "session/EmuConfig.h"

#include <android/log.h>
#include <rapidjson/document.h>

#include "engine/json.h"
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <tinyxml2.h>

#include <cctype>
#include <climits>
#include <cmath>

#include "session/FileIO.h"
#include "session/INICache.h"

#ifndef MIREL_RES_DIR
#define MIREL_RES_DIR "res"
#endif

namespace {

const char* kTag = "UIMenuLayer";
const char* kEngineTag = "pf";  // the engine's own log
// A prompt file next to the ROM is used only if its version element has exactly this text.
const char* kPromptVersion = "1.5.0";

// Guards the resolver and the search paths, which all EmuConfig objects share.
std::mutex g_resourceMutex;
EmuConfig::ResourceResolver g_resolver;
std::vector<std::string> g_searchPaths = {MIREL_RES_DIR, MIREL_RES_DIR "/pad_common"};

// Text without any element counts as a failure too, so callers can rely on a first element being
// there.
bool parseXml(const std::string& text, tinyxml2::XMLDocument& doc) {
  if (text.empty()) return false;
  doc.Parse(text.data(), text.size());
  return !doc.Error() && doc.FirstChildElement() != nullptr;
}

bool loadXmlFile(const std::string& path, tinyxml2::XMLDocument& doc) {
  std::string text;
  if (path.empty() || !emu::fio::readAll(path, text)) return false;
  return parseXml(text, doc);
}

// GetText gives null for an element without text, and a std::string must not be built from null.
std::string elementText(const tinyxml2::XMLElement* e) {
  const char* t = e->GetText();
  return t ? std::string(t) : std::string();
}

// Element names this store writes must read back: a letter, '_' or ':' (or a non-ASCII byte) first.
bool isXmlName(const std::string& s) {
  if (s.empty()) return false;
  // Takes unsigned char because the character tests are undefined for negative values, which a
  // plain char may give for non-ASCII bytes. "_1.5-a" passes as a name, "1a" does not.
  auto start = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; };
  if (!start(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s)
    if (!(start(c) || std::isdigit(c) || c == '-' || c == '.')) return false;
  return true;
}

int clampToInt(const rapidjson::Value& v) {
  if (!v.IsNumber()) return 0;
  if (v.IsInt()) return v.GetInt();
  // The range is checked before the cast, because casting a double that does not fit an int is
  // undefined. 1e20 gives INT_MAX, and 3.7 gives 3.
  double d = v.GetDouble();
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}

}  // namespace

namespace emu {

// Reads a hexadecimal number from the start of the text and stops at the first other character, so
// "1Fz" gives 31. On failure out is left as it was.
bool scanHex32(const std::string& text, uint32_t& out) {
  size_t i = 0, n = text.size();
  while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // The prefix is skipped only when a hex digit follows it. For "0x" alone the 0 is read as the
  // number, and the result is 0.
  if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < n &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2])))
    i += 2;
  if (i >= n || !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  uint64_t v = 0;
  for (; i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    // Pulling v back to 2^32 after each digit keeps it over the limit, and the next multiplication
    // stays far inside 64 bits however long the text is.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull + 1;  // saturate below
  }
  uint32_t u = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  // Negation wraps in 32 bits: "-1" gives 0xFFFFFFFF.
  out = neg ? static_cast<uint32_t>(0u - u) : u;
  return true;
}

// Makes the keyset readable for the XML parser, which takes no element name that starts with a
// digit. Inside a top-level keyset, <10>20</10> becomes <_10>20</_10>; all other bytes are copied
// unchanged. loadEmulatorConfig takes the '_' off again.
std::string prefixKeysetNames(const std::string& xml) {
  std::string out;
  out.reserve(xml.size() + 64);
  const size_t n = xml.size();
  size_t i = 0;
  int depth = 0;         // open elements
  int keysetDepth = -1;  // depth of the open top-level keyset, -1 outside
  // Copies everything from i through the end marker and moves i behind it. Without an end marker
  // the rest of the text is copied, which ends the loop.
  auto skipTo = [&](const char* end) {
    size_t e = xml.find(end, i);
    size_t stop = e == std::string::npos ? n : e + std::char_traits<char>::length(end);
    out.append(xml, i, stop - i);
    i = stop;
  };
  while (i < n) {
    if (xml[i] != '<') {
      size_t next = xml.find('<', i);
      if (next == std::string::npos) next = n;
      out.append(xml, i, next - i);
      i = next;
      continue;
    }
    // Comments and CDATA start with "<!" as well, so they are tested before the DOCTYPE case. Tags
    // inside them are text and must not change the depth.
    if (xml.compare(i, 4, "<!--") == 0) {
      skipTo("-->");
      continue;
    }
    if (xml.compare(i, 9, "<![CDATA[") == 0) {
      skipTo("]]>");
      continue;
    }
    if (xml.compare(i, 2, "<?") == 0) {
      skipTo("?>");
      continue;
    }
    if (xml.compare(i, 2, "<!") == 0) {  // DOCTYPE, possibly with an internal subset
      size_t j = i + 2;
      // A '>' inside the square brackets belongs to an inner declaration and does not end the
      // DOCTYPE.
      int bracket = 0;
      while (j < n && !(xml[j] == '>' && bracket == 0)) {
        if (xml[j] == '[')
          ++bracket;
        else if (xml[j] == ']' && bracket > 0)
          --bracket;
        ++j;
      }
      size_t stop = j < n ? j + 1 : n;
      out.append(xml, i, stop - i);
      i = stop;
      continue;
    }
    const bool closing = i + 1 < n && xml[i + 1] == '/';
    size_t nameStart = i + 1 + (closing ? 1 : 0);
    size_t nameEnd = nameStart;
    while (nameEnd < n && !std::isspace(static_cast<unsigned char>(xml[nameEnd])) && xml[nameEnd] != '/' &&
           xml[nameEnd] != '>')
      ++nameEnd;
    const std::string name = xml.substr(nameStart, nameEnd - nameStart);
    // End of the tag: the first '>' outside quotes.
    size_t j = nameEnd;
    // An attribute value may contain '>', as in <a b="x>y">, so the quotes are followed to find
    // the real end of the tag.
    char quote = 0;
    while (j < n) {
      char c = xml[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++j;
    }
    const size_t tagEnd = j < n ? j + 1 : n;
    const bool selfClosing = j < n && j > nameEnd && xml[j - 1] == '/';
    // depth is the value before this tag takes effect. In <keyset><10>20</10></keyset> the tag
    // <10> sees depth 1 and counts as inside, </10> sees 2 and does too, and </keyset> sees 1,
    // which is not above keysetDepth, so it keeps its name.
    const bool inside = keysetDepth >= 0 && (closing ? depth > keysetDepth : depth >= keysetDepth);
    out.append(xml, i, nameStart - i);
    if (inside && !name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) out += '_';
    out.append(xml, nameStart, tagEnd - nameStart);
    i = tagEnd;
    if (closing) {
      // Compared before depth goes down, since </keyset> arrives at the depth its opening tag
      // created.
      if (keysetDepth >= 0 && depth == keysetDepth) keysetDepth = -1;
      if (depth > 0) --depth;
    } else if (!selfClosing && !name.empty()) {
      ++depth;
      // A keyset nested in another element is left alone, because the loader looks for it only at
      // the top level.
      if (depth == 1 && name == "keyset" && keysetDepth < 0) keysetDepth = 1;
    }
  }
  return out;
}

}  // namespace emu

// ---- resources -------------------------------------------------------------------------------------------

void EmuConfig::setResourceResolver(ResourceResolver resolver) {
  std::lock_guard<std::mutex> lock(g_resourceMutex);
  g_resolver = std::move(resolver);
}

void EmuConfig::setResourceSearchPaths(const std::vector<std::string>& dirs) {
  std::lock_guard<std::mutex> lock(g_resourceMutex);
  g_searchPaths = dirs;
}

std::string EmuConfig::resolveResource(const std::string& name) {
  // Copies are taken so that the resolver runs, and the files are tested, without the mutex held.
  // A resolver may therefore call the two setters itself.
  ResourceResolver resolver;
  std::vector<std::string> dirs;
  {
    std::lock_guard<std::mutex> lock(g_resourceMutex);
    resolver = g_resolver;
    dirs = g_searchPaths;
  }
  // A set resolver replaces the search completely; the directories are not tried after it.
  if (resolver) return resolver(name);
  if (name.empty()) return std::string();
  if (name[0] == '/') return emu::fio::exists(name) ? name : std::string();
  // The first directory that has the file wins. "res" and "config/a.xml" are joined to
  // "res/config/a.xml".
  for (const auto& d : dirs) {
    std::string candidate = d.empty() ? name : (d.back() == '/' ? d + name : d + "/" + name);
    if (emu::fio::exists(candidate)) return candidate;
  }
  return std::string();
}

// ---- the store -------------------------------------------------------------------------------------------

EmuConfig::EmuConfig() = default;
EmuConfig::~EmuConfig() = default;

// For callers that already hold m_lock, shared or exclusive. out is left as it was when the
// section or key is missing.
bool EmuConfig::lookupLocked(const std::string& section, const std::string& key, std::string& out) const {
  auto s = m_sections.find(section);
  if (s == m_sections.end()) return false;
  auto k = s->second.find(key);
  if (k == s->second.end()) return false;
  out = k->second;
  return true;
}

bool EmuConfig::lookup(const std::string& section, const std::string& key, std::string& out) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return lookupLocked(section, key, out);
}

// A missing key reads as the text "false", the same as a stored "false"; isExist tells the two
// apart.
std::string EmuConfig::getString(const std::string& section, const std::string& key) const {
  std::string v;
  return lookup(section, key, v) ? v : std::string("false");
}

// Looks in "default" first and then takes the first other section that has the key. Unlike the
// form with a section, a missing key gives an empty text.
std::string EmuConfig::getString(const std::string& key) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  std::string v;
  if (lookupLocked("default", key, v)) return v;
  for (const auto& s : m_sections) {
    if (s.first == "default") continue;
    auto k = s.second.find(key);
    if (k != s.second.end()) return k->second;
  }
  return std::string();
}

bool EmuConfig::isExist(const std::string& section, const std::string& key) const {
  std::string v;
  return lookup(section, key, v);
}

void EmuConfig::setConfig(const std::string& section, const std::string& key, const std::string& value) {
  {
    // The lock ends with this block, so logging does not hold up readers.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_sections[section][key] = value;
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag, "screenMode %s,key == %s,value  = %s", section.c_str(), key.c_str(),
                      value.c_str());
}

void EmuConfig::setConfig(const std::string& key, const std::string& value) { setConfig("default", key, value); }

// Returns a copy that the caller can walk through without the lock. No value means the section
// does not exist, which differs from an empty section.
std::optional<ConfigData> EmuConfig::getConfigMap(const std::string& section) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  auto s = m_sections.find(section);
  if (s == m_sections.end()) return std::nullopt;
  return s->second;
}

std::vector<std::string> EmuConfig::getSectionNames() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  std::vector<std::string> names;
  for (const auto& s : m_sections) names.push_back(s.first);
  return names;
}

void EmuConfig::clear() {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_sections.clear();
}

void EmuConfig::applyEntries(const std::string& section,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
  // Returns before the section is touched, so an empty file does not create it.
  if (entries.empty()) return;
  // One lock for the whole list, so a reader sees all of the new entries or none. Keys not in the
  // list keep their values, and of repeated keys the last one wins.
  std::unique_lock<std::shared_mutex> lock(m_lock);
  ConfigData& data = m_sections[section];
  for (const auto& kv : entries) {
    data[kv.first] = kv.second;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "screenMode %s,key == %s,value  = %s", section.c_str(),
                        kv.first.c_str(), kv.second.c_str());
  }
}

void EmuConfig::takeContentFrom(EmuConfig& other) {
  // Locking the same mutex twice below would be undefined.
  if (&other == this) return;
  // Takes both locks without risk of deadlock, even if another thread moves content the opposite
  // way at the same time.
  std::scoped_lock lock(m_lock, other.m_lock);
  m_sections = std::move(other.m_sections);
  m_guiders = std::move(other.m_guiders);
  m_guidePositions = std::move(other.m_guidePositions);
  // A moved-from container is valid but its content is unspecified, so it is emptied explicitly.
  other.m_sections.clear();
  other.m_guiders.clear();
  other.m_guidePositions.clear();
}

// Each loader gives up on its own when its path or file is missing, and the result is 1 either
// way. Every loader fills its own section or the hints.
int EmuConfig::loadConfigFile() {
  loadPromptConfig();
  loadEmulatorConfig();
  loadCoreConfig();
  loadGameConfig();
  loadGuideConfig();
  return 1;
}

// ---- paths -----------------------------------------------------------------------------------------------

bool EmuConfig::corePaths(std::string& dir, std::string& file) const {
  std::string app;
  bool have = lookup("default", "appPath", app);
  // appPath without its last character must still hold a '/', else there is no parent directory to use.
  size_t slash = have && app.size() > 1 ? app.rfind('/', app.size() - 2) : std::string::npos;
  if (slash == std::string::npos) {
    // exchange returns the old value, so the message appears once per object. guideFilePath uses
    // the same flag.
    if (!m_appPathLogged.exchange(true))
      __android_log_print(ANDROID_LOG_ERROR, kTag,
                          "EmuConfig: appPath \"%s\" has no directory, core and hint files skipped",
                          have ? app.c_str() : "");
    return false;
  }
  dir = app.substr(0, slash) + "/config/";
  file = dir + "game_config.xml";
  return true;
}

bool EmuConfig::guideFilePath(std::string& file) const {
  std::string app;
  bool have = lookup("default", "appPath", app);
  // Cuts at the second '/' from the end: "/data/app/" gives "/data/guide.json". Here the closing
  // '/' matters, unlike in corePaths, since "/data/app" gives "/guide.json". The last > 0 test
  // keeps last - 1 from wrapping.
  size_t last = have ? app.rfind('/') : std::string::npos;
  size_t parent = last != std::string::npos && last > 0 ? app.rfind('/', last - 1) : std::string::npos;
  if (parent == std::string::npos) {
    if (!m_appPathLogged.exchange(true))
      __android_log_print(ANDROID_LOG_ERROR, kTag,
                          "EmuConfig: appPath \"%s\" has no directory, core and hint files skipped",
                          have ? app.c_str() : "");
    return false;
  }
  file = app.substr(0, parent) + "/guide.json";
  return true;
}

// The name is appended to dirPart's result without a separator. An empty result means there is no
// folder, and then neither load nor save touches the game file.
bool EmuConfig::gameFilePath(std::string& file) const {
  std::string ugc;
  bool have = lookup("default", "ugcPath", ugc);
  std::string dir = have ? emu::fio::dirPart(ugc) : std::string();
  if (dir.empty()) {
    if (!m_ugcPathLogged.exchange(true))
      __android_log_print(ANDROID_LOG_ERROR, kTag, "EmuConfig: ugcPath \"%s\" has no directory, game file skipped",
                          have ? ugc.c_str() : "");
    return false;
  }
  file = dir + "game_config.xml";
  return true;
}

// ---- XML files -------------------------------------------------------------------------------------------

void EmuConfig::loadPromptConfig() {
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  std::string rom;
  bool useResource = true;
  if (lookup("default", "romPath", rom) && !emu::fio::dirPart(rom).empty() &&
      loadXmlFile(emu::fio::dirPart(rom) + "prompt_config.xml", doc)) {
    const tinyxml2::XMLElement* version = doc.FirstChildElement("version");
    // A version such as "1.4.0", or none at all, falls back to the bundled file, as does a file
    // that cannot be read.
    useResource = !version || elementText(version) != kPromptVersion;
  }
  if (useResource) {
    // The rejected file is removed from doc, which is used again for the bundled one.
    doc.Clear();
    std::string res = resolveResource("config/prompt_config.xml");
    if (!loadXmlFile(res, doc)) return;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  if (const tinyxml2::XMLElement* prompt = doc.FirstChildElement("prompt"))
    for (const tinyxml2::XMLElement* e = prompt->FirstChildElement(); e; e = e->NextSiblingElement())
      entries.emplace_back(e->Name(), elementText(e));
  applyEntries("prompt", entries);
}

void EmuConfig::loadEmulatorConfig() {
  std::string mode;
  lookup("default", "gameMode", mode);
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "EmuConfig::loadEmulatorConfig .........1..........................%s",
                      mode.c_str());
  std::string path;
  // A mode containing '/' would point to another folder, so it is treated as having no file. path
  // then stays empty, both lists stay empty, and the earlier settings remain.
  if (!mode.empty() && mode.find('/') == std::string::npos) path = resolveResource("config/" + mode + "_config.xml");
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "EmuConfig::loadEmulatorConfig .........1..........................%s",
                      path.c_str());
  std::string text;
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  std::vector<std::pair<std::string, std::string>> emulator, keyset;
  int skipped = 0;
  // The names are prefixed before parsing, because one name starting with a digit would make the
  // parser reject the whole file.
  if (!path.empty() && emu::fio::readAll(path, text) && parseXml(emu::prefixKeysetNames(text), doc)) {
    if (const tinyxml2::XMLElement* top = doc.FirstChildElement("emulator"))
      for (const tinyxml2::XMLElement* e = top->FirstChildElement(); e; e = e->NextSiblingElement())
        emulator.emplace_back(e->Name(), elementText(e));
    if (const tinyxml2::XMLElement* top = doc.FirstChildElement("keyset")) {
      for (const tinyxml2::XMLElement* e = top->FirstChildElement(); e; e = e->NextSiblingElement()) {
        std::string name = e->Name();
        // Undoes the prefix. A '_' is removed only in front of a digit, so other names keep
        // theirs.
        if (name.size() > 1 && name[0] == '_' && std::isdigit(static_cast<unsigned char>(name[1]))) name.erase(0, 1);
        uint32_t key = 0, value = 0;
        if (!emu::scanHex32(name, key) || !emu::scanHex32(elementText(e), value)) {
          ++skipped;
          continue;
        }
        // Stored as signed decimal texts: key 1F with value 0x20 becomes "31" and "32", and
        // FFFFFFFF becomes "-1". Code that looks up a key has to format it the same way.
        keyset.emplace_back(std::to_string(static_cast<int32_t>(key)), std::to_string(static_cast<int32_t>(value)));
      }
    }
  } else if (!path.empty()) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "EmuConfig::loadEmulatorConfig cannot read %s (%s)", path.c_str(),
                        doc.Error() ? doc.ErrorStr() : "no element");
  }
  if (skipped)
    __android_log_print(ANDROID_LOG_ERROR, kTag, "EmuConfig::loadEmulatorConfig %d keyset entries are not hexadecimal",
                        skipped);
  applyEntries("emulator", emulator);
  applyEntries("keyset", keyset);
  bool empty;
  {
    std::shared_lock<std::shared_mutex> lock(m_lock);
    // Checks the store and not the new list, because an earlier load may have filled the section
    // already.
    auto s = m_sections.find("keyset");
    empty = s == m_sections.end() || s->second.empty();
  }
  if (empty)
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "EmuConfig::loadEmulatorConfig keyset is empty for \"%s\": no key reaches the core",
                        mode.c_str());
}

// Returns true once the file has been parsed, even if it lacks the top element and nothing was
// stored.
bool EmuConfig::loadXmlSection(const std::string& file, const char* top, const std::string& section) {
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (!loadXmlFile(file, doc)) return false;
  std::vector<std::pair<std::string, std::string>> entries;
  if (const tinyxml2::XMLElement* root = doc.FirstChildElement(top))
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
      const char* t = e->GetText();
      // An element without text is stored as "0" here, while the prompt and emulator loaders store
      // an empty text.
      entries.emplace_back(e->Name(), t ? std::string(t) : std::string("0"));
    }
  applyEntries(section, entries);
  return true;
}

void EmuConfig::loadCoreConfig() {
  std::string dir, file;
  if (!corePaths(dir, file)) return;
  // Creates the folder already on load, even if there is no file in it yet.
  if (!emu::fio::isDirectory(dir)) emu::fio::makeDirs(dir);
  loadXmlSection(file, "core", "core");
}

void EmuConfig::loadGameConfig() {
  std::string file;
  if (!gameFilePath(file)) return;
  loadXmlSection(file, "game", "game");
}

bool EmuConfig::saveXmlSection(const std::string& file, const char* top, const std::string& section) {
  // Works on a copy, so m_lock is not held while the document is built and written. A missing
  // section gives a file with an empty top element.
  std::optional<ConfigData> data = getConfigMap(section);
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* root = doc.NewElement(top);
  doc.InsertEndChild(root);
  if (data) {
    for (const auto& kv : *data) {  // ascending keys, each inserted first: the file lists them descending
      // One bad name would make the parser reject the whole file on the next load, so only that
      // key is left out.
      if (!isXmlName(kv.first)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "EmuConfig: key \"%s\" of %s is no element name, not saved",
                            kv.first.c_str(), section.c_str());
        continue;
      }
      // The document owns its elements and frees them, so nothing is deleted here.
      tinyxml2::XMLElement* e = doc.NewElement(kv.first.c_str());
      e->SetText(kv.second.c_str());
      root->InsertFirstChild(e);
    }
  }
  tinyxml2::XMLPrinter printer(nullptr, false);
  doc.Print(&printer);
  // CStrSize counts the closing NUL, which must not go into the file.
  const int size = printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0;
  bool ok = emu::fio::writeAtomic(file, printer.CStr(), static_cast<size_t>(size));
  if (!ok) __android_log_print(ANDROID_LOG_ERROR, kTag, "EmuConfig: cannot write %s", file.c_str());
  return ok;
}

bool EmuConfig::saveCoreConfig() {
  // Held from the copy to the end of the write, so a slower save cannot put an older copy over a
  // newer file.
  std::lock_guard<std::mutex> save(m_saveMutex);
  std::string dir, file;
  if (!corePaths(dir, file)) return false;
  if (!emu::fio::isDirectory(dir)) emu::fio::makeDirs(dir);
  return saveXmlSection(file, "core", "core");
}

bool EmuConfig::saveGameCOnfig() {
  std::lock_guard<std::mutex> save(m_saveMutex);
  std::string file;
  if (!gameFilePath(file)) return false;
  return saveXmlSection(file, "game", "game");
}

// ---- first-use hints -------------------------------------------------------------------------------------

std::string EmuConfig::getGuidePath() const {
  std::string file;
  if (!guideFilePath(file)) file.clear();
  __android_log_print(ANDROID_LOG_DEBUG, kEngineTag, "setGuidePath %s", file.c_str());
  return file;
}

void EmuConfig::loadGuideConfig() {
  std::string file;
  if (!guideFilePath(file)) return;  // hints read as not shown
  std::string text;
  emu::fio::readAll(file, text);  // missing reads as empty, which is no JSON
  rapidjson::Document doc;
  // On a parse failure the hints already in memory stay as they are.
  if (!pf::parseJsonDocument(doc, text.data(), text.size())) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "setGuideVaule json is error ");
    return;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "setGuideVaule buffer = %s", text.c_str());
  // Held until the case rule has run, so no reader sees a hint as shown that the rule then hides.
  std::unique_lock<std::shared_mutex> lock(m_lock);
  if (doc.IsObject() && doc.HasMember("guide") && doc["guide"].IsArray()) {
    for (const auto& item : doc["guide"].GetArray()) {
      if (!item.IsObject() || !item.HasMember("name") || !item.HasMember("isguide") || !item["name"].IsString())
        continue;
      auto g = std::make_unique<guider>();
      g->name = item["name"].GetString();
      // stored is the value that goes back to the file, and shown is the value getGuideVaule
      // reports. They start equal, and the case rule changes shown only.
      g->stored = g->shown = item["isguide"].IsTrue();
      if (item.HasMember("x")) g->x = clampToInt(item["x"]);
      if (item.HasMember("y")) g->y = clampToInt(item["y"]);
      if (item.HasMember("_case") && item["_case"].IsArray()) {
        int n = 0;
        for (const auto& c : item["_case"].GetArray()) {
          // Only the first 10 entries are kept. One that is not a text takes up a slot as an empty
          // text.
          if (n >= 10) break;
          g->cases[n++] = c.IsString() ? c.GetString() : "";
        }
      }
      m_guidePositions[g->name] = Point{static_cast<float>(g->x), static_cast<float>(g->y)};
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "setGuideVaule name = %s", g->name.c_str());
      std::string name = g->name;
      m_guiders[name] = std::move(g);
    }
  }
  applyCaseRuleLocked();
}

// Hides each hint that lists the current gameMode among its cases. It only turns shown off, so a
// hint hidden for one mode stays hidden after a change of mode until setGuideVaule or a new load
// sets it. Writes to the hints, so the caller must hold m_lock exclusively.
void EmuConfig::applyCaseRuleLocked() {
  std::string mode;
  // An empty mode would match the empty case slots, so it is turned away here.
  if (!lookupLocked("default", "gameMode", mode) || mode.empty()) return;
  for (auto& entry : m_guiders)
    for (const auto& c : entry.second->cases)
      if (c == mode) {
        entry.second->shown = false;
        break;
      }
}

// Does not use its argument and reports nothing. It runs the rule again over all hints, which
// takes in a gameMode set after loading.
void EmuConfig::isGuiderVisible(guider*) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  applyCaseRuleLocked();
}

// An unknown name reads as false, the same as a hint that was not shown.
bool EmuConfig::getGuideVaule(const std::string& name) const {
  __android_log_print(ANDROID_LOG_DEBUG, kEngineTag, "getGuideVaule name = %s", name.c_str());
  std::shared_lock<std::shared_mutex> lock(m_lock);
  auto g = m_guiders.find(name);
  return g != m_guiders.end() && g->second->shown;
}

EmuConfig::Point EmuConfig::getGuidePositon(const std::string& name) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  auto p = m_guidePositions.find(name);
  return p == m_guidePositions.end() ? Point{} : p->second;
}

// Changes one hint and writes all of them, since the file holds the whole list. A name not known
// yet is added.
void EmuConfig::setGuideVaule(const std::string& name, bool flag) {
  __android_log_print(ANDROID_LOG_DEBUG, kEngineTag, "setGuideVaule key == %s", name.c_str());
  // Taken before m_lock, the same order as in the other saves; the opposite order could deadlock.
  // It is held through the write, so files are written in the order of the changes.
  std::lock_guard<std::mutex> save(m_saveMutex);
  rapidjson::StringBuffer buf;
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    auto& g = m_guiders[name];
    if (!g) {
      g = std::make_unique<guider>();
      g->name = name;
    }
    // Sets shown as well, which overrides the case rule until that rule runs again.
    g->stored = g->shown = flag;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    w.Key("guide");
    w.StartArray();
    for (const auto& entry : m_guiders) {
      const guider& r = *entry.second;
      // This lookup may insert, which is one reason the lock above is exclusive and not shared.
      Point& p = m_guidePositions[entry.first];  // a hint without a position gains (0, 0)
      w.StartObject();
      w.Key("name");
      w.String(r.name.c_str(), static_cast<rapidjson::SizeType>(r.name.size()));
      w.Key("isguide");
      // Writes stored and not shown, so hiding a hint for one mode does not end up in the file.
      w.Bool(r.stored);
      w.Key("x");
      w.Double(p.x);
      w.Key("y");
      w.Double(p.y);
      w.Key("_case");
      // Empty slots are left out, so the remaining cases move up when the file is read again.
      w.StartArray();
      for (const auto& c : r.cases)
        if (!c.empty()) w.String(c.c_str(), static_cast<rapidjson::SizeType>(c.size()));
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  std::string file;
  // Without a path the change holds in memory for this session only.
  if (!guideFilePath(file)) return;
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "setGuideVaule path == %s   content =%s", file.c_str(), buf.GetString());
  emu::INICache::saveFile(buf.GetString(), file);
}
