// Pad layout files: the lookup (user, ROM, INI, search paths, scene file), the JSON and INI readers, the
// SP companion file, saving, style change and reset.
#include <android/log.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <memory>

#include "controller/PadHub.h"
#include "controller/UILayer.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "session/EmuManager.h"
#include "session/INICache.h"

// Builds the pad from the first usable source and writes the edited pad back. loadPadSetting tries
// the sources in turn; each JSON text is parsed and checked in full before loadPad replaces the
// pad node, and the layout's values are then laid over the scene's widgets. m_rockStyle has to be
// set before loadPad, which picks the scene and stick radius from it. SP buttons travel in a
// companion file, split from the rest by their mask. The editor operations at the end work by
// saving or deleting the user's files and running the lookup again.
#define TAG "UIMenuLayer"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

namespace {

constexpr uint32_t kSpMin = 0x4000000;

// A missing path, an unreadable file and an empty file all give "", which callers take as "try the
// next source".
std::string readFile(const std::string& path) {
  if (path.empty()) return "";
  std::string text;
  return pf::Files::readText(path, &text) ? text : "";
}

// "/roms/a/game.zip" gives "/roms/a", while a name without a slash gives "". A trailing slash is
// simply dropped: "/data/u/" gives "/data/u".
std::string beforeLastSlash(const std::string& s) {
  size_t p = s.rfind('/');
  return p == std::string::npos ? "" : s.substr(0, p);
}

// An unknown directory must give no path at all; otherwise the name would be looked up in the root
// of the file system.
std::string join(const std::string& dir, const std::string& name) { return dir.empty() ? "" : dir + "/" + name; }

// INI section names of the console layout and the buttons they stand for.
std::string iniButtonName(const std::string& section) {
  // One lookup per name, never chained: section BUTTON_X becomes BUTTON_A and is not then turned
  // into BUTTON_B. Other names pass through unchanged.
  static const std::pair<const char*, const char*> kMap[] = {{"BUTTON_X", "BUTTON_A"}, {"BUTTON_A", "BUTTON_B"},
                                                             {"BUTTON_Y", "BUTTON_C"}, {"BUTTON_B", "BUTTON_D"},
                                                             {"BUTTON_L1", "BUTTON_E"}, {"BUTTON_R1", "BUTTON_F"}};
  for (const auto& m : kMap)
    if (section == m.first) return m.second;
  return section;
}

// A button's place in an INI layout: its grid slot (out of range: slot 8) plus the section's offset.
pf::Vec2 iniPlace(const emu::INICache& cache, const std::string& section, int windowWidth) {
  // The first number is a distance from the right edge, the second the y position. With a 1280
  // wide window, slot 0 and x = 10, y = 0 give (1280 - 75 + 10, 75) = (1215, 75).
  static const int kGrid[10][2] = {{75, 75},  {225, 75},  {75, 225},  {225, 225}, {375, 75},
                                   {375, 225}, {375, 375}, {75, 375}, {225, 375}, {75, 525}};
  int index = cache.getInteger(section, "index", 8);
  if (index < 0 || index > 9) index = 8;
  // In double: an offset near the int limits must not overflow.
  return pf::Vec2(float(double(windowWidth - kGrid[index][0]) + cache.getInteger(section, "x", 0)),
                  float(double(kGrid[index][1]) + cache.getInteger(section, "y", 0)));
}

bool isComboName(const std::string& n) {
  return n == "BUTTON_1" || n == "BUTTON_2" || n == "BUTTON_3" || n == "BUTTON_4";
}

// --- checks of a layout document; a document that fails one is rejected as a whole
struct Check {
  // The window size, used as the upper limit for places.
  float W, H;
  std::string error;
  // Keeps the first reason only and returns false, so that a check can end with "return
  // fail(...)".
  bool fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }
  // A missing member passes here and in the other opt checks, since the readers have a default or
  // keep the present value. A member that is present must have the right type and range.
  bool optInt(const rapidjson::Value& o, const char* key, long lo, long hi) {
    auto it = o.FindMember(key);
    if (it == o.MemberEnd()) return true;
    if (!it->value.IsInt()) return fail(std::string("\"") + key + "\" is not an integer");
    if (it->value.GetInt() < lo || it->value.GetInt() > hi) return fail(std::string("\"") + key + "\" out of range");
    return true;
  }
  bool optPos(const rapidjson::Value& o, const char* key, float hi) {
    auto it = o.FindMember(key);
    if (it == o.MemberEnd()) return true;
    if (!it->value.IsNumber()) return fail(std::string("\"") + key + "\" is not a number");
    double v = it->value.GetDouble();
    // Both edges count as on the screen. Only the element's position is tested, not its size.
    if (!std::isfinite(v) || v < 0 || v > hi) return fail(std::string("\"") + key + "\" off the screen");
    return true;
  }
  bool optScale(const rapidjson::Value& o) {
    auto it = o.FindMember("scale");
    if (it == o.MemberEnd()) return true;
    if (!it->value.IsNumber()) return fail("\"scale\" is not a number");
    double v = it->value.GetDouble();
    // The lower limit is excluded and the upper one included: 0.05 fails, 4 passes.
    if (!std::isfinite(v) || v <= 0.05 || v > 4) return fail("\"scale\" out of range");
    return true;
  }
  // Takes the type test as a member function pointer, so one routine serves booleans, texts and
  // integers.
  bool optType(const rapidjson::Value& o, const char* key, bool (rapidjson::Value::*is)() const, const char* what) {
    auto it = o.FindMember(key);
    if (it == o.MemberEnd() || (it->value.*is)()) return true;
    return fail(std::string("\"") + key + "\" is not " + what);
  }
  bool placed(const rapidjson::Value& o) {
    return optPos(o, "x", W) && optPos(o, "y", H) && optScale(o) && optInt(o, "alpha", 0, 255);
  }
  bool buttons(const rapidjson::Value& arr, const std::map<std::string, int32_t>& names) {
    if (!arr.IsArray()) return fail("\"BUTTONS\" is not an array");
    for (const auto& el : arr.GetArray()) {
      if (!el.IsObject()) return fail("a button is not an object");
      auto n = el.FindMember("name");
      if (n == el.MemberEnd()) continue;
      if (!n->value.IsString()) return fail("a button name is not a text");
      std::string name = n->value.GetString();
      // An empty name ends the list, and what follows is not checked. setButtonType and loadSpKey
      // stop at the same place, so nothing unchecked is applied; the three have to stay in step.
      if (name.empty()) break;
      if (!names.count(name)) return fail("unknown button \"" + name + "\"");
      if (!placed(el)) return false;
      for (const char* b : {"visible", "netFlag", "hasAction", "auto"})
        if (!optType(el, b, &rapidjson::Value::IsBool, "a boolean")) return false;
      for (const char* s : {"imageName", "imageName_2", "actionImagePath"})
        if (!optType(el, s, &rapidjson::Value::IsString, "a text")) return false;
      // The key is spelled this way in the layout files too, read by applyButtonElement and
      // written by savePadSetting, so correcting it in one place would lose the key masks.
      if (!optType(el, "vaule", &rapidjson::Value::IsInt, "an integer")) return false;
    }
    return true;
  }
  // Runs before anything is changed, so a rejected document leaves the current pad untouched. The
  // caller holds the pad mutex because names is the shared name table.
  bool layout(const rapidjson::Value& doc, const std::map<std::string, int32_t>& names) {
    if (!doc.IsObject()) return fail("not an object");
    if (!optInt(doc, "rockStyle", 1, 5)) return false;
    if (!optType(doc, "version", &rapidjson::Value::IsString, "a text")) return false;
    if (!optType(doc, "isSetAuto", &rapidjson::Value::IsBool, "a boolean")) return false;
    for (const char* k : {"ANALOG", "pspRocker"}) {
      auto it = doc.FindMember(k);
      if (it == doc.MemberEnd()) continue;
      if (!it->value.IsObject()) return fail(std::string("\"") + k + "\" is not an object");
      if (!placed(it->value)) return false;
      for (const char* b : {"visible", "isVisible"})
        if (!optType(it->value, b, &rapidjson::Value::IsBool, "a boolean")) return false;
      for (const char* s : {"imageName", "imageName_2"})
        if (!optType(it->value, s, &rapidjson::Value::IsString, "a text")) return false;
    }
    auto b = doc.FindMember("BUTTONS");
    return b == doc.MemberEnd() || buttons(b->value, names);
  }
};

