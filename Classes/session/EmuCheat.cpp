/*
 * Loads the cheats that belong to a ROM, keeps the user's own list next to them, and switches
 * either kind on and off in the core. loadCheat descrambles the file if needed, picks the text or
 * the word form, and feeds line after line to parseLine, which fills the record at
 * cheats[m_curCheatCount] until endCheat closes it. The getters see closed records only. User
 * cheats live as owned pointers in userCheats and go to the core through sendUserCheat. The user
 * file's path comes from the launch value "ugcPath", which must be set before the object is built,
 * because the constructor reads that file.
 */
#include "session/EmuCheat.h"

#include <android/log.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "engine/pflog.h"
#include "session/DataDecode.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileIO.h"
#include "session/INICache.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace emu {
// Matches whole names, case included. A mode not listed here makes cheatEnable pass the cheat and
// option numbers to the core instead of code texts.
bool isValueCheatMode(const std::string& mode) {
  return mode == "GBA" || mode == "VBA" || mode == "FC" || mode == "PSP" || mode == "PS" ||
         mode == "PS_INTERPRETER" || mode == "GBC" || mode == "MD" || mode == "MD_V2";
}
}  // namespace emu

namespace {

constexpr uint32_t kEndWord = 0xFFFFFFFFu;

// Checks the size before reading, so a file over the limit is never loaded into memory. A negative
// size counts as unreadable.
bool readWhole(const std::string& path, size_t limit, std::string& out) {
  out.clear();
  long long size = emu::fio::regularFileSize(path);
  if (size < 0) return false;
  if (static_cast<unsigned long long>(size) > limit) {
    LOGE("%s is %lld bytes, more than %zu: ignored", path.c_str(), size, limit);
    return false;
  }
  return emu::fio::readAll(path, out);
}

// Builds each word from single bytes, so neither the alignment of the text nor the byte order of
// the CPU matters. Bytes 01 02 00 00 give 0x201, and 10 bytes give 2 words with the last 2 bytes
// dropped.
std::vector<uint32_t> wordsOf(const std::string& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
    words[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  }
  return words;
}

// Tells the word form from the text form. A UTF-8 text holds no 0xFF byte, so it cannot contain
// this word by chance.
bool hasEndWord(const std::vector<uint32_t>& words) {
  for (uint32_t w : words)
    if (w == kEndWord) return true;
  return false;
}

// Copies at most 127 bytes and a NUL; never cuts inside a UTF-8 sequence.
void copyText(char (&dst)[128], const std::string& src) {
  size_t n = src.size();
  // src[n] is the first byte left out. If it continues a character, the cut moves back to that
  // character's first byte: with a 3-byte character at 126 to 128, n goes from 127 to 126 and the
  // whole character is dropped.
  if (n > EmuCheat::kMaxText) {
    n = EmuCheat::kMaxText;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// The decimal number after the line's first blank (or at its start); stops at the first non-digit.
int32_t numberOf(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  // Without a blank the scan starts over at the beginning of the line. "default 3" therefore gives
  // 3, while "default=3" meets a letter first and gives 0.
  i = i < line.size() ? i + 1 : 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  long long v = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    v = v * 10 + (line[i++] - '0');
    if (v > INT_MAX) v = INT_MAX;  // clamped, never overflows
  }
  return static_cast<int32_t>(negative ? -v : v);
}

// Returns the text strictly between two positions. findChar's -1 for a missing quote ends up here
// and gives an empty text, so callers need not check each position.
std::string between(const std::string& line, int from, int to) {
  if (from < 0 || to < 0 || to <= from) return std::string();
  return line.substr(static_cast<size_t>(from) + 1, static_cast<size_t>(to - from - 1));
}

std::string gameMode() { return EngineFactory::getFactory()->getCurMode(); }

}  // namespace

EmuCheat::EmuCheat() {
  // The records are plain arrays without initial values, so all of them are cleared before use.
  for (int i = 0; i < kMaxCheats; ++i) clearRecord(i);
  loadEditCheatInfo();
}

EmuCheat::~EmuCheat() {
  for (EditCheatInfo* info : userCheats) delete info;
  userCheats.clear();
}

// CheatInfo holds only characters and integers, so zeroing its bytes is valid and makes its texts
// empty. The 1 stays in place for a cheat that has no vip line.
void EmuCheat::clearRecord(int index) {
  CheatInfo& c = cheats[index];
  std::memset(&c, 0, sizeof(c));
  c.vipType = 1;
}

bool EmuCheat::findStr(const std::string& line, const std::string& word) { return line.find(word) != std::string::npos; }

// Finds the k-th occurrence, counted from 1. k goes down only on a match, because the second half
// of the condition is not evaluated otherwise. -1 means there are fewer than k.
int EmuCheat::findChar(const std::string& line, char ch, int k) {
  if (k < 1) return -1;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ch && --k == 0) return static_cast<int>(i);
  }
  return -1;
}

