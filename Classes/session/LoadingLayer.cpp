/*
 * Shows the loading picture while stepping the session, then switches to the game scene.
 * LoadingLayer::init builds the element tree and schedules update, which advances EmuManager until
 * its state is EMU_STATE_START and then replaces the stage with the one from createEmuScene. That
 * function builds the game stage once, linking screen, touch pad and menu, and keeps it in
 * m_scene; later calls repeat only the wiring at its end.
 */
#include "session/LoadingLayer.h"

#include <android/log.h>

#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/bitmap.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/ui/containers.h"
#include "netplay/NetPlay.h"
#include "session/EmuConfig.h"
#include "session/EmuLayer.h"
#include "session/EmuManager.h"
#include "session/EmulatorEngine.h"
#include "session/FileUtils.h"
#include "session/JavaCalls.h"
#include "controller/MoreToucheGesture.h"
#include "controller/UILayer.h"
#include "menu/UIMenuLayer.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

// Turns the "false" answer into an empty string, so callers need only one test for a missing
// prompt.
std::string prompt(const char* key) {
  std::string v = emu::promptText(key);
  return v == "false" ? std::string() : v;
}

}  // namespace

LoadingLayer* LoadingLayer::create() { return pf::make<LoadingLayer>(); }

bool LoadingLayer::init() {
  pf::Size win = pf::Loop::get().display().windowSize();
  setContentSize(win);
  EmuManager* mgr = EmuManager::Instance();
  EmuConfig* config = mgr->getEmuConfig();
  // A missing configuration yields the same "false" as the marker tested on the next line, so both
  // cases end in the fallback root.
  std::string file = config ? config->getString("emulator", "LoadingLayer") : std::string("false");
  pf::Elem* root = file == "false" || file.empty() ? nullptr : pf::SceneFile::load(file);
  if (!root) {
    // Without its scene file the scene still drives the session, just without pictures.
    LOGE("loading scene file \"%s\" not found", file.c_str());
    root = pf::Elem::create();
    root->setContentSize(win);
  }
  // The shifts are relative to the positions in the scene file; a child the file lacks is skipped.
  if (pf::Elem* logo = root->child("Image_2")) logo->setPosition(logo->position().x + 30, logo->position().y - 50);
  if (auto* label = dynamic_cast<pf::ui::Picture*>(root->child("Image_text"))) {
    int mode = mgr->getStartMode();
    std::string text = prompt(mode == 7 || mode == 8 ? "load_resource" : "load_resource1");
    // The prompt text is the name of a picture. If it is empty or does not load, the label keeps
    // its old picture but is still moved.
    if (!text.empty() && label->load(text)) label->fitToPicture();
    label->setPosition(label->position().x, label->position().y - 50);
  }
  // A custom background beside the ROM replaces the scene file's own.
  std::string rom = emu::launchValue("romPath");
  // "/roms/a.zip" gives "/roms/img/"; a path without a slash gives "/img/".
  size_t slash = rom.rfind('/');
  std::string imgDir = (slash == std::string::npos ? std::string() : rom.substr(0, slash)) + "/img/";
  // The jpg is tried first. A file that exists but cannot be decoded lets the loop go on to the
  // png.
  for (const char* name : {"plugin_pic_loading.jpg", "plugin_pic_loading.png"}) {
    std::string path = imgDir + name;
    if (!emu::fileExists(path)) continue;
    // Both file names share one cache key, so a texture already cached under it is used without
    // decoding the file.
    pf::Tex* bg = pf::TexCache::shared().get("plugin_pic_loading");
    if (!bg) {
      pf::Bitmap bmp;
      if (bmp.load(path)) bg = pf::TexCache::shared().add(bmp, "plugin_pic_loading");
    }
    if (!bg) continue;
    if (auto* back = dynamic_cast<pf::Pic*>(root->child("Image_bg"))) back->setTexture(bg);
    break;
  }
  if (auto* dots = dynamic_cast<pf::Pic*>(root->child("Sprite_1"))) {
    dots->setPosition(dots->position().x, dots->position().y - 50);
    std::vector<pf::Tex*> frames;
    for (const char* f : {"res1_5_0/loading/point_1.png", "res1_5_0/loading/point_2.png", "res1_5_0/loading/point_3.png"})
      if (pf::Tex* t = pf::TexCache::shared().add(f)) frames.push_back(t);
    // The flipbook needs all three frames; with fewer, the dots keep their still picture.
    if (frames.size() == 3) dots->run(pf::act::forever(pf::act::flipbook(frames, 0.2f)));
  }
  addChild(root, 0, "LoadingScene");
  scheduleUpdate();
  return true;
}

