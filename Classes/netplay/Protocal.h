// Cuts length-prefixed frames (u32 LE length N, then N bytes) out of a received byte stream.
#pragma once
#include "netplay/ByteBuf.h"

class Protocal {
 public:
  virtual ~Protocal() {}
  // Consumes bytes of input from its reader index; returns one whole frame (caller owns it) or
  // null when the input ran out first or the stream is broken (see Failed()).
  virtual ByteBuf* TranslateFrame(ByteBuf* input) = 0;
  // True once the stream announced a frame that cannot be accepted; the link must be dropped.
  virtual bool Failed() const { return false; }
  // True while part of a frame has arrived and the rest has not.
  virtual bool InFrame() const { return false; }
};

class LVProtocal : public Protocal {
 public:
  // Largest length field accepted: about twice the largest frame the protocol carries (a saved
  // state: 10 + 524,288 = 524,298). Anything bigger is a broken or hostile stream and is refused
  // before a single byte is allocated.
  static const int kMaxFrameLength = 1048576;

  LVProtocal();
  ~LVProtocal() override;
  ByteBuf* TranslateFrame(ByteBuf* input) override;
  bool Failed() const override { return m_failed; }
  bool InFrame() const override { return m_step != 0; }
  // Drops a partly assembled frame and starts over at the next length field.
  void Reset();

 private:
  int m_step;
  int m_len[4];
  int m_length;
  ByteBuf* m_frame;
  bool m_failed;
};
