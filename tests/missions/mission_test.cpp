// Mission packs: entry names, check-point lists (plain and scrambled), and the mission panel with the hub
// and the test core: cards in number order, covers, snapping, the confirm dialog and the state that reaches
// the core. Bad packs give a log line and an empty or partial list, never a crash.
#include <android/alog.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/menu_probe.h"
#include "../macros/fixtures.h"
#include "engine/bitmap.h"
#include "engine/loop.h"
#include "engine/tex.h"
#include "engine/touch.h"
#include "engine/ui/containers.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/MenuText.h"
#include "menu/MissionNewLayer.h"
#include "menu/MissionPack.h"
#include "menu/StateCheck.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/FileUtils.h"
#include "session/core_bridge.h"
#include "session_env.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Appends the low 16 bits of v, low byte first, as zip fields require. Higher bits are dropped
// without notice, so callers must keep names and entry counts below 65536.
void put16(std::string* s, uint32_t v) {
  s->push_back(char(v));
  s->push_back(char(v >> 8));
}
// Low half first, so the whole value is little-endian: 0x04034b50 comes out as the bytes 50 4B 03
// 04, the mark of a local entry header.
void put32(std::string* s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A zip of stored entries, in the given order.
std::string zipOf(const Entries& entries) {
  // Both parts grow in one pass: z takes the local headers with their data, central takes the
  // directory records. The directory has to follow the last entry, so it is held back until the
  // loop ends.
  std::string z, central;
  for (const auto& [name, bytes] : entries) {
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    // The offset must be taken before the local header is appended, because the directory record
    // written below points back to the start of that header.
    uint32_t n = uint32_t(bytes.size()), at = uint32_t(z.size());
    put32(&z, 0x04034b50);
    put16(&z, 10); put16(&z, 0); put16(&z, 0); put16(&z, 0); put16(&z, 0);
    // Method 0 means stored, so compressed and uncompressed size are the same n. The checksum is
    // taken over the raw bytes for the same reason.
    put32(&z, crc); put32(&z, n); put32(&z, n);
    put16(&z, uint32_t(name.size())); put16(&z, 0);
    z += name + bytes;
    put32(&central, 0x02014b50);
    put16(&central, 20); put16(&central, 10); put16(&central, 0); put16(&central, 0); put16(&central, 0);
    put16(&central, 0);
    put32(&central, crc); put32(&central, n); put32(&central, n);
    put16(&central, uint32_t(name.size())); put16(&central, 0); put16(&central, 0); put16(&central, 0);
    put16(&central, 0); put32(&central, 0); put32(&central, at);
    central += name;
  }
  // Taken before central is appended: the end record needs the offset at which the directory
  // starts, not where it ends.
  uint32_t cdAt = uint32_t(z.size());
  z += central;
  put32(&z, 0x06054b50);
  // The entry count is written twice, once for this disk and once for the whole archive. Both must
  // match the number of directory records.
  put16(&z, 0); put16(&z, 0); put16(&z, uint32_t(entries.size())); put16(&z, uint32_t(entries.size()));
  put32(&z, uint32_t(central.size())); put32(&z, cdAt); put16(&z, 0);
  return z;
}

std::string pngBytes(int w, int h, uint32_t rgba) {
  pf::Bitmap b(w, h);
  // A checkerboard of 16-pixel squares: the square at (0,0) gives sum 0 and the fixed colour, the
  // one at (16,0) gives sum 1 and rgba.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.setPixel(x, y, (x / 16 + y / 16) % 2 ? rgba : 0x202840FF);
  std::vector<uint8_t> png = b.encodePng(false);
  return std::string(png.begin(), png.end());
}

TEST(MissionPack, EntryNamesAreCutAtTheirFirstDot) {
  using K = mission::EntryKind;
  // The folder part is dropped first, then the name is split at its first dot. So "stage.3.jpg"
  // leaves "3.jpg" and is cover 3, while "my.stage.3" leaves "stage.3", which is no number, and is
  // Other. Zero is not a valid number, and a number too large for 32 bits is held at 2147483647.
  struct Case {
    const char* name;
    K kind;
    long number;
  } cases[] = {
      {"missions.json", K::Json, 0},   {"a.b.json", K::Other, 0},      {".json", K::Other, 0},
      {"stage.3", K::State, 3},        {"dir/stage.3", K::State, 3},   {"stage.01", K::State, 1},
      {"my.stage.3", K::Other, 0},     {"stage.3.jpg", K::Cover, 3},   {"stage.0", K::Other, 0},
      {"stage", K::Other, 0},          {"stage.x3", K::Other, 0},      {"stage.25", K::State, 25},
      {"dir.3/", K::Other, 0},         {"stage.99999999999999", K::State, 2147483647},
  };
  for (const auto& c : cases) {
    // Starting from -1 shows that entryKind writes the number in each case, also the 0 that goes
    // with Json and Other.
    long n = -1;
    EXPECT_EQ(mission::entryKind(c.name, &n), c.kind) << c.name;
    EXPECT_EQ(n, c.number) << c.name;
  }
}

// The check table belongs to the StateCheck singleton and outlives a test. It is emptied before
// and after each one, so records neither come in from another test nor leak into the panel tests.
class CheckListTest : public ::testing::Test {
 protected:
  void SetUp() override { table().RemoveAllCheck(); }
  void TearDown() override { table().RemoveAllCheck(); }
  static StateCheckDataMgr& table() { return StateCheck::getInstance()->data(); }
  static bool read(const std::string& text) { return StateCheck::getInstance()->readList(text.data(), text.size()); }
  // "name level sort pointName" of every record.
  static std::vector<std::string> rows() {
    // An empty pointName leaves a trailing blank in the row, which the expected texts below have
    // to include.
    std::vector<std::string> out;
    for (uint32_t i = 0; i < table().count(); ++i) {
      tagSTATE_CHECK_DATA* r = table().GetCheck(i);
      out.push_back(r->name + " " + std::to_string(r->level) + " " + std::to_string(r->sort) + " " + r->pointName);
    }
    return out;
  }
};

TEST_F(CheckListTest, PlainAndScrambledListsReadTheirOwnNumberForms) {
  const std::string plain =
      R"({"check_point":[{"name":"stage.1","vip":0,"point_sort":4,"point_name":"Gate"},)"
      R"({"name":"stage.2","vip":"3","point_sort":"2"},)"                      // texts in a plain list: defaults
      R"({"name":7,"point_name":"skipped"},{"point_name":"no name"},)"         // skipped
      R"({"name":"stage.3","point_name":""},{"name":"","point_name":"end"},)"  // an empty name ends the list
      R"({"name":"stage.4"}]})";
  ASSERT_TRUE(read(plain));
  // Seven entries give three rows. The texts "3" and "2" are the wrong type here, so stage.2 falls
  // back to level 1 and sort 0. A missing point_name and an empty one both become "stateName".
  // stage.4 comes after the empty name and is not read.
  EXPECT_EQ(rows(), (std::vector<std::string>{"stage.1 0 4 Gate", "stage.2 1 0 stateName", "stage.3 1 0 stateName"}));
  // 0 is a real level, so an unknown name and a null name are reported as -1 instead.
  EXPECT_EQ(StateCheck::getInstance()->getLevelByName("stage.1"), 0);
  EXPECT_EQ(StateCheck::getInstance()->getLevelByName("stage.9"), -1);
  EXPECT_EQ(StateCheck::getInstance()->getLevelByName(nullptr), -1);

  // Scrambled: numbers are decimal texts read by their leading digits; integers there are the wrong type.
  const std::string scrambled = mt::scramble(
      R"({"check_point":[{"name":"stage.1","vip":"0","point_sort":"12x"},{"name":"stage.2","vip":5,"point_sort":"x"}]})");
  ASSERT_TRUE(read(scrambled));  // replaces the table
  // "12x" is read as 12, and "x" has no leading digits and gives 0. The integer 5 is not accepted
  // as a level in this form, so stage.2 keeps the default 1.
  EXPECT_EQ(rows(), (std::vector<std::string>{"stage.1 0 12 stateName", "stage.2 1 0 stateName"}));
}

TEST_F(CheckListTest, NonConformingListsAddNothingAndKeepTheTable) {
  // One record is put in first, so that a rejected list which cleared or changed the table would
  // show up in the rows.
  ASSERT_TRUE(read(R"({"check_point":[{"name":"stage.1","point_name":"Kept"}]})"));
  // A scrambled list starts with the marker, followed by a 32-bit little-endian block size. With
  // the marker intact, the input is taken as scrambled and must fail on its size, although the
  // text behind it is a valid list.
  std::string brokenHeader(headKey, kScrambleMarkerSize);
  mt::putLe32(brokenHeader, 0);  // block size 0
  brokenHeader += "{\"check_point\":[]}";
  pf::LogTap tap;
  // The inputs fail at different depths: no JSON, a root that is not an object, check_point of the
  // wrong type, check_point absent, a bad header, and no bytes at all.
  for (const std::string& bad : {std::string("not json"), std::string("[1,2]"), std::string("{\"check_point\":{}}"),
                                 std::string("{\"other\":[]}"), brokenHeader, std::string()}) {
    EXPECT_FALSE(read(bad)) << bad;
    EXPECT_EQ(rows(), std::vector<std::string>{"stage.1 1 0 Kept"}) << bad;
  }
  EXPECT_TRUE(tap.find("UIMenuLayer", "broken header"));
  // A list far longer than any game's is cut with a log line.
  std::string big = "{\"check_point\":[";
  // The comma goes before each record but the first. All records share one name, so the full count
  // expected below also shows that duplicates are kept.
  for (uint32_t i = 0; i < StateCheck::kMaxChecks + 10; ++i) big += (i ? "," : "") + std::string("{\"name\":\"s.1\"}");
  big += "]}";
  // A list that is cut still counts as read, unlike the rejected ones above.
  EXPECT_TRUE(read(big));
  EXPECT_EQ(table().count(), StateCheck::kMaxChecks);
  EXPECT_TRUE(tap.find("UIMenuLayer", "more than"));
}

TEST_F(CheckListTest, TableOperations) {
  // A new record starts at level 1. Once added it belongs to the table, which deletes it in
  // RemoveAt, so the loop must not free it.
  for (const char* n : {"a", "b", "c", "d"}) {
    tagSTATE_CHECK_DATA* r = StateCheckDataMgr::NewCheckObj();
    EXPECT_EQ(r->level, 1);
    r->name = n;
    EXPECT_EQ(table().AddCheckObject(r), 1);
  }
  // Null is refused with 0 and leaves no empty slot, otherwise rows() would follow a null pointer.
  EXPECT_EQ(table().AddCheckObject(nullptr), 0);
  table().RemoveAt(1);  // deletes "b"
  // The records behind the removed one move up, so "c" is now at index 1 and "d" at index 2.
  EXPECT_EQ(rows(), (std::vector<std::string>{"a 1 0 ", "c 1 0 ", "d 1 0 "}));
  // Ownership has to be taken before Remove, which drops records without deleting them. Afterwards
  // GetCheck(1) gives null and they could no longer be reached.
  std::unique_ptr<tagSTATE_CHECK_DATA> c(table().GetCheck(1)), d(table().GetCheck(2));
  table().Remove(1, 9);  // past the end: the count becomes 1; the records are the caller's
  EXPECT_EQ(rows(), std::vector<std::string>{"a 1 0 "});
  EXPECT_EQ(table().GetCheck(1), nullptr);
}

// The panel on a hub with the test core running a game whose folder holds the pack.
class MissionPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { pf::Loop::reset(); }
  // The stage goes first, and hub must not be used after that. The rest is state shared by the
  // whole process: a cached "stage.1.jpg" or a check point left here would show up in the next
  // test's cards.
  void TearDown() override {
    menu.reset();
    st::resetSession();
    pf::UiQueue::clear();
    pf::TexCache::shared().clear();
    for (auto& slot : *MissionNewLayer::table()) slot.reset();
    StateCheck::getInstance()->data().RemoveAllCheck();
  }
  // Must be void, because the ASSERT macros return from the function they stand in. A failure here
  // therefore ends begin() and not the test that called it.
  void begin() {
    st::resetSession();
    ASSERT_TRUE(st::loadTestCore("libfba.so"));
    rom = st::writeRom(dir, "game", R"({"stateSize":8192})");
    st::launch({{"gameMode", "FBA"}, {"ugcPath", dir.file("u/game")}, {"appPath", dir.file("app/")}},
               "{\"startMode\":4,\"romPath\":\"" + rom + "\",\"gameMode\":\"FBA\"}");
    // The order matters: the configuration is set up, update() drives the start, and the menu is
    // built once the game reports as loaded.
    mgr->InitConfig();
    mgr->update();
    ASSERT_TRUE(st::waitFor([&] { return mgr->romLoaded(); }));
    menu.reset(new probe::MenuStage);
    hub = menu->hub();
  }
  // A state of the test core after `frames` frames.
  std::string stateAt(int frames) {
    // Restarting first makes the state depend on the frame count alone, so states can be made in
    // any order, such as 20 frames before 10.
    mirel_emu_restart();
    for (int i = 0; i < frames; ++i) mirel_emu_coreLoop(0, 1);
    int size = 0;
    unsigned char* s = mirel_emu_saveStateBuff(&size);
    // The bytes are copied out of the core's buffer with their size, since a state may contain
    // zero bytes. A null buffer or a size of 0 gives an empty string.
    return s && size > 0 ? std::string(reinterpret_cast<char*>(s), size_t(size)) : std::string();
  }
  // Replaces the pack on disk. The panel picks it up when it is opened, so call this before
  // open().
  void writePack(const Entries& entries) { st::writeFile(dir.file("mission.zip"), zipOf(entries)); }
  MissionNewLayer* open() {
    hub->openMissionLayer();
    // Gives null if the hub's module is not the mission panel, so callers check the result or
    // would crash on it.
    auto* p = dynamic_cast<MissionNewLayer*>(hub->m_module);
    pf::Loop::get().step(1);
    return p;
  }
  // A null card, a missing element and an element of another type all give "?", so the test fails
  // with a readable text mismatch instead of a crash.
  static std::string caption(pf::Elem* card, const char* name) {
    auto* t = dynamic_cast<pf::ui::Caption*>(card ? card->find(name) : nullptr);
    return t ? t->text() : "?";
  }
  static std::vector<std::string> cardTexts(MissionNewLayer* p) {
    std::vector<std::string> out;
    for (pf::Elem* c : p->cards()) out.push_back(caption(c, "Text") + ": " + caption(c, "Text_mission_name"));
    return out;
  }
  static void tap(pf::Elem* e) {
    ASSERT_NE(e, nullptr);
    probe::tapDrawn(e);
  }
  void capture(const std::string& name) {
    EXPECT_TRUE(probe::captureTestShot(name)) << name;
  }
  // Null as long as no dialog is up; tap() then reports the failure.
  pf::Elem* confirmButton() {
    PromptLayer* pr = hub->m_prompt;
    return pr && pr->root() ? pr->root()->find("Button_Comfirm") : nullptr;
  }

  st::TempDir dir;
  std::string rom;
  EmuManager* mgr = EmuManager::Instance();
  std::unique_ptr<probe::MenuStage> menu;
  // Set by begin() and valid only while menu holds the stage.
  UIMenuLayer* hub = nullptr;
};

