/*
 * Shows the emulator core's picture on screen and turns it into PNG files. The per-frame update
 * drives the manager, builds the picture sprite once the core runs, then writes the thumbnails
 * queued so far. New frames enter through setVideoData, which changes the texture under that
 * sprite; blurVideoData overwrites the texture and raises a flag that makes later saves fetch a
 * sharp picture instead. Finished writes are judged by saveFinish, or by SaveScreenshotFinish when
 * the "PSP" core writes the file itself. Completions receive true for failure.
 */
#include "session/EmuLayer.h"

#include <android/log.h>

#include <cmath>
#include <cstdio>

#include "engine/loop.h"
#include "engine/pic.h"
#include "engine/rtarget.h"
#include "engine/tex.h"
#include "engine/uiqueue.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/JavaCalls.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

pf::Size windowSize() { return pf::Loop::get().display().windowSize(); }

bool isArcade(const std::string& mode) { return mode == "FBA" || mode == "FBA_V2"; }

// The "PSP" core's screenshot completion and path, kept until it reports.
std::mutex g_shotMu;
StateCallback g_shotDone = nullptr;

}  // namespace

EmuLayer* EmuLayer::create() { return pf::make<EmuLayer>(); }

// Unregisters only itself: if another layer has already become the screen, that registration
// stays.
EmuLayer::~EmuLayer() {
  EmuManager* mgr = EmuManager::Instance();
  if (mgr->screen() == this) mgr->setScreen(nullptr);
}

bool EmuLayer::isPsp() const { return m_psp; }

bool EmuLayer::init() {
  // Read once: setVideoData runs under the picture lock and must not take the roster's.
  m_psp = EmuManager::Instance()->getGameMode() == "PSP";
  pf::Size win = windowSize();
  setContentSize(win);
  m_backdrop = pf::Pic::create("perfect.png");
  if (m_backdrop) {
    m_backdrop->setAnchor(pf::Vec2(0.5f, 0.5f));
    m_backdrop->setPosition(win.width / 2, win.height);
    // The quad's corners are overwritten so that the image spans the whole window whatever its own
    // size.
    pf::Quad q = m_backdrop->quad();
    q.bl.pos = pf::Vec2(0, 0);
    q.br.pos = pf::Vec2(win.width, 0);
    q.tl.pos = pf::Vec2(0, win.height);
    q.tr.pos = pf::Vec2(win.width, win.height);
    m_backdrop->setQuad(q);
    addChild(m_backdrop);
  }
  scheduleUpdate();
  return true;
}

void EmuLayer::update(float) {
  EmuManager* mgr = EmuManager::Instance();
  mgr->update();
  // Tried again on each frame until buildPicture succeeds, because a failed texture leaves
  // m_pictureReady false.
  if (!m_pictureReady && mgr->state() == EMU_STATE_RUN) buildPicture();
  // The queue is swapped out so that savePng runs without m_pendingMu. A completion may then call
  // savePngNextFrame without deadlocking; its request waits for the next frame.
  std::vector<PngRequest> pending;
  {
    std::lock_guard<std::mutex> lock(m_pendingMu);
    pending.swap(m_pending);
  }
  for (const PngRequest& r : pending) savePng(r.name, r.done);
}

void EmuLayer::buildPicture() {
  int w = mirel_emu_getVideoWidth(), h = mirel_emu_getVideoHeight();
  // A core that reports no size yet gets a 1280x720 black picture; setVideoData replaces or
  // resizes it when a real frame arrives.
  if (w <= 0 || h <= 0) {
    w = 1280;
    h = 720;
  }
  // Zeroed at the picture's own size, however large the core's picture is.
  std::vector<uint16_t> black(static_cast<size_t>(w) * h, 0);
  pf::Tex* tex = pf::Tex::create(pf::PixelFormat::RGB565, black.data(), w, h);
  if (!tex) return;
  pf::Size win = windowSize();
  m_pictureSprite = pf::Pic::create("perfect.png");
  if (!m_pictureSprite) m_pictureSprite = pf::Pic::create();
  m_pictureSprite->setTexture(tex);
  m_picW = w;
  m_picH = h;
  // Must be read before applyCorners, which picks the texture corners from it.
  m_rotation = mirel_emu_needRotVideo();
  m_pictureSprite->setContentSize(win);
  m_pictureSprite->setAnchor(pf::Vec2(0.5f, 0.5f));
  m_pictureSprite->setPosition(win.width / 2, win.height / 2);
  applyCorners();
  addChild(m_pictureSprite, 1);
  m_pictureReady = true;
}

