/*
 * Builds a prompt for a numeric code and carries out what its buttons mean. Each create() runs the
 * matching init(), which loads a layout, binds the buttons to touchEvent() and fills in the texts.
 * The layout has to be loaded first, because the later steps look for children of its "Panel" and
 * do nothing without it. The code is kept in m_code and decides again, when a button is tapped,
 * whether to save, run the stored action, close or exit. Buttons are recognised by element name,
 * so renaming one changes what it does.
 */
#include "menu/PromptLayer.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "engine/motion.h"
#include "engine/pflog.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/text.h"
#include "menu/MenuText.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuPlayerManager.h"
#include "session/JavaCalls.h"

namespace {

// Serves two of the init() variants directly and is the fallback of loadLayout().
const char* kStandardFile = "PromptLayer_1_5_0.csb";

// A copy of the room's fields, so that callers can decide on them without holding the roster's
// lock.
struct RoomView {
  int seat = -1;
  int roomSilent = 0;
  int gametype = 0;
  int pluginAreaVal = 0;
  std::string gameMode;
};

RoomView roomView() {
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  RoomView v;
  v.seat = roster->getOwnSeat();
  // Held while the room pointer is read and its fields, the string included, are copied.
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  const _EMU_ROOM_INFO* room = roster->getRoom();
  v.roomSilent = room->roomSilent;
  v.gametype = room->gametype;
  v.pluginAreaVal = room->pluginAreaVal;
  v.gameMode = room->gameMode;
  return v;
}

// These codes have numbered texts of their own, which textKey() builds. The gaps matter: 29 to 32
// lie between the ranges and have other keys.
bool isError(int code) { return (code >= 10 && code <= 26) || code == 33 || (code >= 59 && code <= 65); }

// The name must be longer than the extension, so ".png" alone is no picture.
bool looksLikePicture(const std::string& text) {
  auto ends = [&](const char* ext) {
    size_t n = strlen(ext);
    return text.size() > n && text.compare(text.size() - n, n, ext) == 0;
  };
  return ends(".png") || ends(".jpg");
}

// The text box of a prompt layout: the size the scene file gives "Text_Content".
void setContent(pf::Elem* panel, const std::string& text) {
  auto* content = panel ? dynamic_cast<pf::ui::Caption*>(panel->child("Text_Content")) : nullptr;
  if (!content) return;
  pf::Size box = content->boxSize();
  // A caption without a box of its own is fitted into its content size instead.
  if (box.width <= 0) box = content->contentSize();
  menu::fitText(content, text, box.width, box.height);
  // Put back after fitting, so that a second call, as for code 29, fits its text into the same
  // box.
  content->setBoxSize(box);
}

std::string contentText(pf::Elem* panel) {
  auto* content = panel ? dynamic_cast<pf::ui::Caption*>(panel->child("Text_Content")) : nullptr;
  return content ? content->text() : std::string();
}

}  // namespace

// --- creation ------------------------------------------------------------------------------------------

PromptLayer* PromptLayer::create(UIMenuLayer* menu, int code) {
  // A failed init() releases the new object and returns null; on success autorelease() takes over
  // the reference. Either way the caller owns none and has to check for null.
  auto* p = new PromptLayer();
  if (!p->init(menu, code)) {
    p->release();
    return nullptr;
  }
  p->autorelease();
  return p;
}

PromptLayer* PromptLayer::create(UIMenuLayer* menu, int code, Action action) {
  auto* p = new PromptLayer();
  if (!p->init(menu, code, std::move(action))) {
    p->release();
    return nullptr;
  }
  p->autorelease();
  return p;
}

PromptLayer* PromptLayer::create(UIMenuLayer* menu, int code, const std::string& text, Action action) {
  auto* p = new PromptLayer();
  if (!p->init(menu, code, text, std::move(action))) {
    p->release();
    return nullptr;
  }
  p->autorelease();
  return p;
}

// Returns a key of the config's "emulator" section, not a file name. Code 156 gets the save layout
// only in the two room cases tested first; anywhere else it falls through to "PromptLayer".
std::string PromptLayer::layoutKey(int code) {
  int mode = EmuManager::Instance()->getStartMode();
  RoomView room = roomView();
  if (mode == START_MODE_ROOM2 && room.seat == 0) {
    if (code == 156) return "PromptSaveLayer";
    if (code == 141 || code == 142) return "PromptLayer";
  }
  if ((mode == START_MODE_ROOM4 || mode == START_MODE_ROOM4B) && room.seat != -1 && room.roomSilent == 0) {
    if (code == 156) return "PromptSaveLayer";
    if (code == 141 || code == 142 || code == 144) return "PromptLayer";
  }
  if (code == 30 || code == 31) return "PromptWinLayer";
  if (code == 32) return "PromptLostLayer";
  return "PromptLayer";
}

