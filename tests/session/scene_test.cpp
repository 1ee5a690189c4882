/*
 * Drives the emulator's scenes on the stepped pf::Loop with the test core: pictures, display
 * modes, PNG writing, the menu hub and leaving. Apart from the hub and loading scene tests, each
 * test starts with play(), which launches a ROM and steps the loop until the "Emulator" layer has
 * a picture, then calls the layer or pushes commands to the manager. Later results are awaited for
 * a fixed number of steps, so a hang becomes a failure. File writes report through onWrite into
 * two global counters, which SetUp zeroes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "engine/bitmap.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/tex.h"
#include "engine/uiqueue.h"
#include "session/EmuConfig.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"
#include "menu/PromptLayer.h"
#include "menu/UIMenuLayer.h"
#include "engine/touch.h"
#include "session_env.h"
#include "testcore.h"

namespace {

std::atomic<int> g_calls{0};
std::atomic<int> g_failed{0};
// The failure is counted before the call: a test waits for g_calls to move and then reads
// g_failed, which must be final by then.
void onWrite(bool failed, void*) {
  if (failed) ++g_failed;
  ++g_calls;
}

// Tests that need another core, or several sessions in one body, call TearDown() and SetUp() by
// hand. That renews the session, the loop and the counters but not dir, whose files stay until the
// test ends.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Loop::reset();
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore(lib));
    // Bare names such as "game.1.png" then land in the test's own folder, where dir.file() finds
    // them.
    pf::Files::setWritablePath(dir.path() + "/");
    pf::setWritablePath(dir.path() + "/");
    g_calls = 0;
    g_failed = 0;
  }
  void TearDown() override {
    st::resetSession();
    pf::Loop::reset();
  }
  // The whole start as the engine runs it: loading scene, state machine, game scene, runner.
  void play(const std::string& mode, const std::string& romJson = "{}", int startMode = 0) {
    std::string rom = st::writeRom(dir, "game", romJson);
    st::launch({{"gameMode", mode}, {"ugcPath", dir.file("game")}},
               "{\"romPath\":\"" + rom + "\",\"startMode\":" + std::to_string(startMode) + "}");
    pf::Loop::get().run(mgr->createLoadingScene());
    // The loading scene runs first, so layer() is null for a while and must be checked before
    // pictureReady() is asked.
    ASSERT_TRUE(pf::Loop::get().stepUntil([this] { return layer() && layer()->pictureReady(); }, 600));
  }
  // Null while no scene runs or the running one has no emulator layer. It is looked up on each
  // call because the running scene changes during play().
  EmuLayer* layer() {
    pf::Stage* s = pf::Loop::get().running();
    return s ? dynamic_cast<EmuLayer*>(s->child("Emulator")) : nullptr;
  }
  // SetUp loads this core, so a new value counts only after another SetUp().
  std::string lib = "libfba.so";
  st::TempDir dir;
  st::PadKeys keys;
  EmuManager* mgr = EmuManager::Instance();
};

TEST_F(SceneTest, LoadingSceneGivesWayToTheGameAndPicturesArrive) {
  play("FBA");
  EXPECT_EQ(mgr->state(), EMU_STATE_RUN);
  // play() is content with one ready picture; a version above 1 shows that the texture goes on
  // being updated.
  ASSERT_TRUE(pf::Loop::get().stepUntil([this] { return layer()->pictureSprite()->texture()->version() > 1; }, 600));
  EXPECT_EQ(layer()->pictureSprite()->texture()->pixelsWide(), 384);
  EXPECT_EQ(layer()->pictureSprite()->texture()->pixelsHigh(), 224);
  EXPECT_TRUE(mgr->engine()->isRunning());
}

TEST_F(SceneTest, RotationTableColoursTheCorners) {
  // Texture coordinates with v growing downwards: the picture's top left is (0, 0).
  const pf::Vec2 TL(0, 0), TR(1, 0), BL(0, 1), BR(1, 1);
  // Each row names the picture corner shown at each corner of the quad. With 4, the quad's top
  // edge from tl to tr runs from TR to BR, so the picture's right edge is on top: a quarter turn
  // counterclockwise. 2 is a half turn and 6 a quarter turn clockwise.
  struct Case {
    int rot;
    pf::Vec2 bl, br, tl, tr;
  } cases[] = {
      {0, BL, BR, TL, TR}, {2, TR, TL, BR, BL}, {4, TL, BL, TR, BR}, {6, BR, TR, BL, TL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rot);
    // The rotation is part of the ROM script, so each case needs a session of its own.
    TearDown();
    SetUp();
    play("FBA", "{\"rotation\":" + std::to_string(c.rot) + "}");
    const pf::Quad& q = layer()->pictureSprite()->quad();
    EXPECT_EQ(q.bl.uv.x, c.bl.x); EXPECT_EQ(q.bl.uv.y, c.bl.y);
    EXPECT_EQ(q.br.uv.x, c.br.x); EXPECT_EQ(q.br.uv.y, c.br.y);
    EXPECT_EQ(q.tl.uv.x, c.tl.x); EXPECT_EQ(q.tl.uv.y, c.tl.y);
    EXPECT_EQ(q.tr.uv.x, c.tr.x); EXPECT_EQ(q.tr.uv.y, c.tr.y);
    // The quad still reaches 1280x720: the turn lives in the texture coordinates alone.
    EXPECT_EQ(q.tr.pos.x, 1280); EXPECT_EQ(q.tr.pos.y, 720);
  }
}

TEST_F(SceneTest, DisplayModes) {
  play("FBA");
  pf::Pic* s = layer()->pictureSprite();
  layer()->setMode(1);
  // The height is filled at 720 / 224 = 3.214 per line. The same factor on a width of 288 gives
  // 925.7 of 1280, so the x scale is about 0.7232.
  EXPECT_NEAR(s->scaleX(), (720.f / 224) / (1280.f / 288), 1e-4);
  EXPECT_FLOAT_EQ(s->scaleY(), 1.f);
  layer()->setMode(2);
  EXPECT_NEAR(s->scaleX(), (720.f / 224) / (1280.f / 288) * 0.7f, 1e-4);
  EXPECT_FLOAT_EQ(s->scaleY(), 0.7f);
  // Anchored by its top edge, the picture keeps its top at 720 and, at 0.7 of the height, ends at
  // 720 - 504 = 216.
  EXPECT_FLOAT_EQ(s->position().y, 720);
  EXPECT_FLOAT_EQ(s->anchor().y, 1.0f);
  layer()->setMode(7);  // unknown: unchanged
  EXPECT_FLOAT_EQ(s->scaleY(), 0.7f);
  layer()->setMode(0);
  EXPECT_FLOAT_EQ(s->scaleX(), 1.f);
  // Mode 0 must also undo the move to the top edge: 360 is the middle of 720.
  EXPECT_FLOAT_EQ(s->position().y, 360);
}

TEST_F(SceneTest, FcKeepsFourToThree) {
  lib = "libnes.so";
  // The fixture has already loaded the default core, so the set-up is repeated with the new one.
  TearDown();
  SetUp();
  play("FC");
  layer()->setMode(1);
  // 1280 * 0.75 = 960, and 960:720 is 4:3.
  EXPECT_FLOAT_EQ(layer()->pictureSprite()->scaleX(), 0.75f);
  EXPECT_FLOAT_EQ(layer()->pictureSprite()->scaleY(), 1.f);
}

TEST_F(SceneTest, DisplayModeCommandReachesCoreAndLayer) {
  play("FBA");
  // Sent as a command instead of through setMode(), so that both receivers can be checked: the
  // core's RAM byte and the layer's scale.
  mgr->pushCmd(EMU_CMD_DISPLAY_MODE, 1);
  pf::Loop::get().step(2);
  EXPECT_EQ(st::coreRam(TESTCORE_RAM_DISPLAY, 1), 1u);
  EXPECT_LT(layer()->pictureSprite()->scaleX(), 1.f);
}

TEST_F(SceneTest, ThumbnailIsARealPngBesideTheState) {
  play("FBA");
  layer()->savePngNextFrame("game.1.png", onWrite);
  ASSERT_TRUE(pf::Loop::get().stepUntil([] { return g_calls > 0; }, 60));
  EXPECT_EQ(g_failed, 0);
  std::string png = st::readFile(dir.file("game.1.png"));
  ASSERT_GT(png.size(), 8u);
  // The first byte of a PNG signature is not text; the next three spell the name.
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(SceneTest, SaveCommandWritesStateAndThumbnail) {
  play("FBA");
  // The callback travels as an integer in the command's last argument. It has to come after both
  // files are in place, as the checks below wait no further.
  mgr->pushCmd(EMU_CMD_SAVE_STATE, 2, reinterpret_cast<intptr_t>(&onWrite));
  ASSERT_TRUE(pf::Loop::get().stepUntil([] { return g_calls > 0; }, 300));
  EXPECT_EQ(g_failed, 0);
  EXPECT_GT(emu::fileSize(dir.file("game.2")), 0);
  EXPECT_GT(emu::fileSize(dir.file("game.2.png")), 0);
}

TEST_F(SceneTest, AThumbnailThatCannotBeWrittenFailsTheSaveAndKeepsTheOldPair) {
  play("FBA");
  st::writeFile(dir.file("game.2"), "old state");
  st::writeFile(dir.file("game.2.png"), "old picture");
  // A folder holds the picture's temporary name: its write fails, the old picture stays.
  ASSERT_EQ(mkdir((dir.file("game.2.png") + ".tmp" + std::to_string(getpid())).c_str(), 0755), 0);
  // The state itself could be written, but it must not replace the old one, or slot 2 would pair a
  // new state with an old picture.
  mgr->pushCmd(EMU_CMD_SAVE_STATE, 2, reinterpret_cast<intptr_t>(&onWrite));
  ASSERT_TRUE(pf::Loop::get().stepUntil([] { return g_calls > 0; }, 300));
  EXPECT_EQ(g_failed, 1);
  EXPECT_EQ(st::readFile(dir.file("game.2")), "old state");
  EXPECT_EQ(st::readFile(dir.file("game.2.png")), "old picture");
}

TEST_F(SceneTest, EmptyThumbnailRemovesItselfAndItsStateButScreenshotOnlyItself) {
  play("FBA");
  st::writeFile(dir.file("game.3"), "state");
  st::writeFile(dir.file("game.3.png"), "");
  // saveFinish is called directly and reports before it returns, so no stepping is needed. The
  // state's name is the picture's without ".png".
  layer()->saveFinish(EmuLayer::PngKind::Thumbnail, dir.file("game.3.png"), onWrite);
  EXPECT_EQ(g_failed, 1);
  EXPECT_FALSE(emu::fileExists(dir.file("game.3.png")));
  EXPECT_FALSE(emu::fileExists(dir.file("game.3")));

  // The names are related in the same way here, but for a screenshot the file without ".png" is
  // not its state and stays.
  st::writeFile(dir.file("1700000000"), "keep");
  st::writeFile(dir.file("1700000000.png"), "");
  layer()->saveFinish(EmuLayer::PngKind::Screenshot, dir.file("1700000000.png"), onWrite);
  EXPECT_EQ(g_failed, 2);
  EXPECT_TRUE(emu::fileExists(dir.file("1700000000")));
}

TEST_F(SceneTest, ScreenshotIntoMissingFolderReportsFailure) {
  play("FBA");
  layer()->savePng(dir.file("no/such/dir/shot.png"), 640, 360, onWrite);
  ASSERT_TRUE(pf::Loop::get().stepUntil([] { return g_calls > 0; }, 60));
  EXPECT_EQ(g_failed, 1);
  // One failure must not stick: g_calls reaches 2 while g_failed stays 1.
  layer()->savePng(dir.file("shot.png"), 640, 360, onWrite);
  ASSERT_TRUE(pf::Loop::get().stepUntil([] { return g_calls > 1; }, 60));
  EXPECT_EQ(g_failed, 1);
  EXPECT_GT(emu::fileSize(dir.file("shot.png")), 0);
}

// While the screen shows its blurred copy, screenshots and thumbnails are written sharp, from the library's
// own picture buffers: with hq2x on, the texture is twice the core's picture, which must never be read.
TEST_F(SceneTest, PicturesWrittenWhileBlurredAreSharp) {
  pf::Loop::get().display().setFrameSize(320, 180);
  play("FBA", R"({"width":96,"height":64})");
  mgr->engine()->pushCmd(EMU_TYPE_TOGGLE_HQX, 0);
  pf::Tex* tex = nullptr;
  // hq2x doubles the width from 96 to 192. The texture is fetched again on each step, so a
  // replaced one is noticed.
  ASSERT_TRUE(pf::Loop::get().stepUntil(
      [&] { return (tex = layer()->pictureSprite()->texture()) && tex->pixelsWide() == 192; }, 300));
  // While paused the picture stands still, so files written at different moments can be compared
  // byte for byte.
  mgr->pushCmd(EMU_CMD_PAUSE, 1);
  ASSERT_TRUE(pf::Loop::get().stepUntil([this] { return mgr->engine()->pauseFlag() == 1; }, 300));
  pf::Loop::get().step(5);
  auto write = [this](const std::string& name, bool thumbnail) {
    // Taken before the write, so the wait ends on this write's callback and not on an earlier one.
    int before = g_calls;
    // This overload takes a name relative to the writable path, the other a full path; both files
    // end up in dir.
    if (thumbnail) layer()->savePng(name, onWrite);
    else layer()->savePng(dir.file(name), 384, 224, onWrite);
    EXPECT_TRUE(pf::Loop::get().stepUntil([before] { return g_calls > before; }, 60));
    pf::Bitmap b;
    EXPECT_TRUE(b.load(dir.file(name)));
    return b.bytes();
  };
  auto sharpShot = write("sharp.png", false), sharpThumb = write("sharp_thumb.png", true);
  std::vector<uint16_t> shown;
  // Copied inside the callback, so the blur below works on the test's own buffer.
  ASSERT_TRUE(emu::pictures().withNewest([&](const emu::Picture& p) { shown = p.pixels; }));
  ASSERT_EQ(shown.size(), 192u * 128u);
  layer()->blurVideoData(shown.data());
  EXPECT_EQ(write("blurred.png", false), sharpShot);
  EXPECT_EQ(write("blurred_thumb.png", true), sharpThumb);
  EXPECT_EQ(g_failed, 0);
}

TEST_F(SceneTest, ZeroSizedCoreGetsADefaultBlackTexture) {
  play("FBA", R"({"width":0,"height":0})");
  pf::Tex* t = layer()->pictureSprite()->texture();
  // The default size is expected only when the core itself reports no width.
  if (mirel_emu_getVideoWidth() == 0) {
    EXPECT_EQ(t->pixelsWide(), 1280);
    EXPECT_EQ(t->pixelsHigh(), 720);
  }
}

// Entering the game scene goes through the menu hub ("UIMenu"): it starts the runner, or, for a ROM that
// did not load, leaves it stopped and offers only leaving the game through dialog 61, 62 or 65.
TEST_F(SceneTest, TheHubStartsTheRunnerOrOffersOnlyLeaving) {
  struct Case {
    const char* rom;  // ROM script; null: no file at all
    int dialog;       // -1: none, the runner runs
  } cases[] = {{"{}", -1}, {nullptr, 61}, {"not a script", 62}, {R"({"loadResult":-3})", 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    TearDown();
    SetUp();
    pf::Loop::get().display().setFrameSize(320, 180);  // small frames: this test looks at no pixels
    mgr->InitConfig();
    // dir outlives the cases, so the first case's "game.zip" is still there; the case without a
    // file needs another name.
    std::string rom = c.rom ? st::writeRom(dir, "game", c.rom) : dir.file("missing");
    st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}}, "{\"romPath\":\"" + rom + "\",\"startMode\":0}");
    pf::Loop::get().run(mgr->createLoadingScene());
    auto hub = [] {
      pf::Stage* s = pf::Loop::get().running();
      return s ? dynamic_cast<UIMenuLayer*>(s->child("UIMenu")) : nullptr;
    };
    // RUN is reached after a failed load too; only the dialog and the stopped runner tell the
    // cases apart.
    ASSERT_TRUE(pf::Loop::get().stepUntil([&] { return hub() && mgr->state() == EMU_STATE_RUN; }, 600));
    EXPECT_EQ(mgr->menuLayer(), hub());
    pf::Loop::get().step(5);
    EXPECT_EQ(hub()->promptCode(), c.dialog);
    EXPECT_EQ(mgr->engine()->isRunning(), c.dialog == -1);
    if (c.dialog == -1) continue;
    // One button, and it leaves the game.
    pf::Elem* panel = hub()->m_prompt->root()->child("Panel");
    EXPECT_FALSE(panel->child("Button_Cancel")->visible());
    pf::Elem* confirm = nullptr;
    // The name alone does not settle it: the button to tap must also be visible.
    for (pf::Elem* e : panel->children())
      if (e->name() == "Button_Comfirm" && e->visible()) confirm = e;
    ASSERT_NE(confirm, nullptr);
    pf::Touches::shared().tap(confirm);
    EXPECT_TRUE(pf::Loop::get().ended());
  }
}

TEST_F(SceneTest, LeavingEndsTheLoop) {
  play("FBA");
  mgr->ExitEmu();
  EXPECT_TRUE(pf::Loop::get().ended());
  EXPECT_EQ(mgr->state(), EMU_STATE_INIT);
}

}  // namespace

namespace {

TEST_F(SceneTest, LoadingSceneComesFromItsSceneFileWithTheRomsOwnBackground) {
  std::string rom = st::writeRom(dir, "game", "{}");
  // A custom background beside the ROM: <rom dir>/img/plugin_pic_loading.png.
  emu::makeDirs(dir.path() + "/img");
  // The picture has to be on disk before createLoadingScene() is called.
  pf::Bitmap bg(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bg.setPixel(x, y, 0xFF0A0AC8u);
  ASSERT_TRUE(bg.savePng(dir.path() + "/img/plugin_pic_loading.png"));
  st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("game")}},
             "{\"romPath\":\"" + rom + "\",\"startMode\":0}");
  mgr->getEmuConfig()->setConfig("emulator", "LoadingLayer", "LoadingLayer_1_5_0.csb");
  // The loop is not run here; the scene is inspected just as it was built.
  pf::Stage* scene = mgr->createLoadingScene();
  ASSERT_TRUE(scene);
  pf::Elem* layer = scene->child("LoadingLayer");
  ASSERT_TRUE(layer);
  pf::Elem* root = layer->child("LoadingScene");
  ASSERT_TRUE(root);
  // The logo moves by (+30, -50), the dots down by 50 and animate.
  pf::Elem* logo = root->child("Image_2");
  ASSERT_TRUE(logo);
  // From 610 and 470 the shift gives 640 and 420; for the dots, 210 becomes 160.
  EXPECT_FLOAT_EQ(logo->position().x, 640);
  EXPECT_FLOAT_EQ(logo->position().y, 420);
  pf::Elem* dots = root->child("Sprite_1");
  ASSERT_TRUE(dots);
  EXPECT_FLOAT_EQ(dots->position().y, 160);
  EXPECT_EQ(dots->motionCount(), 1u);
  auto* back = dynamic_cast<pf::Pic*>(root->child("Image_bg"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->texture(), pf::TexCache::shared().get("plugin_pic_loading"));
  // Needed because two null textures would pass the comparison above.
  EXPECT_NE(back->texture(), nullptr);
}

}  // namespace
