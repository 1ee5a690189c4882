// Text entry (InputLine, InputBox), a progress bar (Meter) and a web view stand-in (WebPane).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/caption.h"
#include "engine/ui/widget.h"

namespace pf {
namespace ui {

enum class InputEvent { Attach = 0, Detach = 1, Insert = 2, Delete = 3 };

// A one-line text field. A touch that ends inside attaches the (virtual) keyboard; at most one field holds it.
// Typing is injected: insertText / deleteBackward on the field, or Keyboard::type for whichever holds it.
// The maximum length counts characters (UTF-8 code points); typing past it is cut at a character boundary.
// A "\n" in typed text detaches the keyboard (the return key).
class InputLine : public Widget {
 public:
  using Handler = std::function<void(InputLine*, InputEvent)>;
  static InputLine* create();
  static InputLine* create(const std::string& placeholder, float fontSize);
  bool init() override;

  void setText(const std::string& utf8);  // cut to the maximum length; raises nothing
  const std::string& text() const { return text_; }
  void setPlaceholder(const std::string& s);
  const std::string& placeholder() const { return placeholder_; }
  void setMaxLength(size_t chars);  // 0: no limit
  size_t maxLength() const { return max_; }
  void setPassword(bool on);
  bool password() const { return password_; }
  void setFontSize(float px);
  float fontSize() const { return fontSize_; }
  void setTextColor(Color4B c);
  void setPlaceholderColor(Color4B c);
  // What the field shows: the text (stars in password mode) or the placeholder.
  std::string shownText() const;

  bool attachKeyboard();
  bool detachKeyboard();
  bool attached() const;
  // Typing while attached (ignored, false, when not). Returns whether anything changed.
  bool insertText(const std::string& utf8);
  bool deleteBackward();

  void setHandler(Handler h) { onInput_ = std::move(h); }
  bool hasHandlers() const override { return Widget::hasHandlers() || bool(onInput_); }
  void setContentSize(Size s) override;
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  ~InputLine() override;
  void onExit() override;
  Widget* makeEmpty() const override { return InputLine::create(); }
  void copyFrom(const Widget& o) override;
  void onReleasedInside() override;
  // What the edit box adds on top of the field's own events.
  virtual void raise(InputEvent e);
  virtual void onReturn() {}
  void refresh();

 private:
  std::string text_, placeholder_;
  size_t max_ = 0;
  bool password_ = false, sized_ = false;
  float fontSize_ = 24;
  Color4B textColor_, placeholderColor_{160, 160, 160, 255};
  pf::Caption* cap_ = nullptr;  // retained, never in the tree
  Handler onInput_;
};

enum class BoxEvent { Began = 0, Changed = 1, Returned = 2, Ended = 3 };

// An edit box: the field with a background picture and the edit-box event set (began on attach, changed on
// each edit, returned on "\n", ended on detach).
class InputBox : public InputLine {
 public:
  using BoxHandler = std::function<void(InputBox*, BoxEvent)>;
  static InputBox* create();
  static InputBox* create(Size size, const std::string& background);
  bool setBackground(const std::string& name, TexSource src = TexSource::File);
  const Look& background() const { return back_; }
  void setBoxHandler(BoxHandler h) { onBox_ = std::move(h); }
  bool hasHandlers() const override { return InputLine::hasHandlers() || bool(onBox_); }
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return InputBox::create(); }
  void copyFrom(const Widget& o) override;
  void raise(InputEvent e) override;
  void onReturn() override;

 private:
  Look back_;
  BoxHandler onBox_;
};

// The virtual keyboard: whichever field is attached receives injected typing.
namespace Keyboard {
InputLine* holder();
bool type(const std::string& utf8);
bool backspace();
bool close();
}  // namespace Keyboard

enum class MeterDir { LeftToRight = 0, RightToLeft = 1 };

// A progress bar: the picture cut to percent of its width (0..100, clamped).
class Meter : public Widget {
 public:
  static Meter* create();
  static Meter* create(const std::string& picture, float percent = 0);
  bool load(const std::string& name, TexSource src = TexSource::File);
  const Look& look() const { return look_; }
  void setPercent(float p);
  float percent() const { return percent_; }
  void setDirection(MeterDir d) { dir_ = d; }
  MeterDir direction() const { return dir_; }
  void setContentSize(Size s) override;
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return Meter::create(); }
  void copyFrom(const Widget& o) override;

 private:
  Look look_;
  float percent_ = 0;
  MeterDir dir_ = MeterDir::LeftToRight;
  bool sized_ = false;
};

// A web view stand-in with no network: loadUrl records the address and asks should-start; unless a test
// raises finished first, the load fails on the next frame (the UI-queue drain after the call).
class WebPane : public Widget {
 public:
  using StartHandler = std::function<bool(WebPane*, const std::string& url)>;
  using UrlHandler = std::function<void(WebPane*, const std::string& url)>;
  static WebPane* create();
  void loadUrl(const std::string& url);
  // Records an address without loading it (scene files name the page the library loads later).
  void setUrl(const std::string& url) { url_ = url; }
  const std::string& url() const { return url_; }
  const std::vector<std::string>& history() const { return history_; }
  bool loading() const { return loading_; }
  void stopLoading();
  // Test side: the page "arrived" (runs the finished handler; the pending failure is dropped).
  bool raiseFinished();
  void setShouldStart(StartHandler h) { onStart_ = std::move(h); }
  void setFinished(UrlHandler h) { onFinish_ = std::move(h); }
  void setFailed(UrlHandler h) { onFail_ = std::move(h); }
  bool hasHandlers() const override {
    return Widget::hasHandlers() || bool(onStart_) || bool(onFinish_) || bool(onFail_);
  }
  void draw(Canvas& canvas, const Affine& world) override;

 protected:
  Widget* makeEmpty() const override { return WebPane::create(); }
  void copyFrom(const Widget& o) override;

 private:
  void fail(uint64_t gen);
  std::string url_;
  std::vector<std::string> history_;
  bool loading_ = false;
  uint64_t gen_ = 0;
  StartHandler onStart_;
  UrlHandler onFinish_, onFail_;
};

}  // namespace ui
}  // namespace pf
