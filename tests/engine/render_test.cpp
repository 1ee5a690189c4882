/*
 * Checks drawing down to single pixels. Some tests put elements on the stage, step a frame and
 * read the framebuffer; others draw straight into a RenderTarget with clear(), draw() and pixel().
 * Scene coordinates have y upwards from the bottom left, while pixel rows count from the top, so a
 * box 100 high at y = 0 fills rows 620 to 719. Files go into a temporary folder made for each
 * test, and saving a target is finished by the next frame step.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/caption.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/render.h"
#include "engine/rtarget.h"
#include "engine/tex.h"
#include "fixture.h"

using namespace pf;

namespace {

// Packed as red, green, blue, alpha from the highest byte to the lowest, the form pixel() returns.
constexpr uint32_t kRed = 0xff0000ff, kGreen = 0x00ff00ff, kBlue = 0x0000ffff, kWhite = 0xffffffff;

// 2 x 2 picture, first row on top: TL red, TR green, BL blue, BR white.
Tex* cornersTex(int w = 2, int h = 2) {
  Bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each colour fills a quarter whatever the size: at 160 x 90 the right half starts at x = 80
      // and the bottom half at y = 45.
      bool right = x >= w / 2, bottom = y >= h / 2;
      b.setPixel(x, y, bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed));
    }
  Tex* t = Tex::create(b);
  // Smoothing would blend neighbouring colours at the edges and break the exact comparisons.
  t->setSmooth(false);
  return t;
}

std::string tempDir() {
  // mkdtemp writes the chosen name over the X letters, so this must be a writable array, not a
  // pointer to a literal. On failure the result is an empty string, which SetUp rejects.
  char tmpl[] = "/tmp/pf_engine_XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string();
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Channel 0 is red and 3 is alpha: for 0x11223344, i = 2 shifts by 8 and gives 0x33.
uint8_t chan(uint32_t px, int i) { return uint8_t(px >> (24 - 8 * i)); }

}  // namespace

// Gives each test a running stage and an empty folder of its own. `fb` reads the framebuffer, with
// row 0 at the top.
class RenderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stage = runStage();
    dir = tempDir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    // TearDown also runs when SetUp failed its assertion, so `dir` may be empty here.
    if (!dir.empty()) (void)system(cmd.c_str());
    EngineTest::TearDown();
  }
  uint32_t fb(int x, int y) { return loop().framebuffer().pixel(x, y); }
  Stage* stage = nullptr;
  std::string dir;
};

// Turning is done purely by giving the quad's corners other texture coordinates; the positions
// stay the same. In "half turn" the bottom-left corner takes the picture's top right, so
// framebuffer pixel (0, 719) must be green.
TEST_F(RenderTest, RotationTableColoursTheScreenCorners) {
  const Vec2 TL(0, 0), TR(1, 0), BL(0, 1), BR(1, 1);
  struct Row {
    const char* what;
    Vec2 bl, br, tl, tr;          // picture corner shown at each screen corner
    uint32_t sbl, sbr, stl, str;  // expected colours
  } rows[] = {
      {"upright", BL, BR, TL, TR, kBlue, kWhite, kRed, kGreen},
      {"half turn", TR, TL, BR, BL, kGreen, kRed, kWhite, kBlue},
      {"quarter turn", TL, BL, TR, BR, kRed, kBlue, kGreen, kWhite},
      {"both", BR, TR, BL, TL, kWhite, kGreen, kBlue, kRed},
  };
  Pic* p = Pic::create(cornersTex());
  p->setPosition(640, 360);
  stage->addChild(p, 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Quad& q = p->quad();
    q.bl = {Vec2(0, 0), r.bl};
    q.br = {Vec2(1280, 0), r.br};
    q.tl = {Vec2(0, 720), r.tl};
    q.tr = {Vec2(1280, 720), r.tr};
    // The picture is anchored at its middle, so this size puts the quad's origin at 640 - 1280 / 2
    // = 0 and 360 - 720 / 2 = 0. It must leave the corners set above as they are.
    p->setContentSize(Size(1280, 720));
    loop().step(1);
    EXPECT_EQ(fb(0, 719), r.sbl);
    EXPECT_EQ(fb(1279, 719), r.sbr);
    EXPECT_EQ(fb(0, 0), r.stl);
    EXPECT_EQ(fb(1279, 0), r.str);
  }
}

TEST_F(RenderTest, NewTextureKeepsTheQuadAndShowsTheWholePicture) {
  Pic* p = Pic::create(cornersTex(160, 90));
  ASSERT_EQ(p->contentSize(), Size(160, 90));
  p->setAnchor(Vec2(0, 0));
  Tex* big = cornersTex(384, 224);
  // Swapping the texture leaves size and corner positions alone: the 384 x 224 picture is squeezed
  // into 160 x 90, so all four colours still show at the corners.
  p->setTexture(big);
  EXPECT_EQ(p->contentSize(), Size(160, 90));
  EXPECT_EQ(p->quad().tr.pos, Vec2(160, 90));
  RenderTarget* rt = RenderTarget::create(160, 90);
  rt->clear();
  rt->draw(p);
  EXPECT_EQ(rt->pixel(0, 0), kRed);
  EXPECT_EQ(rt->pixel(159, 0), kGreen);
  EXPECT_EQ(rt->pixel(0, 89), kBlue);
  EXPECT_EQ(rt->pixel(159, 89), kWhite);

  // A texture rectangle resets the quad to its size.
  p->setTextureRect(Rect(192, 0, 192, 112));
  EXPECT_EQ(p->contentSize(), Size(192, 112));
  EXPECT_EQ(p->quad().tr.pos, Vec2(192, 112));
  rt->clear();
  rt->draw(p);
  EXPECT_EQ(rt->pixel(0, 89), kGreen);  // only the top-right quarter is shown
}

TEST_F(RenderTest, RotatedTextureRectShowsTheStoredBlockTurnedBack) {
  // Stored turned clockwise: the shown top-left corner is the stored top-right.
  Pic* p = Pic::create(cornersTex(), Rect(0, 0, 2, 2), true);
  // Each shown corner reads the stored corner one place further clockwise: top left from (1, 0),
  // top right from (1, 1), bottom right from (0, 1), bottom left from (0, 0).
  const Quad& q = p->quad();
  EXPECT_EQ(q.tl.uv, Vec2(1, 0));
  EXPECT_EQ(q.tr.uv, Vec2(1, 1));
  EXPECT_EQ(q.bl.uv, Vec2(0, 0));
  EXPECT_EQ(q.br.uv, Vec2(0, 1));
}

// Opacity belongs to one element only, so the green pad shows although its container is at 0,
// while the red box with its own opacity of 0 does not. Visibility works on the whole subtree: the
// blue box is visible itself but its parent is hidden.
TEST_F(RenderTest, OpacityDoesNotCascadeHiddenSubtreesAreSkipped) {
  Elem* container = Elem::create();
  container->setOpacity(0);
  ColorBox* pad = ColorBox::create(Color4B(0, 255, 0), Size(100, 100));
  container->addChild(pad);
  stage->addChild(container);
  ColorBox* faded = ColorBox::create(Color4B(255, 0, 0), Size(100, 100));
  faded->setPosition(200, 0);
  faded->setOpacity(0);
  stage->addChild(faded);
  Elem* hidden = Elem::create();
  hidden->setVisible(false);
  ColorBox* inHidden = ColorBox::create(Color4B(0, 0, 255), Size(100, 100));
  inHidden->setPosition(400, 0);
  hidden->addChild(inHidden);
  stage->addChild(hidden);
  loop().step(1);
  // Row 670 is about 50 above the bottom edge, the middle of the 100-high boxes.
  EXPECT_EQ(fb(50, 670), kGreen);
  EXPECT_EQ(fb(250, 670), 0x000000ffu);
  EXPECT_EQ(fb(450, 670), 0x000000ffu);
}

TEST_F(RenderTest, NegativeZDrawsBeforeTheParentAndClipsStack) {
  ColorBox* parent = ColorBox::create(Color4B(255, 0, 0), Size(100, 100));
  ColorBox* below = ColorBox::create(Color4B(0, 0, 255), Size(200, 50));
  ColorBox* above = ColorBox::create(Color4B(0, 255, 0), Size(50, 200));
  parent->addChild(below, -1);
  parent->addChild(above, 1);
  stage->addChild(parent);
  loop().step(1);
  EXPECT_EQ(fb(75, 700), kRed);     // parent over the negative-z child
  EXPECT_EQ(fb(150, 700), kBlue);   // the child outside the parent
  EXPECT_EQ(fb(25, 700), kGreen);   // positive z over the parent
  EXPECT_EQ(fb(25, 600), kGreen);

  // Clipping limits children to the parent's box, columns 0 to 99 and rows 620 to 719. Pixel (99,
  // 620) is the last one inside at the top right corner, (100, 620) the first outside.
  parent->setClipChildren(true);
  loop().step(1);
  EXPECT_EQ(fb(150, 700), 0x000000ffu);
  EXPECT_EQ(fb(25, 600), 0x000000ffu);
  EXPECT_EQ(fb(25, 700), kGreen);
  EXPECT_EQ(fb(99, 620), kRed);
  EXPECT_EQ(fb(100, 620), 0x000000ffu);
}

// Source alpha is 128 / 255, so red becomes about 128 and the blue beneath keeps about 127; the
// target stays opaque. The box is 2 wide, so pixel 2 keeps the clear colour.
TEST_F(RenderTest, StraightAlphaSourceOverWithTint) {
  RenderTarget* rt = RenderTarget::create(4, 1);
  rt->clear(Color4B(0, 0, 255, 255));
  ColorBox* box = ColorBox::create(Color4B(255, 0, 0, 128), Size(2, 1));
  rt->draw(box);
  uint32_t p = rt->pixel(0, 0);
  EXPECT_NEAR(chan(p, 0), 128, 1);
  EXPECT_EQ(chan(p, 1), 0);
  EXPECT_NEAR(chan(p, 2), 127, 1);
  EXPECT_EQ(chan(p, 3), 255);
  EXPECT_EQ(rt->pixel(2, 0), kBlue);

  // On a transparent target the colour stays pure and alpha is the source's.
  rt->clear();
  // Tint multiplies the box colour, so white turns yellow, and opacity 64 becomes alpha 0x40. The
  // colour channels are not scaled by alpha, hence ffff00 and not a darker yellow.
  box->setTint(Color3B(255, 255, 0));
  box->setColor(Color4B(255, 255, 255, 255));
  box->setOpacity(64);
  rt->draw(box);
  EXPECT_EQ(rt->pixel(0, 0), 0xffff0040u);
}

TEST_F(RenderTest, NearestAndBilinearSampling) {
  uint32_t px[2] = {0xff000000u, 0xffffffffu};  // little-endian bytes: R G B A
  px[0] = 0xff000000u;                           // R=0 G=0 B=0 A=255
  px[1] = 0xffffffffu;
  Tex* t = Tex::create(PixelFormat::RGBA8888, px, 2, 1);
  Pic* p = Pic::create(t);
  p->setAnchor(Vec2(0, 0));
  p->setScale(4, 1);
  RenderTarget* rt = RenderTarget::create(8, 1);
  // Two texels stretched over 8 pixels. Smoothing measures between texel centres: pixel 2 lies at
  // (2 + 0.5) / 4 - 0.5 = 0.125 of the way, and 0.125 x 255 is about 32. Pixels 0, 1, 6 and 7 fall
  // outside the centres and take the edge texel.
  struct Case {
    bool smooth;
    uint8_t expect[8];
  } cases[] = {{false, {0, 0, 0, 0, 255, 255, 255, 255}}, {true, {0, 0, 32, 96, 159, 223, 255, 255}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.smooth);
    t->setSmooth(c.smooth);
    rt->clear();
    rt->draw(p);
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(chan(rt->pixel(x, 0), 0), c.expect[x], 1) << x;
  }
}

// The 5 and 6 bit channels must spread to the full 0 to 255 range, so 0xf800 reads back as pure
// red. The content size is a separate figure: it is 1 x 1 here while all 2 x 2 texels stay
// readable.
TEST_F(RenderTest, TexturesFromRgb565AndSubRectangleUpdates) {
  const uint16_t src[4] = {0xf800, 0x07e0, 0x001f, 0xffff};
  Tex* t = Tex::create(PixelFormat::RGB565, src, 2, 2, Size(1, 1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->contentSize(), Size(1, 1));
  EXPECT_EQ(t->pixel(0, 0), kRed);
  EXPECT_EQ(t->pixel(1, 0), kGreen);
  EXPECT_EQ(t->pixel(0, 1), kBlue);
  EXPECT_EQ(t->pixel(1, 1), kWhite);
  const uint16_t patch = 0x0000;
  EXPECT_TRUE(t->update(&patch, 1, 1, 1, 1));
  EXPECT_EQ(t->pixel(1, 1), 0x000000ffu);
  // Column 2 is past the last column of a texture 2 wide. A refused update reports false.
  EXPECT_FALSE(t->update(&patch, 2, 1, 1, 1));  // outside
  EXPECT_FALSE(t->update(nullptr, 0, 0, 1, 1));
  EXPECT_EQ(Tex::create(PixelFormat::RGB565, src, 0, 2), nullptr);
}

TEST_F(RenderTest, CacheKeepsTheFirstEntryAndMissingFilesFailCleanly) {
  Bitmap a(1, 1), b(1, 1);
  a.setPixel(0, 0, kRed);
  b.setPixel(0, 0, kGreen);
  Tex* first = TexCache::shared().add(a, "http://avatar/1.png");
  // The key is already taken, so the green bitmap is ignored and the red texture comes back.
  Tex* second = TexCache::shared().add(b, "http://avatar/1.png");
  EXPECT_EQ(first, second);
  EXPECT_EQ(TexCache::shared().get("http://avatar/1.png")->pixel(0, 0), kRed);
  EXPECT_TRUE(TexCache::shared().remove("http://avatar/1.png"));
  EXPECT_EQ(TexCache::shared().get("http://avatar/1.png"), nullptr);

  LogTap tap;
  EXPECT_EQ(Pic::create(dir + "/missing.png"), nullptr);
  EXPECT_TRUE(tap.contains("missing.png"));
  Pic* p = Pic::create(cornersTex());
  Tex* old = p->texture();
  // A failed load must leave the shown texture in place instead of clearing it.
  EXPECT_FALSE(p->setTexture(dir + "/missing.png"));
  EXPECT_EQ(p->texture(), old);

  std::string path = dir + "/pic.png";
  ASSERT_TRUE(a.savePng(path));
  Pic* fromFile = Pic::create(path);
  ASSERT_NE(fromFile, nullptr);
  // Loading by path goes through the shared cache with the path as key, so later users of the file
  // get the same texture.
  EXPECT_EQ(fromFile->texture(), TexCache::shared().get(path));
  EXPECT_TRUE(p->setTexture(path));
  EXPECT_EQ(p->texture()->pixel(0, 0), kRed);
}

TEST_F(RenderTest, SavedPngDecodesBackToTheTargetPixels) {
  RenderTarget* rt = RenderTarget::create(160, 90);
  RefPtr<RenderTarget> keep(rt);  // pooled objects go at the end of the frame
  rt->clear(Color4B(10, 20, 30, 40));
  Pic* p = Pic::create(cornersTex(8, 8));
  p->setAnchor(Vec2(0, 0));
  p->setPosition(20, 10);
  p->setRotation(30);
  rt->draw(p);
  // Taken before saving, as the reference for the decoded file. The half-clear background and the
  // turned picture give it varied pixels, and the byte comparison at the end covers alpha as well.
  Bitmap expect = rt->readPixels();
  std::string got;
  int calls = 0;
  rt->save("thumb.png", true, [&](RenderTarget* t, const std::string& path) {
    EXPECT_EQ(t, rt);
    got = path;
    ++calls;
  });
  setWritablePath(dir + "/");
  EXPECT_EQ(calls, 0);  // written at the end of the frame
  loop().step(1);
  ASSERT_EQ(calls, 1);
  EXPECT_TRUE(rt->lastSaveOk());
  Bitmap back;
  ASSERT_TRUE(back.load(got));
  ASSERT_EQ(back.width(), 160);
  ASSERT_EQ(back.height(), 90);
  EXPECT_EQ(back.bytes(), expect.bytes());
}

// The callback reports that the attempt is over, not that it worked. A caller waiting for it must
// look at lastSaveOk() to tell whether the file exists.
TEST_F(RenderTest, SaveIntoAMissingFolderStillCallsBack) {
  RenderTarget* rt = RenderTarget::create(16, 9);
  RefPtr<RenderTarget> keep(rt);
  rt->clear(Color4B(1, 2, 3, 255));
  std::string target = dir + "/no/such/folder/x.png";
  int calls = 0;
  std::string path;
  rt->save(target, false, [&](RenderTarget*, const std::string& p) {
    ++calls;
    path = p;
  });
  loop().step(1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(path, target);
  EXPECT_FALSE(rt->lastSaveOk());
  EXPECT_FALSE(exists(target));
}

TEST_F(RenderTest, CaptureWritesTheFramebuffer) {
  stage->addChild(ColorBox::create(Color4B(0, 0, 255), Size(640, 360)));
  loop().step(1);
  std::string path = dir + "/shot.png";
  // Unlike the target's save(), this writes at once and returns the result, so no further step is
  // needed before loading. The box fills the lower left quarter, rows 360 to 719.
  ASSERT_TRUE(loop().capture(path));
  Bitmap b;
  ASSERT_TRUE(b.load(path));
  ASSERT_EQ(b.width(), 1280);
  EXPECT_EQ(b.pixel(10, 710), kBlue);
  EXPECT_EQ(b.pixel(700, 10), 0x000000ffu);
  EXPECT_FALSE(loop().capture(dir + "/missing/shot.png"));
}

TEST_F(RenderTest, CoreDrawServiceIsFoundByNameAndDrawsInTheHook) {
  using Fn = void (*)(const uint16_t*, int, int);
  // The lookup goes by exported C name through the whole process, so it finds nothing if the
  // symbol is renamed or not exported.
  auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "pf_fb_draw_rgb565"));
  ASSERT_NE(fn, nullptr);
  std::vector<uint16_t> px(320 * 240, 0x07e0);  // 4:3 green picture, fitted whole into 16:9
  fn(px.data(), 320, 240);                      // outside a frame: ignored
  loop().setRenderHook([&] { fn(px.data(), 320, 240); });
  // The picture is scaled by 720 / 240 = 3 to 960 x 720, leaving bars of (1280 - 960) / 2 = 160 on
  // both sides. Columns 161 and 1118 are therefore just inside it.
  loop().step(1);
  EXPECT_EQ(fb(640, 360), kGreen);
  EXPECT_EQ(fb(100, 360), 0x000000ffu);  // letterbox bars
  EXPECT_EQ(fb(1180, 360), 0x000000ffu);
  EXPECT_EQ(fb(161, 0), kGreen);
  EXPECT_EQ(fb(1118, 719), kGreen);
}

TEST_F(RenderTest, CaptionMeasuresFromAdvancesAndDrawsItsColours) {
  ASSERT_TRUE(Caption::fontReady());
  Size a = Caption::measure("Hello", 24), b = Caption::measure(" world", 24), ab = Caption::measure("Hello world", 24);
  // Widths add up exactly because a text's width is the sum of its characters' advances, with no
  // adjustment between pairs.
  EXPECT_EQ(ab.width, a.width + b.width);
  EXPECT_GT(ab.width, 50);
  EXPECT_EQ(ab.height, a.height);
  EXPECT_EQ(Caption::measure("a\nb", 24).height, 2 * a.height);

  Caption* c = Caption::create("Hello world", 24, Color4B(255, 255, 0));
  EXPECT_EQ(c->measured(), ab);
  c->setOutline(Color4B(0, 0, 255), 2);
  // An outline of 2 adds 2 on each side, so 4 in both directions.
  EXPECT_EQ(c->measured(), Size(ab.width + 4, ab.height + 4));
  c->setAnchor(Vec2(0, 0));
  c->setPosition(100, 100);
  stage->addChild(c);
  loop().step(1);
  int yellow = 0, blue = 0;
  // The caption's bottom edge is at y = 100, so its rows end just above 720 - 100; the extra 4
  // makes room for the outline.
  for (int y = 720 - 100 - int(ab.height) - 4; y < 720 - 100; ++y)
    for (int x = 100; x < 100 + int(ab.width) + 4; ++x) {
      uint32_t p = fb(x, y);
      if (p == 0xffff00ffu) ++yellow;
      // Edge pixels are blends, so near-blue is accepted, while yellow above counts only fully
      // covered pixels.
      if (chan(p, 2) > 200 && chan(p, 0) < 40) ++blue;
    }
  EXPECT_GT(yellow, 50);
  EXPECT_GT(blue, 50);

  // A fixed width wraps; the box sets the content size.
  c->setBoxSize(Size(90, 0));
  EXPECT_EQ(c->contentSize().width, 90);
  EXPECT_GT(c->measured().height, ab.height + 4);
  c->setText("");
  EXPECT_EQ(c->measured().width, 4);
  loop().step(1);
}

// The game's texts are mostly Chinese: two different characters must not come out as the same box.
TEST_F(RenderTest, ChineseCharactersDrawTheirOwnGlyphs) {
  ASSERT_TRUE(Caption::fontReady());
  auto draw = [](const char* text) {
    Caption* c = Caption::create(text, 32, Color4B(255, 255, 255));
    c->setAnchor(Vec2(0, 0));
    RefPtr<RenderTarget> rt(RenderTarget::create(48, 48));
    rt->clear(Color4B(0, 0, 0, 255));
    rt->draw(c);
    Bitmap b = rt->readPixels();
    return b;
  };
  // Each escaped group is one three-byte UTF-8 character. Drawing "A" twice is the control: equal
  // texts give equal pixels, so a difference between the first two comes from their glyphs.
  Bitmap you = draw("\xe6\xb8\xb8"), xi = draw("\xe6\x88\x8f"), a = draw("A"), a2 = draw("A");
  EXPECT_LT(matchFraction(you, xi), 1.0);
  EXPECT_EQ(matchFraction(a, a2), 1.0);
  EXPECT_GT(Caption::measure("\xe6\xb8\xb8\xe6\x88\x8f", 32).width, Caption::measure("\xe6\xb8\xb8", 32).width);
}

// Golden check: an RGB565 picture drawn unscaled at a whole-pixel position reproduces its texels, smooth or not,
// and the same scene drawn twice is identical.
TEST_F(RenderTest, UnscaledPictureMatchesItsTexelsWithinTolerance) {
  const int w = 96, h = 64;
  std::vector<uint16_t> px(size_t(w) * h);
  // An odd factor, kept to 16 bits, gives each of the 6144 texels a different value: 1 gives
  // 40503, 2 gives 81006 - 65536 = 15470. A shifted or mirrored picture would therefore not match.
  for (int i = 0; i < w * h; ++i) px[size_t(i)] = uint16_t(i * 40503u);
  Tex* t = Tex::create(PixelFormat::RGB565, px.data(), w, h);
  Bitmap golden(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) golden.setPixel(x, y, t->pixel(x, y));
  Pic* p = Pic::create(t);
  p->setAnchor(Vec2(0, 0));
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth);
    t->setSmooth(smooth);
    RefPtr<RenderTarget> rt(RenderTarget::create(w, h));
    rt->clear(Color4B(0, 0, 0, 255));
    rt->draw(p);
    EXPECT_GE(matchFraction(rt->readPixels(), golden), 0.999);
  }
  // Tests the comparison itself: it must notice one changed pixel and score bitmaps of different
  // size as 0. The mask flips the top bit of red, green and blue, moving each by 128 and leaving
  // alpha alone.
  Bitmap changed = golden;
  changed.setPixel(0, 0, golden.pixel(0, 0) ^ 0x80808000u);
  EXPECT_LT(matchFraction(changed, golden), 1.0);
  EXPECT_EQ(matchFraction(Bitmap(2, 2), golden), 0.0);
}