// There is no record for stage.3, so a third card has to fall back to the default name.
const char* kList =
    R"({"check_point":[{"name":"stage.1","vip":2,"point_name":"The castle gate"},)"
    R"({"name":"stage.2","point_name":"A very long mission name that cannot fit on one card line at all, so it wraps and ends cut"}]})";

TEST_F(MissionPanelTest, CardsInNumberOrderWithNamesCoversAndTheChosenStateReachesTheCore) {
  begin();
  // Each state has its own frame count, which later tells which of them reached the core.
  const std::string s2 = stateAt(20), s1 = stateAt(10), s3 = stateAt(30);
  // The entries are not in number order, so the order of the cards can come only from their
  // numbers.
  writePack({{"stage.2", s2},
             {"stage.1.jpg", pngBytes(320, 180, 0xF39A1EFF)},
             {"missions.json", kList},
             {"a.b.json", R"({"check_point":[{"name":"stage.1","point_name":"not this list"}]})"},
             {"stage.25", s1},  // no slot: ignored
             {"stage.1", s1},
             {"dir/stage.3", s3}});
  pf::LogTap log;
  MissionNewLayer* p = open();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(log.find("UIMenuLayer", "stage.25 is numbered outside"));
  // Of seven entries, stage.1, stage.2 and dir/stage.3 become cards. The picture, the two json
  // files and the out-of-range stage.25 add none.
  EXPECT_EQ(p->cardCount(), 3);
  EXPECT_EQ(cardTexts(p)[0], "Level 1: The castle gate");
  EXPECT_EQ(cardTexts(p)[2], "Level 3: stateName");
  // Only the start is compared, because the caption may hold line breaks and a cut end.
  EXPECT_EQ(caption(p->cards()[1], "Text_mission_name").rfind("A very long", 0), 0u);
  EXPECT_EQ(p->record(0)->name, "stage.1");
  EXPECT_EQ(p->record(0)->level, 2);
  // The record keeps the full entry name with its folder, though the number 3 was read from the
  // last part.
  EXPECT_EQ(p->record(2)->name, "dir/stage.3");
  // Only mission 1 has a cover; the cache holds it under the entry name + ".jpg".
  EXPECT_NE(pf::TexCache::shared().get("stage.1.jpg"), nullptr);
  EXPECT_TRUE(p->cards()[0]->find("Image_cover")->visible());
  EXPECT_FALSE(p->cards()[1]->find("Image_cover")->visible());
  EXPECT_TRUE(p->cards()[0]->find("Image_select")->visible());
  // Inner container: (gap + w) per card; snap values from the card layout.
  EXPECT_FLOAT_EQ(p->scrollView()->innerSize().width, 3 * (48 + 480));
  // Neighbouring cards are one gap plus one width apart, 48 + 480 = 528: 288 - 528 = -240, and
  // -240 - 528 = -768.
  EXPECT_EQ(p->snaps(), (std::vector<float>{288, -240, -768}));
  capture("mission_cards.png");

  // The card right of the current one scrolls one card on and becomes current; no dialog.
  tap(p->cards()[1]->find("Button_box"));
  EXPECT_EQ(p->current(), 1);
  EXPECT_EQ(hub->promptCode(), -1);
  // The scroll is animated, so frames have to run before the position is checked.
  pf::Loop::get().step(12);
  // The percentage is measured against the last snap value: -240 / -768 is 31.25 percent.
  EXPECT_NEAR(p->scrollView()->percentHorizontal(), -240.0f / -768 * 100, 0.5);
  EXPECT_TRUE(p->cards()[1]->find("Image_select")->visible());
  EXPECT_FALSE(p->cards()[0]->find("Image_select")->visible());

  // Tapping the current card asks first; confirming loads its state and returns to the main menu.
  mt::journalClear();
  // The same tap as before, but card 1 is now the current one, so this time the dialog opens.
  tap(p->cards()[1]->find("Button_box"));
  EXPECT_EQ(hub->promptCode(), 1);
  EXPECT_EQ(menu->promptText(), ::menu::lineBreaks(::menu::prompt("enter_mission")));
  // Takes the core off its old frame count, so that the 20 read below can come only from the
  // loaded state.
  mirel_emu_restart();
  tap(confirmButton());
  EXPECT_EQ(hub->m_module, nullptr);
  EXPECT_NE(hub->m_mainMenu, nullptr);
  EXPECT_EQ(st::coreRam(0x0000, 4), 20u);  // the frame counter of stage.2's state
  EXPECT_EQ(mt::journalArgs("emu_LoadStateBuff_FileData").size(), 1u);
}