// Stretches the sprite over the window and turns the picture by choosing which texture corner each
// screen corner shows. Bit 0x4 is a quarter turn counter-clockwise, bit 0x2 a half turn, and both
// together make three quarters. With 0x4 alone the bottom left shows TL and the top left shows TR,
// so the picture's top edge runs up the left side.
void EmuLayer::applyCorners() {
  if (!m_pictureSprite) return;
  pf::Size win = windowSize();
  // Texture v grows downwards while screen y grows upwards, hence v = 0 for the top corners.
  const pf::Vec2 TL(0, 0), TR(1, 0), BL(0, 1), BR(1, 1);
  pf::Quad q;
  q.bl.pos = pf::Vec2(0, 0);
  q.br.pos = pf::Vec2(win.width, 0);
  q.tl.pos = pf::Vec2(0, win.height);
  q.tr.pos = pf::Vec2(win.width, win.height);
  bool quarter = m_rotation & 0x4, half = m_rotation & 0x2;
  if (!quarter && !half) {
    q.bl.uv = BL, q.br.uv = BR, q.tl.uv = TL, q.tr.uv = TR;
  } else if (!quarter && half) {
    q.bl.uv = TR, q.br.uv = TL, q.tl.uv = BR, q.tr.uv = BL;
  } else if (quarter && !half) {
    q.bl.uv = TL, q.br.uv = BL, q.tl.uv = TR, q.tr.uv = BR;
  } else {
    q.bl.uv = BR, q.br.uv = TR, q.tl.uv = BL, q.tr.uv = TL;
  }
  m_pictureSprite->setQuad(q);
}

// Without a usable picture the current texture and stored size are kept. A frame of unchanged size
// is uploaded in place; in "PSP" mode the same texture object is reset for each frame; otherwise a
// new texture takes over.
void EmuLayer::setVideoData(const uint16_t* picture, int width, int height) {
  if (!picture || !m_pictureSprite || width <= 0 || height <= 0) {
    m_blurred = false;
    return;
  }
  pf::Tex* tex = m_pictureSprite->texture();
  if (tex && !isPsp() && tex->pixelsWide() == width && tex->pixelsHigh() == height) {
    tex->update(picture, 0, 0, width, height);
  } else if (tex && isPsp()) {
    tex->reset(pf::PixelFormat::RGB565, picture, width, height);
  } else {
    pf::Tex* fresh = pf::Tex::create(pf::PixelFormat::RGB565, picture, width, height);
    if (fresh) {
      m_pictureSprite->setTexture(fresh);
      // Written again after the texture change, so the quad still spans the window with the
      // rotated corners.
      applyCorners();
    }
  }
  // blurVideoData takes its dimensions from these two, so they must match the last frame
  // delivered.
  m_picW = width;
  m_picH = height;
  m_blurred = false;
}