// The flag matters only for code 29. Codes 30 and 31 share one text and are told apart by the
// picture that winLayout() shows.
std::string PromptLayer::textKey(int code, bool actionVariant) {
  switch (code) {
    case 0: return "exit_game";
    case 1: return "enter_mission";
    case 2: return "quick_save";
    case 3: return "restart_game";
    case 4: return "delete_record";
    case 5: return "record_max";
    case 7: return "reset_operator";
    case 8: return "record_load";
    case 9: return "cover_record";
    case 29: return actionVariant ? "TIPS_ESSR_ROOM_DISMISS" : "user_error_default";
    case 30:
    case 31: return "WIN";
    case 32: return "LOST";
    case 140: return "user_logout";
    case 141: return "user_outline";
    // With seat -1 this is the text of code 144; otherwise the game type picks between the other
    // two.
    case 142: {
      RoomView room = roomView();
      if (room.seat == -1) return "user_logout2";
      return room.gametype != 0 ? "user_logout4" : "user_logout3";
    }
    case 143: return "player_exit";
    case 144: return "user_logout2";
    case 152: return "wait_prompt";
    case 156: return "net_save_prompt";
    case 157: return "net_save_record";
    default: break;
  }
  // The number in the key is the code less 10: code 12 gives "user_error_2" and code 33
  // "user_error_23".
  if (isError(code)) return "user_error_" + std::to_string(code - 10);
  return "user_error_default";
}

// An empty name and "false" both mean that no layout is configured. If the standard file fails as
// well, m_root stays null, init() returns false and create() returns null.
bool PromptLayer::loadLayout(const std::string& file) {
  pf::Elem* root = file.empty() || file == "false" ? nullptr : pf::SceneFile::load(file);
  if (!root && file != kStandardFile) {
    // A missing or broken layout falls back to the standard one, so the prompt still reaches the player.
    pf::log("PromptLayer: layout \"%s\" missing, using %s", file.c_str(), kStandardFile);
    root = pf::SceneFile::load(kStandardFile);
  }
  if (!root) {
    pf::log("PromptLayer: no layout for code %d", m_code);
    return false;
  }
  m_root = root;
  addChild(root);
  return true;
}

// Looks at direct children of "Panel" only; deeper elements, such as the time text in "Image_bg",
// are reached through their parent.
pf::Elem* PromptLayer::panelChild(const std::string& name) const {
  pf::Elem* panel = m_root ? m_root->child("Panel") : nullptr;
  return panel ? panel->child(name) : nullptr;
}

// A layout may lack a button: it is skipped here, as it is in show(), so one list of names serves
// different layouts.
void PromptLayer::bind(const char* name) {
  auto* w = dynamic_cast<pf::ui::Widget*>(panelChild(name));
  if (!w) return;
  w->setTouchEnabled(true);
  w->setTouchHandler([this](pf::ui::Widget* sender, pf::TouchPhase phase) { touchEvent(sender, phase); });
}

void PromptLayer::show(const char* name, bool on) {
  if (pf::Elem* e = panelChild(name)) e->setVisible(on);
}

// The variant without an action: one Ok button, which only closes the prompt or starts a room save
// in touchEvent().
bool PromptLayer::init(UIMenuLayer* menu, int code) {
  if (!pf::Elem::init()) return false;
  m_code = code;
  m_menu = menu;
  if (!loadLayout(kStandardFile)) return false;
  for (const char* b : {"Button_Cancel", "Button_Comfirm", "Button_Ok"}) bind(b);
  show("Button_Cancel", false);
  show("Button_Comfirm", false);
  show("Button_Ok", true);
  setPromptInfo(code);
  // Comes last, because the spinner hides the Ok button shown above and checks the text that
  // setPromptInfo() has just set.
  if (code == 152) waitingSpinner();
  return true;
}

