// Stand-in for the 2D engine's render texture: an off-screen canvas that can be saved as PNG.
#pragma once
#include <functional>
#include <string>

#include "engine/bitmap.h"
#include "engine/geom.h"
#include "engine/ref.h"
#include "engine/render.h"

namespace pf {

class Elem;
class Tex;

// UI thread. The target's space is w x h units, one unit a pixel, origin bottom-left.
class RenderTarget : public Ref {
 public:
  using Done = std::function<void(RenderTarget*, const std::string& fullPath)>;
  static RenderTarget* create(int w, int h);  // null on bad sizes

  int width() const { return canvas_.width(); }
  int height() const { return canvas_.height(); }
  void clear(Color4B c = Color4B(0, 0, 0, 0));
  // Draws root's subtree with root's own transform (position, scale, ...) in the target's space.
  void draw(Elem* root);
  void draw(Elem* root, const Affine& parent);
  // Brackets kept for callers written the engine's way: begin clears when asked, end is a no-op.
  void begin(bool clearFirst = false, Color4B c = Color4B(0, 0, 0, 0)) {
    if (clearFirst) clear(c);
  }
  void end() {}

  Bitmap readPixels() const { return canvas_.toBitmap(); }
  uint32_t pixel(int x, int y) const { return canvas_.pixel(x, y); }
  Canvas& canvas() { return canvas_; }
  // A texture with the current pixels (refreshed on each call; owned by the target).
  Tex* tex();

  // Queued: the PNG is written at the end of the frame with the pixels of that moment. A relative path is
  // under the writable path. done(target, fullPath) always runs after the attempt, also when the write failed
  // (then there is no file; lastSaveOk() tells). The target is kept alive until then.
  void save(const std::string& path, bool alpha, Done done);
  bool lastSaveOk() const { return lastOk_; }

  // The loop's step 10; drop at reset (no completions).
  static int runPendingSaves();
  static void dropPendingSaves();

 protected:
  ~RenderTarget() override;

 private:
  RenderTarget() = default;
  Canvas canvas_;
  Tex* tex_ = nullptr;
  bool lastOk_ = false;
};

}  // namespace pf
