// Growable little-endian byte buffer that every netplay frame is built in and read from.
#pragma once
#include <cstdint>

class ByteBuf {
 public:
  explicit ByteBuf(int capacity);
  virtual ~ByteBuf();
  ByteBuf(const ByteBuf&) = delete;
  ByteBuf& operator=(const ByteBuf&) = delete;

  int Capacity() const { return m_capacity; }
  // Grows to exactly n bytes (never shrinks). False when the storage cannot be had.
  bool Capacity(int n);
  char* GetRaw() { return m_data; }
  const char* GetRaw() const { return m_data; }

  int ReaderIndex() const { return m_reader; }
  void ReaderIndex(int i);  // ignored unless 0 <= i <= writer index
  int WriterIndex() const { return m_writer; }
  void WriterIndex(int i);  // ignored unless reader index <= i <= capacity
  int ReadableBytes() const { return m_writer - m_reader; }
  int WritableBytes() const { return m_capacity - m_writer; }

  void WriteByte(char v);
  void WriteShort(short v);
  void WriteInt(int v);
  void WriteLong(long long v);
  // Copy what fits; never grows.
  void WriteBytes(const char* p, int n);
  void WriteBytes(ByteBuf* src);
  // 32-bit count then the bytes, no terminator; grows to fit.
  void WriteUTF8(const char* s);
  void WriteUTF8(const char* s, int n);

  // Too few bytes left: 0 and the reader stays where it is.
  char ReadByte();
  short ReadShort();
  int ReadInt();
  long long ReadLong();
  // New NUL-terminated array (delete[]). A count that is negative, above kMaxText or beyond the
  // data gives an empty text and moves the reader to the end, so later fields read as zeros.
  char* ReadUTF8();
  // New array with the next n bytes (delete[]); null and no movement when n < 0 or fewer are left.
  char* ReadBytes(int n);
  // Pointer to the next n bytes inside this buffer, advancing past them; null and no movement
  // when n < 0 or fewer are left. Valid while the buffer lives and is not grown.
  const char* ReadView(int n);

  static const int kMaxText = 32767;

 private:
  bool Reserve(int width);  // makes room for width more bytes at the writer index
  char* m_data;
  int m_capacity;
  int m_reader;
  int m_writer;
};