bool PromptLayer::init(UIMenuLayer* menu, int code, Action action) {
  if (!pf::Elem::init()) return false;
  m_code = code;
  m_menu = menu;
  m_action = std::move(action);
  std::string key = layoutKey(code);
  pf::log("PromptLayer::init code == %d startmode== %d", code, EmuManager::Instance()->getStartMode());
  EmuConfig* config = EmuManager::Instance()->getEmuConfig();
  std::string file = config ? config->getString("emulator", key) : std::string("false");
  if (file == "false") pf::log("PromptLayer: no \"emulator\" key %s", key.c_str());
  if (!loadLayout(file)) return false;
  for (const char* b : {"Button_Cancel", "Button_Comfirm", "Button_Ok", "Button_exit"}) bind(b);
  setPromptInfo(code);
  if (code >= 10 && code <= 65) {
    show("Button_Cancel", false);
    show("Button_Comfirm", false);
    show("Button_Ok", true);
    // Under this name a tap takes the confirm branch of touchEvent() and runs the action. The
    // rename has to follow the binding, the texts and the show() calls, which look the button up
    // as "Button_Ok"; afterwards two buttons share one name.
    if (pf::Elem* ok = panelChild("Button_Ok")) ok->setName("Button_Comfirm");
  }
  // setPromptInfo() has filled in the default error text for 29, which is replaced here.
  if (code == 29) setContent(m_root ? m_root->child("Panel") : nullptr, menu::lineBreaks(menu::prompt("TIPS_ESSR_ROOM_DISMISS")));
  if (code == 30 || code == 31) winLayout();
  if (code == 0) exitPicture();
  // A prompt without text is hidden as a whole, buttons included. The test reads the text and not
  // its visibility, so the picture that exitPicture() shows in its place does not hide the prompt.
  m_root->setVisible(!contentText(m_root->child("Panel")).empty());
  return true;
}

bool PromptLayer::init(UIMenuLayer* menu, int code, const std::string& text, Action action) {
  if (!pf::Elem::init()) return false;
  m_code = code;
  m_menu = menu;
  m_action = std::move(action);
  if (!loadLayout(kStandardFile)) return false;
  for (const char* b : {"Button_Cancel", "Button_Comfirm", "Button_Ok", "Button_exit"}) bind(b);
  // Code 190 is a notice with a single button, renamed so that it still runs the action.
  if (code == 190) {
    show("Button_Cancel", false);
    show("Button_Comfirm", false);
    show("Button_Ok", true);
    if (pf::Elem* ok = panelChild("Button_Ok")) ok->setName("Button_Comfirm");
  }
  setContent(m_root->child("Panel"), text);
  return true;
}

// --- texts -------------------------------------------------------------------------------------------------

void PromptLayer::setPromptInfo(int code) {
  pf::Elem* panel = m_root ? m_root->child("Panel") : nullptr;
  if (!panel) return;
  std::string text = menu::prompt(textKey(code, false));
  if (code == 152 && looksLikePicture(text)) text.clear();  // the loading scene's picture under the same key
  if (code == 143 && EmuPlayerManager::getInstance()->getOwnSeat() == 1) {
    show("Button_Cancel", false);
    show("Button_Comfirm", false);
    show("Button_Ok", true);
  }
  auto caption = [&](const char* button, const char* key) { menu::setCaption(panel->child(button), menu::prompt(key)); };
  // Codes not listed keep the captions of their layout.
  switch (code) {
    case 140:
    case 142:
      caption("Button_Comfirm", "button_logout");
      caption("Button_Cancel", "button_back");
      break;
    // Here and for 143 the cancel button is the one that leaves: touchEvent() answers it with
    // ExitEmu() instead of closing the prompt.
    case 141:
      caption("Button_Comfirm", "button_retry");
      caption("Button_Cancel", "button_exit");
      break;
    case 143:
      caption("Button_Comfirm", "save_exit");
      caption("Button_Cancel", "button_exit");
      caption("Button_Ok", "button_exit");
      break;
    default:
      break;
  }
  if (code == 156) netSaveLine();
  setContent(panel, menu::lineBreaks(text));
}

