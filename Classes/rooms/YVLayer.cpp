/*
 * Runs the side panel of a game: a two-column button menu that slides in and out, the player list,
 * chat lines that fly across the screen, a recording clock and avatar loading. Creation loads the
 * base scene, builds the hidden chat panel and the menu, and for online games then starts the chat
 * side inherited from YVChat. The room overlay is made later, when the panel enters the screen, so
 * roster and vote notices that come before it are dropped. Received texts arrive through
 * addTextMsg, wait in a queue, and leave it up to three at a time on a timer. Button handlers
 * capture the panel and reach the game through the hub.
 */
#include "rooms/YVLayer.h"

#include <android/log.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "controller/UILayer.h"
#include "engine/bitmap.h"
#include "engine/files.h"
#include "engine/http.h"
#include "engine/loop.h"
#include "engine/motion.h"
#include "engine/pflog.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "rooms/BattleRoomLayer.h"
#include "rooms/ChatText.h"
#include "rooms/RoomChat.h"
#include "voicekit/voicekit.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/EmulatorEngine.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

using pf::ui::PushButton;
using pf::TouchPhase;

// Longest sender name and chat text a barrage line shows (characters).
constexpr size_t kBarrageNameChars = 16;
constexpr size_t kBarrageTextChars = 48;
// Longest user name the player list shows.
constexpr size_t kListNameChars = 14;

pf::Size screenSize() { return pf::Loop::get().display().designSize(); }

// Tells which modes get the mission and record buttons. It is true for the online modes 8 to 12 as
// well, so buildMenu tests m_online first.
bool offlineMenuMode(int mode) { return mode != 1 && mode != 2 && mode != 3 && mode != 7 && mode != 13; }

// Opacity does not cascade: a fade runs on the element and on every element below it.
void runOnTree(pf::Elem* e, const std::function<pf::Motion*()>& make) {
  // A null root is allowed, since init passes in the result of a scene lookup unchecked.
  if (!e) return;
  // make is called again for each element, so no two elements share one motion object.
  e->run(make());
  for (pf::Elem* c : e->children()) runOnTree(c, make);
}

// Holds the sprite for one avatar request. The reference is given back on the UI thread when the last
// holder goes: after the answer, or when the client drops a transfer at shutdown without answering.
std::shared_ptr<pf::Pic> holdSprite(pf::Pic* sprite) {
  // The engine keeps its own count on the sprite. This takes one reference, and the shared_ptr
  // decides when that one is given back; its deleter releases instead of deleting.
  sprite->retain();
  return std::shared_ptr<pf::Pic>(sprite, [](pf::Pic* p) {
    // This release may be the last one and destroy the sprite, which belongs on the UI thread. A
    // holder that ends on another thread posts the release, and the reference stays held until the
    // posted work runs.
    if (pf::onUiThread()) p->release();
    else pf::UiQueue::post([p] { p->release(); });
  });
}

// Puts a downloaded picture on its sprite through the texture cache, keyed by address. Each early
// return leaves the sprite with the picture it had.
void onAvatarAnswer(const pf::HttpResponse& resp, pf::Pic* sprite) {
  LOGD("onHttpRequestCompleted 1111111111");
  const pf::HttpRequest* req = resp.request.get();
  if (!sprite || !req) return;
  LOGD("%s completed", req->tag.c_str());
  if (!resp.ok) {
    LOGD("response failed");
    // An empty error text means the transfer gave only an HTTP status, so that is logged instead.
    // The temporary string lives until the end of the whole log statement, which keeps its c_str()
    // valid for the call.
    LOGD("error buffer:%s", resp.error.empty() ? ("status " + std::to_string(resp.status)).c_str() : resp.error.c_str());
    return;
  }
  // The request's own copy of the address is the key: the item that asked may be gone by now.
  const std::string& key = req->url;
  LOGD("YVLayer::onHttpRequestCompleted2 %s", key.c_str());
  pf::Bitmap image;
  // Decoding comes before the cache lookup, so a body that is no picture leaves the sprite as it
  // was even if the address is already cached.
  if (!image.decode(reinterpret_cast<const uint8_t*>(resp.body.data()), resp.body.size())) {
    LOGE("YVLayer avatar %s is not a picture (%zu bytes)", key.c_str(), resp.body.size());
    return;
  }
  pf::TexCache& cache = pf::TexCache::shared();
  pf::Tex* tex = cache.get(key);
  if (!tex) {
    tex = cache.add(image, key);
    LOGD("YVLayer::onHttpRequestCompleted333 %p", static_cast<void*>(tex));
  }
  // Every sprite waiting for this address shows it, also when an earlier answer filled the cache.
  if (tex) sprite->setTexture(tex);
}

}  // namespace

