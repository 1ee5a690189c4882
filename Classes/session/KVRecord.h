// Input replay file: recorder of a challenge run and its frame-exact player.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class GameData2Server;

enum RecordCommand : int8_t {
  REC_CMD_KEY = 1,
  REC_CMD_STATE = 2,
  REC_CMD_PAUSE = 3,
  REC_CMD_STOP = 4,
};

class KVRecord {
 public:
  static constexpr int kHeaderSize = 132;
  static constexpr int kChecksumOffset = 6;
  static constexpr int kCoveredFrom = 39;  // the checksum covers the file from here to its end
  static constexpr int kFrameMicros = 16667;
  static constexpr int64_t kMaxStateSize = 64ll << 20;

  // Header fields in memory; the duration is in microseconds until the recording stops.
  struct Header {
    char magic[6] = {0};
    char checksum[33] = {0};
    uint8_t one = 1;
    int64_t userId = 0;
    int64_t gameId = 0;
    int64_t duration = 0;
    int32_t counter = 1;
    int32_t seatStatus[4] = {0, 0, 0, 0};
    int32_t seatScore[4] = {0, 0, 0, 0};
  };

  KVRecord();
  ~KVRecord();
  KVRecord(const KVRecord&) = delete;
  KVRecord& operator=(const KVRecord&) = delete;

  // Recording. Own user id, game id and game mode come from the roster unless set before recStart.
  int recStart(const std::string& path);
  void recState(int frame, int size, const char* data);
  void recKey(int frame, const int* keys);
  void recPause(int frame);
  void recResume(int) {}
  // Ends the file (seats from the reporter when one is given) and, with keep, gives it its final name.
  void recStop(int frame, bool keep, GameData2Server* reporter = nullptr);

  // Playback.
  int playStart(const std::string& path);
  int playFrame();
  void playStop();

  // Replay position and total length in milliseconds; end of playback (or failure).
  int64_t getCurTime() const { return static_cast<int64_t>(m_playTime / 1000); }
  int64_t getTotalTime() const { return m_header.duration; }
  bool endOfPlay() const { return m_endOfPlay != 0; }
  bool isPlaying() const { return m_playing != 0; }
  bool failed() const { return m_failed; }
  const Header& header() const { return m_header; }
  const std::string& path() const { return m_path; }

  static void encodeHeader(const Header& h, unsigned char out[kHeaderSize]);
  static void decodeHeader(const unsigned char in[kHeaderSize], Header* h);

 private:
  bool write(const void* data, size_t size);
  bool writeInt(int32_t v);
  bool readBytes(void* data, size_t size);
  bool readInt(int32_t* v);
  bool getNextCmd();
  void closeFile();

  Header m_header;
  FILE* m_file = nullptr;
  std::string m_path;
  bool m_failed = false;
  bool m_fbaMode = false;
  int64_t m_fileSize = 0;
  uint8_t m_playing = 0;
  int32_t m_lastType = 0;
  uint8_t m_pauseWritten = 0;
  uint8_t m_endOfPlay = 1;
  int32_t m_keys[4] = {0, 0, 0, 0};
  int32_t m_nextKeys[4] = {0, 0, 0, 0};
  uint64_t m_playTime = 0;
  int32_t m_playFrame = 0;
  int32_t m_nextFrame = 0;
  int8_t m_curType = 0;
  int8_t m_nextType = 0;
  std::vector<unsigned char> m_stateBuf;
  int32_t m_stateSize = 0;
};
