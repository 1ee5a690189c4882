/*
 * Reads the check point lists out of a mission pack and answers lookups by state name. initData()
 * walks the archive and hands each JSON entry within the size limit to readList(), which
 * unscrambles it if needed, parses it and fills the table. A list with a usable "check_point"
 * array clears the table first, so the records of the last such list remain. The table owns its
 * records through raw pointers, so a pointer obtained from a lookup is valid only until its record
 * is deleted, which the next list may do.
 */
#include "menu/StateCheck.h"

#include <android/log.h>

#include <cstring>
#include <memory>

#include <rapidjson/document.h>

#include "engine/json.h"
#include "engine/zip.h"
#include "menu/MissionPack.h"
#include "session/DataDecode.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

int StateCheckDataMgr::AddCheckObject(tagSTATE_CHECK_DATA* record) {
  if (!record) return 0;
  m_items.push_back(record);
  return 1;
}

tagSTATE_CHECK_DATA* StateCheckDataMgr::GetCheck(uint32_t index) const {
  return index < m_items.size() ? m_items[index] : nullptr;
}

// Compares the full name, and the first record wins when a list holds the same name twice. Null is
// turned away first because comparing a std::string with a null pointer is undefined.
tagSTATE_CHECK_DATA* StateCheckDataMgr::getCheckByName(const char* name) const {
  if (!name) return nullptr;
  for (tagSTATE_CHECK_DATA* r : m_items)
    if (r->name == name) return r;
  return nullptr;
}

int StateCheckDataMgr::GetLevelbyName(const char* name) const {
  tagSTATE_CHECK_DATA* r = getCheckByName(name);
  return r ? r->level : -1;
}

// Removes the half-open range without deleting the records: of five, Remove(1, 3) takes out
// indexes 1 and 2. The caller must fetch those pointers with GetCheck() beforehand, or they can no
// longer be reached. An end past the table cuts everything from first on.
void StateCheckDataMgr::Remove(uint32_t first, uint32_t end) {
  if (first >= m_items.size() || end <= first) return;
  if (end >= m_items.size()) {
    m_items.resize(first);
    return;
  }
  m_items.erase(m_items.begin() + first, m_items.begin() + end);
}

// Unlike Remove(), this deletes the record, so pointers to it must not be used afterwards.
void StateCheckDataMgr::RemoveAt(uint32_t index) {
  if (index >= m_items.size()) return;
  delete m_items[index];
  m_items.erase(m_items.begin() + index);
}

void StateCheckDataMgr::RemoveAllCheck() {
  for (tagSTATE_CHECK_DATA* r : m_items) delete r;
  m_items.clear();
  m_items.shrink_to_fit();
}

StateCheck* StateCheck::getInstance() {
  static StateCheck* instance = new StateCheck;  // lives until the process ends
  return instance;
}

namespace {

// A scrambled list carries its numbers as decimal texts: the leading digits count (none: 0).
int32_t leadingNumber(const std::string& s) {
  // 64 bits leave room for one more digit before the limit is tested, because v is at most
  // INT32_MAX at the start of each step. "12a" gives 12, and longer numbers stop at INT32_MAX.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return INT32_MAX;
  }
  return int32_t(v);
}

// A member of the wrong type counts as absent.
int32_t numberMember(const rapidjson::Value& e, const char* key, bool scrambled, int32_t def) {
  auto it = e.FindMember(key);
  if (it == e.MemberEnd()) return def;
  const rapidjson::Value& v = it->value;
  // The two forms are not mixed: a JSON number in a scrambled list yields def, and so does a text
  // in a plain one.
  if (scrambled) return v.IsString() ? leadingNumber(std::string(v.GetString(), v.GetStringLength())) : def;
  return v.IsInt() ? v.GetInt() : def;
}

}  // namespace

