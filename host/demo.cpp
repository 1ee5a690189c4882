/*
 * Runs a self-contained show of the engine and leaves a log, screenshots, a thumbnail and a JSON
 * summary in one folder. runDemo builds the stage first, then steps the shared loop frame by
 * frame; a ticker element redraws the test card during those steps, and the frame number decides
 * when pictures are taken. The render hook and several callbacks refer to locals of runDemo, so
 * they are only valid while it runs. The helpers above it make pixels, captions, folders and
 * escaped text.
 */
#include "demo.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/caption.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/render.h"
#include "engine/rtarget.h"
#include "engine/tex.h"

namespace host {
namespace {

// Clamps before packing, so a channel above 255 cannot spill into its neighbour: 300 becomes 255
// and then 31 in five bits.
uint16_t rgb565(int r, int g, int b) {
  auto c = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  return uint16_t(((c(r) >> 3) << 11) | ((c(g) >> 2) << 5) | (c(b) >> 3));
}

// A test card in the core's RGB565 format: colour bars, a grey ramp, a checker and a ring.
std::vector<uint16_t> testCard(int w, int h, int frame) {
  static const int bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  std::vector<uint16_t> px(size_t(w) * h);
  const float cx = w * 0.5f, cy = h * 0.58f, rr = h * 0.22f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t v;
      // The top two fifths hold the bars, the strip down to half height the grey ramp, the rest
      // the checker. For h = 224 the limits are rows 89 and 112.
      if (y < h * 2 / 5) {
        const int* b = bars[x * 8 / w];
        v = rgb565(b[0], b[1], b[2]);
      } else if (y < h / 2) {
        // Dividing by w - 1 lets the last column reach 255; w must therefore be at least 2.
        int g = x * 255 / (w - 1);
        v = rgb565(g, g, g);
      } else {
        // Adding the frame to x shifts the squares left by one pixel a frame, and the pattern
        // repeats after 32 frames.
        bool check = (((x + frame) / 16) + (y / 16)) % 2 == 0;
        v = check ? rgb565(40, 44, 70) : rgb565(70, 76, 110);
      }
      float d = std::hypot(x - cx, y - cy);
      // The ring and then the white edge overwrite the pattern, so the edge wins wherever they
      // meet.
      if (std::fabs(d - rr) < 3.0f) v = rgb565(255, 200, 40);
      if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2) v = rgb565(255, 255, 255);
      px[size_t(y) * w + x] = v;
    }
  return px;
}

// The background the render hook draws through the core draw service: a deep gradient with a faint grid.
std::vector<uint16_t> backdrop(int w, int h) {
  std::vector<uint16_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Both sides must be at least 2, as t and s divide by the side minus one to run from exactly
      // 0 to 1.
      float t = float(y) / (h - 1), s = float(x) / (w - 1);
      int r = int(18 + 40 * s + 20 * t), g = int(20 + 18 * t), b = int(48 + 70 * (1 - t));
      if (x % 20 == 0 || y % 20 == 0) { r += 14; g += 14; b += 18; }
      px[size_t(y) * w + x] = rgb565(r, g, b);
    }
  return px;
}

pf::Tex* ballTex(int d, pf::Color4B c) {
  pf::Bitmap b(d, d);
  float r = d * 0.5f;
  for (int y = 0; y < d; ++y)
    for (int x = 0; x < d; ++x) {
      float dist = std::hypot(x + 0.5f - r, y + 0.5f - r);
      // Alpha falls from 1 to 0 over the last pixel of the radius, which gives a smooth rim. Pixel
      // centres lie at +0.5, so the disc is symmetric in the bitmap.
      float a = std::max(0.0f, std::min(1.0f, r - dist));
      // Brightness is highest at 0.7 of the radius from the low x and y sides and drops with
      // distance. Even in the far corner it stays near 0.59, so the conversion to unsigned never
      // sees a negative number.
      float shade = 1.0f - 0.45f * std::hypot(x + 0.5f - r * 0.7f, y + 0.5f - r * 0.7f) / d;
      uint32_t rr = uint32_t(c.r * shade), gg = uint32_t(c.g * shade), bb = uint32_t(c.b * shade);
      b.setPixel(x, y, (rr << 24) | (gg << 16) | (bb << 8) | uint32_t(a * 255));
    }
  return pf::Tex::create(b);
}

