// The session demo's mission part: a mission pack beside the demo ROM made from states of the running
// game (with drawn covers), then the mission panel opened on it.
#pragma once
#include <string>
#include <vector>

namespace host {

class MissionDemo {
 public:
  static constexpr int kShots = 1;
  // Script lines: three states taken a little apart, the pack written, the panel opened and shot.
  static const char* scriptLines();
  // Handles one of its marks; false for marks that are not its own.
  bool mark(const std::string& what);
  bool ok() const { return m_cards == 3; }
  std::string summaryFields() const;  // no leading or trailing comma

 private:
  std::vector<std::string> m_states;
  int m_cards = -1;
};

}  // namespace host