bool parse(const std::string& text, rapidjson::Document* doc) {
  // The iterative parser keeps its own stack, so a deeply nested file cannot exhaust the thread's
  // call stack.
  doc->Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !doc->HasParseError();
}

// Like its siblings below, returns the default both when the member is missing and when it has
// another type.
int memInt(const rapidjson::Value& o, const char* k, int def) {
  auto it = o.FindMember(k);
  return it != o.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : def;
}
double memNum(const rapidjson::Value& o, const char* k, double def) {
  auto it = o.FindMember(k);
  return it != o.MemberEnd() && it->value.IsNumber() ? it->value.GetDouble() : def;
}
bool memBool(const rapidjson::Value& o, const char* k, bool def) {
  auto it = o.FindMember(k);
  return it != o.MemberEnd() && it->value.IsBool() ? it->value.GetBool() : def;
}
std::string memText(const rapidjson::Value& o, const char* k, const std::string& def) {
  auto it = o.FindMember(k);
  return it != o.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString()) : def;
}
bool has(const rapidjson::Value& o, const char* k) { return o.FindMember(k) != o.MemberEnd(); }

}  // namespace

// For a romPath of "/roms/a/game.zip" the name is "game.zip" and the directory "/roms/a". The
// resource directory is appPath and the name put together with no slash added between them.
void UILayer::computePaths() {
  const std::string romPath = emu::launchValue("romPath");
  size_t p = romPath.rfind('/');
  m_romName = p == std::string::npos ? romPath : romPath.substr(p + 1);
  m_romDir = beforeLastSlash(romPath);
  m_userDir = beforeLastSlash(emu::launchValue("ugcPath"));
  const std::string app = emu::launchValue("appPath");
  m_romResDir = app.empty() || m_romName.empty() ? "" : app + m_romName;
}

std::string UILayer::readSearch(const std::string& name) const {
  std::string path = pf::Files::fullPath(name);
  return path.empty() ? "" : readFile(path);
}

// An empty result means the mode has no picture directory here; sceneFileName then falls back to
// the common scene file.
std::string UILayer::kindSearchDir() const {
  const std::string& m = m_gameMode;
  if (m == "FBA" || m == "FBA_V2" || m == "NGP") return "res/emuPad_2";
  for (const char* c : {"SFC", "FC", "MD", "MD_V2", "GBA", "VBA", "GBC", "PCE"})
    if (m == c) return "res/emuPad_4";
  if (m == "PSP" || m == "PS" || m == "PS_INTERPRETER" || m == "WSC") return "res/emuPad_1";
  return "";
}

