/*
 * Draws element trees into an off-screen canvas, copies its pixels into a texture on request, and
 * writes PNGs through a process-wide queue. save() only adds an entry; runPendingSaves() later
 * reads the pixels, writes the file and reports back, while dropPendingSaves() empties the queue
 * without reporting. A reference taken in save() is given back by whichever of the two handles the
 * entry.
 */
#include "engine/rtarget.h"

#include <cstring>
#include <vector>

#include "android/alog.h"
#include "engine/elem.h"
#include "engine/paths.h"
#include "engine/tex.h"

namespace pf {
namespace {

struct PendingSave {
  RenderTarget* target;  // retained
  std::string path;
  bool alpha;
  RenderTarget::Done done;
};

std::vector<PendingSave>& pending() {
  static auto* v = new std::vector<PendingSave>;
  return *v;
}

}  // namespace

RenderTarget* RenderTarget::create(int w, int h) {
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
    alog(6, "pf", "render target: bad size %dx%d", w, h);
    return nullptr;
  }
  auto* rt = new RenderTarget;
  rt->canvas_.resize(w, h);
  rt->autorelease();
  return rt;
}

RenderTarget::~RenderTarget() {
  if (tex_) tex_->release();
}

void RenderTarget::clear(Color4B c) { canvas_.clear(c); }

void RenderTarget::draw(Elem* root) { draw(root, Affine()); }

void RenderTarget::draw(Elem* root, const Affine& parent) {
  if (!root) return;
  Canvas* prev = currentCanvas();
  // The previous canvas is put back afterwards, so a draw nested inside another one leaves the
  // outer target current.
  setCurrentCanvas(&canvas_);
  canvas_.drawTree(root, parent);
  setCurrentCanvas(prev);
}

Tex* RenderTarget::tex() {
  if (!tex_) {
    tex_ = Tex::create(PixelFormat::RGBA8888, canvas_.data(), width(), height());
    if (!tex_) return nullptr;
    tex_->retain();
  } else {
    tex_->reset(PixelFormat::RGBA8888, canvas_.data(), width(), height());
  }
  return tex_;
}

void RenderTarget::save(const std::string& path, bool alpha, Done done) {
  retain();
  pending().push_back({this, underWritable(path), alpha, std::move(done)});
}

int RenderTarget::runPendingSaves() {
  std::vector<PendingSave> batch;
  // Swapping first lets a done callback call save(): the new entry waits for the next run instead
  // of changing the vector being walked.
  batch.swap(pending());
  for (auto& s : batch) {
    Bitmap b = s.target->readPixels();
    bool ok = !s.path.empty() && b.savePng(s.path, s.alpha);
    if (!ok) alog(6, "pf", "render target: saving \"%s\" failed", s.path.c_str());
    s.target->lastOk_ = ok;
    if (s.done) s.done(s.target, s.path);
    s.target->release();
  }
  return int(batch.size());
}

void RenderTarget::dropPendingSaves() {
  std::vector<PendingSave> batch;
  batch.swap(pending());
  for (auto& s : batch) s.target->release();
}

}  // namespace pf
