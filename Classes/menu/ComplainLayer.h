// The player complaint panel: every seated player, spectator and chat sender of this game (without the local
// user, each name once) three to a row; the user picks one and confirms, and the report goes to the Java
// half. The menu hub holds it in its sub-panel slot. UI thread only.
#pragma once
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"
#include "session/EmuPlayerManager.h"

class UIMenuLayer;

namespace pf {
namespace ui {
class Caption;
class Column;
class Widget;
}  // namespace ui
}  // namespace pf

class ComplainLayer : public pf::Elem {
 public:
  // Null when the panel cannot be built.
  static ComplainLayer* create(UIMenuLayer* hub);
  virtual bool init(UIMenuLayer* hub);
  using pf::Elem::init;

  void initComplainedNames();
  // Appends a copy of the player unless it is missing, the local user or a name already listed.
  void addUser(const __EMU_PLAYER* player);
  void selectComplainedName(pf::ui::Widget* cell);
  void touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase);
  void sendNameMessage();
  void flyTips();

  const std::vector<__EMU_PLAYER>& candidates() const { return m_candidates; }
  pf::ui::Widget* selectedCell() const { return m_selectedCell; }

  // Where the chat senders come from: the chat panel's list unless a caller sets another (null: back to it).
  using SenderSource = std::vector<__EMU_PLAYER> (*)();
  static void setChatSenders(SenderSource source);

  static constexpr float kMaxLabelWidth = 130;

 private:
  UIMenuLayer* m_menu = nullptr;
  pf::Elem* m_panel = nullptr;
  pf::ui::Column* m_namesList = nullptr;
  pf::ui::Widget* m_rowTemplate = nullptr;
  pf::ui::Caption* m_tipsText = nullptr;
  std::vector<__EMU_PLAYER> m_candidates;
  pf::ui::Widget* m_selectedCell = nullptr;
  uint64_t m_ownId = 0;
};

// Shortens a name to a display width (ASCII 1, any other character 2) and appends ".." once the width
// reaches the limit; whole characters only.
std::string StringForLenght1(const std::string& text, int limit);