// Leaves words and count as they were when the file cannot be read, so callers set them first. The
// 4 MiB limit keeps the count at 1,048,576 or less, well within an int.
void EmuCheat::readBinToBuffer(const std::string& path, std::vector<uint32_t>& words, int& count) {
  std::string bytes;
  if (!readWhole(path, kMaxFileBytes, bytes)) return;
  words = wordsOf(bytes);
  count = static_cast<int>(words.size());
}

// Looks at the raw bytes without descrambling them, unlike loadCheat. An unreadable file gives
// false.
bool EmuCheat::isIniBinFile(const std::string& path) {
  std::vector<uint32_t> words;
  int count = 0;
  readBinToBuffer(path, words, count);
  return hasEndWord(words);
}

std::vector<uint32_t> EmuCheat::encodeWordForm(const std::string& text) {
  std::vector<uint32_t> words;
  for (char c : text) {
    if (c == '\n') {
      words.push_back(kEndWord);
    } else {
      // The subtraction wraps within a byte and parseWords wraps it back: a space, 0x20, is stored
      // as 0xF6, and 0xF6 + 0x2A cut to 8 bits is 0x20 again. Text after the last line end gets no
      // end word, so parseWords would drop it.
      words.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) - kWordOffset));
    }
  }
  return words;
}

// Returns 0 when the file is missing or cheats are already loaded, and 1 in the other cases, even
// when the file is unreadable or malformed. Use getCheatCount to learn whether anything was found.
// The count does not go down again, so one store takes the cheats of one file.
int EmuCheat::loadCheat(const std::string& path) {
  if (!emu::fio::exists(path)) return 0;
  // Checked before anything is decoded, so nothing is left behind.
  if (m_curCheatCount > 0) return 0;
  std::string content;
  if (!readWhole(path, kMaxFileBytes, content)) {
    LOGE("cheat file %s cannot be read", path.c_str());
    return 1;
  }
  std::string plain;
  switch (emu::descramble(reinterpret_cast<const unsigned char*>(content.data()), content.size(), plain)) {
    case emu::DescrambleResult::Decoded:
      plain.pop_back();  // the NUL the descrambler appends
      content.swap(plain);
      break;
    case emu::DescrambleResult::Malformed:
      LOGE("cheat file %s: scrambled data format error, no cheats", path.c_str());
      return 1;
    case emu::DescrambleResult::Plain:
      break;
  }
  // The form is chosen from the descrambled content, so a scrambled file may hold either one.
  std::vector<uint32_t> words = wordsOf(content);
  if (hasEndWord(words)) {
    parseWords(words);
  } else {
    parseText(content);
  }
  LOGD("loadCheat %s: %d cheats", path.c_str(), m_curCheatCount);
  return 1;
}

// Closes the record being filled. Raising the count makes it visible to the getters, and the next
// record is cleared at once. A cheat without options is wiped and its slot used again.
void EmuCheat::endCheat() {
  if (m_curCheatCount < kMaxCheats && cheats[m_curCheatCount].optionNum > 0) {
    ++m_curCheatCount;
    if (m_curCheatCount < kMaxCheats) clearRecord(m_curCheatCount);
  } else if (m_curCheatCount < kMaxCheats) {
    clearRecord(m_curCheatCount);  // a cheat without options is not kept
  }
}

