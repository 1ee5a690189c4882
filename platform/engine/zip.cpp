/*
 * Reads zip archives through minizip, from a file on disk or from a private copy of bytes served
 * by a small in-memory stream. Both ways of opening fill an Impl, hand it to a ZipArchive and run
 * scan, which walks the central directory once and fills the entries, their positions and a name
 * lookup in step. Those tables stay unchanged afterwards, so lookups need no lock. A read finds
 * its entry by name, checks method and size, then takes the mutex, because seeking and inflating
 * move the state of the one minizip handle.
 */
#include "engine/zip.h"

#include <unzip.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "engine/files.h"
#include "engine/pflog.h"

namespace pf {

// --- bytes in memory as a minizip stream ----------------------------------
namespace {

struct MemStream {
  const std::vector<uint8_t>* bytes;
  uint64_t pos = 0;
};

// minizip hands fns.opaque back as the first argument, here the address of Impl::bytes. Write
// modes are refused. The stream made here belongs to minizip until it calls memClose.
voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int mode) {
  if (mode & ZLIB_FILEFUNC_MODE_WRITE) return nullptr;
  return new MemStream{static_cast<const std::vector<uint8_t>*>(opaque), 0};
}

// Copies no more than is left and returns that count: asking for 50 bytes at position 80 of 100
// gives 20, and the next call gives 0.
uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<MemStream*>(stream);
  uint64_t total = s->bytes->size();
  if (s->pos >= total) return 0;
  uint64_t n = std::min<uint64_t>(size, total - s->pos);
  memcpy(buf, s->bytes->data() + s->pos, size_t(n));
  s->pos += n;
  return uLong(n);
}

uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream) { return static_cast<MemStream*>(stream)->pos; }

long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<MemStream*>(stream);
  uint64_t total = s->bytes->size();
  uint64_t base;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = total; break;
    default: return -1;
  }
  // Compares by subtraction so that a huge offset cannot wrap the sum. With 100 bytes and base 90,
  // offset 20 fails since 90 > 80, while offset 10 lands on 100, the end, which is allowed.
  if (offset > total || base > total - offset) return -1;  // no seeking past the end
  s->pos = base + offset;
  return 0;
}

int ZCALLBACK memClose(voidpf, voidpf stream) {
  delete static_cast<MemStream*>(stream);
  return 0;
}

int ZCALLBACK memError(voidpf, voidpf) { return 0; }

}  // namespace

// The destructor body runs before the members go, so the handle is closed while the bytes its
// stream points at still exist.
struct ZipArchive::Impl {
  mutable std::mutex mu;  // one minizip handle: one reader at a time
  unzFile uf = nullptr;
  std::vector<uint8_t> bytes;  // backing store for openBytes
  std::vector<unz64_file_pos> positions;
  std::unordered_map<std::string, size_t> index;  // first entry of each name
  std::string label;
  ~Impl() {
    if (uf) unzClose(uf);
  }
};

namespace {

// Walks the central directory; false when it is damaged anywhere.
bool scan(ZipArchive::Impl& impl, std::vector<ZipArchive::Entry>* entries) {
  int rc = unzGoToFirstFile(impl.uf);
  std::vector<char> nameBuf(65536 + 1);
  while (rc == UNZ_OK) {
    unz_file_info64 info;
    // A zip name length is a 16-bit field, at most 65535, so the longest name fits whole. The
    // string is then built from that length rather than up to a zero byte.
    rc = unzGetCurrentFileInfo64(impl.uf, &info, nameBuf.data(), uLong(nameBuf.size() - 1), nullptr, 0,
                                 nullptr, 0);
    if (rc != UNZ_OK) break;
    unz64_file_pos pos;
    if (unzGetFilePos64(impl.uf, &pos) != UNZ_OK) return false;
    size_t len = std::min<size_t>(info.size_filename, nameBuf.size() - 1);
    ZipArchive::Entry e;
    e.name.assign(nameBuf.data(), len);
    e.size = info.uncompressed_size;
    e.compressedSize = info.compressed_size;
    e.method = int(info.compression_method);
    // entries->size() is the index this entry is about to get, so this must stay ahead of the
    // push_back. emplace keeps an existing key: if a name occurs at 0 and again at 3, reads by
    // name use 0, though both are listed.
    impl.index.emplace(e.name, entries->size());
    impl.positions.push_back(pos);
    entries->push_back(std::move(e));
    rc = unzGoToNextFile(impl.uf);
  }
  return rc == UNZ_END_OF_LIST_OF_FILE;
}

}  // namespace

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::~ZipArchive() = default;

