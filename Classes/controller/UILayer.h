// The touch pad layer of the game scene: button records, the key word the runner reads each frame, touch
// handling (buttons, stick, PSP direction pad, speed) and the pad layout files.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/elem.h"
#include "engine/touch.h"

namespace pf {
class Pic;
namespace ui {
class PushButton;
class Widget;
}
}  // namespace pf
namespace emu {
class INICache;
}
class UIMenuLayer;

typedef uint32_t PadKeyWord;

struct buttonAttr {
  bool pressed = false;
  std::string name;
  bool netFlag = true;
  bool visible = true;
  bool hasAction = false;
  int32_t mask = 0;
  pf::ui::PushButton* widget = nullptr;  // owned by the pad node
  std::string actionImagePath;
  bool auto_ = false;  // turbo
  std::string imageName;
  std::string imageName_2;
  int32_t turboCounter = 0;
  int32_t touchId = -1;
  bool savedVisible = true;
};

class UILayer : public pf::Panel {
 public:
  static UILayer* create();
  bool init() override;

  // --- key word (runner thread; any thread may call)
  PadKeyWord getKey(int keyIndex);
  uint32_t getJoyStickKey();
  // Java half's hardware keys (any thread): the first element becomes the external word.
  void setKey(const int* keys);
  // A host-side key source merged into the external word each frame (runner thread calls it).
  using KeyFeed = std::function<uint32_t()>;
  void setExternalFeed(KeyFeed feed);
  float analogX() const { return m_analogX.load(); }
  float analogY() const { return m_analogY.load(); }
  void setAnalog(float x, float y);
  int touchX() const { return m_touchX.load(); }
  int touchY() const { return m_touchY.load(); }

  // --- model (UI thread unless stated)
  uint32_t isCombinationKey(const std::string& name);
  void getCombinationKey(uint32_t out[4]);
  int getButtonCount();
  void addButton(const buttonAttr& button);
  buttonAttr* getButtonByIndex(const std::string& name);
  buttonAttr* getButtonByIndex(int index);
  buttonAttr* getSpButtonByName(const std::string& name);
  bool getTurbo(const std::string& name);
  void setTurbo(const std::string& name, bool on);
  bool hasSp();
  static bool isBaseKey(uint32_t bits);
  static bool isUserSpKey();
  void setSpVisible(bool show);
  void initButtonsName();
  void initButtonsValue();
  void setStartPoint();
  // Copies of the records (taken under the pad mutex), in name order.
  std::vector<buttonAttr> buttonsCopy();
  std::vector<buttonAttr> baseButtonsCopy();
  int32_t nameBits(const std::string& name);
  std::recursive_mutex& padMutex() { return m_padMutex; }

  // --- touch input
  bool onButtonTouchBegan(pf::Touch* t, pf::TouchEvent* e);
  void onButtonTouchMoved(pf::Touch* t, pf::TouchEvent* e);
  void onButtonTouchEnd(pf::Touch* t, pf::TouchEvent* e);
  bool ButtonTouch(pf::Touch* t, pf::TouchEvent* e, int type);
  bool buttonHaseContains(buttonAttr& button, pf::Touch* t, int type, pf::TouchEvent* e);
  bool onStickTouchBegan(pf::Touch* t, pf::TouchEvent* e);
  void onStickTouchMoved(pf::Touch* t, pf::TouchEvent* e);
  void onTouchEnd(pf::Touch* t, pf::TouchEvent* e);
  pf::Vec2 reckonRockerPoint(pf::Vec2 point);
  void reckonRockerAngle(float angle);
  void onKeyClick(const std::string& name);
  void onUserROCK_STYLE_1_Rock4Style(const std::string& name);
  void onUserRock4Style(const std::string& name);
  void setPspAnalog(pf::Vec2 point);
  void getPspRockKey(pf::Vec2 point);
  void pspAnalog(pf::Elem* node);
  bool onPspTouchBegan(pf::Touch* t, pf::TouchEvent* e);
  void onPspTouchMoved(pf::Touch* t, pf::TouchEvent* e);
  void onPspTouchEnd(pf::Touch* t, pf::TouchEvent* e);
  void onButonTouch(pf::ui::Widget* w, pf::TouchPhase phase);
  void onFastTouch(pf::ui::Widget* w, pf::TouchPhase phase);
  void setFastButtonType(pf::ui::PushButton* button);
  void runMact(pf::Elem* parent, pf::ui::PushButton* widget, const std::string& actionImagePath);
  void removeMact(pf::Elem* node);
  void addScreenTouch(bool keepPad);
  void getTouchPositon(pf::Vec2 point);
  void setPadVistible(bool padVisible, bool externalAllowed);
  void setKeyFade(bool show);

