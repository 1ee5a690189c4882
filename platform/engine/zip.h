// Read-only zip archives (minizip). Any thread; one archive may be shared between threads.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pf {

class ZipArchive {
 public:
  struct Entry {
    std::string name;
    uint64_t size = 0;            // uncompressed, as the archive claims
    uint64_t compressedSize = 0;
    int method = 0;               // 0 stored, 8 deflated
  };

  // Null (and a log line) when the file is missing or not a readable archive. Relative names go
  // through Files::fullPath.
  static std::unique_ptr<ZipArchive> open(const std::string& path);
  // The same over bytes in memory (copied).
  static std::unique_ptr<ZipArchive> openBytes(const void* data, size_t size);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // In archive order, folders (names ending in '/') included.
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> names() const;
  bool has(const std::string& name) const;
  // Exact, case-sensitive name. False (out empty) when the entry is missing, encrypted, uses a
  // method other than stored/deflated, is larger than kMaxEntryBytes, or its data is damaged.
  bool read(const std::string& name, std::vector<uint8_t>* out) const;
  bool readText(const std::string& name, std::string* out) const;

  // One-shot helper: open, read one entry, close.
  static bool readEntry(const std::string& path, const std::string& name, std::vector<uint8_t>* out);

  static constexpr uint64_t kMaxEntryBytes = uint64_t(512) << 20;

  struct Impl;  // minizip handle and lookup tables (zip.cpp)

 private:
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<Entry> entries_;
};

}  // namespace pf