// Chooses the slot that the confirm button later passes to saveNetByIndex(), and shows its number
// and time. The files are the base path, the suffix and ".1" to ".3"; for the game mode "FBA_V2"
// the suffix starts with "_v2".
void PromptLayer::netSaveLine() {
  EmuManager* mgr = EmuManager::Instance();
  EmuConfig* config = mgr->getEmuConfig();
  std::string base = config ? config->getString("default", "ugcPath") : std::string();
  if (base == "false") base.clear();
  std::string suffix = (roomView().gameMode == "FBA_V2" ? std::string("_v2") : std::string()) + mgr->netSaveSuffix();
  // The oldest slot is offered; one file time (the access time, as the slot list shows) serves both.
  m_netSaveSlot = 1;
  // Starting from the present makes any earlier file win: times of 300, 100 and 200 choose slot 2,
  // and equal times keep the lower slot. If none of the files exists, slot 1 is offered with the
  // present time.
  time_t oldest = time(nullptr);
  for (int n = 1; n <= 3; ++n) {
    std::string file = base + suffix + "." + std::to_string(n);
    struct stat st;
    if (stat(file.c_str(), &st) != 0) continue;
    pf::log("UIMenuLayer::PROMPT_DLG::NET_SAVE_PROMPT filename = %s %d", file.c_str(), static_cast<int>(st.st_atime));
    if (st.st_atime < oldest) {
      m_netSaveSlot = n;
      oldest = st.st_atime;
    }
  }
  pf::Elem* bg = panelChild("Image_bg");
  auto* timeText = bg ? dynamic_cast<pf::ui::Caption*>(bg->child("Text_time")) : nullptr;
  // The slot is already chosen at this point, so a layout without the labels can still save.
  if (!timeText) return;
  if (auto* name = dynamic_cast<pf::ui::Caption*>(bg->child("Text_Name"))) {
    std::string item = menu::prompt("record_item");
    menu::fitText(name, item + std::to_string(m_netSaveSlot), name->boxSize().width, 0);
  }
  char when[128];
  struct tm local;
  localtime_r(&oldest, &local);
  strftime(when, sizeof when, "%Y/%m/%d %H:%M:%S", &local);
  timeText->setText(when);
}

// Has an effect only after winLayout() has added the strip. In ASCII ":" follows "9", so in a
// strip that begins at "0" it stands for the picture right after the ten digits.
void PromptLayer::setWinNumber(int number) {
  pf::Elem* panel = m_root ? m_root->child("Panel") : nullptr;
  if (auto* label = panel ? dynamic_cast<pf::ui::DigitStrip*>(panel->child("WinNumber")) : nullptr)
    label->setText(":" + std::to_string(number));
}

void PromptLayer::winLayout() {
  pf::Elem* panel = m_root ? m_root->child("Panel") : nullptr;
  if (!panel) return;
  if (pf::Elem* gold = panel->child("Text_gold")) {
    pf::ui::DigitStrip* label = pf::ui::DigitStrip::create(":10", "res1_5_0/number0.png", 30, 42, '0');
    if (label) {
      // The name by which setWinNumber() finds the strip; until that is called it reads ":10".
      label->setName("WinNumber");
      label->setAnchor(pf::Vec2(0.5f, 0.5f));
      label->setPosition(gold->position());
      panel->addChild(label);
    }
  }
  // Both are hidden first, whatever the layout shows, and then one is turned on: Image_text for
  // code 30, Image_text_01 for 31.
  show("Image_text", false);
  show("Image_text_01", false);
  show(m_code == 30 ? "Image_text" : "Image_text_01", true);
  // Two rays turning against each other behind the result.
  if (pf::Elem* small = panelChild("Image_small"))
    small->run(pf::act::forever(pf::act::sequence({pf::act::rotateBy(5, 180), pf::act::rotateBy(5, 180)})));
  if (pf::Elem* big = panelChild("Image_big"))
    big->run(pf::act::forever(pf::act::sequence({pf::act::rotateBy(5, -180), pf::act::rotateBy(5, -180)})));
}

// Tries the picture from the Java side first. If there is none, or it cannot be loaded, the
// layout's social image is used when the room's pluginAreaVal is above 0; otherwise the exit text
// stays.
void PromptLayer::exitPicture() {
  pf::Elem* social = panelChild("Image_social");
  std::string path = emu::java::getExitAdPath();
  if (!path.empty()) {
    pf::Pic* picture = social ? pf::Pic::create(path) : nullptr;
    if (picture) {
      show("Text_Content", false);
      picture->setAnchor(pf::Vec2(0, 0));
      picture->setPosition(0, 0);
      // The Java half's picture fills the social image's box, whatever its own size.
      pf::Size box = social->contentSize();
      pf::Size own = picture->contentSize();
      // Each axis is scaled by itself: a picture of 800 by 100 in a box of 400 by 200 gets 0.5 and
      // 2. The test keeps an empty picture from dividing by zero.
      if (own.width > 0 && own.height > 0) picture->setScale(box.width / own.width, box.height / own.height);
      social->addChild(picture);
      // Renamed before bind(), which searches by name; the new name also sends the tap to openAd()
      // instead of openSocial().
      social->setName("Image_ad");
      social->setVisible(true);
      bind("Image_ad");
      return;
    }
    pf::log("PromptLayer: exit picture \"%s\" cannot be shown", path.c_str());
  }
  if (social && roomView().pluginAreaVal > 0) {
    show("Text_Content", false);
    social->setVisible(true);
    bind("Image_social");
  }
}