std::unique_ptr<ZipArchive> ZipArchive::open(const std::string& path) {
  std::string full = Files::fullPath(path);
  if (full.empty() || !Files::exists(full)) {
    pf::logError("zip: no archive at %s", path.c_str());
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->label = full;
  impl->uf = unzOpen64(full.c_str());
  if (!impl->uf) {
    pf::logError("zip: %s is not a readable archive", full.c_str());
    return nullptr;
  }
  // The archive owns the handle before the scan starts, so a failed scan closes it just by
  // dropping z.
  std::unique_ptr<ZipArchive> z(new ZipArchive(std::move(impl)));
  if (!scan(*z->impl_, &z->entries_)) {
    pf::logError("zip: damaged directory in %s", full.c_str());
    return nullptr;
  }
  return z;
}

std::unique_ptr<ZipArchive> ZipArchive::openBytes(const void* data, size_t size) {
  auto impl = std::make_unique<Impl>();
  impl->label = "(memory)";
  if (size > 0 && !data) return nullptr;
  if (size > 0) impl->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  zlib_filefunc64_def fns;
  fns.zopen64_file = memOpen;
  fns.zread_file = memRead;
  fns.zwrite_file = memWrite;
  fns.ztell64_file = memTell;
  fns.zseek64_file = memSeek;
  fns.zclose_file = memClose;
  fns.zerror_file = memError;
  fns.opaque = &impl->bytes;  // the vector object stays put inside Impl
  impl->uf = unzOpen2_64("memory", &fns);
  if (!impl->uf) {
    pf::logError("zip: %zu bytes in memory are not a readable archive", size);
    return nullptr;
  }
  std::unique_ptr<ZipArchive> z(new ZipArchive(std::move(impl)));
  if (!scan(*z->impl_, &z->entries_)) {
    pf::logError("zip: damaged directory in archive in memory");
    return nullptr;
  }
  return z;
}

std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

bool ZipArchive::has(const std::string& name) const { return impl_->index.count(name) != 0; }

bool ZipArchive::read(const std::string& name, std::vector<uint8_t>* out) const {
  if (!out) return false;
  out->clear();
  auto it = impl_->index.find(name);
  if (it == impl_->index.end()) return false;
  const Entry& e = entries_[it->second];
  const char* label = impl_->label.c_str();
  if (e.method != 0 && e.method != 8) {
    pf::logError("zip: %s in %s uses unsupported method %d", name.c_str(), label, e.method);
    return false;
  }
  // Must precede the reserve below, which allocates whatever size the directory claims, up to 512
  // MiB.
  if (e.size > kMaxEntryBytes) {
    pf::logError("zip: %s in %s is too large (%llu bytes)", name.c_str(), label, (unsigned long long)e.size);
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  unzFile uf = impl_->uf;
  unz64_file_pos pos = impl_->positions[it->second];
  if (unzGoToFilePos64(uf, &pos) != UNZ_OK) {
    pf::logError("zip: cannot reach %s in %s", name.c_str(), label);
    return false;
  }
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (info.flag & 1) {
    pf::logError("zip: %s in %s is encrypted", name.c_str(), label);
    return false;
  }
  if (unzOpenCurrentFile(uf) != UNZ_OK) {
    pf::logError("zip: cannot open %s in %s", name.c_str(), label);
    return false;
  }
  out->reserve(size_t(e.size));
  uint8_t buf[65536];
  bool ok = true;
  for (;;) {
    int r = unzReadCurrentFile(uf, buf, sizeof buf);
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    // For a claimed size of 100000, a first block of 65536 leaves room for 34464 more; one byte
    // beyond that ends the read before it is stored.
    if (out->size() + size_t(r) > e.size) {  // more than the directory claims
      ok = false;
      break;
    }
    out->insert(out->end(), buf, buf + r);
  }
  // Runs after a failed read as well, to release the entry's inflate state. An entry that ends
  // early passes the loop and is caught by the size comparison below.
  int closeRc = unzCloseCurrentFile(uf);  // checks the CRC once everything was read
  if (!ok || closeRc != UNZ_OK || out->size() != e.size) {
    pf::logError("zip: %s in %s is damaged", name.c_str(), label);
    out->clear();
    return false;
  }
  return true;
}

bool ZipArchive::readText(const std::string& name, std::string* out) const {
  if (!out) return false;
  std::vector<uint8_t> bytes;
  bool ok = read(name, &bytes);
  // A failed read leaves bytes empty, so the text is emptied too.
  out->assign(bytes.begin(), bytes.end());
  return ok;
}

bool ZipArchive::readEntry(const std::string& path, const std::string& name, std::vector<uint8_t>* out) {
  // Cleared here because read, which also clears it, is not reached when the archive fails to
  // open.
  if (out) out->clear();
  auto z = open(path);
  return z && z->read(name, out);
}

}  // namespace pf
