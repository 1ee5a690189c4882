// Check points of a mission pack: the display names and levels that the pack's JSON lists give its state
// entries. The process-wide table holds the records of the last list read. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct tagSTATE_CHECK_DATA {
  int32_t level = 1;
  int32_t sort = 0;
  std::string name;       // full name of the state entry, e.g. "stage.3"
  std::string pointName;  // the mission's display name
};

// Owns its records. Remove() hands the records of the closed gap back to the caller, who deletes them.
class StateCheckDataMgr {
 public:
  StateCheckDataMgr() = default;
  ~StateCheckDataMgr() { RemoveAllCheck(); }
  StateCheckDataMgr(const StateCheckDataMgr&) = delete;
  StateCheckDataMgr& operator=(const StateCheckDataMgr&) = delete;

  static tagSTATE_CHECK_DATA* NewCheckObj() { return new tagSTATE_CHECK_DATA; }
  // 1 when appended (the table takes it), 0 for null.
  int AddCheckObject(tagSTATE_CHECK_DATA* record);
  tagSTATE_CHECK_DATA* GetCheck(uint32_t index) const;
  tagSTATE_CHECK_DATA* getCheckByName(const char* name) const;
  int GetLevelbyName(const char* name) const;  // -1: null name or no record
  void Remove(uint32_t first, uint32_t end);
  void RemoveAt(uint32_t index);
  void RemoveAllCheck();
  uint32_t count() const { return uint32_t(m_items.size()); }

 private:
  std::vector<tagSTATE_CHECK_DATA*> m_items;
};

class StateCheck {
 public:
  static StateCheck* getInstance();
  // Reads every JSON list of the pack; a list that conforms replaces the table.
  void initData(const char* packPath);
  tagSTATE_CHECK_DATA* getCheckByName(const char* name) const { return m_data.getCheckByName(name); }
  int getLevelByName(const char* name) const { return m_data.GetLevelbyName(name); }
  StateCheckDataMgr& data() { return m_data; }

  // Limits on outside input: a larger list or text is cut or skipped with a log line.
  static constexpr uint32_t kMaxChecks = 1024;           // records one list may add
  static constexpr uint64_t kMaxListBytes = 1u << 20;    // JSON entry size read
  static constexpr size_t kMaxPackEntries = 4096;        // archive entries looked at

  // One list's text (plain or scrambled) read into the table; false when it adds nothing.
  bool readList(const char* data, size_t size);

 private:
  StateCheck() = default;
  StateCheckDataMgr m_data;
};
