/*
 * Records a game's input to a file and plays it back. A recording is a fixed header followed by
 * records: a type byte, a frame number and, depending on the type, a saved state or four key
 * words. recStop adds the checksum, rewrites the header and can move the file to its final name.
 * Playback reads one record ahead, so playFrame can hold the current keys until the next record's
 * frame. Both directions share the file, header and key buffer, and m_playing keeps the recording
 * calls out during playback.
 */
#include "session/KVRecord.h"

#include <android/log.h>

#include <cerrno>
#include <cstring>

#include "netplay/GameData2Server.h"
#include "session/EmuManager.h"
#include "session/EmuMd5.h"
#include "session/EmuPlayerManager.h"
#include "session/core_bridge.h"

#define TAG "NETPLAY"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

// Lowest byte first whatever the host's order: 0x0102 in four bytes becomes 02 01 00 00. getLe
// reverses it.
void putLe(unsigned char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t getLe(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

// Offsets are part of the file format and must match decodeHeader. Seats are 16 bytes apart: seat
// 0 uses 76 and 80, seat 3 uses 124 and 128. Bytes between the fields stay zero from the memset.
void KVRecord::encodeHeader(const Header& h, unsigned char out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, h.magic, 6);
  std::memcpy(out + 6, h.checksum, 33);
  out[39] = h.one;
  putLe(out + 40, static_cast<uint64_t>(h.userId), 8);
  putLe(out + 48, static_cast<uint64_t>(h.gameId), 8);
  putLe(out + 56, static_cast<uint64_t>(h.duration), 8);
  putLe(out + 64, static_cast<uint32_t>(h.counter), 4);
  for (int i = 0; i < 4; ++i) {
    putLe(out + 76 + 16 * i, static_cast<uint32_t>(h.seatStatus[i]), 4);
    putLe(out + 80 + 16 * i, static_cast<uint32_t>(h.seatScore[i]), 4);
  }
}

void KVRecord::decodeHeader(const unsigned char in[kHeaderSize], Header* h) {
  std::memcpy(h->magic, in, 6);
  std::memcpy(h->checksum, in + 6, 33);
  // Ends the text even if the file holds no zero there.
  h->checksum[32] = 0;
  h->one = in[39];
  h->userId = static_cast<int64_t>(getLe(in + 40, 8));
  h->gameId = static_cast<int64_t>(getLe(in + 48, 8));
  h->duration = static_cast<int64_t>(getLe(in + 56, 8));
  h->counter = static_cast<int32_t>(getLe(in + 64, 4));
  for (int i = 0; i < 4; ++i) {
    h->seatStatus[i] = static_cast<int32_t>(getLe(in + 76 + 16 * i, 4));
    h->seatScore[i] = static_cast<int32_t>(getLe(in + 80 + 16 * i, 4));
  }
}

KVRecord::KVRecord() = default;

KVRecord::~KVRecord() { closeFile(); }

void KVRecord::closeFile() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
}

// A failure sticks: after one short write, later calls return false, so recStop can judge the
// whole recording by m_failed.
bool KVRecord::write(const void* data, size_t size) {
  if (m_failed || !m_file) return false;
  if (std::fwrite(data, 1, size, m_file) != size) m_failed = true;
  return !m_failed;
}

bool KVRecord::writeInt(int32_t v) {
  unsigned char b[4];
  putLe(b, static_cast<uint32_t>(v), 4);
  return write(b, 4);
}

int KVRecord::recStart(const std::string& path) {
  closeFile();
  m_path = path;
  m_playing = 0;
  m_failed = false;
  // Opened for reading as well, because recStop reads the records back for the checksum.
  m_file = std::fopen(path.c_str(), "w+b");
  if (!m_file) {
    m_failed = true;
    LOGE("record fail!");
    return 0;
  }
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  // Six bytes take in the terminating zero, and playStart compares all six.
  std::memcpy(m_header.magic, "KVREC", 6);
  std::memset(m_header.checksum, 0, sizeof m_header.checksum);
  m_header.userId = static_cast<int64_t>(roster->copyOwnPlayer().userID);
  m_header.gameId = roster->copyRoom().gameID;
  m_header.duration = 0;
  std::string mode = EmuManager::Instance()->getGameMode();
  m_fbaMode = mode == "FBA" || mode == "FBA_V2";
  unsigned char raw[kHeaderSize];
  encodeHeader(m_header, raw);
  if (!write(raw, kHeaderSize)) {
    LOGE("record fail!");
    return 0;
  }
  return 1;
}

void KVRecord::recState(int frame, int size, const char* data) {
  if (m_failed || m_playing) return;
  if (size <= 0 || size > kMaxStateSize || !data) {
    LOGE("record state of %d bytes refused\n", size);
    return;
  }
  int8_t type = REC_CMD_STATE;
  // The chain stops at the first failed write. It also covers a closed file, which write refuses.
  write(&type, 1) && writeInt(frame) && writeInt(size) && write(data, static_cast<size_t>(size));
  m_lastType = REC_CMD_STATE;
}