EmuCheat::LineResult EmuCheat::parseLine(const std::string& line, bool textForm, int* state, bool* vipSeen) {
  // A blank line is "\n" or "\r\n", at most 2 bytes, and so counts as Short, which both parsers
  // take as the end of a cheat.
  if (line.size() < 3) return LineResult::Short;
  CheatInfo& c = cheats[m_curCheatCount];
  // State 0 waits for the cheat's name, state 1 for its default option, and state 2 takes one vip
  // line and then options until the caller resets the state.
  switch (*state) {
    case 0:
      if (findStr(line, "cheat")) {
        int q1 = findChar(line, '"', 1), q2 = findChar(line, '"', 2);
        if (q1 < 0 || q2 < 0) return LineResult::Error;
        copyText(c.cheatName, between(line, q1, q2));
        *state = 1;
        return LineResult::Ok;
      }
      if (textForm && findStr(line, "default")) {
        c.defaultOption = numberOf(line);
        *state = 1;
        return LineResult::Ok;
      }
      return LineResult::Error;
    case 1:
      if (!findStr(line, "default")) return LineResult::Error;
      c.defaultOption = numberOf(line);
      *state = 2;
      *vipSeen = false;
      return LineResult::Ok;
    default: {
      // Only the first such line sets the cheat's vipType. Later lines containing "vip" are read
      // as options, so an option name may use the word from then on.
      if (!*vipSeen && findStr(line, "vip")) {
        c.vipType = numberOf(line);
        *vipSeen = true;
        return LineResult::Ok;
      }
      int q1 = findChar(line, '"', 1);
      if (q1 < 0) return LineResult::Error;
      // Reports Ok although the line is dropped. Error would end the cheat in the text form and
      // stop the whole parse in the word form.
      if (c.optionNum >= kMaxOptions) {
        LOGE("cheat %s: more than %d options, the rest ignored", c.cheatName, kMaxOptions);
        return LineResult::Ok;
      }
      // The line "On" "82003228 0001" has its quotes at 0, 3, 5 and 19, which gives the name On
      // and a value of 13 characters. Only the first quote is required; a missing later one leaves
      // that text empty.
      CheatOption& o = c.options[c.optionNum];
      copyText(o.optionName, between(line, q1, findChar(line, '"', 2)));
      copyText(o.optionValue, between(line, findChar(line, '"', 3), findChar(line, '"', 4)));
      o.vipType = 0;
      ++c.optionNum;
      return LineResult::Ok;
    }
  }
}

void EmuCheat::parseText(const std::string& content) {
  int state = 0;
  bool vipSeen = false;
  size_t pos = 0;
  while (pos < content.size()) {
    // Checked before every line, because parseLine writes to cheats[m_curCheatCount] and index 200
    // is past the array.
    if (m_curCheatCount >= kMaxCheats) {
      LOGE("cheat file: more than %d cheats, the rest ignored", kMaxCheats);
      return;
    }
    // Reads of at most 127 characters, the line end included, as a line-oriented reader does.
    size_t end = pos;
    // A line of 200 bytes comes out as pieces of 127 and 73, and each piece is parsed as a line of
    // its own.
    while (end < content.size() && end - pos < static_cast<size_t>(kMaxText)) {
      if (content[end++] == '\n') break;
    }
    std::string line = content.substr(pos, end - pos);
    pos = end;
    LineResult r = parseLine(line, true, &state, &vipSeen);
    // A line that breaks the format ends the cheat just as a blank line does. It is used up, and
    // the search for a new cheat starts with the next line.
    if (r != LineResult::Ok) {
      endCheat();
      state = 0;
    }
  }
  // Closes the last cheat when the file does not end with a blank line.
  if (m_curCheatCount < kMaxCheats) endCheat();
}

// Cuts the words into lines first and parses them afterwards. Unlike the text form, a long line is
// cut at 127 characters instead of split, and characters after the last end word are dropped.
void EmuCheat::parseWords(const std::vector<uint32_t>& words) {
  std::vector<std::string> lines;
  std::string current;
  bool full = false;
  for (uint32_t w : words) {
    if (w == kEndWord) {
      if (lines.size() >= static_cast<size_t>(kMaxWordLines)) {
        full = true;
        break;
      }
      lines.push_back(current);
      current.clear();
      continue;
    }
    // Only the low byte carries the character: 0x17 + 0x2A is 0x41, 'A'. The end word was compared
    // as a whole before this, so the word 0x000000FF is still a character, ')'.
    char ch = static_cast<char>(static_cast<uint8_t>((w & 0xFF) + kWordOffset));
    if (ch != '\0' && current.size() < static_cast<size_t>(kMaxText)) current.push_back(ch);
  }
  if (full) LOGE("cheat file: more than %d lines, the rest ignored", kMaxWordLines);
  int state = 0;
  bool vipSeen = false;
  for (const std::string& line : lines) {
    if (m_curCheatCount >= kMaxCheats) {
      LOGE("cheat file: more than %d cheats, the rest ignored", kMaxCheats);
      return;
    }
    LineResult r = parseLine(line, false, &state, &vipSeen);
    if (r == LineResult::Short) {
      endCheat();
      state = 0;
    } else if (r == LineResult::Error) {
      LOGE("cheat file: line \"%s\" breaks the format, parsing stops", line.c_str());
      // Stops the parse here, where the text form would go on. The cheats closed so far stay, and
      // the open one is kept if it has an option.
      break;
    }
  }
  if (m_curCheatCount < kMaxCheats) endCheat();
}

