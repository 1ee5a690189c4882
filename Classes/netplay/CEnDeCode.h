// Payload scrambler of TCP frames: every byte after the length field. Both directions compute
// x -> (255 - k - x) mod 256, so either routine undoes the other.
#pragma once
#include <atomic>

class CEnDeCode {
 public:
  // Shared with the server; the session sets the configured value once before it connects.
  static const int kDefaultKey = 0x2B5F3A17;
  static void SetKey(int key) { _key.store(key, std::memory_order_relaxed); }
  static int GetKey() { return _key.load(std::memory_order_relaxed); }
  // The byte offset k derived from the key: |key mod 255|, 0..254.
  static unsigned char Offset();

  static void EnCode(unsigned char* p, unsigned int n);
  static void DeCode(unsigned char* p, unsigned int n);

 private:
  static std::atomic<int> _key;
};