  // --- layout files
  void loadPadSetting();
  void loadPad();
  void setButtonListener(pf::Elem* node);
  void loadSpKey();
  bool loadINIPadSetting();
  void LoadKeyStyle(emu::INICache* cache);
  bool savePadSetting(const std::string& path);
  void setKeyPad(bool edit, bool save);
  void setRockerStyle(int style);
  void resetPadSetting();
  void setDiyPadSetting();

  // --- edit mode (UI thread): frames over the editable elements, selection, drag, opacity, size, turbo,
  // visibility and the four combination keys
  void onEditButton();
  bool setEditButtonCheeks(pf::Touch* touch);
  void setEditButtonCheeks();
  void moveButotn(pf::Vec2 point);
  void setButtonAlpha(int alpha);
  int getButtonAlpha();
  void setButtonScale(float delta);
  void setScale(pf::Elem* node, float delta);
  float getButtonScale();
  float getRockerScale();
  void setTurbo(bool on);
  void setButtonVisibleType(bool visible);
  bool getButtonVisibleType();
  void setCombinationKey(const int32_t masks[4]);
  void creatCombinationKey(const std::string& name, int32_t mask, pf::Vec2 position);
  bool hasChooseNode() const { return m_chooseNode != nullptr; }
  std::string getChooseNodeName() const;
  void removeEditButton() { m_chooseNode = nullptr; }
  int getRockStyle() const { return m_rockStyle; }
  void setButtonVisible(const std::string& name, bool visible);
  pf::Elem* chooseNode() const { return m_chooseNode; }
  // The frame over an element while editing (null when none); the picture it shows.
  pf::Pic* editFrame(const std::string& name) const;
  std::string editFramePicture(const std::string& name) const;
  size_t editFrameCount() const { return m_editFrames.size(); }
  bool stickVisible() const { return m_stickVisible; }

  // --- state other parts read
  int speed() const { return m_speed; }
  int rockStyle() const { return m_rockStyle; }
  bool padDisabled() const { return m_padDisabled; }
  bool touchScreenOnly() const { return m_touchScreenOnly; }
  bool isEditing() const { return m_editing; }
  bool isSetAuto() const { return m_isSetAuto; }
  const std::string& fileVersion() const { return m_version; }
  int turboOn() const { return m_turboOn; }
  int turboPeriod() const { return m_turboPeriod; }
  int stickRadius() const { return m_stickRadius; }
  pf::Vec2 stickHome() const { return pf::Vec2(float(m_homeX), float(m_homeY)); }
  uint32_t stickKeys(int index) const { return index >= 0 && index < 4 ? m_stickKeys[index].load() : 0; }
  uint32_t pspDpadKeys() const { return m_pspDpadKeys.load(); }
  int alpha() const { return m_alpha; }
  pf::Pic* stickBase() const { return m_base; }
  pf::Pic* stickKnob() const { return m_knob; }
  pf::Pic* pspPad() const { return m_pspPad; }
  pf::Elem* padNode() const;
  pf::ui::PushButton* standaloneFast() const { return m_fastButton; }
  const std::string& spFileName() const { return m_spFile; }
  // The directories of the last load (user, ROM, ROM resource).
  const std::string& userDir() const { return m_userDir; }
  const std::string& romDir() const { return m_romDir; }
  const std::string& romResDir() const { return m_romResDir; }
  // Which source the last load took: "diy", "rom", "ini", "search" or "scene".
  const std::string& layoutSource() const { return m_layoutSource; }
  bool spSwitchOn() const { return m_spOn.load(); }
  // UI thread: reads the ROM's special-move switch and publishes it for the key read (each frame does this).
  bool refreshSpSwitch();
  UIMenuLayer* m_menuLayer = nullptr;

