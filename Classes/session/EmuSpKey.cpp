/*
 * Turns one press of a special button into the timed key sequence of a skill. The constructor
 * decodes and loads the skill table, then the bindings that say which skill a slot plays for a
 * character; without a table, update passes keys through unchanged. Otherwise update watches the
 * key word, starts a sequence after readSeat has read character and facing from emulated memory,
 * and returns the sequence's keys, with String2Key parsing one step at a time. The bindings are
 * shared under m_bindMu; the playback state has no lock, so update belongs to one thread.
 */
#include "session/EmuSpKey.h"

#include <android/log.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>

#include "session/DataDecode.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/FileIO.h"
#include "session/INICache.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

// Slot i answers to bit 26 + i, clear of the direction and button bits that String2Key makes.
constexpr uint32_t kSpBits[EmuSpKey::kSlots] = {0x4000000u, 0x8000000u, 0x10000000u, 0x20000000u, 0x40000000u};
constexpr uint32_t kUp = 0x1, kDown = 0x2, kLeft = 0x4, kRight = 0x8;

// Whole file, at most limit bytes; "" when missing, unreadable or too large (logged).
std::string readSmallFile(const std::string& path, size_t limit) {
  // A negative size means there is no file to read. The limit is checked before reading, so an
  // oversized file is not loaded into memory.
  long long size = emu::fio::regularFileSize(path);
  if (size < 0) return std::string();
  if (static_cast<unsigned long long>(size) > limit) {
    LOGE("%s is %lld bytes, more than %zu: ignored", path.c_str(), size, limit);
    return std::string();
  }
  std::string text;
  if (!emu::fio::readAll(path, text)) return std::string();
  return text;
}

const rapidjson::Value* member(const rapidjson::Value& obj, const char* key) {
  auto it = obj.FindMember(key);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

// Members of the wrong type read as absent (logged), as the format says absent members do.
void readInt(const rapidjson::Value& obj, const char* key, int* out) {
  // *out is left alone when the member is absent or of the wrong type, so the value it held before
  // is the default. A number beyond the signed 32-bit range, such as 3000000000, fails IsInt too.
  const rapidjson::Value* v = member(obj, key);
  if (!v) return;
  if (!v->IsInt()) {
    LOGE("sp key file: \"%s\" is not a 32-bit integer", key);
    return;
  }
  *out = v->GetInt();
}

std::string readText(const rapidjson::Value& obj, const char* key) {
  const rapidjson::Value* v = member(obj, key);
  if (!v) return std::string();
  if (!v->IsString()) {
    LOGE("sp key file: \"%s\" is not a text", key);
    return std::string();
  }
  std::string text(v->GetString(), v->GetStringLength());
  if (text.size() > EmuSpKey::kMaxText) {
    LOGE("sp key file: \"%s\" longer than %zu bytes, cut", key, EmuSpKey::kMaxText);
    // text[cut] is the first byte dropped. If it is a UTF-8 continuation byte the cut would split
    // a character, so it moves back to that character's first byte and the character is dropped
    // whole.
    size_t cut = EmuSpKey::kMaxText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text.resize(cut);
  }
  return text;
}

bool parseJson(rapidjson::Document& doc, const std::string& text) {
  // The iterative parser does not recurse, so deeply nested input cannot exhaust the call stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !doc.HasParseError() && doc.IsObject();
}

}  // namespace

EmuSpKey::EmuSpKey() {
  std::string romPath = emu::launchValue("romPath");
  size_t slash = romPath.rfind('/');
  m_romDir = slash == std::string::npos ? std::string() : romPath.substr(0, slash);
  m_ugcPath = emu::launchValue("ugcPath");
  // The names are set before any early return, so bindName gives "sp0" to "sp4" even without a
  // table.
  for (int i = 0; i < kSlots; ++i) m_binds[i].name = "sp" + std::to_string(i);
  if (slash == std::string::npos) {
    LOGD("no sp key file");
    return;
  }
  const std::string tablePath = m_romDir + "/skill_table.json";
  const std::string appPath = emu::launchValue("appPath");
  std::string text;
  if (appPath.empty()) {
    // Nowhere to decode into: the file is read as stored.
    text = readSmallFile(tablePath, kMaxFileBytes);
  } else {
    emu::fio::makeDirs(appPath + "tmp/");
    char tmp[4096];
    std::snprintf(tmp, sizeof(tmp), "%stmp/%s", appPath.c_str(), "skill_table.json");
    int decoded = deCode(tablePath, tmp);
    LOGD("vrtlog6: -------------------------EmuSpKey : path=%s", tablePath.c_str());
    LOGD("vrtlog6: -------------------------EmuSpKey : nedDecode=%d", decoded);
    // Only result 1 makes the decoded copy the source; otherwise the stored file is read. The text
    // is in memory after this line, so the temporary copy can go.
    text = readSmallFile(decoded == 1 ? std::string(tmp) : tablePath, kMaxFileBytes);
    if (decoded != 0) std::remove(tmp);
  }
  if (text.empty()) {
    LOGD("no sp key file");
    return;
  }
  if (!loadTable(text)) {
    LOGE("sp key file parse error");
    return;
  }
  // The bindings come after the table because their lists are sized to one entry per character.
  m_enabled = true;
  loadBinds();
}