std::string EmuCheat::getCheatText(int n) const {
  if (n < 0 || n >= m_curCheatCount) {
    LOGE("getCheatText %d out of range", n);
    return std::string();
  }
  return cheats[n].cheatName;
}

int EmuCheat::getCheatOptionCount(int n) const {
  if (n < 0 || n >= m_curCheatCount) {
    LOGE("getCheatOptionCount %d out of range", n);
    return 0;
  }
  return cheats[n].optionNum;
}

// Out of range gives 0, which differs from the 1 of a cheat without a vip line.
int EmuCheat::getCheatVipType(int n) const { return n >= 0 && n < m_curCheatCount ? cheats[n].vipType : 0; }

std::string EmuCheat::getCheatOptionName(int n, int m) const {
  if (n < 0 || n >= m_curCheatCount || m < 0 || m >= cheats[n].optionNum) {
    LOGE("getCheatOptionName %d %d out of range", n, m);
    return std::string();
  }
  return cheats[n].options[m].optionName;
}

std::string EmuCheat::getCheatOptionValue(int n, int m) const {
  if (n < 0 || n >= m_curCheatCount || m < 0 || m >= cheats[n].optionNum) {
    LOGE("getCheatOptionValue %d %d out of range", n, m);
    return std::string();
  }
  return cheats[n].options[m].optionValue;
}

// Option 0 stands for "off" in the value modes. With three options, choosing 2 sends off for 0 and
// 1 and then on for 2; choosing 0 sends off for all three. Options with an empty value are not
// sent.
int EmuCheat::cheatEnable(int n, int m) {
  if (n < 0 || n >= m_curCheatCount || m < 0 || m >= cheats[n].optionNum) {
    LOGE("cheatEnable %d %d out of range", n, m);
    return 0;
  }
  const CheatInfo& c = cheats[n];
  if (!emu::isValueCheatMode(gameMode())) return mirel_emu_cheatEnable(n, m);
  // One step for the core: no frame runs between switching the siblings off and the choice on.
  std::lock_guard<std::recursive_mutex> lock(emu::coreMutex());
  for (int k = 0; k < c.optionNum; ++k) {
    if (k != m || m == 0) {
      if (c.options[k].optionValue[0]) mirel_emu_enableCheatByValue(c.options[k].optionValue, 0);
    }
  }
  if (m != 0 && c.options[m].optionValue[0]) mirel_emu_enableCheatByValue(c.options[m].optionValue, 1);
  return 1;
}

// --- user cheats ---------------------------------------------------------------------------------

std::string EmuCheat::editCheatPath() const {
  std::string ugc = emu::launchValue("ugcPath");
  // Puts the file in the game's folder: "/roms/a.gba" gives "/roms/editCheat.json". Without a '/'
  // the path is empty, which load and save treat as no file.
  size_t slash = ugc.rfind('/');
  if (slash == std::string::npos) return std::string();
  return ugc.substr(0, slash + 1) + "editCheat.json";
}

// The store keeps ownership. The pointer is invalid once deleteEditCheatInfo has removed that
// record.
EditCheatInfo* EmuCheat::getEditCheatInfo(int n) {
  if (n < 0 || static_cast<size_t>(n) >= userCheats.size()) {
    LOGE("getEditCheatInfo %d out of range", n);
    return nullptr;
  }
  return userCheats[n];
}

void EmuCheat::sendUserCheat(const EditCheatInfo& info, bool on) {
  if (info.value.empty()) return;
  const std::string mode = gameMode();
  if (mode == "GBA" || mode == "VBA") {
    // These two modes put the code type in front of the code. On and off build the same text, so
    // isGS and value must be unchanged between the two calls.
    std::string text = (info.isGS ? "gameshark_v3 " : "direct_v1 ") + info.value;
    mirel_emu_enableCheatByValue(text.c_str(), on ? 1 : 0);
  } else {
    mirel_emu_enableCheatByValue(info.value.c_str(), on ? 1 : 0);
  }
}