void LoadingLayer::update(float) {
  EmuManager* mgr = EmuManager::Instance();
  NetPlay* net = mgr->netPlay();
  // This runs before the checks below, so a network that becomes ready in this call counts in the
  // same frame.
  if (mgr->isNetActive() && net && !mgr->isNetReady()) net->Update(0);
  // The flag is set before the prompt is looked up, so the swap is tried once even when there is
  // no picture for it.
  if (!mgr->isNetReady() && mgr->romLoaded() && !m_waitShown) {
    m_waitShown = true;
    std::string wait = prompt("wait_prompt");
    if (auto* label = dynamic_cast<pf::ui::Picture*>(find("Image_text"))) {
      if (!wait.empty() && label->load(wait)) label->fitToPicture();
    }
  }
  // From here on the layer no longer calls mgr->update(). m_swapped keeps a further update call
  // from replacing the stage a second time.
  if (mgr->state() == EMU_STATE_START) {
    if (!m_swapped) {
      m_swapped = true;
      pf::Loop::get().replace(mgr->createEmuScene());
    }
    return;
  }
  mgr->update();
}


// --- scenes ------------------------------------------------------------------

pf::Stage* EmuManager::createLoadingScene() {
  emu::setDirectorEnd([] { pf::Loop::get().end(); });
  pf::Stage* scene = pf::Stage::create();
  if (LoadingLayer* layer = LoadingLayer::create()) scene->addChild(layer, 0, "LoadingLayer");
  return scene;
}

pf::Stage* EmuManager::createEmuScene() {
  pf::Size win = pf::Loop::get().display().windowSize();
  if (!m_scene) {
    LOGE("EmuManager::createEmuScene ................................");
    m_scene = pf::Stage::create();
    // m_scene is a plain pointer kept between calls, so it needs its own reference to stay valid
    // when the loop lets go of the stage.
    m_scene->retain();
    EmuLayer* screen = EmuLayer::create();
    screen->setName("Emulator");
    m_scene->addChild(screen);
    // The screen is hidden in this mode but still registered below, so code that asks for it finds
    // it.
    if (getGameMode() == "PSP") screen->setVisible(false);
    setScreen(screen);
    // A window-sized, invisible container: the pinch layer first, the pad above it.
    pf::ui::Picture* holder = pf::ui::Picture::create("perfect.png");
    // An empty container takes over so that the pinch layer and the pad still have a parent.
    if (!holder) {
      holder = pf::ui::Picture::create();
      LOGE("perfect.png missing; the pad container is empty");
    }
    holder->setOpacity(0);
    holder->setContentSize(win);
    if (MoreToucheGesture* pinch = MoreToucheGesture::create()) holder->addChild(pinch, 0, "MoreToucheGesture");
    UILayer* pad = UILayer::create();
    // A replay hides the pad instead of leaving it out, because the menu and the engine are still
    // linked to it.
    if (m_StartMode == START_MODE_REPLAY) pad->setVisible(false);
    pad->setName("UILayer");
    if (m_loadResult == 1009 || m_loadResult == 1010) pad->addScreenTouch(m_loadResult == 1009);
    setUILayer(pad);
    m_menuLayer = UIMenuLayer::create();
    if (m_menuLayer) {
      m_menuLayer->setName("UIMenu");
      // The link goes both ways, and both halves are set only when the menu was created.
      m_menuLayer->m_uiLayer = pad;
      pad->m_menuLayer = m_menuLayer;
    } else {
      LOGE("createEmuScene: no menu hub");
    }
    holder->addChild(pad, 1, "UILayer");
    // Anchored at its middle and placed at the window's middle, the holder covers the window
    // exactly: for 1280x720 it sits at (640, 360).
    holder->setAnchor(pf::Vec2(0.5f, 0.5f));
    holder->setPosition(win.width / 2, win.height / 2);
    m_scene->addChild(holder, 1);
    if (m_menuLayer) m_scene->addChild(m_menuLayer, 250);
  }
  emu::java::setBlueTooth();
  // The pad is read back from m_uiLayer because the block above is skipped when the stage already
  // exists. The engine and the core's button count are thus updated on each call.
  UILayer* pad = m_uiLayer.load();
  if (EmulatorEngine* engine = this->engine()) engine->setUiLayer(pad);
  if (pad) mirel_emu_setFireBtnNum(pad->getButtonCount());
  return m_scene;
}