bool EmuSpKey::loadTable(const std::string& text) {
  rapidjson::Document doc;
  if (!parseJson(doc, text)) return false;
  const rapidjson::Value* list = member(doc, "skills_table");
  if (!list || !list->IsArray()) return false;
  readInt(doc, "type", &m_type);
  readInt(doc, "step", &m_step);
  readInt(doc, "press", &m_press);
  readInt(doc, "dir_type", &m_dirType);
  // A step that never counts down to 0 would never end.
  m_step = std::max(m_step, 1);
  m_press = std::max(m_press, 1);
  for (int s = 0; s < 4; ++s) {
    std::string n = std::to_string(s + 1) + "p";
    readInt(doc, ("cha_addr_" + n).c_str(), &m_chaAddr[s]);
    readInt(doc, ("dir_addr_" + n).c_str(), &m_dirAddr[s]);
    readInt(doc, ("dir_value_" + n).c_str(), &m_dirValue[s]);
  }
  for (const rapidjson::Value& entry : list->GetArray()) {
    if (m_table.size() >= kMaxCharacters) {
      LOGE("sp key file: more than %zu characters, the rest ignored", kMaxCharacters);
      break;
    }
    // Bindings find a character by its index in m_table, so a skipped entry moves the later
    // characters down by one.
    if (!entry.IsObject()) {
      LOGE("sp key file: character %zu is not an object, skipped", m_table.size());
      continue;
    }
    _Skill_Table character;
    character.name = readText(entry, "name");
    character.alias = readText(entry, "alias");
    readInt(entry, "cha_value", &character.cha_value);
    readInt(entry, "mount", &character.mount);
    const rapidjson::Value* skills = member(entry, "skill");
    if (skills && skills->IsArray()) {
      for (const rapidjson::Value& s : skills->GetArray()) {
        if (character.skills.size() >= kMaxSkills) {
          LOGE("sp key file: %s has more than %zu skills, the rest ignored", character.name.c_str(), kMaxSkills);
          break;
        }
        if (!s.IsObject()) {
          LOGE("sp key file: a skill of %s is not an object, skipped", character.name.c_str());
          continue;
        }
        _Skills skill;
        skill.skill_name = readText(s, "skill_name");
        skill.skill_set = readText(s, "skill_set");
        skill.skill_type = readText(s, "skill_type");
        readInt(s, "skill_noSP", &skill.skill_noSP);
        skill.skill_key = readText(s, "skill_key");
        character.skills.push_back(std::move(skill));
      }
    }
    m_table.push_back(std::move(character));
  }
  return true;
}

std::string EmuSpKey::bindsPath() const { return m_ugcPath.empty() ? std::string() : m_ugcPath + "/sp_binds.json"; }

void EmuSpKey::loadBinds() {
  std::string text;
  const std::string user = bindsPath();
  // The player's own file wins over the one beside the ROM. With neither, defaults are made and
  // saved, and saving goes to the player's path alone.
  if (!user.empty()) text = readSmallFile(user, kMaxFileBytes);
  if (text.empty()) text = readSmallFile(m_romDir + "/sp_binds.json", kMaxFileBytes);
  if (text.empty()) {
    LOGD("no binds file");
    initBinds();
    saveBindsFile();
    return;
  }
  if (!parseBinds(text)) saveBindsFile();
}