std::string UILayer::sceneFileName() const {
  const std::string& m = m_gameMode;
  if (m == "PSP") return "UILayer_psp.csb";
  if (m == "WSC") return "WSCLayer.csb";
  // These modes ignore the rocker style. For the rest, styles 1 and 2 share one scene file, and
  // loadPad gives style 2 its look by changing the stick's pictures.
  if (m == "PS" || m == "PS_INTERPRETER" || kindSearchDir().empty()) return "UILayer_fba.csb";
  switch (m_rockStyle) {
    case 3: return "UILayer_3.csb";
    case 4: return "UILayer_4.csb";
    case 5: return "UILayer_5.csb";
    default: return "UILayer_fba.csb";
  }
}

// Tears down the pad and all that points into it. The node's deletion comes last, after records,
// selection, frames and stick pointers are gone. Without the zeroed key words, a direction held
// during a reload would stay pressed, because its touch end never arrives.
void UILayer::removePadNode() {
  // No record, selection or frame outlives its widget.
  clearButtons();
  m_chooseNode = nullptr;
  clearEditFrames();
  m_pspListener = nullptr;
  // A stick or direction-pad touch ends with its node.
  for (auto& k : m_stickKeys) k.store(0);
  m_pspDpadKeys.store(0);
  m_analogX.store(0.f);
  m_analogY.store(0.f);
  m_base = m_knob = nullptr;
  m_pspPad = nullptr;
  m_arrows.clear();
  removeChildByName(kPadName, true);
}

// ---------------------------------------------------------------- A: lookup

void UILayer::loadPadSetting() {
  clearButtons();
  m_version.clear();
  computePaths();
  for (const std::string& dir : {m_userDir, m_romDir, m_romDir.empty() ? std::string() : m_romDir + "/img", m_romResDir})
    if (!dir.empty()) pf::Files::addSearchPath(dir, true);

  std::string diy = readFile(join(m_userDir, "pad_diy_setting.json"));
  LOGE("loadPadSetting 1%s", diy.c_str());
  if (applyLayoutText(diy, "pad_diy_setting.json (user)", true)) {
    m_layoutSource = "diy";
  } else {
    std::string rom = readFile(join(m_romDir, "pad_setting.json"));
    LOGE("loadPadSetting romPath = %s  vaule = 2%s", m_romDir.c_str(), rom.c_str());
    if (applyLayoutText(rom, "pad_setting.json (ROM)", false)) {
      m_layoutSource = "rom";
    } else if (loadINIPadSetting()) {
      m_layoutSource = "ini";
      // The new widgets need their frames and touch state again when a reload happens during
      // editing. Passing edit as true keeps setKeyPad out of its own reload branch, so the two do
      // not call each other endlessly.
      if (m_editing) setKeyPad(true, false);
      return;
    } else if (applyLayoutText(readSearch("pad_setting.json"), "pad_setting.json (search paths)", false)) {
      m_layoutSource = "search";
    } else {
      loadPad();
      m_layoutSource = "scene";
      if (m_editing) setKeyPad(true, false);
      return;
    }
  }
  // A user layout carries its own SP places. For the other JSON sources the first five SP buttons
  // in name order get fixed places instead; a sixth would keep the place it was loaded with.
  if (m_layoutSource != "diy") {
    static const float kSpots[5][2] = {{712, 304}, {860, 256}, {839, 377}, {983, 415}, {1124, 431}};
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    int i = 0;
    for (auto& kv : m_buttons) {
      if (uint32_t(kv.second.mask) < kSpMin || !kv.second.widget || i >= 5) continue;
      kv.second.widget->setPosition(kSpots[i][0], kSpots[i][1]);
      ++i;
    }
  }
  setSpVisible(false);
}

// Returns false with the pad unchanged for empty, unparsable or rejected text. On success the pad
// has been rebuilt and the old one is gone.
bool UILayer::applyLayoutText(const std::string& text, const std::string& label, bool fromDiy) {
  if (text.empty()) return false;
  LOGE("loadPadSetting 3%s", text.c_str());
  rapidjson::Document doc;
  if (!parse(text, &doc)) {
    LOGE("pad layout %s does not parse (offset %zu); trying the next one", label.c_str(), doc.GetErrorOffset());
    return false;
  }
  pf::Size win = pf::Loop::get().display().windowSize();
  Check check{win.width, win.height, ""};
  bool ok;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    ok = check.layout(doc, m_nameBits);
  }
  if (!ok) {
    LOGE("pad layout %s rejected: %s; trying the next one", label.c_str(), check.error.c_str());
    return false;
  }
  // These come before loadPad because it reads m_rockStyle. A key the document lacks keeps the
  // current value.
  m_rockStyle = memInt(doc, "rockStyle", m_rockStyle);
  m_isSetAuto = memBool(doc, "isSetAuto", m_isSetAuto);
  m_version = memText(doc, "version", m_version);
  loadPad();
  if (has(doc, "ANALOG")) setRockerType(doc["ANALOG"]);
  if (has(doc, "pspRocker")) setPspRock(doc["pspRocker"]);
  if (has(doc, "BUTTONS")) setButtonType(doc["BUTTONS"]);
  (void)fromDiy;
  return true;
}

// ---------------------------------------------------------------- B: the pad node