pf::Caption* caption(pf::Elem* parent, const std::string& text, float size, pf::Vec2 at, pf::Color4B c,
                     int outline = 0) {
  pf::Caption* cap = pf::Caption::create(text, size, c);
  if (outline > 0) cap->setOutline(pf::Color4B(0, 0, 0, 200), outline);
  // With this anchor the position marks the left edge at half height, so captions of different
  // length line up on the left.
  cap->setAnchor(pf::Vec2(0, 0.5f));
  cap->setPosition(at);
  parent->addChild(cap, 5);
  return cap;
}

// Creates each parent in turn: "out/demo" makes "out", then "out/demo". Results of mkdir are
// ignored because a folder may already exist; the stat at the end decides. For a path starting
// with "/", the empty first part is skipped.
bool makeDir(const std::string& d) {
  std::string cur;
  for (size_t i = 0; i <= d.size(); ++i) {
    if (i == d.size() || d[i] == '/') {
      if (!cur.empty()) mkdir(cur.c_str(), 0755);
    }
    if (i < d.size()) cur += d[i];
  }
  struct stat st;
  return stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string jsonEscape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    // Control characters are dropped instead of escaped. The cast matters where char is signed:
    // without it, UTF-8 bytes from 0x80 up would be negative and be dropped as well.
    if (uint8_t(c) < 0x20) continue;
    o += c;
  }
  return o;
}

}  // namespace