TEST_F(MissionPanelTest, ADragNeverOpensTheDialogAndSnapsToACard) {
  begin();
  writePack({{"stage.1", stateAt(1)}, {"stage.2", stateAt(2)}, {"stage.3", stateAt(3)}, {"stage.4", stateAt(4)}});
  MissionNewLayer* p = open();
  ASSERT_EQ(p->cardCount(), 4);
  pf::Elem* box = p->cards()[0]->find("Button_box");
  pf::Rect r = box->worldBox();
  // Read before the drag, since the box moves along with the view. Later drags reuse this fixed
  // screen point.
  pf::Vec2 from(r.midX(), r.midY());
  pf::Loop::get().step(1);
  // Toward later cards, released on the card it started on.
  pf::Touches::shared().drag(from, pf::Vec2(from.x - 300, from.y), 10);
  // Handles the queued touch events at once, so the checks below see the finished gesture.
  pf::Touches::shared().dispatchNow();
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_FALSE(p->moved());
  // 300 pixels is more than half of the 528 between two cards, so the view has to leave card 0.
  // The exact card is left open.
  EXPECT_GT(p->current(), 0);
  pf::Loop::get().step(12);
  // The way back is compared with this value, because the first drag does not fix which card it
  // lands on.
  const int after = p->current();
  // Back toward earlier cards.
  pf::Touches::shared().drag(pf::Vec2(from.x - 200, from.y), pf::Vec2(from.x + 400, from.y), 10);
  pf::Touches::shared().dispatchNow();
  EXPECT_EQ(hub->promptCode(), -1);
  EXPECT_LT(p->current(), after);
  // A short wobble is a tap: the current card asks.
  pf::Loop::get().step(12);
  // Both the card and its box must be fetched again: the current card has changed, and the view
  // has moved since the first box was read.
  box = p->cards()[size_t(p->current())]->find("Button_box");
  r = box->worldBox();
  // A move of 4 pixels stays a tap, whereas the 300 and 600 pixel drags above do not.
  pf::Touches::shared().drag(pf::Vec2(r.midX(), r.midY()), pf::Vec2(r.midX() + 4, r.midY()), 2);
  pf::Touches::shared().dispatchNow();
  EXPECT_EQ(hub->promptCode(), 1);
}