void KVRecord::recKey(int frame, const int* keys) {
  if (m_failed || m_playing || !m_file) return;
  // Added before the duplicate test, so frames that write no record still count towards the
  // duration.
  m_header.duration += kFrameMicros;
  // Unchanged keys need no new record: presses at frame 0 held until frame 3 give one record at 0
  // and the next at 3. After a state or pause record the keys are written again even if equal.
  if (m_lastType == REC_CMD_KEY && std::memcmp(keys, m_keys, sizeof m_keys) == 0) return;
  if (m_fbaMode)
    for (int i = 0; i < 4; ++i)
      if (keys[i] & 0x10) ++m_header.counter;
  int8_t type = REC_CMD_KEY;
  write(&type, 1) && writeInt(frame);
  for (int i = 0; i < 4; ++i) writeInt(keys[i]);
  std::memcpy(m_keys, keys, sizeof m_keys);
  m_lastType = REC_CMD_KEY;
}

// m_pauseWritten lets only the first pause through.
void KVRecord::recPause(int frame) {
  if (m_failed || m_playing || !m_file || m_pauseWritten) return;
  int8_t type = REC_CMD_PAUSE;
  write(&type, 1) && writeInt(frame);
  m_pauseWritten = 1;
  m_lastType = REC_CMD_PAUSE;
}

void KVRecord::recStop(int frame, bool keep, GameData2Server* reporter) {
  if (m_failed || m_playing || !m_file) return;
  // Recording adds up kFrameMicros; the stored figure is a thousandth of that, so 2000000 becomes
  // 2000.
  m_header.duration /= 1000;
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  _EMU_ROOM_INFO room = roster->copyRoom();
  if (reporter) {
    // Limits the count to the four seats of the header; 6 becomes 4 and a negative count becomes
    // 0.
    int seats = room.gamePlayers < 0 ? 0 : room.gamePlayers > 4 ? 4 : room.gamePlayers;
    for (int i = 0; i < seats; ++i) {
      m_header.seatStatus[i] = reporter->life[i];
      m_header.seatScore[i] = reporter->score[i];
    }
  }
  int8_t type = REC_CMD_STOP;
  write(&type, 1) && writeInt(frame);
  // Read back what is on disk: the checksum covers the header as first written plus every record.
  std::vector<char> covered;
  // A stream must be flushed or repositioned between writing and reading, and the seek to the end
  // gives the length.
  if (!m_failed && std::fflush(m_file) == 0 && std::fseek(m_file, 0, SEEK_END) == 0) {
    long end = std::ftell(m_file);
    if (end >= kHeaderSize && std::fseek(m_file, kCoveredFrom, SEEK_SET) == 0) {
      covered.resize(static_cast<size_t>(end - kCoveredFrom));
      if (std::fread(covered.data(), 1, covered.size(), m_file) != covered.size()) m_failed = true;
    } else {
      m_failed = true;
    }
  } else {
    m_failed = true;
  }
  if (!m_failed) {
    // Must run before the header is rewritten, since the digest itself is stored in that header.
    md5string(covered.data(), static_cast<int>(covered.size()), m_header.checksum);
    unsigned char raw[kHeaderSize];
    encodeHeader(m_header, raw);
    if (std::fseek(m_file, 0, SEEK_SET) != 0) m_failed = true;
    write(raw, kHeaderSize);
  }
  // Closing can still fail while writing out buffered data, so its result decides too.
  if (std::fclose(m_file) != 0) m_failed = true;
  m_file = nullptr;
  if (m_failed) {
    LOGE("record file %s not finished\n", m_path.c_str());
    return;
  }
  // Without keep, the finished file stays under the name it was opened with.
  if (!keep) return;
  std::string ugc = emu::launchValue("ugcPath");
  size_t slash = ugc.rfind('/');
  // Keeps everything up to the last slash: "/a/b/ugc" gives "/a/b/". The rename starts from
  // temp.rec in that directory, not from m_path, so the recording must have been opened there.
  std::string dir = slash == std::string::npos ? "" : ugc.substr(0, slash + 1);
  std::string target =
      dir + room.rankingID + (EmuManager::Instance()->getGameMode() == "FBA_V2" ? "_v2.rec" : ".rec");
  if (std::rename((dir + "temp.rec").c_str(), target.c_str()) != 0)
    LOGE("rename record to %s failed: %s\n", target.c_str(), std::strerror(errno));
}