void PromptLayer::waitingSpinner() {
  pf::Elem* wait = pf::SceneFile::load("WaitingLayer.csb");
  // Without the spinner's layout the prompt keeps its text and its Ok button.
  if (!wait) return;
  show("Button_Cancel", false);
  show("Button_Comfirm", false);
  show("Button_Ok", false);
  addChild(wait, 1);
  // Without a text the spinner's own panel is the whole prompt.
  if (pf::Elem* own = m_root ? m_root->child("Panel") : nullptr)
    if (contentText(own).empty()) own->setVisible(false);
  pf::Elem* panel = wait->child("Panel");
  if (pf::Elem* image = panel ? panel->child("Image_wait") : nullptr)
    image->run(pf::act::forever(pf::act::sequence({pf::act::rotateBy(2, 180), pf::act::rotateBy(2, 180)})));
}

// --- buttons -----------------------------------------------------------------------------------------------

void PromptLayer::touchEvent(pf::ui::Widget* widget, pf::TouchPhase phase) {
  // Only a finished tap counts; the other touch phases are dropped before anything is read.
  if (phase != pf::TouchPhase::Ended || !widget) return;
  std::string name = widget->name();
  pf::log("PromptLayer::touchEvent ...................%s", name.c_str());
  // Closing releases the prompt: keep it (and what the handler needs) until the handler is done.
  pf::RefPtr<PromptLayer> keep(this);
  const int code = m_code;
  UIMenuLayer* menu = m_menu;
  const int slot = m_netSaveSlot;
  EmuManager* mgr = EmuManager::Instance();
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  const int mode = mgr->getStartMode();
  const int seat = roster->getOwnSeat();
  if (name == "Button_Ok") {
    roster->setExitCode(0);
    if (menu) menu->closeDialog(this);
    // The save follows closeDialog(), so it relies on the code, mode and seat copied above.
    bool room2 = mode == START_MODE_ROOM2 && (code == 141 || code == 142);
    bool room4 = mode == START_MODE_ROOM4 && (code == 141 || code == 142 || code == 144) && seat != -1;
    if (menu && (room2 || room4)) menu->saveNet();
  } else if (name == "Button_Cancel") {
    if (code == 141 || code == 143 || code == 157) mgr->ExitEmu();
    else if (menu) menu->closeDialog(this);
  } else if (name == "Button_Comfirm") {
    // The win and lost prompts, 30 to 32, confirm with exit code 0 and all others with 1. It is
    // set before the action runs.
    roster->setExitCode(code >= 30 && code <= 32 ? 0 : 1);
    if (code == 156 && menu) menu->saveNetByIndex(slot);
    int loaded = mgr->loadResult();
    // The results -1, -2 and -3 count as not loaded; any other value passes.
    bool romLoaded = loaded != -1 && loaded != -2 && loaded != -3;
    // For these codes seat 0 of this room mode saves the net game once the ROM is loaded, and the
    // stored action is not run.
    if (code >= 10 && code <= 65 && mode == START_MODE_ROOM2 && seat == 0 && romLoaded) {
      if (menu) {
        menu->closeDialog(this);
        menu->saveNet();
      }
    } else {
      pf::log("EXE_WIDGET_EVENT(11");
      if (m_action) {
        // Runs from a copy, so the callable stays whole even if m_action changes while it runs.
        // The prompt is closed only after the action returns.
        Action action = m_action;
        action();
        pf::log("EXE_WIDGET_EVENT(33");
      }
      pf::log("EXE_WIDGET_EVENT(22");
      if (menu) menu->closeDialog(this);
    }
  } else if (name == "Image_social") {
    if (menu) menu->openSocial();
  } else if (name == "Image_ad") {
    if (menu) menu->openAd();
  } else if (name == "Button_exit") {
    // Leaves directly, without running the action or closing the prompt first.
    roster->setExitCode(1);
    mgr->ExitEmu();
  }
}
