// The scene-file loader: what a good document builds, and strictness on bad ones.
#include <random>
#include <string>
#include <vector>

#include "android/alog.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "support.h"

using namespace pf;
using namespace pf::ui;

namespace {

using pf::ui::Caption;

// Every kind once, with most keys.
const char* kGood = R"({"scene": 1, "root": {
  "kind": "elem", "name": "Layer", "size": [1280, 720],
  "children": [
    {"kind": "box", "name": "Panel", "pos": [10, 20], "size": [400, 300], "anchor": [0, 0], "clip": true,
     "bgColor": [0, 0, 0, 128], "touch": true, "swallow": false, "z": 3, "tag": 77, "userText": "note",
     "children": [
       {"kind": "button", "name": "Button_ok", "normal": "ui/btn_normal.png", "pressed": "ui/btn_pressed.png",
        "disabled": "ui/btn_disabled.png", "text": "OK", "textSize": 20, "textColor": [255, 255, 0],
        "percentPos": [0.5, 0.25], "scale": [1.5, 0.5], "rotation": 90, "opacity": 100, "color": [10, 20, 30]},
       {"kind": "toggle", "name": "CheckBox_1", "back": "ui/check_back.png", "cross": "ui/check_cross.png",
        "selected": true, "enabled": false},
       {"kind": "text", "name": "Text_1", "text": "hi", "fontSize": 18, "align": "center", "visible": false,
        "outlineWidth": 2, "outlineColor": [0, 0, 0, 255]},
       {"kind": "richtext", "name": "Rich", "wrapWidth": 300,
        "runs": [{"tag": 1, "color": [255, 0, 0], "opacity": 255, "text": "a", "font": "Marker Felt", "size": 20},
                 {"tag": 2, "text": "b"}]},
       {"kind": "image", "name": "Image_1", "file": "ui/panel.png", "percentSize": [0.5, 0.5]},
       {"kind": "pic", "name": "Sprite_1", "file": "ui/panel.png"},
       {"kind": "digits", "name": "Digits", "text": "42", "atlas": "ui/digits.png", "cellWidth": 16,
        "cellHeight": 24, "startChar": "0"}
     ]},
    {"kind": "scroll", "name": "ScrollView", "size": [200, 200], "innerSize": [200, 800], "direction": "vertical",
     "children": [{"kind": "elem", "name": "Inside"}]},
    {"kind": "pager", "name": "PageView", "size": [300, 100], "index": 1,
     "children": [{"kind": "box", "name": "P0"}, {"kind": "box", "name": "P1"}]},
    {"kind": "list", "name": "ListView", "size": [200, 100], "margin": 5, "gravity": "center",
     "children": [{"kind": "box", "name": "I0", "size": [50, 40]}, {"kind": "box", "name": "I1", "size": [50, 40]}]},
    {"kind": "input", "name": "TextField_1", "placeholder": "name", "maxLength": 4, "text": "abcdef"},
    {"kind": "editbox", "name": "EditBox_1", "bgFile": "ui/panel.png", "size": [300, 40], "password": true},
    {"kind": "meter", "name": "LoadingBar", "file": "ui/meter.png", "percent": 30, "direction": "rtl"},
    {"kind": "web", "name": "Web", "url": "http://x.example/"}
  ]}})";

// Feeds scene documents to SceneFile and checks the tree it returns or the error it leaves behind.
// One good document is built, inspected key by key and put on a running stage. A table of broken
// variants must each give nullptr, a message in lastError and a single log line, and then cut,
// random and altered bytes are thrown at the parser. The last test loads by name, where an
// override takes the place of a file. The base fixture supplies a fresh loop and stage and clears
// the overrides afterwards, so none leaks into the next test.
class SceneFileTest : public uitest::Ui {};

