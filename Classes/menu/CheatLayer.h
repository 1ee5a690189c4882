// The cheat panel of the in-game menu: the fixed cheats of the ROM's cheat file as switches and option
// lists, and the player's own cheats with an editor dialog. UI thread only, but for setEditeBoxString.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"

class UIMenuLayer;
struct EditCheatInfo;

namespace pf {
namespace ui {
class PushButton;
class Scroller;
class Widget;
}  // namespace ui
}  // namespace pf

// One item of the fixed-cheat list (for an option item: its option number, name and mark).
struct _CHEATINFO {
  int32_t index = 0;
  std::string text;
  bool flag = false;
  std::vector<_CHEATINFO> options;
  int32_t vipType = 0;
};

class CheatLayer : public pf::Elem {
 public:
  static CheatLayer* create(UIMenuLayer* hub);
  bool init(UIMenuLayer* hub);
  using pf::Elem::init;  // the plain one stays reachable

  // Any thread: a pasted text for the open dialog's code field; dropped without a dialog.
  void setEditeBoxString(const char* text);
  // UI thread: puts the text into the code field of the dialog open at that moment.
  static void pasteIntoCheatCode(const std::string& text);

  // The process-wide list of fixed-cheat rows (kept across panels of one game).
  static std::vector<_CHEATINFO>& cheatItems();
  // Cuts a name to its first 14 UTF-16 units when it is longer than 15 bytes, on a character boundary.
  static std::string getStringForLength(const std::string& name, int n);

  // What tests and the hub look at.
  pf::Elem* root() const { return m_root; }
  pf::Elem* dialog() const { return m_dialog; }
  const std::vector<pf::Elem*>& userRows() const { return m_userRows; }
  pf::ui::Scroller* fixedList() const { return m_fixedList; }
  pf::ui::Scroller* userList() const { return m_userList; }
  bool isGameShark() const { return m_isGameShark; }
  const std::vector<pf::ui::PushButton*>& typeButtons() const { return m_typeButtons; }
  // The option button of option k of cheat n on the fixed page, or null when it is not shown.
  pf::ui::PushButton* optionButton(int n, int k) const;

  void touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase);

 private:
  int loadCheat();
  void updateView();
  void changeCheats(bool userPage);
  void onEditCheat() { changeCheats(true); }
  void loadEditCheat();
  void creatEditeCheatItem(EditCheatInfo* cheat);
  void resetEditeCheatsItemPositon();
  void deleteCheatItem(int i);
  void enableEdidCheat(int i);
  void showAddCheatDilog();
  void alterCheatItem(int i);
  bool buildDialog();
  void initCheatTypeButton();
  void setCheatTypeButton(int k);
  void setCheatType(const std::string& key);
  void onCheatTypeButtonCallBack(pf::ui::Widget* sender, pf::TouchPhase phase);
  void saveCheat();
  void saveCheat(int i);
  void onAlterCheatTouch(pf::ui::Widget* sender, pf::TouchPhase phase);
  void removeCheatDilog();
  void saveEditCheatToFile();
  // The name and checked code of the dialog; false (and a toast) when either is refused.
  bool readDialog(std::string* name, std::string* code);
  void onSwitch(int n, pf::ui::PushButton* button);
  void onOption(int n, int k, pf::ui::PushButton* button);
  void bind(pf::Elem* parent, const std::string& name);

  UIMenuLayer* m_menuLayer = nullptr;
  pf::Elem* m_root = nullptr;
  pf::ui::Scroller* m_fixedList = nullptr;
  pf::ui::Scroller* m_userList = nullptr;
  pf::ui::PushButton* m_fixedTab = nullptr;
  pf::ui::PushButton* m_editTab = nullptr;
  pf::Elem* m_dialog = nullptr;
  std::vector<pf::Elem*> m_userRows;
  pf::Vec2 m_typeHome[3];
  std::vector<pf::ui::PushButton*> m_typeButtons;
  std::vector<std::string> m_typeDocKeys;
  bool m_isGameShark = false;
  int m_editIndex = -1;
  pf::Elem* m_emptyNote = nullptr;
  // Option buttons of the fixed page to their (cheat, option), rebuilt with every layout.
  std::map<pf::ui::Widget*, std::pair<int, int>> m_optionButtons;
};
