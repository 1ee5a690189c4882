/*
 * Cuts an incoming byte stream into frames that are led by a four-byte little-endian length.
 * Progress is kept between calls, so a header or body may arrive in pieces. A call returns at most
 * one frame, so the caller repeats it until null to drain the input. A refused length or failed
 * allocation blocks further calls until Reset.
 */
#include <new>

#include "netplay/NetLog.h"
#include "netplay/Protocal.h"

LVProtocal::LVProtocal() : m_step(0), m_len{0, 0, 0, 0}, m_length(0), m_frame(nullptr), m_failed(false) {}

LVProtocal::~LVProtocal() { delete m_frame; }

void LVProtocal::Reset() {
  delete m_frame;
  m_frame = nullptr;
  m_step = 0;
  m_length = 0;
  m_failed = false;
}

ByteBuf* LVProtocal::TranslateFrame(ByteBuf* input) {
  if (!input || m_failed) return nullptr;
  while (input->ReadableBytes() > 0) {
    if (m_step < 3) {
      m_len[m_step++] = (unsigned char)input->ReadByte();
      continue;
    }
    if (m_step == 3) {
      m_len[3] = (unsigned char)input->ReadByte();
      uint32_t n = uint32_t(m_len[0]) | (uint32_t(m_len[1]) << 8) | (uint32_t(m_len[2]) << 16) |
                   (uint32_t(m_len[3]) << 24);
      if (n > uint32_t(kMaxFrameLength)) {
        NETLOG("LVProtocal frame length %u above the limit %d, stream refused", n, kMaxFrameLength);
        m_failed = true;
        m_step = 0;
        return nullptr;
      }
      m_length = int(n);
      m_frame = new (std::nothrow) ByteBuf(m_length + 4);
      if (!m_frame || m_frame->Capacity() != m_length + 4) {
        NETLOG("LVProtocal cannot allocate a frame of %d bytes", m_length);
        delete m_frame;
        m_frame = nullptr;
        m_failed = true;
        m_step = 0;
        return nullptr;
      }
      // The returned frame includes its length: header 05 00 00 00 makes a buffer of 9 bytes.
      m_frame->WriteInt(m_length);
      m_step = 4;
      // A zero-length frame is complete now; fall through to hand it out below.
    } else {
      m_frame->WriteBytes(input);
    }
    if (m_frame->WritableBytes() == 0) {
      ByteBuf* done = m_frame;
      // Ownership passes to the caller; clearing the pointer keeps Reset and the destructor from
      // deleting the frame.
      m_frame = nullptr;
      m_step = 0;
      return done;
    }
  }
  return nullptr;
}
