// The save-slot panel: the running game's saves with thumbnail, name and date; new slot, load, delete,
// overwrite. Local list (start modes 0 and 14, silent rooms) from the Java half, network slots 0 to 3 from
// the disk. Slot files that cannot be loaded are marked damaged and offer no load. UI thread only.
#pragma once
#include <string>

#include "engine/elem.h"
#include "engine/touch.h"

class UIMenuLayer;
namespace pf {
namespace ui {
class Scroller;
class Widget;
}  // namespace ui
}  // namespace pf

class RecordLayer : public pf::Elem {
 public:
  static RecordLayer* create(UIMenuLayer* hub);
  virtual bool init(UIMenuLayer* hub);
  using pf::Elem::init;  // the plain one stays reachable

  void reloadRecord();
  std::string getNetPlayRecordInfo();
  // The first free slot 1..20 of base in dir (21 when all exist).
  static int getStateIndex(const std::string& dir, const std::string& base);
  void saveRecord(int slot);
  void loadRecord(int slot);
  void deleteRecord(int slot);
  void coverRecord(int slot);
  void deleteItem(int slot);
  void touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase);

  pf::Elem* root() const { return m_root; }
  int count() const { return m_count; }

 private:
  void bind(pf::Elem* w);
  // The shown list's state file of a slot.
  std::string slotFile(int slot) const;

  UIMenuLayer* m_menu = nullptr;
  pf::Elem* m_root = nullptr;
  int m_count = 0;
  std::string m_netSaveSuffix;
};