// Construction has two steps. When init fails, the new object's reference is given back and the
// caller gets null; on success the panel is autoreleased, so the caller has to add it to a parent
// or retain it to keep it.
YVLayer* YVLayer::create(UIMenuLayer* hub) {
  auto* panel = new YVLayer();
  if (!panel->init(hub)) {
    panel->release();
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

// The order matters. m_online has to be set before buildMenu, which chooses buttons by it; the
// base scene has to be loaded before any button lookup; and buildBarragePanel has to run before
// fillUserList, whose rows go into that panel.
bool YVLayer::init(UIMenuLayer* hub) {
  m_hub = hub;
  EmuManager* mgr = EmuManager::Instance();
  const int mode = mgr->getStartMode();
  m_online = mode >= 8 && mode <= 12;
  pf::Files::addSearchPath("res/yv_img");

  m_baseNode = pf::SceneFile::load("YVBaseLayer.csb");
  if (!m_baseNode) {
    LOGE("YVLayer: YVBaseLayer.csb could not be loaded, no side panel");
    return false;
  }
  // The recording clock stays out of sight until setRecorderState gets a state other than 0.
  if (pf::Elem* clock = m_baseNode->find("recoder_video_bg")) clock->setVisible(false);
  if (pf::Elem* guide = m_baseNode->find("Sprite_guide")) guide->removeFromParent();
  addChild(m_baseNode);
  if (!pf::Panel::init()) return false;

  buildBarragePanel();
  // The panel is registered before init has finished. If a later step fails, create releases the
  // panel and the destructor takes the registration back.
  EmuPlayerManager::getInstance()->setChatPanel(this);
  buildMenu();
  if (mode == START_MODE_NETCORE) addPspHelpButton();

  pf::Elem* hint = m_baseNode->find("sprite_toast_bg_out_0");
  // The hint is visible for about five seconds: 0.1 to fade in, 3 at rest and 2 to fade out.
  runOnTree(hint, [] {
    return pf::act::sequence({pf::act::fadeIn(0.1f), pf::act::delay(3.0f), pf::act::fadeOut(2.0f)});
  });

  m_drawerButton = sceneButton("Button_drawer");
  if (m_drawerButton) {
    // The handler is called for several touch phases; acting on Ended opens the menu once, when
    // the finger lifts.
    m_drawerButton->setTouchHandler([this](pf::ui::Widget*, TouchPhase p) {
      if (p == TouchPhase::Ended) showMenu();
    });
    // The drawer button stands in for the menu while that is away: hideMenu shows it and showMenu
    // hides it again.
    m_drawerButton->setVisible(false);
  }

  // The rows are set in every game (only online games queue lines for them).
  pf::Size win = screenSize();
  const int w = int(win.width), h = int(win.height);
  // Each row starts 200 to the right of the screen edge, and the rows lie 60 apart from the top.
  // With a 1920 by 1080 design size they start at x 2120 and y 1020, 960 and 900.
  for (int k = 0; k < 3; ++k) {
    m_barrageRows[k][0] = w + 200;
    m_barrageRows[k][1] = h - 60 * (k + 1);
  }
  if (!m_online) {
    if (hint) hint->setVisible(false);
    return true;
  }
  LOGD("resetPlayerTopItemsPosition %d  indexsssssss = %d", w, h);
  // The kit side: listeners, login and the record panel.
  if (!initChat(hub)) return false;
  fillUserList();
  return true;
}

YVLayer::~YVLayer() {
  EmuManager* mgr = EmuManager::Instance();
  // Both registrations are compared before they are cleared: a rebuilt panel may already have put
  // its own pointer there, and that one must stay.
  if (m_operButton && mgr->m_chatButton == m_operButton) mgr->m_chatButton = nullptr;
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  if (roster->chatPanel() == this) roster->setChatPanel(nullptr);
}

void YVLayer::onEnter() {
  pf::Panel::onEnter();
  // m_roomLayer doubles as the "already made" mark, so a panel that enters the screen again keeps
  // its first overlay.
  if (!m_online || m_roomLayer) return;
  BattleRoomLayer* overlay = BattleRoomLayer::create();
  if (!overlay) {
    LOGE("YVLayer: the room overlay could not be made; the panel goes on without it");
    return;
  }
  addChild(overlay);
  m_roomLayer = overlay;
  overlay->setYVLayer(this);
  overlay->setLocalZ(1);
}

void YVLayer::setUiMenuLayer(UIMenuLayer* hub) {
  (void)hub;  // the hub was kept at creation
  // The button has to leave m_menuItems before it is removed from the scene, because menuRunAction
  // walks those raw pointers. The other buttons need no new layout, as the skill button takes no
  // slot.
  if (m_skillButton && !UILayer::isUserSpKey()) {
    for (auto it = m_menuItems.begin(); it != m_menuItems.end(); ++it)
      if (*it == m_skillButton) {
        m_menuItems.erase(it);
        break;
      }
    m_skillButton->removeFromParent();
    m_skillButton = nullptr;
  }
}

PushButton* YVLayer::sceneButton(const std::string& name) const {
  // Gives null when the scene is not loaded, has no element of that name, or has one that is not a
  // button, so callers test the result.
  return m_baseNode ? dynamic_cast<PushButton*>(m_baseNode->find(name)) : nullptr;
}

PushButton* YVLayer::makeButton(const std::string& normal, const std::string& pressed, const std::string& disabled,
                                const std::string& name) {
  PushButton* b = PushButton::create(normal, pressed, disabled);
  // If the pictures cannot be loaded, a blank button is made instead, and callers use the result
  // without a null test.
  if (!b) b = PushButton::create();
  b->setName(name);
  b->setAnchor(pf::Vec2(0.5f, 0.5f));
  b->setTouchEnabled(true);
  return b;
}

// --- menu --------------------------------------------------------------------------------------------

void YVLayer::buildMenu() {
  // Buttons are collected in m_menuItems first and placed at the end. Tag 1 puts a button in
  // column A, anything else in column B, and the order of adding is the order from the top down.
  EmuManager* mgr = EmuManager::Instance();
  EmuConfig* config = mgr->getEmuConfig();
  const int mode = mgr->getStartMode();
  m_snapButton = sceneButton("btn_scsys");
  m_skillButton = sceneButton("btn_skill");
  m_countButton = sceneButton("btn_barrage");
  m_recordButton = sceneButton("btn_record");
  m_sendTextButton = sceneButton("btn_sendtext");
  if (m_countButton) m_playerNumText = dynamic_cast<pf::ui::Caption*>(m_countButton->find("Text_player_num"));
  // The columns take their x from the scene, so they have to be read before the offline branch
  // moves the skill button and removes the count button.
  m_columnA = m_skillButton ? int(m_skillButton->position().x) : 0;
  m_columnB = m_countButton ? int(m_countButton->position().x) : 0;

  if (!m_online) {
    if (m_snapButton && m_countButton) m_snapButton->setPosition(m_countButton->position());
    if (m_skillButton && m_sendTextButton) m_skillButton->setPosition(m_sendTextButton->position());
    // The loop goes over the addresses of the members so that the members themselves become null;
    // the tests further down and in later calls rely on that.
    for (PushButton** b : {&m_countButton, &m_recordButton, &m_sendTextButton})
      if (*b) {
        (*b)->removeFromParent();
        *b = nullptr;
      }
    // The text sits inside the count button that was just removed, so keeping the pointer would
    // leave setPalyerNum writing to a dead element.
    m_playerNumText = nullptr;
  }
  if (PushButton* video = sceneButton("btn_video")) video->removeFromParent();

  auto columnA = [this](PushButton* b) {
    b->setTag(1);
    m_menuItems.push_back(b);
  };
  if (m_snapButton) {
    m_snapButton->setTouchHandler([this](pf::ui::Widget*, TouchPhase p) {
      if (p == TouchPhase::Ended && m_hub) m_hub->saveSnap();
    });
    m_menuItems.push_back(m_snapButton);
  }
  if (m_online) {
    if (m_countButton) {
      m_countButton->setTouchHandler([this](pf::ui::Widget*, TouchPhase p) {
        if (p == TouchPhase::Ended && m_roomLayer) m_roomLayer->onCloseButtonTouchCallBack(nullptr, p);
      });
      m_menuItems.push_back(m_countButton);
    }
    if (m_sendTextButton) {
      m_sendTextButton->setTouchHandler([this](pf::ui::Widget*, TouchPhase p) {
        if (p == TouchPhase::Ended && m_roomLayer) m_roomLayer->setInputEditTextVisible();
      });
      m_menuItems.push_back(m_sendTextButton);
    }
    if (m_recordButton) {
      // Unlike its neighbours this handler passes on each phase, because push-to-talk needs the
      // press as well as the release.
      m_recordButton->setTouchHandler([this](pf::ui::Widget* w, TouchPhase p) { onBTN_RECORDCallBack(w, p); });
      m_menuItems.push_back(m_recordButton);
    }
    PushButton* complain = makeButton("yv_menu_complain_normal.png", "yv_menu_complain_press.png", "",
                                      "complain_enter_button");
    complain->setTouchHandler([this](pf::ui::Widget*, TouchPhase p) {
      if (p != TouchPhase::Ended || !m_hub) return;
      m_hub->setPause(1);
      m_hub->openComplainLayer();
    });
    m_baseNode->addChild(complain);
    columnA(complain);
  }
  // Set when cheats are switched off or in challenge mode. It hides the record button where that
  // is made, and the skill and mission buttons after all the buttons exist.
  const bool hideCheats = mgr->cheatEnable() == 0 || mode == START_MODE_CHALLENGE;
  if (m_skillButton) {
    if (mode == START_MODE_TUTORIAL)
      m_skillButton->loadTextures("btn_skill_table.png", "btn_skill_table_p.png", "");
    // Kept out of sight; the binding panel is reached through the hub directly.
    m_skillButton->setVisible(false);
    m_skillButton->setClickHandler([this](pf::ui::Widget*) {
      if (m_hub) m_hub->showSkillerLayer();
    });
    // The skill button joins the menu list just when isUserSpKey says so; setUiMenuLayer takes it
    // out again if that answer has changed.
    if (UILayer::isUserSpKey()) columnA(m_skillButton);
  }
  if (!m_online && offlineMenuMode(mode)) {
    std::string romPath = config ? config->getString("default", "romPath") : std::string();
    std::string file = config ? config->getString("emulator", "MessionFile") : std::string();
    // The mission file is looked for in the game file's own folder: "/games/a.zip" with "m.dat"
    // gives "/games/m.dat". A path without a slash, or a file value that is empty or "false",
    // leaves the name empty and no mission button is made.
    size_t slash = romPath.rfind('/');
    std::string missionFile;
    if (slash != std::string::npos && !file.empty() && file != "false")
      missionFile = romPath.substr(0, slash + 1) + file;
    LOGD("MessionFile ..................................%s", missionFile.c_str());
    char normal[32], pressed[32];
    if (!missionFile.empty() && pf::Files::exists(missionFile)) {
      std::snprintf(normal, sizeof normal, "yv_menu_%d.png", 0);
      std::snprintf(pressed, sizeof pressed, "yv_menu_%d_p.png", 0);
      // The name is what the layout below recognises this hidden button by when it gives it no
      // slot.
      PushButton* mission = makeButton(normal, pressed, "", m_missionName);
      mission->setVisible(false);
      m_baseNode->addChild(mission);
      columnA(mission);
    }
    std::snprintf(normal, sizeof normal, "yv_menu_%d.png", 1);
    std::snprintf(pressed, sizeof pressed, "yv_menu_%d_p.png", 1);
    PushButton* slots = makeButton(normal, pressed, "", m_recordName);
    slots->setTouchHandler([this](pf::ui::Widget*, TouchPhase p) {
      if (p != TouchPhase::Ended || !m_hub) return;
      m_hub->setPause(1);
      m_hub->openRecordLayer();
    });
    if (hideCheats) slots->setVisible(false);
    m_baseNode->addChild(slots);
    columnA(slots);
  }
  // The manager holds one such button for the session. While its entry is set no second one is
  // made, and the destructor of the owning panel clears the entry.
  if (!mgr->m_chatButton) {
    m_operButton = makeButton("res1_5_0/quick/handle.png", "res1_5_0/quick/handle2.png", "", "btn_oper");
    if (!m_operButton->normalLook()) m_operButton->loadTextures("handle.png", "handle2.png", "");
    m_operButton->setClickHandler([this](pf::ui::Widget*) {
      EmuManager::Instance()->m_padEditFromChat = true;
      if (m_hub) m_hub->openOperLayer();
    });
    m_operButton->setVisible(mgr->m_padHidden);
    mgr->m_chatButton = m_operButton;
    m_baseNode->addChild(m_operButton);
    columnA(m_operButton);
  }
  if (mode == START_MODE_NETCORE) {
    PushButton* psp = makeButton("btn_psp_net.png", "btn_psp_net_p.png", "btn_psp_net_p.png", "psp_net_help");
    psp->setTouchHandler([this](pf::ui::Widget*, TouchPhase) {
      if (m_hub) m_hub->setPspNetHelp();
    });
    m_baseNode->addChild(psp);
    columnA(psp);
  }
  m_hideButton = makeButton("res/yv_img/btn_hide.png", "res/yv_img/btn_hide_p.png", "res/yv_img/btn_hide.png",
                            "btn_hide");
  // No phase test is needed: once the first call has hidden the menu, m_menuShown is false and
  // further calls return at once.
  m_hideButton->setTouchHandler([this](pf::ui::Widget*, TouchPhase) { hideMenu(); });
  m_baseNode->addChild(m_hideButton);
  m_menuItems.push_back(m_hideButton);
  if (hideCheats) {
    if (m_skillButton) m_skillButton->setVisible(false);
    if (PushButton* mission = dynamic_cast<PushButton*>(m_baseNode->child(m_missionName))) mission->setVisible(false);
  }

  // Layout: two columns from the top down. Buttons that never show take no slot.
  std::string engine = EngineFactory::getFactory()->getCurMode();
  // The first slot is 60 lower for these three engines. Slots are 90 apart, so a column runs 540,
  // 450, 360 for them and 600, 510, 420 otherwise.
  const float top = (engine == "PS" || engine == "PS_INTERPRETER" || engine == "PSP") ? 540.0f : 600.0f;
  int a = 0, b = 0;
  for (PushButton* item : m_menuItems) {
    // Such a button is given the position of the next free slot without using it up, so the button
    // after it lands on the same spot and leaves no gap.
    const bool neverShown = item == m_skillButton || item->name() == m_missionName;
    if (item->tag() == 1) {
      item->setPosition(float(m_columnA), top - 90.0f * a);
      if (!neverShown) ++a;
    } else {
      item->setPosition(float(m_columnB), top - 90.0f * b);
      if (!neverShown) ++b;
    }
  }
  // The drawer button sits in the top slot of column B, where the first button of that column
  // stands while the menu is shown.
  if (m_drawerButton) m_drawerButton->setPosition(float(m_columnB), top);
}

void YVLayer::addPspHelpButton() {
  if (!m_hub || m_pspHelpButton) return;
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  // Without a config the value is "false" and the button stays hidden; any other value shows it,
  // an empty one included.
  std::string value = config ? config->getString("game", "psp_net_type") : std::string("false");
  m_pspHelpButton = makeButton("psp_net_help.png", "psp_net_help.png", "psp_net_help.png", "psp_net_help");
  pf::Size win = screenSize();
  m_pspHelpButton->setPosition(win.width - 70, win.height - 150);
  m_pspHelpButton->setTouchHandler([this](pf::ui::Widget*, TouchPhase) {
    if (m_hub) m_hub->setPspNetHelp();
  });
  m_pspHelpButton->setVisible(value != "false");
  m_baseNode->addChild(m_pspHelpButton);
}

void YVLayer::hideMenu() {
  if (!m_menuShown) return;
  // A held record button keeps the menu in place. As the menu is already shown, showMenu then just
  // stops the panel's own motions and hides the drawer button.
  if (recordButtonHeld()) {
    showMenu();
    return;
  }
  stopAllMotions();
  if (m_drawerButton) m_drawerButton->setVisible(true);
  menuRunAction(false);
}

void YVLayer::showMenu() {
  stopAllMotions();
  if (m_drawerButton) m_drawerButton->setVisible(false);
  menuRunAction(true);
}

void YVLayer::menuRunAction(bool show) {
  // The flag changes when a slide starts, not when it ends, so the opposite call in mid-slide
  // turns the buttons round at once. A repeated call returns here and does not restart the slide.
  if (m_menuShown == show) return;
  m_menuShown = show;
  for (PushButton* item : m_menuItems) {
    item->stopAllMotions();
    // Hidden buttons are parked off screen on opposite sides: column A at x 1920, column B at x
    // -640. Only x changes, so the layout's heights are kept.
    float x = item->tag() == 1 ? (show ? float(m_columnA) : 1920.0f) : (show ? float(m_columnB) : -640.0f);
    item->run(pf::act::moveTo(0.5f, pf::Vec2(x, item->position().y)));
  }
  if (m_hub && m_hub->m_rankingLayer) {
    pf::Elem* ranking = m_hub->m_rankingLayer;
    ranking->stopAllMotions();
    ranking->run(pf::act::moveTo(0.5f, pf::Vec2(show ? 0.0f : 1920.0f, ranking->position().y)));
  }
}

// --- the chat and player panel (built hidden) --------------------------------------------------------

void YVLayer::buildBarragePanel() {
  m_barragePanel = pf::SceneFile::load("YVLayer.csb");
  // A missing chat scene is not fatal: m_barragePanel stays null and addUserItem then does
  // nothing.
  if (!m_barragePanel) {
    LOGE("YVLayer: YVLayer.csb could not be loaded");
    return;
  }
  addChild(m_barragePanel);
  m_barragePanel->setVisible(false);
  // The scene's field is a placeholder: a real input box takes over its size, name, position,
  // anchor and parent. The limit of 20 characters is also written in the placeholder text, so the
  // two have to change together.
  if (auto* field = m_barragePanel->find("input_text")) {
    pf::ui::InputBox* box = pf::ui::InputBox::create(field->contentSize(), "png");
    box->setName("input_text");
    box->setPlaceholder("弹幕只能输入20个字哦...");
    box->setMaxLength(20);
    box->setFontSize(20);
    box->setPosition(field->position());
    box->setAnchor(field->anchor());
    box->setTouchEnabled(true);
    // The parent has to be read before the field is removed, since afterwards the field has none
    // and may be gone.
    pf::Elem* parent = field->parent();
    field->removeFromParent();
    parent->addChild(box);
  }
  if (auto* list = dynamic_cast<pf::ui::Column*>(m_barragePanel->find("lv_text"))) list->setItemsMargin(15);
}

void YVLayer::fillUserList() {
  // The loop works on a copy of the room, so roster changes cannot disturb it. Only seats with
  // state 1 get a row, and the seat number passed on counts from 1.
  _EMU_ROOM_INFO room = EmuPlayerManager::getInstance()->copyRoom();
  for (int seat = 0; seat < 4; ++seat)
    if (room.seats[seat].state == 1) addUserItem(room.seats[seat], seat + 1);
}

void YVLayer::addUserItem(const __EMU_PLAYER& player, int seatNumber) {
  auto* list = m_barragePanel ? dynamic_cast<pf::ui::Scroller*>(m_barragePanel->find("ScrollView_users")) : nullptr;
  if (!list) return;
  // Rows carry the full user name as their element name, set near the end of this method, so a
  // name already in the list gets no second row.
  if (list->child(player.userName)) return;
  pf::Elem* item = pf::SceneFile::load("yv_user_item.csb");
  if (!item) return;
  // Counted before the new row is added, so k is this row's index from 0.
  const int k = int(list->childCount());
  m_userItems.push_back(item);
  list->addChild(item);
  if (seatNumber - 1 == EmuPlayerManager::getInstance()->getOwnSeat())
    if (auto* bg = dynamic_cast<pf::Pic*>(item->find("Sprite_1"))) bg->setTexture("yv_item_bg_myself.png");
  if (auto* name = dynamic_cast<pf::ui::Caption*>(item->find("text_user_name")))
    name->setText(emu::chat::shownText(player.userName, kListNameChars));
  if (auto* type = dynamic_cast<pf::ui::Caption*>(item->find("text_player_type"))) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d p", seatNumber);
    type->setText(buf);
  }
  auto* icon = dynamic_cast<pf::Pic*>(item->find("sp_user_icon"));
  if (icon && !player.userIcon.empty()) {
    // A name that begins with "system" is a bundled picture, so "system3" loads "system3.png";
    // other text is taken as an address and downloaded.
    if (player.userIcon.compare(0, 6, "system") != 0) {
      icon->setTag(k + 1);
      icon->setUserText(player.userIcon);
      loadImageFromUrl(icon, player.userIcon);
    } else if (icon->setTexture(player.userIcon + ".png")) {
      if (pf::Tex* frame = pf::TexCache::shared().add("user_icon_bg_2.png")) {
        pf::Size s = icon->contentSize();
        if (s.width > 0 && s.height > 0) {
          // The smaller ratio makes the picture fit the frame with its proportions kept: a 160 by
          // 100 picture in an 80 by 80 frame gives 0.5 and 0.8, so it is scaled by 0.5. The size
          // test above prevents a division by zero.
          float sx = frame->contentSize().width / s.width, sy = frame->contentSize().height / s.height;
          icon->setScale(std::min(sx, sy));
        }
      }
    }
  }
  item->setName(player.userName);
  pf::Size inner = list->innerSize();
  // Rows are placed from the top of the scroll area downwards with a gap of 5. With an inner
  // height of 400 and rows 75 high, the first three get y 320, 240 and 160.
  float y = float(int(inner.height)) - (item->contentSize().height + 5) * float(k + 1);
  item->setPosition(10, y);
}

// --- roster and vote notices ------------------------------------------------------------------------

void YVLayer::addPlayer(__EMU_PLAYER* player, int seat) {
  LOGD("YVLayer addPlayer %s", player ? player->userName.c_str() : "");
  // A negative seat means a spectator; from 0 upwards it is a player's seat.
  if (!m_online || !m_roomLayer || !player) return;
  if (seat < 0) m_roomLayer->addSspectator(player);
  else m_roomLayer->addPlayer(player, seat);
}

void YVLayer::delPlayerItem(int seat) {
  if (!m_online || !m_roomLayer) return;
  // Looked up again when it runs: the panel may have been rebuilt meanwhile.
  pf::UiQueue::post([seat] {
    // The destructor clears this entry, so a panel that has gone by the time this runs shows up as
    // null and the notice is dropped.
    YVLayer* panel = EmuPlayerManager::getInstance()->chatPanel();
    if (BattleRoomLayer* overlay = panel ? panel->getBattleRoomLayer() : nullptr) overlay->delPlayer(seat);
  });
}

void YVLayer::delSpectItem(uint64_t userId) {
  if (m_online && m_roomLayer) m_roomLayer->delSpectator(userId);
}

void YVLayer::startVotePlayer() {
  if (m_online && m_roomLayer) m_roomLayer->startVote();
}

void YVLayer::updataVote() {
  if (m_online && m_roomLayer) m_roomLayer->updataVote();
}

void YVLayer::endVote(char result) {
  if (m_online && m_roomLayer) m_roomLayer->endVote(result);
}

// --- overlay side ----------------------------------------------------------------------------------

void YVLayer::setPalyerNum(int n) {
  if (m_playerNumText) m_playerNumText->setText(std::to_string(n));
}

void YVLayer::setBarrage(bool on) {
  // The flag stops new lines from being queued; lines already in the queue still fly.
  m_barrageOn = on;
  // Turning it off also stops a voice that plays.
  if (!on && m_online) kit().stopPlay();
}

// --- barrage ---------------------------------------------------------------------------------------

void YVLayer::addTextMsg(MyMsg* msg) {
  if (!msg) return;
  LOGD("YVLayer  addTextMsg ==addTextMsg  id == %s", std::to_string(msg->userId).c_str());
  if (!m_barrageOn) return;
  // When the queue is full the new line is dropped and the waiting ones are kept. A queued line is
  // a copy, so the caller keeps its message.
  if (m_barrageQueue.size() >= kBarrageQueueMax) {
    LOGE("YVLayer barrage queue full (%zu), line from %s not queued", m_barrageQueue.size(),
         emu::chat::shownText(msg->name, kBarrageNameChars).c_str());
    return;
  }
  m_barrageQueue.push_back(*msg);
}

void YVLayer::sendBarrage(float) {
  // One line per row leaves the queue on each tick: with five waiting, three fly now and two on
  // the next tick. An empty queue makes both the loop and the erase do nothing.
  size_t n = std::min<size_t>(3, m_barrageQueue.size());
  for (size_t k = 0; k < n; ++k) {
    const MyMsg& msg = m_barrageQueue[k];
    pf::Elem* node = pf::SceneFile::load("BarrageLayer.csb");
    if (!node) continue;
    auto* text = dynamic_cast<pf::ui::Caption*>(node->find("Text_1"));
    if (pf::Elem* vip = node->find("Sprite_1")) vip->setVisible(false);
    float width = 0;
    if (text) {
      std::string content = emu::chat::shownText(msg.content, kBarrageTextChars);
      std::string name = emu::chat::shownText(msg.name, kBarrageNameChars);
      text->setText(name.empty() ? content : name + ":" + content);
      // The colour comes from a received message, so a value outside 0 to 8 must be replaced
      // before it is used as a table index.
      const int index = msg.color >= 0 && msg.color <= 8 ? msg.color : kDefaultChatColour;
      const pf::Color3B rgb = ChatColourTable[index];
      text->setTextColor(pf::Color4B(rgb.r, rgb.g, rgb.b, 255));
      text->setOutline(pf::Color4B(0, 0, 0, 255), 2);
      // Measured after the text is set, because the flight has to end at minus this width for a
      // long line to clear the left edge before it is removed.
      width = text->measured().width;
    }
    addChild(node, 255);
    const float y = float(m_barrageRows[k][1]);
    // Lines of one tick start 200 further right per row, on a 1920 wide screen at 2120, 2320 and
    // 2520. They share one flight time, so they do not move in step.
    node->setPosition(float(m_barrageRows[k][0] + 200 * int(k)), y);
    node->run(pf::act::sequence(
        {pf::act::moveTo(float(kBarrageSeconds), pf::Vec2(-width, y)), pf::act::removeSelf()}));
  }
  // Erased after the loop because msg refers to entries inside the queue. A line whose scene could
  // not be loaded is removed here too, so it cannot block the queue.
  m_barrageQueue.erase(m_barrageQueue.begin(), m_barrageQueue.begin() + long(n));
}

// Runs every 4 seconds under a name that stopBarrageTick has to repeat exactly.
void YVLayer::startBarrageTick() { schedule("sendBarrage", [this](float dt) { sendBarrage(dt); }, 4.0f); }

void YVLayer::stopBarrageTick() { unschedule("sendBarrage"); }

// --- recording clock --------------------------------------------------------------------------------

void YVLayer::setRecorderState(int state) {
  pf::Elem* clock = m_baseNode ? m_baseNode->find("recoder_video_bg") : nullptr;
  if (clock) {
    pf::Elem* dot = clock->find("Sprite_3");
    clock->setVisible(state != 0);
    if (state != 0) {
      // Called directly so that the label is written at once and not a second later. clockTick
      // counts before it writes, so the first text after a reset is 00:01.
      clockTick();
      if (dot) {
        dot->stopAllMotions();
        dot->run(pf::act::forever(pf::act::sequence({pf::act::fadeIn(0.5f), pf::act::fadeOut(0.5f)})));
      }
      schedule("recordClock", [this](float) { clockTick(); }, 1.0f);
    } else {
      if (dot) {
        dot->stopAllMotions();
        // The blink may have been stopped in mid-fade, so full opacity is restored for the next
        // time.
        dot->setOpacity(255);
      }
      m_recorderSeconds = 0;
      unschedule("recordClock");
    }
  }
  m_recorderState = state;
}

void YVLayer::clockTick() {
  // Minutes are not wrapped into hours: 75 seconds show as 01:15 and 3661 as 61:01. The count goes
  // on even when the label is missing.
  ++m_recorderSeconds;
  auto* text = m_baseNode ? dynamic_cast<pf::ui::Caption*>(m_baseNode->find("Text_time")) : nullptr;
  if (!text) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", m_recorderSeconds / 60, m_recorderSeconds % 60);
  text->setText(buf);
}

// --- avatars ----------------------------------------------------------------------------------------

void YVLayer::loadImageFromUrl(pf::Pic* sprite, std::string url) {
  if (!sprite || url.empty()) return;
  // The sprite stays alive for the answer, whatever happens to its item meanwhile.
  std::shared_ptr<pf::Pic> hold = holdSprite(sprite);
  auto request = std::make_shared<pf::HttpRequest>();
  request->method = pf::HttpRequest::Get;
  request->url = std::move(url);
  request->tag = "Post_My_Data";
  request->user = sprite;
  // The thread captures the request and the held sprite but not the panel, which may be destroyed
  // before the answer comes.
  std::thread([request, hold]() mutable {
    LOGD("loadImageFromUrlc 111 %s", request->url.c_str());
    pf::Http::send(std::shared_ptr<const pf::HttpRequest>(request),
                   [hold](const pf::HttpResponse& resp) { onAvatarAnswer(resp, hold.get()); });
    // The callback has its own copy of the holder, so the thread's copy can go as soon as the
    // request is handed over.
    hold.reset();
  }).detach();
}