// Scales relative to the full-window quad: mode 0 fills the window, mode 1 keeps the aspect ratio
// centred, mode 2 is smaller and hangs from the top edge. Other values change nothing.
void EmuLayer::setMode(int mode) {
  if (!m_pictureSprite) return;
  pf::Size win = windowSize();
  const float W = win.width, H = win.height;
  float refW = static_cast<float>(mirel_emu_getVideoWidth());
  float refH = static_cast<float>(mirel_emu_getVideoHeight());
  std::string gameMode = EmuManager::Instance()->getGameMode();
  if (isArcade(gameMode)) {
    // Only the proportions change, not the pixels: in a 1280x720 window mode 1 then draws 384x224
    // about 926 wide instead of 1234.
    if (refW == 384 && refH == 224) refW = 288;
    if (refW == 224 && refH == 384) refH = 288;
  }
  if (refW <= 0 || refH <= 0) return;
  if (mode == 0) {
    m_pictureSprite->setScale(1.f);
    m_pictureSprite->setAnchor(pf::Vec2(0.5f, 0.5f));
    m_pictureSprite->setPosition(W / 2, H / 2);
  } else if (mode == 1) {
    // The axis with the larger factor is shrunk to match the other. For 256x224 in 1280x720, kH is
    // 3.21 and kW is 5, so x is scaled by 0.643 and the picture is 823 by 720.
    float kH = H / refH, kW = W / refW;
    if (gameMode == "FC") {
      // Forces 4:3 regardless of the core's size: 1280x720 gives 240 / 320 = 0.75, a picture 960
      // wide.
      kH = H / 3;
      kW = W / 4;
    }
    m_pictureSprite->setAnchor(pf::Vec2(0.5f, 0.5f));
    if (kH < kW) m_pictureSprite->setScale(kH / kW, 1.f);
    else m_pictureSprite->setScale(1.f, kW / kH);
    m_pictureSprite->setPosition(W / 2, H / 2);
  } else if (mode == 2) {
    // The 0.8 cancels in the ratio, so 0.7 alone sets the size: 256x224 in 1280x720 becomes 576 by
    // 504.
    float kH = H / refH * 0.8f, kW = W / refW * 0.8f;
    m_pictureSprite->setAnchor(pf::Vec2(0.5f, 1.0f));
    if (kH < kW) m_pictureSprite->setScale(kH / kW * 0.7f, 0.7f);
    else m_pictureSprite->setScale(0.7f, kW / kH * 0.7f);
    m_pictureSprite->setPosition(W / 2, H);
  }
}

// Only queues the request; the rendering happens in update, whichever thread asks.
void EmuLayer::savePngNextFrame(const std::string& name, StateCallback done) {
  std::lock_guard<std::mutex> lock(m_pendingMu);
  m_pending.push_back(PngRequest{name, done});
}

pf::Tex* EmuLayer::sharpTexture() {
  pf::Tex* shown = m_pictureSprite ? m_pictureSprite->texture() : nullptr;
  if (!m_blurred) return shown;
  // The newest picture of the library's own buffers, at its own size (scaled or not); the UI thread never
  // reads the core's buffer. The screen keeps its blurred texture.
  pf::Tex* sharp = nullptr;
  emu::pictures().withNewest([&sharp](const emu::Picture& p) {
    if (p.width > 0 && p.height > 0 && p.pixels.size() >= static_cast<size_t>(p.width) * p.height)
      sharp = pf::Tex::create(pf::PixelFormat::RGB565, p.pixels.data(), p.width, p.height);
  });
  if (!sharp && !m_blurBuffer.empty()) LOGE("no sharp picture yet: the picture is written as shown");
  return sharp ? sharp : shown;
}

pf::Pic* EmuLayer::spriteForTarget(const char* file, float w, float h, pf::Tex* tex) {
  if (!tex) return nullptr;
  pf::Pic* sprite = pf::Pic::create(file);
  if (sprite) {
    // The drawn size follows the picture the sprite was made from.
    sprite->setTexture(tex);
  } else {
    sprite = pf::Pic::create(tex);
    if (!sprite) return nullptr;
    // Maps texture pixels to the target size: 256x224 into 160x90 gives 0.625 by about 0.402.
    sprite->setScale(w / tex->pixelsWide(), h / tex->pixelsHigh());
  }
  pf::Quad q = sprite->quad();
  // Copying the on-screen texture corners keeps the saved picture rotated like the shown one.
  // m_pictureSprite must exist here.
  pf::Quad own = m_pictureSprite->quad();
  q.bl.uv = own.bl.uv, q.br.uv = own.br.uv, q.tl.uv = own.tl.uv, q.tr.uv = own.tr.uv;
  sprite->setQuad(q);
  sprite->setAnchor(pf::Vec2(0.5f, 0.5f));
  sprite->setPosition(w / 2, h / 2);
  return sprite;
}

