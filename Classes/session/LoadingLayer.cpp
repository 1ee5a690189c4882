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
#include "session/KeySource.h"
#include "menu/UIMenuLayer.h"
#include "session/core_bridge.h"

#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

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
  std::string file = config ? config->getString("emulator", "LoadingLayer") : std::string("false");
  pf::Elem* root = file == "false" || file.empty() ? nullptr : pf::SceneFile::load(file);
  if (!root) {
    // Without its scene file the scene still drives the session, just without pictures.
    LOGE("loading scene file \"%s\" not found", file.c_str());
    root = pf::Elem::create();
    root->setContentSize(win);
  }
  if (pf::Elem* logo = root->child("Image_2")) logo->setPosition(logo->position().x + 30, logo->position().y - 50);
  if (auto* label = dynamic_cast<pf::ui::Picture*>(root->child("Image_text"))) {
    int mode = mgr->getStartMode();
    std::string text = prompt(mode == 7 || mode == 8 ? "load_resource" : "load_resource1");
    if (!text.empty() && label->load(text)) label->fitToPicture();
    label->setPosition(label->position().x, label->position().y - 50);
  }
  // A custom background beside the ROM replaces the scene file's own.
  std::string rom = emu::launchValue("romPath");
  size_t slash = rom.rfind('/');
  std::string imgDir = (slash == std::string::npos ? std::string() : rom.substr(0, slash)) + "/img/";
  for (const char* name : {"plugin_pic_loading.jpg", "plugin_pic_loading.png"}) {
    std::string path = imgDir + name;
    if (!emu::fileExists(path)) continue;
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
    if (frames.size() == 3) dots->run(pf::act::forever(pf::act::flipbook(frames, 0.2f)));
  }
  addChild(root, 0, "LoadingScene");
  scheduleUpdate();
  return true;
}

void LoadingLayer::update(float) {
  EmuManager* mgr = EmuManager::Instance();
  NetPlay* net = mgr->netPlay();
  if (mgr->isNetActive() && net && !mgr->isNetReady()) net->Update(0);
  if (!mgr->isNetReady() && mgr->romLoaded() && !m_waitShown) {
    m_waitShown = true;
    std::string wait = prompt("wait_prompt");
    if (auto* label = dynamic_cast<pf::ui::Picture*>(find("Image_text"))) {
      if (!wait.empty() && label->load(wait)) label->fitToPicture();
    }
  }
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
    m_scene->retain();
    EmuLayer* screen = EmuLayer::create();
    screen->setName("Emulator");
    m_scene->addChild(screen);
    if (getGameMode() == "PSP") screen->setVisible(false);
    setScreen(screen);
    // The pinch container (perfect.png at opacity 0, holding the pinch layer and the pad) and the pad layer
    // named "UILayer" join here with the pad; the hub and the pad are then linked both ways.
    m_menuLayer = UIMenuLayer::create();
    if (m_menuLayer) {
      m_menuLayer->setName("UIMenu");
      m_scene->addChild(m_menuLayer, 250);
    } else {
      LOGE("createEmuScene: no menu hub");
    }
  }
  emu::java::setBlueTooth();
  // Until the pad layer exists the runner reads the scripted key source.
  if (EmulatorEngine* engine = this->engine()) engine->setUiLayer(m_keySource.load());
  (void)win;
  return m_scene;
}
