/*
 * Sorts a mission pack's entry names by the text after their first dot and reads the mission
 * number from the digits that text starts with.
 */
#include "menu/MissionPack.h"

#include <climits>

namespace mission {

EntryKind entryKind(const std::string& name, long* number) {
  if (number) *number = 0;
  size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || name.back() == '/') return EntryKind::Other;
  // "stage.3.jpg" leaves "3.jpg" here; the digit loop stops at the second dot with 3.
  std::string rest = name.substr(dot + 1);
  if (rest == "json") return EntryKind::Json;
  long n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > INT_MAX) n = INT_MAX;  // far outside the table: ignored by the caller, never wraps
  }
  if (n <= 0) return EntryKind::Other;
  if (number) *number = n;
  const bool jpg = name.size() >= 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
  return jpg ? EntryKind::Cover : EntryKind::State;
}

}  // namespace mission