TEST_F(SceneFileTest, AGoodDocumentBuildsEveryKind) {
  Elem* root = SceneFile::loadText(kGood, "good");
  // Everything below dereferences root, so a failed load has to stop the test here, with the
  // loader's own message as the explanation.
  ASSERT_NE(root, nullptr) << SceneFile::lastError();
  EXPECT_EQ(SceneFile::lastError(), "");
  EXPECT_EQ(root->name(), "Layer");
  EXPECT_EQ(root->contentSize(), Size(1280, 720));

  struct Want {
    const char* name;
    const char* kind;
  };
  // Looks each element up from the root by name alone, so the names in kGood must stay unique
  // across the whole tree, not just among siblings. The find has to succeed before kindOf is asked
  // about the element, hence the ASSERT.
  for (const Want& w : std::vector<Want>{{"Panel", "box"},        {"Button_ok", "button"}, {"CheckBox_1", "toggle"},
                                         {"Text_1", "text"},      {"Rich", "richtext"},     {"Image_1", "image"},
                                         {"Sprite_1", "pic"},     {"Digits", "digits"},     {"ScrollView", "scroll"},
                                         {"PageView", "pager"},   {"ListView", "list"},     {"TextField_1", "input"},
                                         {"EditBox_1", "editbox"}, {"LoadingBar", "meter"}, {"Web", "web"},
                                         {"Inside", "elem"}}) {
    SCOPED_TRACE(w.name);
    Elem* e = root->find(w.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(SceneFile::kindOf(e), w.kind);
  }

  auto* panel = root->findAs<Box>("Panel");
  EXPECT_EQ(panel->position(), Vec2(10, 20));
  EXPECT_EQ(panel->localZ(), 3);
  EXPECT_EQ(panel->tag(), 77);
  EXPECT_EQ(panel->userText(), "note");
  EXPECT_TRUE(panel->clipChildren());
  EXPECT_TRUE(panel->touchEnabled());
  EXPECT_FALSE(panel->swallowTouches());
  EXPECT_EQ(panel->backColor(), Color4B(0, 0, 0, 128));

  auto* ok = root->findAs<PushButton>("Button_ok");
  // The button gives percentPos [0.5, 0.25] and its parent panel is 400 by 300, so it lands at 0.5
  // * 400 = 200 and 0.25 * 300 = 75.
  EXPECT_EQ(ok->position(), Vec2(200, 75)) << "percent position inside the panel";
  EXPECT_EQ(ok->scaleX(), 1.5f);
  EXPECT_EQ(ok->scaleY(), 0.5f);
  EXPECT_EQ(ok->rotation(), 90);
  EXPECT_EQ(ok->opacity(), 100);
  EXPECT_EQ(ok->tint(), Color3B(10, 20, 30));
  EXPECT_EQ(ok->titleText(), "OK");
  // The document gives three colour components; the missing alpha is filled in as 255.
  EXPECT_EQ(ok->title()->textColor(), Color4B(255, 255, 0, 255));
  // The button's entry has no size key, so this value does not come from the document and changes
  // if the button's picture or default sizing does.
  EXPECT_EQ(ok->contentSize(), Size(150, 60));
  EXPECT_TRUE(ok->touchEnabled()) << "buttons take touches by default";

  auto* cb = root->findAs<Toggle>("CheckBox_1");
  EXPECT_TRUE(cb->selected());
  EXPECT_FALSE(cb->enabled());
  EXPECT_FALSE(root->find("Text_1")->visible());
  EXPECT_EQ(root->findAs<Caption>("Text_1")->outlineWidth(), 2);
  EXPECT_EQ(root->findAs<RichCaption>("Rich")->runs().size(), 2u);
  // The second run leaves out its size, so 24 is the loader's default; the first run sets 20
  // explicitly.
  EXPECT_EQ(root->findAs<RichCaption>("Rich")->runs()[1].size, 24);
  // Half of the 400 by 300 panel in each direction, from percentSize [0.5, 0.5].
  EXPECT_EQ(root->findAs<Picture>("Image_1")->contentSize(), Size(200, 150));
  // Two characters of "42" at a cell width of 16 make 32; the height is one cell.
  EXPECT_EQ(root->findAs<DigitStrip>("Digits")->contentSize(), Size(32, 24));

  auto* sv = root->findAs<Scroller>("ScrollView");
  EXPECT_EQ(sv->innerSize(), Size(200, 800));
  // Children listed under a scroll element are attached to its inner container, not to the
  // scroller itself, so code that walks up from "Inside" meets that container first.
  EXPECT_EQ(root->find("Inside")->parent(), sv->inner());
  auto* pv = root->findAs<Pager>("PageView");
  EXPECT_EQ(pv->pageCount(), 2u);
  EXPECT_EQ(pv->currentIndex(), 1u);
  auto* lv = root->findAs<Column>("ListView");
  EXPECT_EQ(lv->itemCount(), 2u);
  // The items need only 40 + 5 + 40 = 85 of height, so the inner area stays at the list's own 100
  // instead of shrinking to fit them.
  EXPECT_EQ(lv->innerSize(), Size(200, 100));
  // Centre gravity puts the 50 wide item at (200 - 50) / 2 = 75. The first item sits at the top
  // and y grows upwards, so its lower edge is at 100 - 40 = 60.
  EXPECT_EQ(lv->item(0)->position(), Vec2(75, 60));
  // The text "abcdef" is cut by the maxLength of 4 from the same entry.
  EXPECT_EQ(root->findAs<InputLine>("TextField_1")->text(), "abcd");
  EXPECT_TRUE(root->findAs<InputBox>("EditBox_1")->password());
  EXPECT_EQ(root->findAs<Meter>("LoadingBar")->percent(), 30);
  EXPECT_EQ(root->findAs<Meter>("LoadingBar")->direction(), MeterDir::RightToLeft);
  EXPECT_EQ(root->findAs<WebPane>("Web")->url(), "http://x.example/");
  // Building the pane records the url, but no load is under way when the loader returns.
  EXPECT_FALSE(root->findAs<WebPane>("Web")->loading());

  // The loaded tree works on stage.
  stage()->addChild(root);
  // The tree must already be on the stage, since touches are delivered to what is there. The count
  // has to be exactly one, which also catches a tap that is reported twice.
  int clicks = 0;
  ok->setClickHandler([&](Widget*) { ++clicks; });
  touches().tap(ok);
  EXPECT_EQ(clicks, 1);
  Loop::get().step(1);
}

// A document with one element (the root's only child) built from the given members.
std::string withChild(const std::string& members) {
  // The members are spliced in as raw text after the name, so the caller passes at least one
  // member and no leading or trailing comma. For example, "kind": "box" becomes {"name": "Panel",
  // "kind": "box"}. The fixed name is why the expected paths start with root/Panel, and raw
  // splicing lets a case repeat a key or leave a value malformed.
  return R"({"scene": 1, "root": {"kind": "elem", "name": "Layer", "children": [{"name": "Panel", )" + members +
         "}]}}";
}

// One row of the table of bad documents. The error and where fields are matched as substrings, so
// a row may give only the stable part of a message, such as the words before the description of
// the allowed value.
struct BadCase {
  const char* what;
  std::string json;
  const char* error;  // in lastError and the log line
  const char* where;  // element path in the log line ("" when none)
};

TEST_F(SceneFileTest, BadDocumentsFailWithTheFileAndElementPath) {
  std::string deep = R"({"kind": "elem"})";
  // Each pass wraps the previous text in one more element, giving 101 levels with the innermost
  // one. None has a name, so the path to the failure is a chain of [0] steps. The row below checks
  // just the start of it, root/[0], and so does not pin the exact depth limit.
  for (int i = 0; i < 100; ++i) deep = R"({"kind": "elem", "children": [)" + deep + "]}";
  // Paths start at the word root, whatever the root's name is, then use an element's name or, when
  // it has none, its index among its siblings in brackets. A text run adds its own step, as in
  // runs[0]. Rows with an empty path fail before there is an element to point at: in the JSON
  // itself or in the top-level keys.
  const std::vector<BadCase> cases = {
      {"unknown kind", withChild(R"("kind": "slider")"), "unknown kind \"slider\"", "root/Panel"},
      {"missing kind", withChild(R"("pos": [1, 2])"), "missing \"kind\"", "root/Panel"},
      {"kind not a string", withChild(R"("kind": 3)"), "\"kind\" must be a string", "root/Panel"},
      {"unknown key", withChild(R"("kind": "box", "colour": [1, 2, 3])"), "unknown key \"colour\"", "root/Panel"},
      {"key of another kind", withChild(R"("kind": "box", "normal": "ui/btn_normal.png")"), "unknown key \"normal\"",
       "root/Panel"},
      {"widget key on a plain element", withChild(R"("kind": "elem", "touch": true)"), "unknown key \"touch\"",
       "root/Panel"},
      {"key twice", withChild(R"("kind": "box", "tag": 1, "tag": 2)"), "key \"tag\" given twice", "root/Panel"},
      {"pos not a pair", withChild(R"("kind": "box", "pos": "10,20")"), "key \"pos\" must be", "root/Panel"},
      {"pos of three", withChild(R"("kind": "box", "pos": [1, 2, 3])"), "key \"pos\" must be", "root/Panel"},
      {"negative size", withChild(R"("kind": "box", "size": [-1, 2])"), "key \"size\" must be", "root/Panel"},
      {"opacity too big", withChild(R"("kind": "box", "opacity": 300)"), "key \"opacity\" must be", "root/Panel"},
      {"colour of two", withChild(R"("kind": "box", "color": [1, 2])"), "key \"color\" must be", "root/Panel"},
      {"colour out of range", withChild(R"("kind": "box", "bgColor": [1, 2, 3, 256])"), "key \"bgColor\" must be",
       "root/Panel"},
      {"bool as number", withChild(R"("kind": "box", "visible": 1)"), "key \"visible\" must be", "root/Panel"},
      {"tag not an integer", withChild(R"("kind": "box", "tag": 1.5)"), "key \"tag\" must be", "root/Panel"},
      {"huge number", withChild(R"("kind": "box", "pos": [1e300, 0])"), "key \"pos\" must be", "root/Panel"},
      {"children not an array", withChild(R"("kind": "box", "children": {})"), "key \"children\" must be",
       "root/Panel"},
      {"child not an object", withChild(R"("kind": "box", "children": [3])"), "an element must be an object",
       "root/Panel/[0]"},
      {"bad enum", withChild(R"("kind": "scroll", "direction": "diagonal")"), "direction must be", "root/Panel"},
      {"bad source", withChild(R"("kind": "image", "file": "ui/panel.png", "source": "web")"), "source must be",
       "root/Panel"},
      {"startChar of two", withChild(R"("kind": "digits", "startChar": "01")"), "key \"startChar\" must be",
       "root/Panel"},
      {"negative maxLength", withChild(R"("kind": "input", "maxLength": -1)"), "maxLength must not be negative",
       "root/Panel"},
      {"missing picture", withChild(R"("kind": "image", "file": "ui/none.png")"), "picture \"ui/none.png\" not found",
       "root/Panel"},
      {"bad run key", withChild(R"("kind": "richtext", "runs": [{"txt": "a"}])"), "unknown key \"txt\"",
       "root/Panel/runs[0]"},
      {"page not a widget", withChild(R"("kind": "pager", "children": [{"kind": "elem"}])"),
       "a pager's page must be a widget", "root/Panel/[0]"},
      {"pager index out of range", withChild(R"("kind": "pager", "index": 2, "children": [{"kind": "box"}])"),
       "index out of range", "root/Panel"},
      {"duplicate sibling",
       withChild(R"("kind": "box", "children": [{"kind": "elem", "name": "A"}, {"kind": "elem", "name": "A"}])"),
       "two siblings named \"A\"", "root/Panel/A"},
      {"unknown kind deep down",
       withChild(R"("kind": "box", "children": [{"kind": "elem", "children": [{"kind": "x", "name": "Z"}]}])"),
       "unknown kind \"x\"", "root/Panel/[0]/Z"},
      {"nested too deep", R"({"scene": 1, "root": )" + deep + "}", "nested too deep", "root/[0]"},
      {"version 2", R"({"scene": 2, "root": {"kind": "elem"}})", "\"scene\" must be 1", ""},
      {"no root", R"({"scene": 1})", "missing \"root\"", ""},
      {"extra top-level key", R"({"scene": 1, "root": {"kind": "elem"}, "x": 1})", "unknown top-level key \"x\"", ""},
      {"array document", R"([1, 2])", "the document must be an object", ""},
      {"truncated", R"({"scene": 1, "root": {"kind": "el)", "bad JSON at byte", ""},
      {"trailing garbage", R"({"scene": 1, "root": {"kind": "elem"}} x)", "bad JSON", ""},
      {"empty", "", "bad JSON", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tap for each row, so the count at the end of the loop covers this load and not the
    // earlier rows.
    LogTap tap;
    // The second argument is only a label for messages; no file of that name is read, because the
    // text is passed in directly.
    EXPECT_EQ(SceneFile::loadText(c.json, "Bad.csb"), nullptr);
    EXPECT_NE(SceneFile::lastError().find(c.error), std::string::npos) << SceneFile::lastError();
    LogLine line;
    // The line filled in here is examined by the checks that follow, so the row cannot go on
    // without it.
    ASSERT_TRUE(tap.find("pf", "scene file \"Bad.csb\"", &line));
    EXPECT_NE(line.text.find(c.error), std::string::npos) << line.text;
    // The leading " at " ties the match to the path part of the log line, so the same text
    // elsewhere in the message does not count.
    if (*c.where) {
      EXPECT_NE(line.text.find(std::string(" at ") + c.where), std::string::npos) << line.text;
    }
    // Errors found deep in the tree must not be logged again by each level they pass through on
    // the way out.
    EXPECT_EQ(tap.count("pf", 6, "scene file"), 1) << "one line per failed load";
  }
}

TEST_F(SceneFileTest, TruncatedAndRandomBytesFailCleanly) {
  const std::string good = kGood;
  // Shows that the uncut text loads, so the failures in the next loop are due to the cutting
  // alone.
  ASSERT_NE(SceneFile::loadText(good), nullptr);
  size_t last = good.rfind('}');
  // The last brace closes the whole document and every prefix tried stops before it, so none can
  // be complete. The first prefix is the empty string, and the step of 7 samples the cut points to
  // keep the run short.
  for (size_t n = 0; n < last; n += 7) EXPECT_EQ(SceneFile::loadText(good.substr(0, n)), nullptr) << n;

  // The fixed seed produces the same bytes on each run, so a failure can be repeated, and random
  // junk cannot happen to form a valid scene on one run only.
  std::mt19937 rng(12345);
  for (int i = 0; i < 300; ++i) {
    std::string junk(size_t(rng() % 200), '\0');
    for (auto& ch : junk) ch = char(rng());
    EXPECT_EQ(SceneFile::loadText(junk), nullptr);
  }
  // Deeply nested values (parsed without recursion, never walked).
  std::string nest(200000, '[');
  // The brackets are never closed here, so the text is not valid JSON.
  EXPECT_EQ(SceneFile::loadText(withChild(R"("kind": "box", "pos": )" + nest)), nullptr);
  // With the brackets balanced the JSON is well formed, and the refusal has to come from the check
  // on the value of pos.
  EXPECT_EQ(SceneFile::loadText(withChild(R"("kind": "box", "pos": )" + nest + std::string(200000, ']'))), nullptr);
  // Byte flips in a good document: any outcome but a crash (ASan watches the rest).
  for (int i = 0; i < 300; ++i) {
    std::string m = good;
    for (int k = 0; k < 3; ++k) m[rng() % m.size()] = char(rng());
    // The result is ignored on purpose: a changed letter inside a name can leave a valid document,
    // while a changed brace does not.
    SceneFile::loadText(m);
  }
  Loop::get().step(1);  // drain what the partial builds left in the pool
}

TEST_F(SceneFileTest, LoadResolvesNamesAndHonoursOverrides) {
  Elem* w = SceneFile::load("WaitingLayer_0.csb");
  ASSERT_NE(w, nullptr) << SceneFile::lastError();
  EXPECT_NE(SceneFile::resolve("WaitingLayer_0.csb"), "");
  // Loads are independent trees.
  Elem* w2 = SceneFile::load("WaitingLayer_0.csb");
  // Both trees exist at the same time, as no loop step runs between the loads, so different
  // addresses do mean separate trees and not a cached one.
  EXPECT_NE(w, w2);

  LogTap tap;
  EXPECT_EQ(SceneFile::load("NoSuchLayer.csb"), nullptr);
  EXPECT_TRUE(tap.find("pf", "\"NoSuchLayer.csb\": file not found"));
  // An empty name resolves to an empty result, the same value that the check above treats as not
  // found.
  EXPECT_EQ(SceneFile::resolve(""), "");

  // An override makes a name loadable that was reported as missing just above, so overrides are
  // consulted even when no file exists.
  SceneFile::setOverride("NoSuchLayer.csb", R"({"scene": 1, "root": {"kind": "button", "name": "B"}})");
  auto* b = SceneFile::loadAs<PushButton>("NoSuchLayer.csb");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name(), "B");
  // Here the name does have a file, and the override has to win over it.
  SceneFile::setOverride("WaitingLayer_0.csb", R"({"scene": 1, "root": {"kind": "elem", "name": "Fixture"}})");
  EXPECT_EQ(SceneFile::load("WaitingLayer_0.csb")->name(), "Fixture");
  SceneFile::clearOverrides();
  // Getting the file's own root name back shows that neither the override nor its result is
  // remembered after clearing.
  EXPECT_EQ(SceneFile::load("WaitingLayer_0.csb")->name(), "WaitingLayer");
}

}  // namespace