bool StateCheck::readList(const char* data, size_t size) {
  std::string plain;
  bool scrambled = false;
  // A scrambled text whose header does not hold up is never unscrambled: the list adds nothing.
  switch (emu::descramble(reinterpret_cast<const unsigned char*>(data), size, plain)) {
    case emu::DescrambleResult::Malformed:
      LOGE("StateCheck: scrambled list with a broken header, skipped");
      return false;
    case emu::DescrambleResult::Decoded:
      scrambled = true;
      plain.pop_back();  // the terminating NUL
      break;
    case emu::DescrambleResult::Plain:
      plain.assign(data, size);
      break;
  }
  rapidjson::Document doc;
  std::string err;
  if (!pf::parseJsonDocument(doc, plain.data(), plain.size(), pf::kJsonMaxDepth, &err)) {
    LOGE("StateCheck: list does not parse (%s)", err.c_str());
    return false;
  }
  if (!doc.IsObject()) return false;
  auto list = doc.FindMember("check_point");
  if (list == doc.MemberEnd() || !list->value.IsArray()) return false;
  // Clearing waits until the array has been found, so a list that fails earlier leaves the
  // previous records in place. An empty array still clears the table and returns true.
  if (m_data.count() > 0) m_data.RemoveAllCheck();  // the last list read wins
  uint32_t added = 0;
  for (const rapidjson::Value& e : list->value.GetArray()) {
    if (!e.IsObject()) continue;
    auto name = e.FindMember("name");
    if (name == e.MemberEnd() || !name->value.IsString()) continue;
    // Entries that are not objects or have no text name are skipped, but an empty name stops the
    // reading and later entries are not looked at.
    if (name->value.GetStringLength() == 0) break;  // an empty name ends the list
    if (added >= kMaxChecks) {
      LOGE("StateCheck: list holds more than %u check points, the rest is ignored", kMaxChecks);
      break;
    }
    tagSTATE_CHECK_DATA* r = StateCheckDataMgr::NewCheckObj();
    r->name.assign(name->value.GetString(), name->value.GetStringLength());
    // A missing or mistyped "vip" gives level 1, and a missing "point_sort" gives 0, the same
    // values a new record starts with.
    r->level = numberMember(e, "vip", scrambled, 1);
    r->sort = numberMember(e, "point_sort", scrambled, 0);
    auto pn = e.FindMember("point_name");
    if (pn != e.MemberEnd() && pn->value.IsString() && pn->value.GetStringLength() > 0)
      r->pointName.assign(pn->value.GetString(), pn->value.GetStringLength());
    else
      r->pointName = "stateName";
    // From here the table owns the record and deletes it in RemoveAt() or RemoveAllCheck().
    m_data.AddCheckObject(r);
    ++added;
  }
  return true;
}

void StateCheck::initData(const char* packPath) {
  if (!packPath) return;
  std::unique_ptr<pf::ZipArchive> zip = pf::ZipArchive::open(packPath);
  if (!zip) return;
  size_t seen = 0;
  for (const pf::ZipArchive::Entry& e : zip->entries()) {
    // Entries of every kind count towards the limit, not just JSON ones: entry 4096 is still
    // looked at, and entry 4097 ends the loop.
    if (++seen > kMaxPackEntries) {
      LOGE("StateCheck: pack holds more than %zu entries, the rest is ignored", kMaxPackEntries);
      break;
    }
    if (mission::entryKind(e.name) != mission::EntryKind::Json) continue;
    // The size in the archive's entry is checked before reading, so an oversized list is skipped
    // without being unpacked into memory.
    if (e.size > kMaxListBytes) {
      LOGE("StateCheck: list %s is %llu bytes, skipped", e.name.c_str(), (unsigned long long)e.size);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!zip->read(e.name, &bytes)) {
      LOGE("StateCheck: list %s unreadable", e.name.c_str());
      continue;
    }
    // The result is not needed: a list that fails leaves the table as it was or, past that point,
    // has already replaced it, and the loop goes on to the next entry.
    readList(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}
