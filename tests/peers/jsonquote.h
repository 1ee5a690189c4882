// JSON string quoting for the test peers' journals and replies (one copy for the peers; they share no
// code with the library).
#pragma once
#include <cstdio>
#include <string>

namespace peers {

inline std::string jsonQuote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out.push_back(char(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace peers