int KVRecord::playStart(const std::string& path) {
  LOGE("play record %s\n", path.c_str());
  closeFile();  // a restart may find the previous stream still open
  m_playing = 1;
  m_path = path;
  // Set before opening, so after a failed open playFrame returns at once.
  m_endOfPlay = 1;
  m_file = std::fopen(path.c_str(), "rb");
  if (!m_file) {
    LOGE("record play fail!\n");
    return 0;
  }
  m_fileSize = 0;
  if (std::fseek(m_file, 0, SEEK_END) == 0) m_fileSize = std::ftell(m_file);
  std::fseek(m_file, 0, SEEK_SET);
  m_playTime = 0;
  m_playFrame = 0;
  m_nextFrame = 0;
  m_curType = 0;
  m_nextType = 0;
  m_endOfPlay = 0;
  std::memset(m_keys, 0, sizeof m_keys);
  unsigned char raw[kHeaderSize];
  if (std::fread(raw, 1, kHeaderSize, m_file) != static_cast<size_t>(kHeaderSize)) {
    m_endOfPlay = 1;
    LOGE("play record not right file!\n");
    return 0;
  }
  decodeHeader(raw, &m_header);
  if (std::memcmp(m_header.magic, "KVREC", 6) != 0) {
    m_endOfPlay = 1;
    LOGE("play record not right file!\n");
    return 0;
  }
  return 1;
}

bool KVRecord::readBytes(void* data, size_t size) {
  return m_file && std::fread(data, 1, size, m_file) == size;
}

bool KVRecord::readInt(int32_t* v) {
  unsigned char b[4];
  if (!readBytes(b, 4)) return false;
  *v = static_cast<int32_t>(getLe(b, 4));
  return true;
}

// Loads the next record into the m_next fields and the state buffer, leaving the current keys
// alone. On failure it ends playback and closes the file.
bool KVRecord::getNextCmd() {
  int8_t type = 0;
  bool ok = readBytes(&type, 1);
  if (ok) {
    long at = std::ftell(m_file);
    int64_t left = at < 0 ? 0 : m_fileSize - at;
    switch (type) {
      case REC_CMD_STATE: {
        int32_t size = 0;
        // left counts the bytes after the type; frame and size take 8 of them, so with 100 left a
        // state may have at most 92.
        ok = readInt(&m_nextFrame) && readInt(&size) && size > 0 && size <= kMaxStateSize &&
             size <= left - 8;
        if (ok) {
          m_stateBuf.resize(static_cast<size_t>(size));
          ok = readBytes(m_stateBuf.data(), m_stateBuf.size());
          m_stateSize = size;
        }
        break;
      }
      case REC_CMD_KEY:
        ok = readInt(&m_nextFrame);
        for (int i = 0; ok && i < 4; ++i) ok = readInt(&m_nextKeys[i]);
        break;
      case REC_CMD_PAUSE:
      case REC_CMD_STOP:
        ok = readInt(&m_nextFrame);
        break;
      default: {
        int32_t len = 0;
        // Other types are skipped by their length. The bound is needed because seeking past the
        // end of a file can succeed.
        ok = readInt(&len) && len >= 0 && len <= left - 4 && std::fseek(m_file, len, SEEK_CUR) == 0;
        break;
      }
    }
  }
  m_nextType = type;
  if (!ok) {
    m_nextType = 0;
    m_endOfPlay = 1;
    closeFile();
  }
  return ok;
}

// Returns 1 when a frame was played or playback has ended, 0 when a record or state fails. After a
// failure, later calls return 1 through m_endOfPlay.
int KVRecord::playFrame() {
  for (;;) {
    if (m_endOfPlay) return 1;
    if (m_curType == 0 && m_nextType == 0) {
      if (!getNextCmd()) break;
      continue;
    }
    // Only a key record spends frames. Keys at frame 0 with the next record at 3 are pressed for
    // frames 0, 1 and 2; the call after that moves on.
    if (m_curType == REC_CMD_KEY && m_playFrame < m_nextFrame) {
      for (int i = 0; i < 4; ++i) mirel_emu_setButton(i, m_keys[i]);
      m_playTime += kFrameMicros;
      ++m_playFrame;
      return 1;
    }
    // The pending record becomes current and must be used up before getNextCmd below, which may
    // overwrite m_nextKeys or m_stateBuf.
    m_curType = m_nextType;
    m_playFrame = m_nextFrame;
    switch (m_curType) {
      case REC_CMD_KEY:
        std::memcpy(m_keys, m_nextKeys, sizeof m_keys);
        break;
      case REC_CMD_STOP:
        LOGE("play record end!\n");
        playStop();
        return 1;
      case REC_CMD_STATE:
        if (mirel_emu_loadStateBuff_data(m_stateBuf.data(), m_stateSize) != 0) {
          LOGE("record play load state error!\n");
          playStop();
          return 0;
        }
        break;
      default:
        break;
    }
    if (!getNextCmd()) break;
  }
  LOGE("parse record file fail!\n");
  return 0;
}

// Leaves m_playing set; recStart clears it.
void KVRecord::playStop() {
  closeFile();
  m_endOfPlay = 1;
}