void UILayer::loadPad() {
  removePadNode();
  pf::Files::addSearchPath(emu::pad::spStore().type != 0 ? "res/pad_common/sp_1" : "res/pad_common/sp_5");
  const std::string dir = kindSearchDir();
  if (!dir.empty()) pf::Files::addSearchPath(dir);
  const std::string& m = m_gameMode;
  {
    // The runner's turbo step reads these under the pad mutex.
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    const bool fast = m == "FBA" || m == "FBA_V2" || m == "FC" || m == "NGP";
    // Both settings give a one-half ratio, 2 of 4 or 6 of 12, with the shorter period for the
    // first group of modes.
    m_turboOn = fast ? 2 : 6;
    m_turboPeriod = fast ? 4 : 12;
  }
  pf::Elem* node = pf::SceneFile::load(sceneFileName());
  if (!node) {
    LOGE("pad scene %s did not load; the pad has no controls", sceneFileName().c_str());
    // An empty node still takes the pad's name and place, so a layout can create its buttons in it
    // even without a scene.
    node = pf::Elem::create();
    node->setContentSize(pf::Loop::get().display().windowSize());
  }
  node->setName(kPadName);
  pf::Pic* base = dynamic_cast<pf::Pic*>(node->find("rocker_bg"));
  pf::Pic* knob = dynamic_cast<pf::Pic*>(node->find("rocker"));
  // The stick exists as a pair or not at all; other methods test both pointers for the same
  // reason.
  if (base && knob) {
    m_base = base;
    m_knob = knob;
    m_homeX = int(base->position().x);
    m_homeY = int(base->position().y);
    // Ordered with the knob, owned by the pad node: a floating base may be hidden between touches.
    auto l = pf::TouchListener::oneByOne();
    l->swallow = true;
    l->setPriorityElem(knob);
    l->onBegan = [this](pf::Touch* t, pf::TouchEvent* e) { return onStickTouchBegan(t, e); };
    l->onMoved = [this](pf::Touch* t, pf::TouchEvent* e) { onStickTouchMoved(t, e); };
    l->onEnded = l->onCancelled = [this](pf::Touch* t, pf::TouchEvent* e) { onTouchEnd(t, e); };
    node->addTouchListener(l);
  } else if (base || knob) {
    LOGE("pad scene %s has no complete stick; the stick is off", sceneFileName().c_str());
  }
  // This listener belongs to the layer, not to the pad node, so it outlives a reload. The test
  // stops a second one being added on the next load.
  if (!m_buttonListener) {
    auto l = pf::TouchListener::oneByOne();
    l->swallow = true;
    l->onBegan = [this](pf::Touch* t, pf::TouchEvent* e) { return onButtonTouchBegan(t, e); };
    l->onMoved = [this](pf::Touch* t, pf::TouchEvent* e) { onButtonTouchMoved(t, e); };
    l->onEnded = l->onCancelled = [this](pf::Touch* t, pf::TouchEvent* e) { onButtonTouchEnd(t, e); };
    m_buttonListener = l;
    addTouchListener(l);
  }
  if (auto* fast = dynamic_cast<pf::ui::PushButton*>(node->find("BUTTON_FAST"))) {
    fast->setOpacity(135);
    fast->setTouchEnabled(true);
    fast->setTouchHandler([this](pf::ui::Widget* w, pf::TouchPhase p) { onFastTouch(w, p); });
    setFastButtonType(fast);
  }
  addChild(node, 200, kPadName);
  if (m_base && m_knob) {
    const float bw = m_base->contentSize().width * 0.5f * m_base->scaleX();
    const float kw = m_knob->contentSize().width * 0.5f * m_knob->scaleX();
    if (m == "PSP" || m == "WSC") {
      // Half the widths after scaling, cut to whole numbers. With a 200 wide base and an 80 wide
      // knob at scale 1, this gives 100 + 4 = 104; in other modes it is 100 - 40 = 60, which style
      // 4 raises to 180 and style 3 to 300.
      m_stickRadius = int(bw + kw * 0.1f);
    } else {
      float r = bw - kw;
      if (m_rockStyle == 4) r *= 3;
      m_stickRadius = int(r);
      if (m_rockStyle == 3) m_stickRadius *= 5;
    }
    // The base's direction pictures are recognised by tags 180 to 187 and filed under their own
    // names.
    for (pf::Elem* c : m_base->children())
      if (c->tag() >= 180 && c->tag() <= 187) m_arrows[c->name()] = c;
    if (m_rockStyle == 4) {
      // Style 4 has its own four pictures. They are filed under the first four names of
      // m_dirNames, so those must be in the order up, down, left, right.
      m_arrows.clear();
      const char* const p[4] = {"P_UP", "P_DOWN", "P_LEFT", "P_RIGHT"};
      for (int i = 0; i < 4; ++i)
        if (pf::Elem* a = m_base->child(p[i])) m_arrows[m_dirNames[size_t(i)]] = a;
    }
    if (m_rockStyle == 2) {
      m_base->setTexture(m_neutral);
      m_knob->setTexture(m_neutral);
      // The knob shows the whole direction-pad picture over the base.
      if (pf::Tex* t = m_knob->texture()) m_knob->setTextureRect(pf::Rect(0, 0, t->contentSize().width, t->contentSize().height));
    }
  }
  if (m == "PSP" || m == "WSC") pspAnalog(node);
  setButtonListener(node);
}

