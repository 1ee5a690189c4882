/*
 * Keeps one heap array with a reader and a writer index, holding 0 <= reader <= writer <=
 * capacity. Writes append at the writer index; reads check the bytes left, then advance the reader
 * index. Space already read is not reclaimed, so reusing a buffer means setting the reader index
 * back to 0 first and the writer index after it, as WriterIndex refuses a value below the reader.
 */
#include "netplay/ByteBuf.h"

#include <climits>
#include <cstring>
#include <new>

#include "netplay/NetLog.h"

ByteBuf::ByteBuf(int capacity) : m_data(nullptr), m_capacity(0), m_reader(0), m_writer(0) {
  if (capacity > 0) Capacity(capacity);
}

ByteBuf::~ByteBuf() { delete[] m_data; }

bool ByteBuf::Capacity(int n) {
  if (n <= m_capacity) return true;
  char* fresh = new (std::nothrow) char[size_t(n)];
  if (!fresh) {
    NETLOG("ByteBuf cannot grow to %d bytes", n);
    return false;
  }
  // Copies the whole old capacity, not just up to the writer index, so bytes placed through
  // GetRaw() beyond it survive. Pointers taken earlier from GetRaw() or ReadView() die with the
  // old array.
  if (m_data && m_capacity > 0) memcpy(fresh, m_data, size_t(m_capacity));
  delete[] m_data;
  m_data = fresh;
  m_capacity = n;
  return true;
}

void ByteBuf::ReaderIndex(int i) {
  if (i >= 0 && i <= m_writer) m_reader = i;
}

void ByteBuf::WriterIndex(int i) {
  if (i >= m_reader && i <= m_capacity) m_writer = i;
}

// The first test keeps m_writer + width from overflowing. Growth is exact: with capacity 4 and
// writer 3, a width of 2 reallocates to 5. On false the callers write nothing, so no value is left
// half written.
bool ByteBuf::Reserve(int width) {
  if (m_writer > INT_MAX - width) return false;
  return Capacity(m_writer + width) && WritableBytes() >= width;
}

void ByteBuf::WriteByte(char v) {
  if (!Reserve(1)) return;
  m_data[m_writer++] = v;
}

void ByteBuf::WriteShort(short v) {
  if (!Reserve(2)) return;
  uint16_t u = uint16_t(v);
  m_data[m_writer++] = char(u & 0xFF);
  m_data[m_writer++] = char(u >> 8);
}

void ByteBuf::WriteInt(int v) {
  if (!Reserve(4)) return;
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) m_data[m_writer++] = char((u >> (8 * i)) & 0xFF);
}

void ByteBuf::WriteLong(long long v) {
  if (!Reserve(8)) return;
  uint64_t u = uint64_t(v);
  for (int i = 0; i < 8; ++i) m_data[m_writer++] = char((u >> (8 * i)) & 0xFF);
}

void ByteBuf::WriteBytes(const char* p, int n) {
  int count = n < WritableBytes() ? n : WritableBytes();
  if (count <= 0 || !p) return;
  memcpy(m_data + m_writer, p, size_t(count));
  m_writer += count;
}

// Consumes the source: its reader advances by the bytes taken, so what did not fit can be written
// later.
void ByteBuf::WriteBytes(ByteBuf* src) {
  if (!src || src == this) return;
  int count = src->ReadableBytes() < WritableBytes() ? src->ReadableBytes() : WritableBytes();
  if (count <= 0) return;
  memcpy(m_data + m_writer, src->m_data + src->m_reader, size_t(count));
  m_writer += count;
  src->m_reader += count;
}

void ByteBuf::WriteUTF8(const char* s) { WriteUTF8(s, s ? int(strnlen(s, INT_MAX - 8)) : 0); }

void ByteBuf::WriteUTF8(const char* s, int n) {
  if (n < 0 || !s) n = 0;
  // Makes room for count and text together; otherwise WriteBytes could clip the text and leave a
  // count larger than what follows.
  if (m_writer > INT_MAX - 4 - n || !Capacity(m_writer + 4 + n)) return;
  WriteInt(n);
  WriteBytes(s, n);
}

char ByteBuf::ReadByte() {
  if (ReadableBytes() < 1) return 0;
  return m_data[m_reader++];
}

short ByteBuf::ReadShort() {
  if (ReadableBytes() < 2) return 0;
  // Unsigned bytes keep values from 0x80 up from sign-extending over the high byte: FE FF reads as
  // 0xFFFE, which is -2.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data + m_reader);
  m_reader += 2;
  return short(uint16_t(p[0] | (p[1] << 8)));
}

int ByteBuf::ReadInt() {
  if (ReadableBytes() < 4) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data + m_reader);
  m_reader += 4;
  return int(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
             (uint32_t(p[3]) << 24));
}

long long ByteBuf::ReadLong() {
  if (ReadableBytes() < 8) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m_data + m_reader);
  m_reader += 8;
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  return (long long)u;
}

char* ByteBuf::ReadUTF8() {
  if (ReadableBytes() < 4) {
    m_reader = m_writer;
    char* empty = new char[1];
    empty[0] = 0;
    return empty;
  }
  int n = ReadInt();
  if (n < 0 || n > kMaxText || n > ReadableBytes()) {
    NETLOG("ByteBuf malformed text count %d (%d bytes left)", n, ReadableBytes());
    m_reader = m_writer;
    char* empty = new char[1];
    empty[0] = 0;
    return empty;
  }
  char* out = new char[size_t(n) + 1];
  if (n > 0) memcpy(out, m_data + m_reader, size_t(n));
  out[n] = 0;
  m_reader += n;
  return out;
}

char* ByteBuf::ReadBytes(int n) {
  if (n < 0 || n > ReadableBytes()) return nullptr;
  // A zero length still allocates one byte, so null is left to mean failure.
  char* out = new (std::nothrow) char[n > 0 ? size_t(n) : 1];
  if (!out) return nullptr;
  if (n > 0) memcpy(out, m_data + m_reader, size_t(n));
  m_reader += n;
  return out;
}

const char* ByteBuf::ReadView(int n) {
  if (n < 0 || n > ReadableBytes()) return nullptr;
  const char* p = m_data + m_reader;
  m_reader += n;
  return p;
}