// False when some bindings fell back to the defaults (they are saved then).
bool EmuSpKey::parseBinds(const std::string& text) {
  rapidjson::Document doc;
  const rapidjson::Value* list = nullptr;
  if (parseJson(doc, text)) list = member(doc, "sp_binds");
  if (!list || !list->IsArray()) {
    LOGE("binds file parse error");
    // initBinds locks m_bindMu itself and the mutex is not recursive, so this has to happen before
    // the lock below is taken.
    initBinds();
    return false;
  }
  std::lock_guard<std::mutex> lock(m_bindMu);
  bool whole = true;
  int sp = 0;
  for (const rapidjson::Value& entry : list->GetArray()) {
    if (sp >= kSlots) break;
    const rapidjson::Value* binds = entry.IsObject() ? member(entry, "binds") : nullptr;
    if (!binds || !binds->IsArray()) {
      LOGE("binds file parse error");
      // A broken slot ends the reading: it and the slots after it get defaults further down, even
      // if later entries are well formed.
      whole = false;
      break;
    }
    const rapidjson::Value* key = member(entry, "sp_key");
    if (key && key->IsString() && key->GetStringLength() <= kMaxText)
      m_binds[sp].name.assign(key->GetString(), key->GetStringLength());
    m_binds[sp].binds.clear();
    LOGD("binds file sp %d, binds size = %u", sp, binds->Size());
    for (const rapidjson::Value& b : binds->GetArray()) {
      if (m_binds[sp].binds.size() >= m_table.size()) break;
      int value = 0;
      if (b.IsInt()) {
        value = b.GetInt();
      } else {
        LOGE("binds file sp %d: binding %zu is not an integer, 0 taken", sp, m_binds[sp].binds.size());
      }
      LOGD("binds file sp %d, binds %zu = %d", sp, m_binds[sp].binds.size(), value);
      // The low byte is kept because saveBindsFile writes entries as signed bytes: 200 is stored
      // as -56, and -56 & 0xFF is 200 again.
      m_binds[sp].binds.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    ++sp;
  }
  if (sp < kSlots) whole = false;
  for (int i = sp; i < kSlots; ++i) {
    m_binds[i].name = "sp" + std::to_string(i);
    m_binds[i].binds.clear();
  }
  // Every vector gets one entry per character, so nothing is resized later.
  for (int i = 0; i < kSlots; ++i) {
    for (size_t j = m_binds[i].binds.size(); j < m_table.size(); ++j) m_binds[i].binds.push_back(defaultBind(i, j));
  }
  return whole;
}

uint8_t EmuSpKey::defaultBind(int sp, size_t role) const {
  // With mount 3, slots 0 to 2 start on skills 0 to 2, and slots 3 and 4 fall back to skill 0.
  // role must be a valid index into m_table.
  return sp < m_table[role].mount ? static_cast<uint8_t>(sp) : 0;
}

void EmuSpKey::initBinds() {
  LOGD("initBinds");
  LOGD("initBinds size = %zu", m_table.size());
  std::lock_guard<std::mutex> lock(m_bindMu);
  for (int i = 0; i < kSlots; ++i) {
    m_binds[i].name = "sp" + std::to_string(i);
    m_binds[i].binds.clear();
    for (size_t j = 0; j < m_table.size(); ++j) {
      m_binds[i].binds.push_back(defaultBind(i, j));
      LOGD("initBinds i = %d, j = %zu, m_vBinds = %d", i, j, m_binds[i].binds.back());
    }
  }
}

void EmuSpKey::saveBindsFile() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  {
    // The lock covers just the building of the text. The file is written after it is released, so
    // update does not wait for the disk.
    std::lock_guard<std::mutex> lock(m_bindMu);
    w.StartObject();
    w.Key("sp_binds");
    w.StartArray();
    for (int i = 0; i < kSlots; ++i) {
      w.StartObject();
      w.Key("sp_key");
      w.String(m_binds[i].name.c_str(), static_cast<rapidjson::SizeType>(m_binds[i].name.size()));
      w.Key("binds");
      w.StartArray();
      for (size_t j = 0; j < m_binds[i].binds.size(); ++j) {
        LOGD("saveBindsFile i = %d, j = %zu, m_vBinds = %d", i, j, m_binds[i].binds[j]);
        w.Int(static_cast<int8_t>(m_binds[i].binds[j]));
      }
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  const std::string path = bindsPath();
  if (path.empty() || !emu::INICache::saveFile(buffer.GetString(), path)) {
    LOGE("save binds file error");
    return;
  }
  LOGD("saveBindsFile end %s", buffer.GetString());
}

int EmuSpKey::getBind(int sp, int role) {
  std::lock_guard<std::mutex> lock(m_bindMu);
  if (sp < 0 || sp >= kSlots || role < 0 || static_cast<size_t>(role) >= m_binds[sp].binds.size()) return -1;
  return m_binds[sp].binds[role];
}

bool EmuSpKey::setBind(int sp, int role, int skill) {
  if (sp < 0 || sp >= kSlots || role < 0 || static_cast<size_t>(role) >= m_table.size()) return false;
  // The check is against the number of skills, not mount; update plays skill 0 for a binding at or
  // past mount. The change stays in memory until saveBindsFile runs.
  if (skill < 0 || static_cast<size_t>(skill) >= m_table[role].skills.size()) return false;
  std::lock_guard<std::mutex> lock(m_bindMu);
  m_binds[sp].binds[role] = static_cast<uint8_t>(skill);
  return true;
}

std::string EmuSpKey::bindName(int sp) {
  std::lock_guard<std::mutex> lock(m_bindMu);
  return sp >= 0 && sp < kSlots ? m_binds[sp].name : std::string();
}

// The result 0 stands for the first character as well as for no seat, no address and no match. Low
// bytes are compared and the first match wins; m_character is not touched.
int EmuSpKey::getCurChar() {
  int seat = EmuPlayerManager::getInstance()->getOwnSeat();
  if (seat < 0 || seat > 3 || m_chaAddr[seat] == 0) return 0;
  int byte = emu_readRam8(m_chaAddr[seat]) & 0xFF;
  for (size_t i = 0; i < m_table.size(); ++i) {
    LOGD("EmuSpKey::getCurChar 1 %d", m_table[i].cha_value);
    LOGD("EmuSpKey::getCurChar 2 %d", byte);
    if ((m_table[i].cha_value & 0xFF) == byte) {
      LOGD("EmuSpKey::getCurChar 3 %zu", i);
      return static_cast<int>(i);
    }
  }
  return 0;
}

void EmuSpKey::readSeat(int seat) {
  // A spectator or an unknown seat has no addresses.
  const bool valid = seat >= 0 && seat <= 3;
  if (!valid || m_chaAddr[seat] == 0) {
    m_character = 0;
  } else {
    int byte = emu_readRam8(m_chaAddr[seat]) & 0xFF;
    // When no character matches, m_character keeps the value of the last read.
    for (size_t i = 0; i < m_table.size(); ++i) {
      if ((m_table[i].cha_value & 0xFF) == byte) {
        m_character = static_cast<int>(i);
        break;
      }
    }
    LOGD("read player addr = %d, value = %d, id = %d", m_chaAddr[seat], byte, m_character);
  }
  if (!valid || m_dirAddr[seat] == 0) {
    m_facing = true;
    return;
  }
  int d = emu_readRam8(m_dirAddr[seat]) & 0xFF;
  int v = m_dirValue[seat] & 0xFF;
  // The equality test is needed for 0, which shares no bit with anything. A configured 1 matches a
  // read of 3 through the shared bit; a configured 2 does not match 1. Direction type 0 then turns
  // the answer round.
  bool match = d == v || (d & v) != 0;
  m_facing = m_dirType == 0 ? !match : match;
  LOGD("read player dir addr %d, dir %d", m_dirAddr[seat], d);
}

int EmuSpKey::update(int& key) {
  if (!m_enabled) return key;
  const uint32_t word = static_cast<uint32_t>(key);
  // The latch holds the bit that started the last sequence. While that button stays down nothing
  // new starts, even after the sequence has ended, so one press plays once.
  if (!(word & m_latch)) m_latch = 0;
  if (!m_running) {
    if (!(word & kSpMask) || m_latch) return key;
    if (m_type == 0) {
      for (int i = 0; i < kSlots; ++i) {
        if (word & kSpBits[i]) {
          m_slot = i;
          m_latch = kSpBits[i];
          break;
        }
      }
    } else {
      // Down with right is tested before down alone, which would otherwise catch it. Down with
      // left gives slot 2.
      if ((word & kDown) && (word & kRight)) m_slot = 1;
      else if (word & kDown) m_slot = 2;
      else if (word & kLeft) m_slot = 3;
      else if (word & kRight) m_slot = 4;
      else m_slot = 0;
      m_latch = kSpBits[0];
    }
    // Character and facing are read once here, so turning round during the sequence does not
    // change its remaining steps.
    readSeat(EmuPlayerManager::getInstance()->getOwnSeat());
    if (m_character < 0 || static_cast<size_t>(m_character) >= m_table.size()) return key;
    const _Skill_Table& character = m_table[m_character];
    int index;
    {
      std::lock_guard<std::mutex> lock(m_bindMu);
      const std::vector<uint8_t>& binds = m_binds[m_slot].binds;
      index = static_cast<size_t>(m_character) < binds.size() ? binds[m_character] : 0;
    }
    // A binding may name a skill past mount: with mount 3, five skills and index 4, skill 0 is
    // played. A negative mount counts as 0, and skill 0 is still played if it exists.
    const size_t usable = std::min(static_cast<size_t>(std::max(character.mount, 0)), character.skills.size());
    if (static_cast<size_t>(index) >= usable) index = 0;
    if (character.skills.empty()) return key;  // nothing to play: the word passes
    m_skillText = character.skills[index].skill_key;
    m_position = 0;
    m_key = 0;
    m_framesLeft = m_step;
    m_running = true;
    m_state = 1;
    LOGD("sp%d pressed, char = %d, dir = %d, skill = %d", m_slot, m_character, m_facing ? 1 : 0, index);
    String2Key(m_skillText);
    LOGD("sp%d pressed, skill %s", m_slot, m_skillText.c_str());
  }
  // The result is taken before the countdown can load the next step. With m_step 3 a step's keys
  // are returned by three calls, and the fourth returns the next step.
  const int result = m_key;
  LOGD("sp key update key = %d", result);
  if (--m_framesLeft <= 0) {
    if (m_position < m_skillText.size()) {
      // String2Key adds bits to m_key, so the keys of the finished step are cleared first.
      m_key = 0;
      m_framesLeft = m_step;
      String2Key(m_skillText);
    } else {
      m_position = 0;
      m_running = false;
      m_state = 0;
    }
  }
  // The player's own keys are blanked while a sequence plays, so they cannot mix with its steps.
  key = 0;
  LOGD("sp%d pressed, skill %s, key %d", m_slot, m_skillText.c_str(), result);
  return result;
}

// Reads one step from m_position and moves past it. "2+A" is a single step of 0x12, down with
// 0x10, while "2A" is two steps. The caller sets m_framesLeft beforehand, because a "-" replaces
// it here.
void EmuSpKey::String2Key(const std::string& text) {
  if (m_position >= text.size()) {
    LOGE("String2Key error m_nKeyStep = %zu, skill length = %zu", m_position, text.size());
    return;
  }
  for (;;) {
    const char c = text[m_position];
    uint32_t bits = 0;
    switch (c) {
      // With m_facing false the digits lie as on a numeric keypad, so '6' is right. With m_facing
      // true left and right are swapped, and '6' is left.
      case '1': bits = m_facing ? (kDown | kRight) : (kDown | kLeft); break;
      case '2': bits = kDown; break;
      case '3': bits = m_facing ? (kDown | kLeft) : (kDown | kRight); break;
      case '4': bits = m_facing ? kRight : kLeft; break;
      case '6': bits = m_facing ? kLeft : kRight; break;
      case '7': bits = m_facing ? (kUp | kRight) : (kUp | kLeft); break;
      case '8': bits = kUp; break;
      case '9': bits = m_facing ? (kUp | kLeft) : (kUp | kRight); break;
      case 'A': bits = 0x10; break;
      case 'B': bits = 0x20; break;
      case 'C': bits = 0x40; break;
      case 'D': bits = 0x80; break;
      case 'E': bits = 0x100; break;
      case 'F': bits = 0x200; break;
      case 'L': bits = 0x400; break;
      case 'R': bits = 0x800; break;
      case 'l': bits = 0x1000; break;
      case 'r': bits = 0x2000; break;
      case '+':
      case '-': break;
      // '0' empties the step, dropping even the keys a chord has gathered, and returns at once
      // without looking at what follows.
      case '0':
        m_key = 0;
        ++m_position;
        return;
      default:
        LOGE("String2Key unknow char %c", c);
        break;
    }
    m_key = static_cast<int>(static_cast<uint32_t>(m_key) | bits);
    ++m_position;
    if (m_position >= text.size()) return;
    if (text[m_position] == '-') {
      // For "2-6" down is held for m_press calls, the "-" then gives m_step calls without keys,
      // and the 6 follows.
      m_framesLeft = m_press;  // the "-" stays as the next, empty step
      return;
    }
    if (text[m_position] != '+') return;
    ++m_position;  // a chord: the next character joins this step
    if (m_position >= text.size()) return;
  }
}