// Makes default records for the buttons the scene file contains, so the pad works before a layout
// is applied. Existing records stop it. The mutex is held while nameBits and addButton run, and
// being recursive it lets them take it again.
void UILayer::setButtonListener(pf::Elem* node) {
  std::lock_guard<std::recursive_mutex> lock(m_padMutex);
  if (!m_buttons.empty()) return;
  for (const std::string& name : m_defaultOrder) {
    auto* w = dynamic_cast<pf::ui::PushButton*>(node->find(name));
    if (!w) continue;
    if (name == "BUTTON_START" || name == "BUTTON_COIN") {
      w->setTouchEnabled(true);
      w->setTouchHandler([this](pf::ui::Widget* x, pf::TouchPhase p) { onButonTouch(x, p); });
    }
    auto l = pf::TouchListener::oneByOne();
    l->swallow = true;
    l->onBegan = [this](pf::Touch* t, pf::TouchEvent* e) { return onButtonTouchBegan(t, e); };
    l->onMoved = [this](pf::Touch* t, pf::TouchEvent* e) { onButtonTouchMoved(t, e); };
    l->onEnded = l->onCancelled = [this](pf::Touch* t, pf::TouchEvent* e) { onButtonTouchEnd(t, e); };
    w->addTouchListener(l);
    buttonAttr rec;
    rec.name = name;
    rec.widget = w;
    rec.mask = nameBits(name);
    rec.imageName = name;
    rec.imageName_2 = name + "_P";
    m_buttons[name] = rec;
    addButton(rec);
  }
}

// ---------------------------------------------------------------- C, D: layout members

void UILayer::setButtonType(const rapidjson::Value& array) {
  if (!array.IsArray()) return;
  for (const auto& el : array.GetArray()) {
    if (!el.IsObject() || !el.HasMember("name") || !el["name"].IsString()) continue;
    if (el["name"].GetStringLength() == 0) break;
    applyButtonElement(el, false);
  }
  loadSpKey();
  setStartPoint();
  if (m_editing) setKeyPad(true, false);
}

// Finds or creates the widget for one layout element, sets it up and replaces its record. The
// caller must already have checked that the element is an object with a text name.
void UILayer::applyButtonElement(const rapidjson::Value& el, bool sp) {
  const std::string name = el["name"].GetString();
  pf::Elem* node = padNode();
  if (!node) return;
  buttonAttr rec;
  rec.name = name;
  int32_t v = memInt(el, "vaule", 0);
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    // Zero or a missing value means "use the table". A nonzero value from the main file also
    // updates the table, so later lookups by name agree with the layout, whereas an SP file leaves
    // the table alone.
    if (v == 0) {
      auto it = m_nameBits.find(name);
      v = it == m_nameBits.end() ? 0 : it->second;
    } else if (!sp) {
      m_nameBits[name] = v;
    }
  }
  rec.mask = v;
  // SP buttons named in the main file are dropped here before a widget is made; they come from the
  // companion file through loadSpKey.
  if (!sp && uint32_t(v) >= kSpMin) return;
  rec.netFlag = memBool(el, "netFlag", true);
  rec.hasAction = memBool(el, "hasAction", false);
  rec.auto_ = memBool(el, "auto", false);
  rec.imageName = memText(el, "imageName", "");
  rec.imageName_2 = memText(el, "imageName_2", "");
  rec.actionImagePath = memText(el, "actionImagePath", "");
  const bool visible = memBool(el, "visible", true);
  auto* w = dynamic_cast<pf::ui::PushButton*>(node->find(name));
  if (!w) {
    w = pf::ui::PushButton::create();
    w->setName(name);
    w->setTouchEnabled(false);
    node->addChild(w);
  }
  if (has(el, "scale")) w->setScale(float(memNum(el, "scale", 1.0)));
  // A place needs both coordinates; with only one the widget stays where the scene put it.
  // Fractions are cut, so 712.9 becomes 712.
  if (has(el, "x") && has(el, "y")) w->setPosition(float(int(memNum(el, "x", 0))), float(int(memNum(el, "y", 0))));
  if (has(el, "alpha")) w->setOpacity(uint8_t(memInt(el, "alpha", 255)));
  if (!rec.imageName.empty() || !rec.imageName_2.empty()) {
    // Start, coin and speed get imageName as their first picture. The other buttons get
    // imageName_2 there and imageName as the third, and are set not bright, so the picture order
    // and setBright(false) have to change together.
    if (!sp && (name == "BUTTON_FAST" || name == "BUTTON_START" || name == "BUTTON_COIN")) {
      w->loadTextures(rec.imageName + ".png", rec.imageName_2 + ".png", rec.imageName + ".png");
    } else {
      w->loadTextures(rec.imageName_2 + ".png", rec.imageName_2 + ".png", rec.imageName + ".png");
      w->setBright(false);
    }
  }
  if (m_startMode == START_MODE_SERVER && !rec.netFlag) {
    w->setVisible(false);
    // The layout's own wish is put aside, since rec.visible is read below from the widget that was
    // just hidden. savePadSetting uses it for start and coin, so a session in server mode does not
    // store them as hidden.
    rec.savedVisible = visible;
  } else {
    w->setVisible(visible);
  }
  rec.visible = w->visible();
  rec.widget = w;
  {
    // The record is published after the widget is fully set up, so the runner does not see it half
    // done.
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    m_buttons[name] = rec;
  }
  addButton(rec);
  if (sp) {
    LOGE("loadSpKey %s", name.c_str());
  } else {
    LOGE("laodPadsetting name = %s  vaule = %d", name.c_str(), int(rec.mask));
  }
}