void EmuLayer::savePng(const std::string& name, StateCallback done) {
  if (isPsp()) return;
  pf::RenderTarget* target = pf::RenderTarget::create(160, 90);
  pf::Pic* sprite = spriteForTarget("res1_5_0/record/kof97pls.1.png", 160, 90, sharpTexture());
  if (!target || !sprite) {
    LOGE("thumbnail %s: no picture", name.c_str());
    if (done) done(true, nullptr);
    return;
  }
  target->begin(true, pf::Color4B(0, 0, 0, 0));
  target->draw(sprite);
  target->end();
  // The callback captures done but not this, since the layer may be gone when the write ends; the
  // current screen is looked up instead.
  target->save(name, true, [done](pf::RenderTarget* t, const std::string& full) {
    // The write's own result: an old thumbnail under the same name must not pass for the new one.
    bool written = t && t->lastSaveOk();
    if (EmuLayer* layer = dynamic_cast<EmuLayer*>(EmuManager::Instance()->screen()))
      layer->saveFinish(PngKind::Thumbnail, full, done, written);
    else if (done)
      done(!written || emu::fileSize(full) <= 0, nullptr);
  });
}

void EmuLayer::savePng(const std::string& path, int width, int height, StateCallback done) {
  if (isPsp()) {
    {
      std::lock_guard<std::mutex> lock(g_shotMu);
      // Completion and path are stored before the core is called, because SaveScreenshotFinish
      // reads them and may run before the call returns.
      g_shotDone = done;
      EmuManager::Instance()->m_screenshotPath = path;
    }
    mirel_emu_SaveScreenshot(path.c_str(), width, height, SaveScreenshotFinish);
    return;
  }
  pf::RenderTarget* target = pf::RenderTarget::create(width, height);
  pf::Pic* sprite =
      spriteForTarget("perfect.png", static_cast<float>(width), static_cast<float>(height), sharpTexture());
  if (!target || !sprite) {
    if (done) done(true, const_cast<char*>(path.c_str()));
    return;
  }
  target->begin(true, pf::Color4B(0, 0, 0, 0));
  target->draw(sprite);
  target->end();
  LOGE("pngPath %s", path.c_str());
  target->save(path, true, [done](pf::RenderTarget* t, const std::string& full) {
    bool written = t && t->lastSaveOk();
    if (EmuLayer* layer = dynamic_cast<EmuLayer*>(EmuManager::Instance()->screen()))
      layer->saveFinish(PngKind::Screenshot, full, done, written);
    else if (done)
      done(!written || emu::fileSize(full) <= 0, const_cast<char*>(full.c_str()));
  });
}

// Calls done once on every branch, if it is set. The path handed over for a screenshot points into
// the string, so it is valid only during that call.
void EmuLayer::saveFinish(PngKind kind, const std::string& path, StateCallback done, bool written) {
  bool shot = kind == PngKind::Screenshot;
  void* user = shot ? const_cast<char*>(path.c_str()) : nullptr;
  long long size = emu::fileSize(path);
  if (!written) {
    LOGE("saveFinish %s was not written", path.c_str());
    if (done) done(true, user);
    // Keeps an older file under the same path from being published as the new screenshot below.
    size = -1;
  } else if (size < 0) {
    LOGE("saveFinish %s cannot be opened", path.c_str());
    if (done) done(true, user);
  } else if (size == 0) {
    if (done) done(true, user);
    // Removed after done has run. For a thumbnail the last four characters are then cut off:
    // "a.st.png" also removes "a.st".
    std::remove(path.c_str());
    // An empty thumbnail takes its state file with it.
    if (!shot && path.size() > 4) std::remove(path.substr(0, path.size() - 4).c_str());
  } else {
    if (done) done(false, user);
  }
  if (shot && size > 0) emu::java::setImageToMEDIA(path);
}

