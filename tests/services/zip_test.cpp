#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <random>
#include <thread>

#include "android/alog.h"
#include "engine/files.h"
#include "engine/zip.h"
#include "testdir.h"

using pf::ZipArchive;

namespace {

struct Item {
  std::string name;
  std::string data;
  int method;  // 0 stored, Z_DEFLATED
};

// Writes an archive with minizip's writer.
bool makeZip(const std::string& path, const std::vector<Item>& items) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  for (const auto& it : items) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(zf, it.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, it.method,
                              it.method ? Z_BEST_COMPRESSION : 0, 0) != ZIP_OK)
      return false;
    if (!it.data.empty() && zipWriteInFileInZip(zf, it.data.data(), unsigned(it.data.size())) != ZIP_OK)
      return false;
    zipCloseFileInZip(zf);
  }
  return zipClose(zf, nullptr) == ZIP_OK;
}

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(char("slot state "[i % 11] + (i / 997) % 3));
  return s;
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    items = {
        {"config/pad.json", "{\"keys\":[1,2,3]}", 0},
        {"big.bin", pattern(300000), Z_DEFLATED},
        {"folder/", "", 0},
        {"Cheats.txt", "lower", Z_DEFLATED},
        {"empty.txt", "", Z_DEFLATED},
    };
    path = dir / "a.lob";
    ASSERT_TRUE(makeZip(path, items));
    bytes = pf::Files::readBytes(path);
    ASSERT_FALSE(bytes.empty());
  }
  TempDir dir;
  std::vector<Item> items;
  std::string path;
  std::vector<uint8_t> bytes;
};

TEST_F(ZipTest, EntriesInArchiveOrderAndReadByExactName) {
  for (bool fromMemory : {false, true}) {
    SCOPED_TRACE(fromMemory ? "memory" : "file");
    auto z = fromMemory ? ZipArchive::openBytes(bytes.data(), bytes.size()) : ZipArchive::open(path);
    ASSERT_TRUE(z);
    std::vector<std::string> want;
    for (const auto& it : items) want.push_back(it.name);
    EXPECT_EQ(z->names(), want);
    EXPECT_EQ(z->entries()[0].method, 0);
    EXPECT_EQ(z->entries()[1].method, Z_DEFLATED);
    EXPECT_LT(z->entries()[1].compressedSize, z->entries()[1].size);
    for (const auto& it : items) {
      if (it.name.back() == '/') continue;
      std::string got;
      EXPECT_TRUE(z->readText(it.name, &got)) << it.name;
      EXPECT_EQ(got, it.data) << it.name;
    }
    std::vector<uint8_t> out{9};
    for (const char* missing : {"cheats.txt", "config/pad.json ", "/config/pad.json", "", "nothing"}) {
      EXPECT_FALSE(z->has(missing)) << missing;
      EXPECT_FALSE(z->read(missing, &out)) << missing;
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST_F(ZipTest, ReadEntryHelperAndMissingArchive) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(ZipArchive::readEntry(path, "Cheats.txt", &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "lower");
  pf::LogTap tap;
  EXPECT_FALSE(ZipArchive::readEntry(dir / "none.lob", "Cheats.txt", &out));
  EXPECT_FALSE(ZipArchive::open(dir.path));  // a folder
  EXPECT_GE(tap.count("pf"), 2);
}

TEST_F(ZipTest, ManyThreadsShareOneArchive) {
  auto z = ZipArchive::open(path);
  ASSERT_TRUE(z);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const Item& it = items[(t + i) % 2 ? 1 : 3];
        std::string got;
        if (!z->readText(it.name, &got) || got != it.data) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
}

// Garbage, every truncation length around the directory, and flipped bytes: a null archive or a
// failed read with a log line, never a crash or a wrong success.
TEST_F(ZipTest, CorruptAndTruncatedArchivesFailCleanly) {
  std::string big = items[1].data;
  auto check = [&](const std::vector<uint8_t>& data, const char* what) {
    auto z = ZipArchive::openBytes(data.data(), data.size());
    if (!z) return;
    for (const auto& e : z->entries()) {
      std::vector<uint8_t> out;
      if (z->read(e.name, &out)) {
        EXPECT_EQ(out.size(), e.size) << what;
        if (e.name == "big.bin") {
          EXPECT_EQ(std::string(out.begin(), out.end()), big) << what;
        }
      } else {
        EXPECT_TRUE(out.empty()) << what;
      }
    }
  };
  {
    pf::LogTap tap;
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 22u, 100u, 4096u}) {
      std::vector<uint8_t> junk(n);
      for (auto& b : junk) b = uint8_t(rng());
      EXPECT_FALSE(ZipArchive::openBytes(junk.data(), junk.size()));
    }
    EXPECT_GE(tap.count("pf"), 5);
  }
  // Truncations: all the tail (directory) lengths and a spread through the data.
  for (size_t cut = 0; cut < bytes.size(); cut += (bytes.size() - cut < 400 ? 1 : 997)) {
    std::vector<uint8_t> t(bytes.begin(), bytes.begin() + cut);
    EXPECT_FALSE(ZipArchive::openBytes(t.data(), t.size())) << cut;  // no end record: no archive
  }
  // Flipped bytes everywhere: the CRC or the directory checks catch it.
  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> t = bytes;
    size_t at = rng() % t.size();
    t[at] ^= uint8_t(1 + rng() % 255);
    check(t, ("flip at " + std::to_string(at)).c_str());
  }
  // Damage inside the deflated data of big.bin specifically.
  std::vector<uint8_t> t = bytes;
  uint64_t csize = ZipArchive::openBytes(bytes.data(), bytes.size())->entries()[1].compressedSize;
  ASSERT_GT(csize, 200u);
  size_t mid = 120 + size_t(csize / 2);  // past the first entry and big.bin's local header
  for (size_t k = 0; k < 16; ++k) t[mid + k] ^= 0x5A;
  auto z = ZipArchive::openBytes(t.data(), t.size());
  ASSERT_TRUE(z);
  std::vector<uint8_t> out;
  pf::LogTap tap;
  EXPECT_FALSE(z->read("big.bin", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(tap.find("pf", "damaged"));
  std::string pad;
  EXPECT_TRUE(z->readText("config/pad.json", &pad));  // the rest of the archive still reads
}

}  // namespace