// Lays the file's stick values over the scene's stick; without a complete stick it does nothing.
// Base and knob share scale, opacity and place.
void UILayer::setRockerType(const rapidjson::Value& a) {
  if (!a.IsObject() || !m_base || !m_knob) return;
  if (has(a, "scale")) {
    m_base->setScale(float(memNum(a, "scale", 1.0)));
    m_knob->setScale(float(memNum(a, "scale", 1.0)));
  }
  uint8_t op = uint8_t(memInt(a, "alpha", 135) & 255);
  m_base->setOpacity(op);
  m_knob->setOpacity(op);
  std::string knobPic = memText(a, "imageName", ""), basePic = memText(a, "imageName_2", "");
  // Names of two characters or fewer count as no picture. savePadSetting writes "" for both, so a
  // saved pad keeps the scene's pictures.
  if (knobPic.size() > 2) m_knob->setTexture(knobPic + ".png");
  if (basePic.size() > 2) m_base->setTexture(basePic + ".png");
  int x = int(memNum(a, "x", 0)), y = int(memNum(a, "y", 0));
  // A zero in either coordinate is taken as "no place given", and the stick stays at the scene's
  // position.
  if (x != 0 && y != 0) {
    m_base->setPosition(float(x), float(y));
    m_knob->setPosition(float(x), float(y));
    m_homeX = x;
    m_homeY = y;
  }
  // Reads "isVisible", not "visible". The saved "visible" is the state of the base picture, which
  // styles 3 and 4 hide, so using it would switch the whole stick off after a save.
  m_stickVisible = memBool(a, "isVisible", true);
  m_base->setVisible(m_stickVisible && m_rockStyle != 3 && m_rockStyle != 4);
  m_knob->setVisible(m_stickVisible);
  // The stick's opacity becomes the pad-wide value that getButtonAlpha reports and new combination
  // keys receive.
  m_alpha = m_base->opacity();
}

void UILayer::setPspRock(const rapidjson::Value& p) {
  if (!p.IsObject() || !m_pspPad) return;
  if (has(p, "scale")) m_pspPad->setScale(float(memNum(p, "scale", 1.0)));
  m_pspPad->setOpacity(uint8_t(memInt(p, "alpha", 135) & 255));
  m_pspVisible = memBool(p, "visible", true);
  m_pspPad->setVisible(m_pspVisible);
  if (has(p, "x") && has(p, "y")) m_pspPad->setPosition(float(int(memNum(p, "x", 0))), float(int(memNum(p, "y", 0))));
}

// ---------------------------------------------------------------- E: SP buttons

void UILayer::loadSpKey() {
  if (!m_fbaKind || !isUserSpKey()) return;
  if (!m_spResourceRead) {
    m_spResourceCopy = readSearch("config/" + m_spFile);
    m_spResourceRead = true;
  }
  std::string text = readFile(join(m_userDir, m_spFile));
  if (text.empty()) text = readSearch(m_spFile);
  if (text.empty()) text = m_spResourceCopy;
  rapidjson::Document doc;
  if (text.empty() || !parse(text, &doc) || !doc.IsObject()) {
    LOGE("SP layout %s unreadable; no SP buttons", m_spFile.c_str());
    return;
  }
  pf::Size win = pf::Loop::get().display().windowSize();
  Check check{win.width, win.height, ""};
  bool ok;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    ok = has(doc, "BUTTONS") && check.buttons(doc["BUTTONS"], m_nameBits);
  }
  if (!ok) {
    LOGE("SP layout %s rejected: %s; no SP buttons", m_spFile.c_str(), check.error.c_str());
    return;
  }
  for (const auto& el : doc["BUTTONS"].GetArray()) {
    if (!el.HasMember("name")) continue;
    if (el["name"].GetStringLength() == 0) break;
    applyButtonElement(el, true);
  }
}

// ---------------------------------------------------------------- F: INI layout

bool UILayer::loadINIPadSetting() {
  const std::string& m = m_gameMode;
  if (m == "FC") return false;
  // Set before the file search, so it holds even when false is returned, and a later source
  // without a "rockStyle" inherits it.
  if (m == "GBA" || m == "VBA" || m == "SFC") m_rockStyle = 2;
  std::string path;
  // The ROM's resource directory is preferred to the directory of the ROM itself. The open is only
  // a test that the file exists.
  for (const std::string& cand : {join(m_romResDir, "pad_setting.ini"), join(m_romDir, "pad_setting.ini")}) {
    if (cand.empty()) continue;
    if (FILE* f = fopen(cand.c_str(), "rb")) {
      fclose(f);
      path = cand;
      break;
    }
  }
  if (path.empty()) return false;
  std::unique_ptr<emu::INICache> cache(emu::INICache::createFromFile(path));
  std::vector<std::string> sections;
  cache->getSectionNames(sections);
  // A file with no usable button, or with a scale or place off the screen, is not a layout.
  pf::Size win = pf::Loop::get().display().windowSize();
  int usable = 0;
  std::string error;
  for (const std::string& s : sections) {
    double scale = cache->getDouble(s, "scale", 1.0);
    // Tested for every section, including the stick and invisible buttons; one bad scale rejects
    // the file. The place is tested only for visible buttons.
    if (!std::isfinite(scale) || scale <= 0.05 || scale > 4) error = "section " + s + ": scale out of range";
    if (s == "ANALOG" || !cache->getBoolean(s, "visible", false)) continue;
    std::string name = iniButtonName(s);
    if (isComboName(name)) continue;
    // A name without key bits is unknown, except the speed button, which is accepted without any.
    if (nameBits(name) == 0 && name != "BUTTON_FAST") {
      error = "unknown button section " + s;
      continue;
    }
    pf::Vec2 at = iniPlace(*cache, s, int(win.width));
    if (at.x < 0 || at.x > win.width || at.y < 0 || at.y > win.height) error = "section " + s + ": place off the screen";
    ++usable;
  }
  if (!error.empty() || usable == 0) {
    LOGE("pad layout %s rejected: %s; trying the next one", path.c_str(),
         error.empty() ? "no buttons" : error.c_str());
    return false;
  }
  loadPad();
  LoadKeyStyle(cache.get());
  if (m_base) m_alpha = m_base->opacity();
  return true;
}