// The off message is built from the stored record, so info must be a separate copy. Editing the
// stored record in place first would lose the old code.
void EmuCheat::setEditCheatInfo(int n, const EditCheatInfo& info) {
  EditCheatInfo* cur = getEditCheatInfo(n);
  if (!cur) return;
  // The old code must not stay live once the record no longer describes it.
  if (cur->enabled) sendUserCheat(*cur, false);
  cur->name = info.name;
  cur->value = info.value;
  cur->enabled = info.enabled;
  cur->isGS = info.isGS;
  if (cur->enabled) sendUserCheat(*cur, true);
}

void EmuCheat::deleteEditCheatInfo(int n) {
  EditCheatInfo* cur = getEditCheatInfo(n);
  if (!cur) return;
  // Sent before the delete, because it needs the record's code. Every later cheat moves down by
  // one index.
  if (cur->enabled) sendUserCheat(*cur, false);
  delete cur;
  userCheats.erase(userCheats.begin() + n);
}

// Toggles the cheat and returns its new state. 0 also stands for an index out of range.
int EmuCheat::enableCheat(int n) {
  EditCheatInfo* cur = getEditCheatInfo(n);
  if (!cur) return 0;
  cur->enabled = !cur->enabled;
  sendUserCheat(*cur, cur->enabled);
  return cur->enabled ? 1 : 0;
}

bool EmuCheat::saveEditCheatInfos() {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("cheats");
  w.StartArray();
  for (const EditCheatInfo* info : userCheats) {
    w.StartObject();
    w.Key("name");
    w.String(info->name.c_str(), static_cast<rapidjson::SizeType>(info->name.size()));
    // loadEditCheatInfo looks for exactly this key, so both places must keep the same spelling.
    // Whether a cheat is enabled is not saved.
    w.Key("vaule");
    w.String(info->value.c_str(), static_cast<rapidjson::SizeType>(info->value.size()));
    w.Key("isGS");
    w.Bool(info->isGS);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  const std::string path = editCheatPath();
  if (path.empty() || !emu::INICache::saveFile(buffer.GetString(), path)) {
    LOGE("saveEditCheatInfos: %s not written", path.c_str());
    return false;
  }
  return true;
}

// Adds to userCheats without clearing it, so a second call would list the same cheats again.
void EmuCheat::loadEditCheatInfo() {
  const std::string path = editCheatPath();
  std::string text;
  if (path.empty() || !readWhole(path, kMaxFileBytes, text) || text.empty()) {
    pf::log("no user cheat file %s", path.c_str());
    return;
  }
  rapidjson::Document doc;
  // The iterative parser keeps its own stack, so deeply nested input does not use up the thread's
  // stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  // Points into doc, which therefore has to live until the loop is done.
  const rapidjson::Value* list = nullptr;
  if (!doc.HasParseError() && doc.IsObject()) {
    auto it = doc.FindMember("cheats");
    if (it != doc.MemberEnd() && it->value.IsArray()) list = &it->value;
  }
  if (!list) {
    pf::logError("user cheat file %s parse error", path.c_str());
    return;
  }
  for (const rapidjson::Value& e : list->GetArray()) {
    if (userCheats.size() >= kMaxUserCheats) {
      LOGE("user cheat file: more than %zu cheats, the rest ignored", kMaxUserCheats);
      break;
    }
    if (!e.IsObject()) continue;
    auto name = e.FindMember("name");
    auto value = e.FindMember("vaule");
    if (name == e.MemberEnd() || value == e.MemberEnd()) continue;
    if (!name->value.IsString() || !value->value.IsString()) {
      LOGE("user cheat file: an entry with a name or code that is not a text, skipped");
      continue;
    }
    std::string code(value->value.GetString(), value->value.GetStringLength());
    // Skipped rather than cut, since part of a code would be a different code. Names are only
    // shown, so they are cut, by the same UTF-8 rule as in copyText.
    if (code.size() > kMaxUserCode) {
      LOGE("user cheat file: a code longer than %zu bytes, skipped", kMaxUserCode);
      continue;
    }
    auto* info = new EditCheatInfo;
    info->name.assign(name->value.GetString(), name->value.GetStringLength());
    if (info->name.size() > kMaxUserName) {
      size_t cut = kMaxUserName;
      while (cut > 0 && (static_cast<unsigned char>(info->name[cut]) & 0xC0) == 0x80) --cut;
      info->name.resize(cut);
    }
    info->value = std::move(code);
    auto gs = e.FindMember("isGS");
    info->isGS = gs != e.MemberEnd() && gs->value.IsTrue();
    info->enabled = false;
    userCheats.push_back(info);
  }
}
