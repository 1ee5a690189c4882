// The disc switch of multi-disc games ("PS" game modes): one entry per disc the core reports, the inserted
// one marked; a choice hands the disc index to the core, resumes and closes. A plain child of the menu hub.
#pragma once
#include <string>

#include "engine/elem.h"
#include "engine/touch.h"

namespace pf {
namespace ui {
class Widget;
}  // namespace ui
}  // namespace pf

class ChangeDiskLayer : public pf::Elem {
 public:
  bool init() override;
  // The hub's name for init (it constructs the panel and adds it on success).
  bool initDisk() { return init(); }
  void creatItem();
  void initNode();
  void onButtonTouchEvent(pf::ui::Widget* sender, pf::TouchPhase phase);
  void onMenuTouch(pf::ui::Widget* sender, pf::TouchPhase phase);
  // The ROM's file name without folder and last extension.
  static std::string baseName(const std::string& romPath);
};