void SaveScreenshotFinish(bool ok, void*) {
  StateCallback done;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_shotMu);
    done = g_shotDone;
    // Emptied under the lock, so a completion is handed out once.
    g_shotDone = nullptr;
    path = EmuManager::Instance()->m_screenshotPath;
  }
  // The core reports true for a written picture; the menu's completions read true as failed.
  pf::UiQueue::post([done, path, ok] {
    // The posted function owns its copy of the path, which keeps this pointer valid during the
    // call.
    if (done) done(!ok, const_cast<char*>(path.c_str()));
    if (ok) emu::java::setImageToMEDIA(path);
  });
}

// Gaussian blur with radius 8, split into a row pass and a column pass: 34 reads per pixel instead
// of 289. The picture must hold m_picW by m_picH pixels; null only sizes the buffer.
void EmuLayer::blurVideoData(const uint16_t* picture) {
  const int w = m_picW, h = m_picH;
  if (w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * h;
  m_blurBuffer.resize(n);
  if (!picture) return;
  const double sigma = 8.0 / 3.0;
  double k[17], sum = 0;
  for (int i = -8; i <= 8; ++i) sum += k[i + 8] = std::exp(-(i * i) / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI));
  // Weights are divided by their sum, so an evenly coloured area keeps its value.
  for (double& v : k) v /= sum;
  std::vector<float> ch[3], tmp(n);
  for (int c = 0; c < 3; ++c) ch[c].resize(n);
  for (size_t i = 0; i < n; ++i) {
    // RGB565 is split into 5, 6 and 5 bits, since blurring packed values would carry between
    // colours: 0xFFFF gives 31, 63, 31.
    ch[0][i] = static_cast<float>(picture[i] >> 11);
    ch[1][i] = static_cast<float>((picture[i] >> 5) & 0x3F);
    ch[2][i] = static_cast<float>(picture[i] & 0x1F);
  }
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double acc = 0;
        // Columns outside the picture repeat the edge: at x = 0 the offsets -8 to 0 all read
        // column 0. The result goes to tmp, as writing in place would feed blurred values to later
        // pixels.
        for (int i = -8; i <= 8; ++i) acc += k[i + 8] * ch[c][static_cast<size_t>(y) * w + std::min(w - 1, std::max(0, x + i))];
        tmp[static_cast<size_t>(y) * w + x] = static_cast<float>(acc);
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double acc = 0;
        for (int i = -8; i <= 8; ++i) acc += k[i + 8] * tmp[static_cast<size_t>(std::min(h - 1, std::max(0, y + i))) * w + x];
        ch[c][static_cast<size_t>(y) * w + x] = static_cast<float>(std::min(255.0, acc));
      }
  }
  for (size_t i = 0; i < n; ++i) {
    // Rounds to nearest, 30.6 to 31, and caps at the field's maximum so that no bit spills into
    // its neighbour.
    unsigned r = std::min(31u, static_cast<unsigned>(ch[0][i] + 0.5f));
    unsigned g = std::min(63u, static_cast<unsigned>(ch[1][i] + 0.5f));
    unsigned b = std::min(31u, static_cast<unsigned>(ch[2][i] + 0.5f));
    m_blurBuffer[i] = static_cast<uint16_t>((r << 11) | (g << 5) | b);
  }
  // The in-place upload needs a texture of exactly the blurred size.
  if (m_pictureSprite && m_pictureSprite->texture() && m_pictureSprite->texture()->pixelsWide() == w &&
      m_pictureSprite->texture()->pixelsHigh() == h)
    m_pictureSprite->texture()->update(m_blurBuffer.data(), 0, 0, w, h);
  m_blurred = true;
}

// Swaps the picture for the backdrop. Without a backdrop nothing is hidden, so the screen does not
// go blank.
void EmuLayer::pauseEmu() {
  if (!m_backdrop) return;
  m_backdrop->setVisible(true);
  if (m_pictureSprite) m_pictureSprite->setVisible(false);
}

void EmuLayer::resumeEmu() {
  if (!m_backdrop) return;
  m_backdrop->setVisible(false);
  if (m_pictureSprite) m_pictureSprite->setVisible(true);
}

void EmuLayer::setEmuSpriteState(bool) {
  if (!isPsp() && m_pictureSprite && m_pictureSprite->texture()) m_pictureSprite->texture()->setSmooth(true);
}
