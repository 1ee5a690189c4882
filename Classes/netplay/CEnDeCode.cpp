/*
 * Scrambles a buffer in place; the key is read once per call, so one call uses one offset
 * throughout.
 */
#include "netplay/CEnDeCode.h"

std::atomic<int> CEnDeCode::_key{CEnDeCode::kDefaultKey};

unsigned char CEnDeCode::Offset() {
  int r = GetKey() % 255;  // remainder takes the key's sign
  return (unsigned char)(r < 0 ? -r : r);
}

void CEnDeCode::EnCode(unsigned char* p, unsigned int n) {
  if (!p) return;
  unsigned char k = Offset();
  // With k = 10, byte 5 becomes ~15 = 240; DeCode takes ~240 = 15, minus 10, back to 5.
  for (unsigned int i = 0; i < n; ++i) p[i] = (unsigned char)~(unsigned char)(p[i] + k);
}

void CEnDeCode::DeCode(unsigned char* p, unsigned int n) {
  if (!p) return;
  unsigned char k = Offset();
  for (unsigned int i = 0; i < n; ++i) p[i] = (unsigned char)((unsigned char)~p[i] - k);
}