int runDemo(const Options& opt) {
  std::string out = opt.out.empty() ? "out/demo" : opt.out;
  if (!makeDir(out)) {
    fprintf(stderr, "mirelhost: cannot create \"%s\"\n", out.c_str());
    return 1;
  }
  // The folder has to exist by now, since the log file is placed in it.
  pf::logSetFile(out + "/log.txt");
  pf::logSetEcho(false);
  auto wall0 = std::chrono::steady_clock::now();

  pf::Loop& loop = pf::Loop::get();
  pf::setWritablePath(out + "/");
  int frames = opt.frames > 0 ? opt.frames : 120;
  // A duration overrides the frame count and switches to the paced clock. With an interval of 1/60
  // s, 2 seconds become 120 frames; very short times still give one.
  if (opt.seconds > 0) {
    loop.setClock(pf::Clock::Paced);
    frames = std::max(1, int(std::lround(opt.seconds / loop.interval())));
  }
  pf::alog(4, "mirelhost", "demo: %d frames into %s", frames, out.c_str());
  for (auto& kv : opt.values) pf::alog(4, "mirelhost", "launch value %s=%s", kv.first.c_str(), kv.second.c_str());

  // Background through the render hook and the core draw service, as a core with its own renderer would.
  const int bw = 320, bh = 180;
  std::vector<uint16_t> back = backdrop(bw, bh);
  // The hook reads back by reference on later frames, so the vector must stay alive until the hook
  // is removed near the end.
  loop.setRenderHook([&] { pf_fb_draw_rgb565(back.data(), bw, bh); });

  pf::Stage* stage = pf::Stage::create();

  // The "core picture": an RGB565 texture updated in place every frame, shown at twice its size.
  const int cw = 384, ch = 224;
  std::vector<uint16_t> card = testCard(cw, ch, 0);
  pf::Tex* screenTex = pf::Tex::create(pf::PixelFormat::RGB565, card.data(), cw, ch);
  pf::Pic* screen = pf::Pic::create(screenTex);
  screen->setName("screen");
  screen->setScale(2.0f);
  screen->setPosition(40 + cw, 360);
  stage->addChild(screen, 1);
  pf::ColorBox* frameBox = pf::ColorBox::create(pf::Color4B(255, 255, 255, 60), pf::Size(cw * 2 + 16, ch * 2 + 16));
  // Leaves an 8-pixel margin on every side: the doubled picture is 768 x 448 and starts at (40,
  // 136), the box is 784 x 464 and starts at (32, 128).
  frameBox->setPosition(32, 360 - ch - 8);
  stage->addChild(frameBox, 0);

  // Side panel: a translucent box with captions.
  pf::ColorBox* side = pf::ColorBox::create(pf::Color4B(10, 12, 24, 170), pf::Size(400, 560));
  side->setPosition(850, 80);
  stage->addChild(side, 2);
  caption(stage, "mirel", 64, pf::Vec2(880, 580), pf::Color4B(255, 214, 90), 3);
  caption(stage, "engine stand-in demo", 28, pf::Vec2(882, 525), pf::Color4B(235, 240, 255), 2);
  const char* lines[] = {"software renderer, RGBA8888", "RGB565 core picture, 2x", "FreeType text with outlines",
                         "motions: move, fade, rotate", "render target thumbnail"};
  for (int i = 0; i < 5; ++i)
    caption(stage, std::string("- ") + lines[i], 20, pf::Vec2(885, 460 - i * 36), pf::Color4B(190, 200, 225));
  pf::Caption* counter = caption(stage, "frame 0", 24, pf::Vec2(885, 130), pf::Color4B(120, 230, 160), 2);
  counter->setName("counter");

  // Three coloured squares: one turns, one fades, one pulses.
  const pf::Color4B sq[3] = {{230, 70, 70}, {70, 200, 110}, {80, 140, 240}};
  for (int i = 0; i < 3; ++i) {
    pf::ColorBox* b = pf::ColorBox::create(sq[i], pf::Size(56, 56));
    b->setAnchor(pf::Vec2(0.5f, 0.5f));
    b->setPosition(930 + i * 100, 220);
    stage->addChild(b, 4);
    // The turn and the fade repeat every 2 seconds, the pulse every second. The fade goes down to
    // 60, so its square never vanishes.
    if (i == 0) b->run(pf::act::forever(pf::act::rotateBy(2.0f, 360)));
    if (i == 1) b->run(pf::act::forever(pf::act::sequence({pf::act::fadeTo(1.0f, 60), pf::act::fadeTo(1.0f, 255)})));
    if (i == 2)
      b->run(pf::act::forever(pf::act::sequence({pf::act::scaleTo(0.5f, 1.3f), pf::act::scaleTo(0.5f, 1.0f)})));
  }
  // Balls bouncing along the bottom of the picture.
  pf::Tex* ball = ballTex(48, pf::Color4B(255, 170, 60));
  pf::Tex* ball2 = ballTex(36, pf::Color4B(120, 210, 255));
  for (int i = 0; i < 2; ++i) {
    pf::Pic* p = pf::Pic::create(i ? ball2 : ball);
    p->setPosition(90 + i * 60, 100 - i * 20);
    stage->addChild(p, 6);
    float dx = 620 - i * 80;
    // The second move undoes the first, so the ball returns to its start and does not drift. The
    // first ball covers 620 pixels in 1.5 s, the second 540 in 2 s.
    p->run(pf::act::forever(pf::act::sequence({pf::act::moveBy(1.5f + i * 0.5f, pf::Vec2(dx, 0)),
                                               pf::act::moveBy(1.5f + i * 0.5f, pf::Vec2(-dx, 0))})));
  }

  struct Counter : pf::Elem {
    std::function<void(float)> fn;
    void update(float dt) override { fn(dt); }
  };
  Counter* ticker = pf::make<Counter>();
  // fn must be set before updates are scheduled, because calling an empty std::function throws.
  // The card is rebuilt in full and copied into the existing texture, so every picture using
  // screenTex shows the new frame.
  ticker->fn = [&](float) {
    card = testCard(cw, ch, int(loop.frame()));
    screenTex->update(card.data(), 0, 0, cw, ch);
    counter->setText("frame " + std::to_string(loop.frame()));
  };
  stage->addChild(ticker);
  ticker->scheduleUpdate();

  loop.run(stage);

  std::vector<std::string> shots;
  auto shoot = [&](const std::string& name) {
    std::string path = out + "/" + name;
    // Only captures that succeed enter the list, which feeds both the summary and the return
    // value.
    if (loop.capture(path)) {
      shots.push_back(name);
      pf::alog(4, "mirelhost", "screenshot %s", name.c_str());
    }
  };
  bool thumbDone = false, thumbOk = false;
  for (int f = 1; f <= frames && !loop.ended(); ++f) {
    loop.step(1);
    if (f == 1) shoot("first.png");
    // With 120 frames this is frame 75, while the thumbnail is requested at frame 60. Runs shorter
    // than 29 frames end before this point and have no middle picture.
    if (f == frames / 2 + 15) shoot("middle.png");  // motions mid-way
    if (opt.shotEvery > 0 && f % opt.shotEvery == 0) {
      char name[64];
      snprintf(name, sizeof name, "frame_%06d.png", f);
      shoot(name);
    }
    if (f == frames / 2) {
      // A 160 x 90 thumbnail of the core picture, saved at the end of the next frame.
      pf::RenderTarget* rt = pf::RenderTarget::create(160, 90);
      // A second Pic on the same texture, drawn into the target and not added to the stage. The
      // two scales differ slightly (0.417 and 0.402) because 384 x 224 is not quite 16:9.
      pf::Pic* p = pf::Pic::create(screenTex);
      p->setAnchor(pf::Vec2(0, 0));
      p->setScale(160.0f / cw, 90.0f / ch);
      rt->clear(pf::Color4B(0, 0, 0, 255));
      rt->draw(p);
      // The callback runs later, during a following step, so the flags it sets must outlive this
      // block. A one-frame run never gets here, as frames / 2 is 0, and both flags stay false.
      rt->save("thumb.png", false, [&](pf::RenderTarget* t, const std::string& path) {
        thumbDone = true;
        thumbOk = t->lastSaveOk();
        pf::alog(4, "mirelhost", "thumbnail %s: %s", path.c_str(), thumbOk ? "ok" : "failed");
      });
    }
  }
  shoot("last.png");
  // Drops the reference to back before that vector goes out of scope.
  loop.setRenderHook(nullptr);

  double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  std::string sum = "{\n  \"mode\": \"demo\",\n  \"frames\": " + std::to_string(loop.frame()) +
                    ",\n  \"clockSeconds\": " + std::to_string(loop.time()) +
                    ",\n  \"wallMs\": " + std::to_string(int(wallMs)) + ",\n  \"screenshots\": [";
  for (size_t i = 0; i < shots.size(); ++i) sum += (i ? ", \"" : "\"") + jsonEscape(shots[i]) + "\"";
  // "ok" in the summary also depends on the thumbnail, whereas the return value looks only at the
  // summary file and the screenshots. A failed thumbnail thus gives "ok": false with return value
  // 0.
  sum += std::string("],\n  \"thumbnail\": ") + (thumbOk ? "\"thumb.png\"" : "null") + ",\n  \"ok\": " +
         (thumbDone && thumbOk && !shots.empty() ? "true" : "false") + "\n}\n";
  bool wrote = pf::writeFileAtomic(out + "/summary.json", std::vector<uint8_t>(sum.begin(), sum.end()));
  pf::alog(4, "mirelhost", "demo done: %llu frames, %zu screenshots", (unsigned long long)loop.frame(), shots.size());
  pf::logSetFile("");
  printf("mirelhost: %llu frames, %zu screenshots in %s\n", (unsigned long long)loop.frame(), shots.size(), out.c_str());
  return wrote && !shots.empty() ? 0 : 1;
}

}  // namespace host