  static const char* const kPadName;  // "gamePad"

 protected:
  ~UILayer() override;
  void onEnter() override;
  void update(float dt) override;

 private:
  void computePaths();
  void turboStep(buttonAttr& b, uint32_t& word, bool orOnFrames);
  uint32_t joyStickLocked(uint32_t ext);
  uint32_t comboMaskLocked(const char* name);
  void setRockerType(const rapidjson::Value& analog);
  void setPspRock(const rapidjson::Value& psp);
  void setButtonType(const rapidjson::Value& array);
  void applyButtonElement(const rapidjson::Value& element, bool sp);
  bool applyLayoutText(const std::string& text, const std::string& label, bool fromDiy);
  void clearButtons();
  void removePadNode();
  void stickDirection(const std::string& name, bool show);
  void hideArrows();
  void postFastButtonStep();
  void fastButtonStep();
  pf::ui::PushButton* padButton(const std::string& name) const;
  std::string kindSearchDir() const;
  std::string sceneFileName() const;
  std::string readSearch(const std::string& name) const;

  std::string m_version;
  int m_speed = 1;
  std::atomic<uint32_t> m_pspDpadKeys{0};
  pf::Pic* m_base = nullptr;
  pf::Pic* m_knob = nullptr;
  bool m_stickVisible = true;
  int m_rockStyle = 1;
  std::atomic<uint32_t> m_externalKeys{0};
  std::array<std::atomic<uint32_t>, 4> m_stickKeys{};
  bool m_editing = false;
  bool m_padDisabled = false;
  bool m_touchScreenOnly = false;
  int m_turboOn = 6, m_turboPeriod = 12;
  std::string m_neutral = "ANALOG_0.png";
  std::vector<std::string> m_dirNames;
  std::string m_spFile = "pad_sp_5.json";
  pf::Pic* m_pspPad = nullptr;
  bool m_pspVisible = true;
  std::vector<std::string> m_defaultOrder;
  std::map<std::string, buttonAttr> m_buttons;
  std::map<std::string, int32_t> m_nameBits;
  std::vector<buttonAttr> m_baseButtons;
  std::atomic<int> m_touchX{-1}, m_touchY{-1};
  int m_alpha = 135;
  std::atomic<float> m_analogX{0.f}, m_analogY{0.f};
  std::map<std::string, pf::Elem*> m_arrows;
  int m_stickRadius = 0;
  int m_homeX = 0, m_homeY = 0;
  bool m_isSetAuto = true;
  pf::ui::PushButton* m_fastButton = nullptr;
  std::string m_spResourceCopy;
  bool m_spResourceRead = false;
  std::string m_userDir, m_romDir, m_romResDir, m_romName;
  std::string m_gameMode;
  int m_startMode = 0;
  bool m_fbaKind = false;
  std::string m_layoutSource;
  std::shared_ptr<pf::TouchListener> m_buttonListener, m_screenListener;
  std::atomic<bool> m_spOn{false};
  std::shared_ptr<const KeyFeed> m_feed;
  std::mutex m_feedMutex;
  std::recursive_mutex m_padMutex;  // buttons, baseButtons, the name-to-bits table
  // Edit mode: the selected element (a node of the pad, not owned) and the frames (children of this layer).
  pf::Elem* m_chooseNode = nullptr;
  std::map<std::string, pf::Pic*> m_editFrames;
  std::map<pf::Pic*, std::string> m_framePictures;
  std::shared_ptr<pf::TouchListener> m_pspListener;
  void clearEditFrames();
  pf::Pic* addEditFrame(const std::string& name, pf::Elem* over, const std::string& picture);
  void setFramePicture(const std::string& name, const std::string& picture);
  void coverWithFrame(pf::Pic* frame, pf::Elem* over);
  bool isSecondPadName(const std::string& name) const;
};
