// Buttons and check boxes.
#pragma once
#include <functional>
#include <string>

#include "engine/ui/text.h"
#include "engine/ui/widget.h"

namespace pf {
namespace ui {

// What the library's hint store answers for a button name: show the first-use marker, and where.
struct GuideAnswer {
  bool show = false;
  bool hasPosition = false;  // else the marker sits at the button's top-right corner
  Vec2 position;             // in the button's own space
};
using GuideProvider = std::function<GuideAnswer(const std::string& buttonName)>;

// Normal, pressed and disabled pictures: disabled shows while not bright, pressed while held or selected.
// The size follows the normal picture until a size is set. The title is a "Text" caption child.
class PushButton : public Widget {
 public:
  static PushButton* create();
  static PushButton* create(const std::string& normal, const std::string& pressed = "",
                            const std::string& disabled = "", TexSource src = TexSource::File);
  bool init() override;

  // Each returns false (and logs) when its picture is missing; an empty name clears that picture.
  bool loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled,
                    TexSource src = TexSource::File);
  bool loadNormal(const std::string& name, TexSource src = TexSource::File);
  bool loadPressed(const std::string& name, TexSource src = TexSource::File);
  bool loadDisabled(const std::string& name, TexSource src = TexSource::File);
  const Look& normalLook() const { return normal_; }
  const Look& pressedLook() const { return pressed_; }
  const Look& disabledLook() const { return disabled_; }
  enum class Showing { Normal, Pressed, Disabled };
  Showing showing() const;

  void setContentSize(Size s) override;
  // Back to following the normal picture's size.
  void fitToPicture();

  void setSelected(bool on) { selected_ = on; }
  bool selected() const { return selected_; }
  // Left and right caps of this width keep their size when the button is wider or narrower than its
  // picture; only the middle stretches (rounded ends stay round). 0: the whole picture stretches.
  void setCapWidth(float w) { capWidth_ = w < 0 ? 0 : w; }
  float capWidth() const { return capWidth_; }

  // The "Text" child: created centred on first use.
  void setTitleText(const std::string& text);
  std::string titleText() const;
  void setTitleColor(Color4B c);
  void setTitleFontSize(float px);
  Caption* title() const;

  // First-use marker. The library registers the provider once; showGuide() asks it for this button's name
  // and adds the "guider" picture. A press removes it (and tells the dismiss hook, when set).
  static void setGuideProvider(GuideProvider p);
  static void setGuideDismissed(std::function<void(const std::string&)> fn);
  bool showGuide();
  bool guideShown() const;
  static const char* kGuidePicture;  // "res/pad_common/noclickstate.png"

  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return PushButton::create(); }
  void copyFrom(const Widget& o) override;
  bool isInternal(const Elem* c) const override;
  void onBeganInside() override;

 private:
  void fit();
  Look normal_, pressed_, disabled_;
  bool sized_ = false, selected_ = false;
  float capWidth_ = 0;
};

enum class ToggleEvent { Selected = 0, Unselected = 1 };

// A check box. On a touch that ends inside: the touch handler sees ended with the old state, then the state
// flips, then the toggle handler gets Selected or Unselected. setSelected() from code raises nothing.
class Toggle : public Widget {
 public:
  using ToggleHandler = std::function<void(Toggle*, ToggleEvent)>;
  static Toggle* create();
  static Toggle* create(const std::string& back, const std::string& cross, TexSource src = TexSource::File);
  bool init() override;

  bool loadTextures(const std::string& back, const std::string& backSelected, const std::string& cross,
                    const std::string& backDisabled, const std::string& crossDisabled,
                    TexSource src = TexSource::File);
  const Look& backLook() const { return back_; }
  const Look& crossLook() const { return cross_; }

  void setSelected(bool on) { selected_ = on; }
  bool selected() const { return selected_; }
  void setToggleHandler(ToggleHandler h) { onToggle_ = std::move(h); }
  bool hasHandlers() const override { return Widget::hasHandlers() || bool(onToggle_); }

  void setContentSize(Size s) override;
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return Toggle::create(); }
  void copyFrom(const Widget& o) override;
  void onReleasedInside() override;

 private:
  Look back_, backSel_, cross_, backDis_, crossDis_;
  bool selected_ = false, sized_ = false;
  ToggleHandler onToggle_;
};

}  // namespace ui
}  // namespace pf
