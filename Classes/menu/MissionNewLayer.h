// The mission panel: one card per check point of the game's mission pack in a horizontal scroll view
// that snaps from card to card; the chosen card's state goes to the core. UI thread only.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/elem.h"
#include "engine/touch.h"

class UIMenuLayer;
namespace pf {
namespace ui {
class Scroller;
class Widget;
}  // namespace ui
}  // namespace pf

// One mission as the panel holds it.
struct MissionPointData {
  int32_t number = 0;     // N
  int32_t nameSize = 0;   // entry name length + 1
  int32_t stateSize = 0;
  int32_t level = 1;
  std::vector<unsigned char> state;
  std::string name;       // the entry name
  std::string coverKey;   // entry name + ".jpg": the cover's texture-cache key
  std::string pointName;  // display name
};

class MissionNewLayer : public pf::Elem {
 public:
  static constexpr int kSlots = 20;
  // A state entry larger than this is skipped (the recorder's cap for a state, too).
  static constexpr uint64_t kMaxStateBytes = uint64_t(64) << 20;
  static constexpr uint64_t kMaxCoverBytes = uint64_t(16) << 20;
  using Table = std::array<std::unique_ptr<MissionPointData>, kSlots>;

  static MissionNewLayer* create(UIMenuLayer* hub);
  virtual bool init(UIMenuLayer* hub);
  using pf::Elem::init;  // the plain one stays reachable

  void loadData();
  void loadMission();
  void touchEvent(pf::ui::Widget* sender, pf::TouchPhase phase);
  bool onTouchBegan(pf::Touch* t);
  void onTouchMoved(pf::Touch* t);
  void onTouchEnd(pf::Touch* t);
  void taskMission();
  void scrollTo(int k);

  // The process-wide mission table (slot N-1 holds mission N), made on the first load.
  static Table* table();
  // The pack the running game reads ("" when the configuration names none).
  static std::string packPath();

  int cardCount() const { return m_cardCount; }
  int current() const { return m_current; }
  bool moved() const { return m_moved; }
  const std::vector<pf::Elem*>& cards() const { return m_cards; }
  const std::vector<float>& snaps() const { return m_snaps; }
  pf::ui::Scroller* scrollView() const { return m_scrollView; }
  pf::Elem* root() const { return m_root; }
  // The record behind card i (null out of range).
  MissionPointData* record(int i) const;

 protected:
  ~MissionNewLayer() override;

 private:
  void setCurrent(int k);
  UIMenuLayer* m_hub = nullptr;
  std::shared_ptr<pf::TouchListener> m_listener;
  pf::Elem* m_root = nullptr;
  pf::ui::Scroller* m_scrollView = nullptr;
  std::vector<pf::Elem*> m_cards;
  std::vector<float> m_snaps;
  std::vector<int> m_numbers;  // the mission number of each card, in order
  int32_t m_cardCount = 0;
  int32_t m_current = 0;
  bool m_moved = false;
  bool m_direction = false;
};