TEST_F(MissionPanelTest, OpeningTwiceGivesTheSameCardsAndReplacesTheRecords) {
  begin();
  writePack({{"stage.2", stateAt(2)}, {"missions.json", kList}, {"stage.1", stateAt(1)}});
  MissionNewLayer* p = open();
  std::vector<std::string> first = cardTexts(p);
  MissionPointData* before = p->record(0);
  ASSERT_NE(before, nullptr);
  // Leaves the panel for the main menu, so that the next open() builds it anew.
  hub->openMenu();
  p = open();
  EXPECT_EQ(cardTexts(p), first);
  // "Level 2: " is nine characters long. The rest of the second text is taken from the result
  // itself, so only its prefix is checked here.
  EXPECT_EQ(first, (std::vector<std::string>{"Level 1: The castle gate", "Level 2: " + first[1].substr(9)}));
  // The records are new; a pack that lost mission 2 shows only mission 1.
  writePack({{"stage.1", stateAt(1)}});
  hub->openMenu();
  p = open();
  // Check points stay from the last list read (this pack has none).
  EXPECT_EQ(cardTexts(p), std::vector<std::string>{"Level 1: The castle gate"});
}

TEST_F(MissionPanelTest, BadPacksGiveALogLineAndNoOrSomeCards) {
  begin();
  struct Case {
    const char* what;
    std::string pack;  // "" = no file
    int cards;
    const char* log;
  };
  Entries many;
  // Numbers 1 to 20 have a slot, so s.21 to s.30 are dropped and 20 cards remain.
  for (int i = 1; i <= 30; ++i) many.push_back({"s." + std::to_string(i), "x"});
  Entries huge;
  // These names have no dot and give no cards. The one valid state, late.1, lies beyond the entry
  // limit, so 0 cards shows that reading stopped before it.
  for (size_t i = 0; i < StateCheck::kMaxPackEntries + 5; ++i) huge.push_back({"n" + std::to_string(i), ""});
  huge.push_back({"late.1", "x"});
  std::vector<Case> cases = {
      {"missing", "", 0, "cannot be opened"},
      {"not a zip", "garbage bytes that are no archive", 0, "cannot be opened"},
      {"numbers above 20", zipOf(many), 20, "s.21 is numbered outside"},
      {"empty state", zipOf({{"s.1", ""}}), 0, "s.1 of 0 bytes"},
      {"cover not a picture", zipOf({{"s.1", "x"}, {"s.1.jpg", "not a picture"}}), 1, "s.1.jpg does not decode"},
      {"too many entries", zipOf(huge), 0, "more than 4096 entries"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's pack. For the case with an empty pack text, this is what makes
    // the file missing.
    std::remove(dir.file("mission.zip").c_str());
    if (!c.pack.empty()) st::writeFile(dir.file("mission.zip"), c.pack);
    // A new tap for each case, so a line logged by an earlier one cannot satisfy this check; two
    // cases expect the same text.
    pf::LogTap tap;
    MissionNewLayer* p = open();
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(p->cardCount(), c.cards) << c.what;
    EXPECT_TRUE(tap.find("UIMenuLayer", c.log)) << c.what;
    // The empty notice must show exactly when there are no cards, so a partly bad pack with one
    // usable state hides it.
    EXPECT_EQ(p->root()->find("Panel_empty")->visible(), c.cards == 0) << c.what;
    if (c.cards == 0) {
      // Nothing to tap: a touch on the empty view changes nothing.
      pf::Touches::shared().tap(p->scrollView());
      EXPECT_EQ(hub->promptCode(), -1) << c.what;
    }
    hub->openMenu();
  }
  // A configuration that names no pack yields no cards either.
  mgr->getEmuConfig()->setConfig("emulator", "MessionFile", "false");
  MissionNewLayer* p = open();
  EXPECT_EQ(p->cardCount(), 0);
  EXPECT_EQ(MissionNewLayer::packPath(), "");
  capture("mission_empty.png");
}

}  // namespace