// Second pass over a file that loadINIPadSetting has accepted, with the same tests for skipping
// sections; a change to one set of tests belongs in the other too.
void UILayer::LoadKeyStyle(emu::INICache* cache) {
  std::vector<std::string> sections;
  cache->getSectionNames(sections);
  LOGE("strData.............LoadKeyStyle");
  LOGE("strData.............LoadKeyStyle == %d ", int(sections.size()));
  pf::Files::addSearchPath("res/emuPad_2");
  pf::Elem* node = padNode();
  const int W = int(pf::Loop::get().display().windowSize().width);
  for (const std::string& s : sections) {
    if (s == "ANALOG") {
      if (!m_base || !m_knob) continue;
      float sc = float(cache->getDouble(s, "scale", 1.0));
      m_base->setScale(sc);
      m_knob->setScale(sc);
      // The stick's x and y are offsets from its present place, unlike the absolute ones in JSON.
      // A base at 200 with x = 30 ends at 230, and a second run without loadPad in between would
      // move it to 260.
      pf::Vec2 p = m_base->position() + pf::Vec2(float(cache->getInteger(s, "x", 0)), float(cache->getInteger(s, "y", 0)));
      m_base->setPosition(p);
      m_knob->setPosition(p);
      m_homeX = int(p.x);
      m_homeY = int(p.y);
      m_base->setOpacity(135);
      m_knob->setOpacity(135);
      continue;
    }
    if (!node || !cache->getBoolean(s, "visible", false)) continue;
    const std::string name = iniButtonName(s);
    if (isComboName(name)) continue;
    if (nameBits(name) == 0 && name != "BUTTON_FAST") continue;
    auto* w = dynamic_cast<pf::ui::PushButton*>(node->find(name));
    if (!w) {
      w = pf::ui::PushButton::create();
      w->setName(name);
      node->addChild(w);
    }
    w->setScale(float(cache->getDouble(s, "scale", 1.0)));
    w->setVisible(true);
    w->setOpacity(135);
    w->setPosition(iniPlace(*cache, s, W));
    buttonAttr rec;
    rec.name = name;
    rec.imageName = name;
    rec.imageName_2 = name + "_P";
    rec.widget = w;
    int kc = cache->getInteger(s, "keyCount", 0);
    // In spite of its name, "keyCount" is used as the key mask when it is not zero; without it the
    // mask comes from the name table.
    rec.mask = kc != 0 ? kc : nameBits(name);
    if (name == "BUTTON_START" || name == "BUTTON_COIN") {
      w->setTouchEnabled(true);
      w->setTouchHandler([this](pf::ui::Widget* x, pf::TouchPhase p) { onButonTouch(x, p); });
    } else {
      w->setTouchEnabled(false);
      w->loadTextures(name + "_P.png", name + "_P.png", name + ".png");
      w->setBright(false);
    }
    {
      std::lock_guard<std::recursive_mutex> lock(m_padMutex);
      m_buttons[name] = rec;
    }
    addButton(rec);
  }
  if (m_gameMode == "FC") {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    for (const char* n : {"BUTTON_C", "BUTTON_D"}) {
      auto it = m_buttons.find(n);
      if (it != m_buttons.end()) it->second.auto_ = true;
    }
  }
  setStartPoint();
  LOGE("strData.............LoadKeyStyle end");
}

// ---------------------------------------------------------------- G: saving

