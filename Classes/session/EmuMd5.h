// RFC 1321 message digest.
#pragma once

// Digest of size bytes (size below 0 counts as 0).
void md5(const unsigned char* data, int size, unsigned char digest[16]);
// Same digest as 32 lower-case hex digits and a NUL in out (33 bytes).
void md5string(const char* data, int size, char* out);