bool UILayer::savePadSetting(const std::string& path) {
  using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
  auto button = [this](Writer& w, const buttonAttr& b) {
    pf::Elem* e = b.widget;
    w.StartObject();
    w.Key("name"); w.String(b.name.c_str());
    w.Key("x"); w.Int(e ? int(e->position().x) : 0);
    w.Key("y"); w.Int(e ? int(e->position().y) : 0);
    w.Key("scale"); w.Double(e ? double(e->scaleX()) : 1.0);
    bool vis = b.visible;
    // In server mode these two may be hidden by the session and not by the user, so the wish kept
    // at load time is written.
    if (m_startMode == START_MODE_SERVER && (b.name == "BUTTON_START" || b.name == "BUTTON_COIN")) vis = b.savedVisible;
    w.Key("visible"); w.Bool(vis);
    w.Key("netFlag"); w.Bool(b.netFlag);
    w.Key("vaule"); w.Int(b.mask);
    w.Key("alpha"); w.Int(e ? int(e->opacity()) : 255);
    w.Key("imageName"); w.String(b.imageName.c_str());
    w.Key("imageName_2"); w.String(b.imageName_2.c_str());
    w.Key("actionImagePath"); w.String(b.actionImagePath.c_str());
    w.Key("hasAction"); w.Bool(b.hasAction);
    w.Key("auto"); w.Bool(b.auto_);
    w.EndObject();
  };
  // Working on copies means the mutex is not held while the files are written. The widget pointers
  // in them are still live objects, so this has to run on the thread that owns the widgets.
  std::vector<buttonAttr> all = buttonsCopy();
  rapidjson::StringBuffer sb;
  Writer w(sb);
  w.StartObject();
  w.Key("keysCount"); w.Int(4);
  w.Key("actionImagePath"); w.String("");
  w.Key("version"); w.String("1.6");
  w.Key("rockStyle"); w.Int(m_rockStyle);
  w.Key("isSetAuto"); w.Bool(m_isSetAuto);
  if (m_base && m_knob) {
    w.Key("ANALOG");
    w.StartObject();
    // The home point is saved rather than the base's current position, since a floating base may
    // be elsewhere at the moment.
    w.Key("x"); w.Int(m_homeX);
    w.Key("y"); w.Int(m_homeY);
    w.Key("scale"); w.Double(double(m_base->scaleX()));
    w.Key("visible"); w.Bool(m_base->visible());
    w.Key("alpha"); w.Int(int(m_base->opacity()));
    w.Key("isVisible"); w.Bool(m_stickVisible);
    w.Key("imageName"); w.String("");
    w.Key("imageName_2"); w.String("");
    w.EndObject();
  }
  if (m_pspPad) {
    w.Key("pspRocker");
    w.StartObject();
    w.Key("x"); w.Int(int(m_pspPad->position().x));
    w.Key("y"); w.Int(int(m_pspPad->position().y));
    w.Key("scale"); w.Double(double(m_pspPad->scaleX()));
    w.Key("visible"); w.Bool(m_pspVisible);
    w.Key("alpha"); w.Int(int(m_pspPad->opacity()));
    w.EndObject();
  }
  w.Key("BUTTONS");
  w.StartArray();
  for (const buttonAttr& b : all)
    if (uint32_t(b.mask) < kSpMin) button(w, b);
  w.EndArray();
  w.EndObject();
  bool ok = emu::INICache::saveFile(sb.GetString(), path) == 1;
  // With no SP buttons the companion file is left as it is, not emptied.
  if (hasSp() && !m_userDir.empty()) {
    rapidjson::StringBuffer spb;
    Writer sw(spb);
    sw.StartObject();
    sw.Key("BUTTONS");
    sw.StartArray();
    for (const buttonAttr& b : all)
      if (uint32_t(b.mask) >= kSpMin) button(sw, b);
    sw.EndArray();
    sw.EndObject();
    // The save stands before "&& ok" so that it is tried even if the main file failed; the result
    // is true only if both were written.
    ok = emu::INICache::saveFile(spb.GetString(), join(m_userDir, m_spFile)) == 1 && ok;
  }
  LOGE("strData............. savePadSetting end %s", path.c_str());
  return ok;
}

// ---------------------------------------------------------------- H: editor operations

void UILayer::setKeyPad(bool edit, bool save) {
  m_editing = edit;
  m_chooseNode = nullptr;
  // Must follow the change of m_editing, which decides whether frames are built or dropped. It
  // also comes before the save, so the base's play-time visibility is what gets written.
  onEditButton();
  // The PSP pad's listener is paused so that dragging the pad during editing does not press
  // directions.
  if (m_pspListener && !m_padDisabled && !m_touchScreenOnly) m_pspListener->enabled = !edit;
  {
    std::lock_guard<std::recursive_mutex> lock(m_padMutex);
    for (auto& kv : m_buttons) {
      pf::ui::PushButton* w = kv.second.widget;
      if (!w) continue;
      // Start, coin and speed are widgets of their own; the pad's listeners press every other button.
      const std::string& n = kv.first;
      w->setTouchEnabled(!edit && (n == "BUTTON_COIN" || n == "BUTTON_START" || n == "BUTTON_FAST"));
    }
  }
  if (save && !m_userDir.empty()) savePadSetting(join(m_userDir, "pad_diy_setting.json"));
  if (!edit && !save) {
    removePadNode();
    loadPadSetting();
  }
  // The steps above may have made widgets visible again, so a switched-off pad is hidden once
  // more.
  if (m_padDisabled) setPadVistible(false, true);
}

void UILayer::setRockerStyle(int style) {
  // An unknown style becomes 1, so a request for 7 loads style 1.
  m_rockStyle = style >= 1 && style <= 5 ? style : 1;
  // Saving first is what makes the change stick: the reload reads "rockStyle" back from this very
  // file. The other settings of the current pad are saved along with it.
  if (!m_userDir.empty()) savePadSetting(join(m_userDir, "pad_diy_setting.json"));
  removePadNode();
  loadPadSetting();
}

void UILayer::resetPadSetting() {
  removePadNode();
  if (!m_userDir.empty()) {
    // With both user files gone the lookup falls through to the ROM's layout or a later source.
    // Without a user directory there is nothing to delete and the pad is just reloaded.
    pf::Files::remove(join(m_userDir, "pad_diy_setting.json"));
    pf::Files::remove(join(m_userDir, m_spFile));
  }
  loadPadSetting();
}

// Goes straight to the INI layout and skips the user's and the ROM's JSON. loadPad runs first so
// that there is a working pad if no INI is accepted; a successful INI load builds the pad anew.
void UILayer::setDiyPadSetting() {
  removePadNode();
  loadPad();
  if (!loadINIPadSetting()) LOGE("setDiyPadSetting: no INI layout; the scene file's pad stays");
}
