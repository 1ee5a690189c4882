/*
 * Builds an element tree from JSON scene text and refuses the whole scene at the first mistake.
 * Text comes from an override, a file or the caller, and parseAndBuild() checks the top level
 * before build() walks the elements recursively. For each element the keys are checked against
 * tables before makeKind() and the setters read them, so the reading code does no type checks of
 * its own. One Ctx carries the first error and its element path out of the recursion, and
 * parseAndBuild() turns it into the shared last-error text. Overrides and that text are globals
 * with no locking here.
 */
#include "engine/scenefile.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <typeinfo>
#include <vector>

#include "android/alog.h"
#include "engine/paths.h"
#include "engine/pic.h"
#include "engine/ui/button.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"

namespace pf {
namespace {

using Value = rapidjson::Value;

// Heap objects that are not freed, so they stay usable while other statics are being destroyed at
// exit.
std::map<std::string, std::string>* g_overrides = new std::map<std::string, std::string>;
std::string* g_lastError = new std::string;

// The value shapes a key may have. A new member needs a case in both typeOk(), which tests it, and
// typeName(), which words the error.
enum class T { Str, Int, Num, Bool, Vec2, Size, Color3, Color4, NumOrVec2, Arr, Byte, Char };

struct Key {
  const char* name;
  T type;
};

// Keys every element takes; the widget ones only on widget kinds.
const Key kCommon[] = {
    {"kind", T::Str},      {"name", T::Str},   {"tag", T::Int},      {"pos", T::Vec2},   {"anchor", T::Vec2},
    {"size", T::Size},     {"scale", T::NumOrVec2}, {"rotation", T::Num}, {"z", T::Int}, {"visible", T::Bool},
    {"opacity", T::Byte},  {"color", T::Color3}, {"clip", T::Bool},   {"userText", T::Str}, {"children", T::Arr},
};
const Key kWidget[] = {
    {"touch", T::Bool}, {"swallow", T::Bool}, {"percentPos", T::Vec2}, {"percentSize", T::Vec2}, {"enabled", T::Bool},
};

// widget says whether the kWidget keys are accepted too; keys holds what this kind takes beyond
// the common ones.
struct Kind {
  const char* name;
  bool widget;
  std::vector<Key> keys;
};

// The table of accepted kinds, built on first use. build() keeps pointers into it while checking,
// so it must not change afterwards. A new kind needs an entry here, a branch in makeKind() and, to
// be recognised again, a test in kindOf().
const std::vector<Kind>& kinds() {
  static const std::vector<Kind>* k = new std::vector<Kind>{
      {"elem", false, {}},
      {"pic", false, {{"file", T::Str}}},
      {"box", true, {{"bgColor", T::Color4}, {"bgFile", T::Str}}},
      {"button", true,
       {{"normal", T::Str}, {"pressed", T::Str}, {"disabled", T::Str}, {"source", T::Str}, {"text", T::Str},
        {"textSize", T::Num}, {"textColor", T::Color4}, {"bright", T::Bool}, {"selected", T::Bool},
        {"capWidth", T::Num}}},
      {"toggle", true,
       {{"back", T::Str}, {"backSelected", T::Str}, {"cross", T::Str}, {"backDisabled", T::Str},
        {"crossDisabled", T::Str}, {"source", T::Str}, {"selected", T::Bool}}},
      {"text", true,
       {{"text", T::Str}, {"font", T::Str}, {"fontSize", T::Num}, {"textColor", T::Color4},
        {"outlineColor", T::Color4}, {"outlineWidth", T::Int}, {"align", T::Str}, {"valign", T::Str},
        {"boxSize", T::Size}}},
      {"richtext", true, {{"runs", T::Arr}, {"wrapWidth", T::Num}}},
      {"image", true, {{"file", T::Str}, {"source", T::Str}}},
      {"scroll", true, {{"direction", T::Str}, {"innerSize", T::Size}, {"bounce", T::Bool}}},
      {"pager", true, {{"index", T::Int}}},
      {"list", true, {{"direction", T::Str}, {"margin", T::Num}, {"gravity", T::Str}}},
      {"input", true,
       {{"text", T::Str}, {"placeholder", T::Str}, {"maxLength", T::Int}, {"fontSize", T::Num},
        {"password", T::Bool}, {"textColor", T::Color4}, {"placeholderColor", T::Color4}}},
      {"editbox", true,
       {{"text", T::Str}, {"placeholder", T::Str}, {"maxLength", T::Int}, {"fontSize", T::Num},
        {"password", T::Bool}, {"textColor", T::Color4}, {"placeholderColor", T::Color4}, {"bgFile", T::Str}}},
      {"meter", true, {{"file", T::Str}, {"percent", T::Num}, {"direction", T::Str}}},
      {"web", true, {{"url", T::Str}}},
      {"digits", true,
       {{"text", T::Str}, {"atlas", T::Str}, {"cellWidth", T::Int}, {"cellHeight", T::Int}, {"startChar", T::Char}}},
  };
  return *k;
}

// Here "size" is a single number, the text size of the run, unlike the [width, height] pair of the
// common keys. Runs are checked against this list alone, so "kind" or "name" in a run is an error.
const Key kRunKeys[] = {{"tag", T::Int}, {"color", T::Color3}, {"opacity", T::Byte},
                        {"text", T::Str}, {"font", T::Str},    {"size", T::Num}};

// Coordinates and sizes beyond this are taken as a broken file (and keep float conversions defined).
constexpr double kMaxCoord = 1e6;

const char* typeName(T t) {
  switch (t) {
    case T::Str: return "a string";
    case T::Int: return "an integer";
    case T::Num: return "a number";
    case T::Bool: return "true or false";
    case T::Vec2: return "[x, y]";
    case T::Size: return "[width, height] (not negative)";
    case T::Color3: return "[r, g, b] (0..255)";
    case T::Color4: return "[r, g, b] or [r, g, b, a] (0..255)";
    case T::NumOrVec2: return "a number or [x, y]";
    case T::Arr: return "an array";
    case T::Byte: return "an integer 0..255";
    case T::Char: return "a one-character string";
  }
  return "?";
}

// Accepts integers and fractions alike, and the limit itself: 1000000 passes, 1000001 fails. It
// also bounds plain numbers such as rotation or fontSize, whereas T::Int keys are bounded only by
// the range of int.
bool isNum(const Value& v) { return v.IsNumber() && std::fabs(v.GetDouble()) <= kMaxCoord; }

bool isPair(const Value& v, bool nonNegative) {
  if (!v.IsArray() || v.Size() != 2 || !isNum(v[0]) || !isNum(v[1])) return false;
  return !nonNegative || (v[0].GetDouble() >= 0 && v[1].GetDouble() >= 0);
}

// IsInt() is false for a number written with a fraction, so 255 passes but 255.0 does not.
bool isByte(const Value& v) { return v.IsInt() && v.GetInt() >= 0 && v.GetInt() <= 255; }

bool isColor(const Value& v, bool allowAlpha) {
  if (!v.IsArray() || !(v.Size() == 3 || (allowAlpha && v.Size() == 4))) return false;
  for (auto& c : v.GetArray())
    if (!isByte(c)) return false;
  return true;
}

// The guard behind every unchecked read further down: Obj's getters and the vec2/color helpers
// would hit a RapidJSON assertion or read past an array on a value that had not passed here. No
// type accepts JSON null, so null cannot stand for "left out".
bool typeOk(const Value& v, T t) {
  switch (t) {
    case T::Str: return v.IsString();
    case T::Int: return v.IsInt();
    case T::Num: return isNum(v);
    case T::Bool: return v.IsBool();
    case T::Vec2: return isPair(v, false);
    case T::Size: return isPair(v, true);
    case T::Color3: return isColor(v, false);
    case T::Color4: return isColor(v, true);
    case T::NumOrVec2: return isNum(v) || isPair(v, false);
    case T::Arr: return v.IsArray();
    case T::Byte: return isByte(v);
    // The length is in bytes, so a character that takes several bytes in UTF-8 is refused.
    case T::Char: return v.IsString() && v.GetStringLength() == 1;
  }
  return false;
}

// These converters expect a value that typeOk() has accepted for the matching type; they test
// neither the array length nor the ranges.
Vec2 vec2(const Value& v) { return Vec2(float(v[0].GetDouble()), float(v[1].GetDouble())); }
Size size2(const Value& v) { return Size(float(v[0].GetDouble()), float(v[1].GetDouble())); }
Color3B color3(const Value& v) { return Color3B(uint8_t(v[0].GetInt()), uint8_t(v[1].GetInt()), uint8_t(v[2].GetInt())); }
// Alpha defaults to opaque: [255, 0, 0] becomes (255, 0, 0, 255).
Color4B color4(const Value& v) {
  return Color4B(uint8_t(v[0].GetInt()), uint8_t(v[1].GetInt()), uint8_t(v[2].GetInt()),
                 uint8_t(v.Size() == 4 ? v[3].GetInt() : 255));
}

struct Ctx {
  std::string file;
  std::string error;
  std::string where;
  // Only the first message is kept, so the innermost cause survives when outer levels fail in
  // turn. It returns false so that a check can end with "return c.fail(...)"; functions returning
  // a pointer add ", nullptr" after the call.
  bool fail(const std::string& path, const std::string& msg) {
    if (error.empty()) {
      error = msg;
      where = path;
    }
    return false;
  }
};

// The element's members, validated: known keys only, each once and of its type.
class Obj {
 public:
  // Holds a reference, not a copy: the parsed document must outlive the Obj.
  Obj(const Value& v) : v_(v) {}
  // Null means the key was left out. Callers use this rather than a getter with a default when an
  // absent key must leave the element's own setting untouched.
  const Value* get(const char* k) const {
    auto it = v_.FindMember(k);
    return it == v_.MemberEnd() ? nullptr : &it->value;
  }
  // The explicit length keeps any zero bytes inside the string. With the usual default, a missing
  // key and an empty string look the same to the caller.
  std::string str(const char* k, const std::string& def = "") const {
    const Value* x = get(k);
    return x ? std::string(x->GetString(), x->GetStringLength()) : def;
  }
  bool boolean(const char* k, bool def) const {
    const Value* x = get(k);
    return x ? x->GetBool() : def;
  }
  int integer(const char* k, int def) const {
    const Value* x = get(k);
    return x ? x->GetInt() : def;
  }
  float num(const char* k, float def) const {
    const Value* x = get(k);
    return x ? float(x->GetDouble()) : def;
  }

 private:
  const Value& v_;
};

// v must already be known to be an object. Checking stops at the first bad member in document
// order, and what only words the message.
bool checkKeys(const Value& v, const std::vector<const Key*>& allowed, const std::string& path, Ctx& c,
               const char* what) {
  std::set<std::string> seen;
  for (auto& m : v.GetObject()) {
    std::string k(m.name.GetString(), m.name.GetStringLength());
    // RapidJSON keeps repeated members and FindMember() returns the first, so without this check a
    // second value would be ignored silently.
    if (!seen.insert(k).second) return c.fail(path, "key \"" + k + "\" given twice");
    const Key* spec = nullptr;
    for (const Key* a : allowed)
      if (k == a->name) spec = a;
    if (!spec) return c.fail(path, std::string("unknown key \"") + k + "\" for " + what);
    if (!typeOk(m.value, spec->type)) return c.fail(path, "key \"" + k + "\" must be " + typeName(spec->type));
  }
  return true;
}

// A missing key means "file". *src is written only on success.
bool pickSource(const Obj& o, ui::TexSource* src, const std::string& path, Ctx& c) {
  std::string s = o.str("source", "file");
  if (s == "file") *src = ui::TexSource::File;
  else if (s == "cache") *src = ui::TexSource::Cache;
  else return c.fail(path, "source must be \"file\" or \"cache\"");
  return true;
}

// A missing key means "vertical". On failure *d stays unset, so the caller must return without
// using it.
bool pickDir(const Obj& o, ui::ScrollDir* d, const std::string& path, Ctx& c) {
  std::string s = o.str("direction", "vertical");
  if (s == "vertical") *d = ui::ScrollDir::Vertical;
  else if (s == "horizontal") *d = ui::ScrollDir::Horizontal;
  else if (s == "both") *d = ui::ScrollDir::Both;
  else return c.fail(path, "direction must be \"vertical\", \"horizontal\" or \"both\"");
  return true;
}

// A picture the file names must exist: a scene that shows nothing where a picture belongs is a broken scene.
bool need(bool ok, const std::string& file, const std::string& path, Ctx& c) {
  return ok || c.fail(path, "picture \"" + file + "\" not found");
}

Elem* build(const Value& v, const std::string& path, int depth, Ctx& c);

// Kind-specific construction and keys. Null (with c.error set) on failure.
Elem* makeKind(const std::string& kind, const Obj& o, const std::string& path, Ctx& c) {
  // Every branch relies on build() having run checkKeys() for this kind. An early null return can
  // simply drop the element made so far, because create() hands out pooled objects.
  ui::TexSource src = ui::TexSource::File;
  if (kind == "elem") return Elem::create();
  if (kind == "pic") {
    std::string f = o.str("file");
    if (f.empty()) return Pic::create();
    // With a file name, a null from create() is reported as a missing picture and then returned as
    // the failure. Without one, an empty picture element is valid.
    Pic* p = Pic::create(f);
    if (!p) c.fail(path, "picture \"" + f + "\" not found");
    return p;
  }
  if (kind == "box") {
    auto* b = ui::Box::create();
    if (const Value* x = o.get("bgColor")) b->setBackColor(color4(*x));
    std::string f = o.str("bgFile");
    if (!f.empty() && !need(b->setBackPicture(f), f, path, c)) return nullptr;
    return b;
  }
  if (kind == "button") {
    if (!pickSource(o, &src, path, c)) return nullptr;
    auto* b = ui::PushButton::create();
    // Pairs each key with the loader for that state, so all three share one check. A key that is
    // absent or empty is skipped; the first picture that fails to load ends the build.
    for (auto [key, fn] : {std::make_pair("normal", &ui::PushButton::loadNormal),
                           std::make_pair("pressed", &ui::PushButton::loadPressed),
                           std::make_pair("disabled", &ui::PushButton::loadDisabled)}) {
      std::string f = o.str(key);
      if (!f.empty() && !need((b->*fn)(f, src), f, path, c)) return nullptr;
    }
    // These title settings are touched only when given, so the 24 passed as a default never takes
    // effect. bright and selected, by contrast, are always written.
    if (o.get("text")) b->setTitleText(o.str("text"));
    if (o.get("textSize")) b->setTitleFontSize(o.num("textSize", 24));
    if (const Value* x = o.get("textColor")) b->setTitleColor(color4(*x));
    b->setBright(o.boolean("bright", true));
    b->setSelected(o.boolean("selected", false));
    if (o.get("capWidth")) b->setCapWidth(o.num("capWidth", 0));
    return b;
  }
  if (kind == "toggle") {
    if (!pickSource(o, &src, path, c)) return nullptr;
    auto* t = ui::Toggle::create();
    std::string names[5] = {o.str("back"), o.str("backSelected"), o.str("cross"), o.str("backDisabled"),
                            o.str("crossDisabled")};
    // All five names go in together, empty for those left out, and a single result comes back, so
    // the message cannot say which picture was missing.
    if (!t->loadTextures(names[0], names[1], names[2], names[3], names[4], src))
      return c.fail(path, "a toggle picture was not found"), nullptr;
    t->setSelected(o.boolean("selected", false));
    return t;
  }
  if (kind == "text") {
    auto* t = ui::Caption::create(o.str("text"), o.num("fontSize", 24));
    t->setFontName(o.str("font"));
    if (const Value* x = o.get("textColor")) t->setTextColor(color4(*x));
    // There are three outcomes: a width alone gives an opaque black outline of that width, a
    // colour alone gives width 1, and with neither key setOutline() is not called. A width of 3
    // with [255, 0, 0] gives an opaque red outline of 3.
    if (o.get("outlineWidth")) {
      int w = o.integer("outlineWidth", 0);
      if (w < 0 || w > 16) return c.fail(path, "outlineWidth must be 0..16"), nullptr;
      const Value* oc = o.get("outlineColor");
      t->setOutline(oc ? color4(*oc) : Color4B(0, 0, 0, 255), w);
    } else if (o.get("outlineColor")) {
      t->setOutline(color4(*o.get("outlineColor")), 1);
    }
    HAlign h = HAlign::Left;
    VAlign va = VAlign::Center;
    std::string a = o.str("align", "left"), av = o.str("valign", "center");
    if (a == "left") h = HAlign::Left;
    else if (a == "center") h = HAlign::Center;
    else if (a == "right") h = HAlign::Right;
    else return c.fail(path, "align must be \"left\", \"center\" or \"right\""), nullptr;
    if (av == "top") va = VAlign::Top;
    else if (av == "center") va = VAlign::Center;
    else if (av == "bottom") va = VAlign::Bottom;
    else return c.fail(path, "valign must be \"top\", \"center\" or \"bottom\""), nullptr;
    t->setAlign(h, va);
    if (const Value* x = o.get("boxSize")) t->setBoxSize(size2(*x));
    return t;
  }
  if (kind == "richtext") {
    auto* r = ui::RichCaption::create();
    if (const Value* runs = o.get("runs")) {
      // The outer check only established that "runs" is an array, so each entry gets its own
      // object and key checks here.
      std::vector<const Key*> allowed;
      for (auto& k : kRunKeys) allowed.push_back(&k);
      for (rapidjson::SizeType i = 0; i < runs->Size(); ++i) {
        const Value& rv = (*runs)[i];
        // Gives the error a place such as root/title/runs[2].
        std::string rp = path + "/runs[" + std::to_string(i) + "]";
        if (!rv.IsObject()) return c.fail(rp, "a run must be an object"), nullptr;
        if (!checkKeys(rv, allowed, rp, c, "a run")) return nullptr;
        Obj ro(rv);
        ui::RichRun run;
        run.tag = ro.integer("tag", 0);
        if (const Value* x = ro.get("color")) run.color = color3(*x);
        // The byte check has already limited the value to 0..255, so the cast loses nothing.
        run.opacity = uint8_t(ro.integer("opacity", 255));
        run.text = ro.str("text");
        run.font = ro.str("font");
        run.size = ro.num("size", 24);
        r->pushBack(run);
      }
    }
    r->setWrapWidth(o.num("wrapWidth", 0));
    return r;
  }
  if (kind == "image") {
    if (!pickSource(o, &src, path, c)) return nullptr;
    auto* p = ui::Picture::create();
    std::string f = o.str("file");
    if (!f.empty() && !need(p->load(f, src), f, path, c)) return nullptr;
    return p;
  }
  if (kind == "scroll" || kind == "list" || kind == "pager") {
    // The casts give the branches of the conditional a common pointer type. Sharing one branch
    // works because all three classes are Scrollers.
    ui::Scroller* s = kind == "scroll" ? ui::Scroller::create()
                      : kind == "list" ? static_cast<ui::Scroller*>(ui::Column::create())
                                       : static_cast<ui::Scroller*>(ui::Pager::create());
    // A pager has no "direction" key in its table, so its direction is left as create() made it.
    if (kind != "pager") {
      ui::ScrollDir d;
      if (!pickDir(o, &d, path, c)) return nullptr;
      s->setDirection(d);
    }
    if (kind == "scroll") {
      s->setBounce(o.boolean("bounce", false));
    }
    if (kind == "list") {
      auto* col = static_cast<ui::Column*>(s);
      col->setItemsMargin(o.num("margin", 0));
      std::string g = o.str("gravity", "start");
      if (g == "start") col->setGravity(ui::Gravity::Start);
      else if (g == "center") col->setGravity(ui::Gravity::Center);
      else if (g == "end") col->setGravity(ui::Gravity::End);
      else return c.fail(path, "gravity must be \"start\", \"center\" or \"end\""), nullptr;
    }
    return s;
  }
  if (kind == "input" || kind == "editbox") {
    ui::InputLine* f = kind == "input" ? ui::InputLine::create() : ui::InputBox::create();
    if (o.get("fontSize")) f->setFontSize(o.num("fontSize", 24));
    if (const Value* x = o.get("textColor")) f->setTextColor(color4(*x));
    if (const Value* x = o.get("placeholderColor")) f->setPlaceholderColor(color4(*x));
    int ml = o.integer("maxLength", 0);
    // Tested before the conversion to size_t, where -1 would turn into a huge limit.
    if (ml < 0) return c.fail(path, "maxLength must not be negative"), nullptr;
    f->setMaxLength(size_t(ml));
    f->setPassword(o.boolean("password", false));
    f->setPlaceholder(o.str("placeholder"));
    f->setText(o.str("text"));
    std::string bg = o.str("bgFile");
    // The cast holds because only the editbox table lists "bgFile": for an input, checkKeys() has
    // refused the key and bg is empty. Adding the key to input would break this.
    if (!bg.empty() && !need(static_cast<ui::InputBox*>(f)->setBackground(bg), bg, path, c)) return nullptr;
    return f;
  }
  if (kind == "meter") {
    auto* m = ui::Meter::create();
    std::string f = o.str("file");
    if (!f.empty() && !need(m->load(f), f, path, c)) return nullptr;
    m->setPercent(o.num("percent", 0));
    // Shares its key name with the scrollers' direction but takes other words, so pickDir() cannot
    // be used.
    std::string d = o.str("direction", "ltr");
    if (d == "ltr") m->setDirection(ui::MeterDir::LeftToRight);
    else if (d == "rtl") m->setDirection(ui::MeterDir::RightToLeft);
    else return c.fail(path, "direction must be \"ltr\" or \"rtl\""), nullptr;
    return m;
  }
  if (kind == "web") {
    auto* w = ui::WebPane::create();
    // The address is only recorded: loading starts when the library asks.
    w->setUrl(o.str("url"));
    return w;
  }
  if (kind == "digits") {
    auto* d = ui::DigitStrip::create();
    std::string atlas = o.str("atlas");
    // The cell sizes matter only together with an atlas. Without one they are neither used nor
    // range-checked, while with one both must be given, since the default 0 is refused.
    if (!atlas.empty()) {
      int cw = o.integer("cellWidth", 0), ch = o.integer("cellHeight", 0);
      std::string sc = o.str("startChar", "0");
      if (cw <= 0 || ch <= 0 || cw > 4096 || ch > 4096)
        return c.fail(path, "cellWidth and cellHeight must be 1..4096"), nullptr;
      // sc[0] is always there: the value is either the default "0" or a string checked to be one
      // byte long.
      if (!need(d->setAtlas(atlas, cw, ch, sc[0]), atlas, path, c)) return nullptr;
    }
    d->setText(o.str("text"));
    return d;
  }
  // build() refuses names missing from kinds() beforehand, so this is reached only when the table
  // has a kind that no branch here handles.
  c.fail(path, "unknown kind \"" + kind + "\"");
  return nullptr;
}

// Names the child for error messages: root/menu/play when it has a name, root/menu/[2] for an
// unnamed third child. The child has not been checked yet, so its shape is tested here instead of
// being assumed.
std::string childPath(const std::string& parent, const Value& cv, size_t i) {
  if (cv.IsObject()) {
    auto it = cv.FindMember("name");
    if (it != cv.MemberEnd() && it->value.IsString() && it->value.GetStringLength() > 0)
      return parent + "/" + std::string(it->value.GetString(), it->value.GetStringLength());
  }
  return parent + "/[" + std::to_string(i) + "]";
}

// Checks one element, creates it, applies the common keys, then builds and attaches its children.
// Any failure below returns null all the way up, so a partial tree is never handed out.
Elem* build(const Value& v, const std::string& path, int depth, Ctx& c) {
  // The root has depth 0, so kMaxDepth levels are allowed beneath it. This also bounds the
  // recursion on the call stack.
  if (depth > SceneFile::kMaxDepth) return c.fail(path, "elements nested too deep"), nullptr;
  if (!v.IsObject()) return c.fail(path, "an element must be an object"), nullptr;
  // The kind is read ahead of checkKeys() because it decides which keys are allowed. A repeated
  // "kind" is still caught there.
  auto kit = v.FindMember("kind");
  if (kit == v.MemberEnd()) return c.fail(path, "missing \"kind\""), nullptr;
  if (!kit->value.IsString()) return c.fail(path, "key \"kind\" must be a string"), nullptr;
  std::string kind(kit->value.GetString(), kit->value.GetStringLength());
  const Kind* spec = nullptr;
  for (auto& k : kinds())
    if (kind == k.name) spec = &k;
  if (!spec) return c.fail(path, "unknown kind \"" + kind + "\""), nullptr;
  std::vector<const Key*> allowed;
  for (auto& k : kCommon) allowed.push_back(&k);
  if (spec->widget)
    for (auto& k : kWidget) allowed.push_back(&k);
  for (auto& k : spec->keys) allowed.push_back(&k);
  if (!checkKeys(v, allowed, path, c, ("kind \"" + kind + "\"").c_str())) return nullptr;

  Obj o(v);
  // Holds a reference of its own while the element is being filled in.
  RefPtr<Elem> e(makeKind(kind, o, path, c));
  if (!e) {
    // Covers a create() that returned null without a message; otherwise the caller would get a
    // failure with no reason.
    if (c.error.empty()) c.fail(path, "could not create a \"" + kind + "\"");
    return nullptr;
  }
  e->setName(o.str("name"));
  if (o.get("tag")) e->setTag(o.integer("tag", -1));
  e->setUserText(o.str("userText", e->userText()));
  if (const Value* x = o.get("anchor")) e->setAnchor(vec2(*x));
  if (const Value* x = o.get("size")) e->setContentSize(size2(*x));
  if (const Value* x = o.get("pos")) e->setPosition(vec2(*x));
  // A single number scales both axes; a pair gives x and y separately.
  if (const Value* x = o.get("scale")) {
    if (x->IsArray()) e->setScale(float((*x)[0].GetDouble()), float((*x)[1].GetDouble()));
    else e->setScale(float(x->GetDouble()));
  }
  // Rotation, z and visibility are always written, with 0, 0 and true when left out, while
  // opacity, tint and clipping keep the element's own values unless given.
  e->setRotation(o.num("rotation", 0));
  e->setLocalZ(o.integer("z", 0));
  e->setVisible(o.boolean("visible", true));
  if (o.get("opacity")) e->setOpacity(uint8_t(o.integer("opacity", 255)));
  if (const Value* x = o.get("color")) e->setTint(color3(*x));
  if (o.get("clip")) e->setClipChildren(o.boolean("clip", false));
  // This goes by the class, the key check by the table's widget flag. The two must agree, or a key
  // accepted for a kind that is not a Widget would have no effect.
  if (auto* w = dynamic_cast<ui::Widget*>(e.get())) {
    if (o.get("touch")) w->setTouchEnabled(o.boolean("touch", false));
    if (o.get("swallow")) w->setSwallowTouches(o.boolean("swallow", true));
    if (o.get("enabled")) w->setEnabled(o.boolean("enabled", true));
    if (const Value* x = o.get("percentPos")) w->setPercentPosition(vec2(*x));
    if (const Value* x = o.get("percentSize")) {
      Vec2 p = vec2(*x);
      w->setPercentSize(Size(p.x, p.y));
    }
  }
  // Lists and pagers pass the cast as well, but only the scroll table allows "innerSize", so for
  // them the key is never found.
  if (auto* s = dynamic_cast<ui::Scroller*>(e.get()))
    if (const Value* x = o.get("innerSize")) s->setInnerSize(size2(*x));

  if (const Value* kids = o.get("children")) {
    // Names must be unique among siblings only: two children called "ok" under different parents
    // are fine, and so are several unnamed ones.
    std::set<std::string> names;
    for (rapidjson::SizeType i = 0; i < kids->Size(); ++i) {
      const Value& cv = (*kids)[i];
      std::string cp = childPath(path, cv, i);
      // The child's whole subtree is finished, with its own percent and list layout done, before
      // it is attached.
      RefPtr<Elem> ch(build(cv, cp, depth + 1, c));
      if (!ch) return nullptr;
      if (!ch->name().empty() && !names.insert(ch->name()).second)
        return c.fail(cp, "two siblings named \"" + ch->name() + "\""), nullptr;
      int z = ch->localZ();
      // Pager and Column come before Scroller because they are Scrollers too; the general test
      // first would add their children without addPage() or pushBackItem(). Those two calls take
      // widgets only, hence the extra casts.
      if (auto* pg = dynamic_cast<ui::Pager*>(e.get())) {
        auto* w = dynamic_cast<ui::Widget*>(ch.get());
        if (!w) return c.fail(cp, "a pager's page must be a widget"), nullptr;
        pg->addPage(w);
      } else if (auto* col = dynamic_cast<ui::Column*>(e.get())) {
        auto* w = dynamic_cast<ui::Widget*>(ch.get());
        if (!w) return c.fail(cp, "a list's item must be a widget"), nullptr;
        col->pushBackItem(w);
      } else if (auto* s = dynamic_cast<ui::Scroller*>(e.get())) {
        s->addChild(ch.get(), z);
      } else {
        e->addChild(ch.get(), z);
      }
    }
  }
  // Runs after the children are attached, so the step sees the complete element.
  ui::applyPercentLayout(e.get());
  if (auto* pg = dynamic_cast<ui::Pager*>(e.get())) {
    // Can be checked only now that the pages are in. Three pages allow 0 to 2; a pager without
    // pages accepts just 0, which is also the default.
    int idx = o.integer("index", 0);
    if (idx < 0 || (pg->pageCount() && size_t(idx) >= pg->pageCount()) || (!pg->pageCount() && idx != 0))
      return c.fail(path, "index out of range"), nullptr;
    pg->setCurrentIndex(size_t(idx));
  }
  // Lists are laid out last, once their items are in and the percent step has run.
  if (auto* col = dynamic_cast<ui::Column*>(e.get())) col->doLayout();
  // Pooled, as create() made it: the RefPtr's reference goes, the pool's stays.
  return e.get();
}

// The common end of every load. The length is passed along, so data needs no terminating zero. The
// document is destroyed on return, which is why text is copied out as std::string before it
// reaches an element.
Elem* parseAndBuild(const char* data, size_t len, const std::string& label) {
  Ctx c;
  c.file = label;
  rapidjson::Document doc;
  // The iterative parser does not recurse, so deeply nested JSON cannot exhaust the stack before
  // build() gets to apply its depth limit.
  doc.Parse<rapidjson::kParseIterativeFlag>(data, len);
  Elem* root = nullptr;
  if (doc.HasParseError()) {
    c.fail("", std::string("bad JSON at byte ") + std::to_string(doc.GetErrorOffset()) + ": " +
                   rapidjson::GetParseError_En(doc.GetParseError()));
  } else if (!doc.IsObject()) {
    c.fail("", "the document must be an object");
  } else {
    auto sv = doc.FindMember("scene");
    auto rv = doc.FindMember("root");
    bool extra = false;
    std::string bad;
    // Remembers the last unknown key for the message.
    for (auto& m : doc.GetObject()) {
      std::string k(m.name.GetString(), m.name.GetStringLength());
      if (k != "scene" && k != "root") {
        extra = true;
        bad = k;
      }
    }
    // With only two legal names, more than two members and no unknown one means a repeat, as in
    // scene, scene, root. A pair of the same key passes this test but fails below, because the
    // other key is then missing.
    if (doc.MemberCount() > 2 || extra)
      c.fail("", extra ? "unknown top-level key \"" + bad + "\"" : "top-level key given twice");
    else if (sv == doc.MemberEnd() || !sv->value.IsInt() || sv->value.GetInt() != 1)
      c.fail("", "\"scene\" must be 1");
    else if (rv == doc.MemberEnd())
      c.fail("", "missing \"root\"");
    else
      root = build(rv->value, "root", 0, c);
  }
  // Failures from parsing, the top level and the elements all end here. The path is added only
  // when there is one: a JSON error has none, while an element error reads like "missing "kind" at
  // root/menu/[2]".
  if (!root) {
    std::string where = c.where.empty() ? "" : " at " + c.where;
    *g_lastError = c.error + where;
    alog(6, "pf", "scene file \"%s\": %s%s", label.c_str(), c.error.c_str(), where.c_str());
    return nullptr;
  }
  // An empty text tells the caller that the latest load worked.
  g_lastError->clear();
  return root;
}

// stat() follows symbolic links, so a link to a regular file counts; a directory does not.
bool isFile(const std::string& p) {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The one place a scene name meets the file system. Once the file helpers (pf::Files) are in, this becomes
// Files::fullPath(name); until then: the engine's resolver (which the file helpers also install), then our
// own search-path list under the resource folder.
std::string SceneFile::resolve(const std::string& name) {
  // An empty result means not found, for an empty name as well.
  if (name.empty()) return "";
  std::string p = resolvePath(name);
  if (!p.empty()) return p;
#ifdef MIREL_RES_DIR
  // Tried in order, so a file in res/ hides one of the same name in res/pad_common/. This fallback
  // exists only in builds that define MIREL_RES_DIR.
  for (const char* dir : {"res/", "res/pad_common/"}) {
    std::string cand = std::string(MIREL_RES_DIR) + "/" + dir + name;
    if (isFile(cand)) return cand;
  }
#endif
  return "";
}

// Consults neither overrides nor files; the label only identifies the text in the log.
Elem* SceneFile::loadText(const std::string& json, const std::string& label) {
  return parseAndBuild(json.data(), json.size(), label);
}

Elem* SceneFile::load(const std::string& name) {
  // An override wins before the name is resolved, so it also works for a scene that has no file.
  // The match is on the exact name passed in.
  auto ov = g_overrides->find(name);
  if (ov != g_overrides->end()) return parseAndBuild(ov->second.data(), ov->second.size(), name);
  std::string path = resolve(name);
  if (path.empty()) {
    *g_lastError = "file not found";
    alog(6, "pf", "scene file \"%s\": file not found", name.c_str());
    return nullptr;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *g_lastError = "cannot open " + path;
    alog(6, "pf", "scene file \"%s\": cannot open \"%s\"", name.c_str(), path.c_str());
    return nullptr;
  }
  std::vector<char> bytes;
  char buf[65536];
  size_t n;
  bool tooBig = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Tested before appending, so the buffer never grows past the limit. A file of exactly
    // kMaxFileBytes is accepted; one byte more is refused.
    if (bytes.size() + n > kMaxFileBytes) {
      tooBig = true;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  // Closed ahead of the size check, so both outcomes share this one call.
  std::fclose(f);
  if (tooBig) {
    *g_lastError = "file larger than the limit";
    alog(6, "pf", "scene file \"%s\": larger than %zu bytes", name.c_str(), size_t(kMaxFileBytes));
    return nullptr;
  }
  return parseAndBuild(bytes.data(), bytes.size(), name);
}

// The reverse of makeKind(): gives the kind name for an element, or an empty string for null and
// for classes no kind stands for.
std::string SceneFile::kindOf(const Elem* e) {
  if (!e) return "";
  // Most derived first.
  if (dynamic_cast<const ui::InputBox*>(e)) return "editbox";
  // Must follow the InputBox test, since an InputBox is also an InputLine and would be reported as
  // "input". Pager and Column stand before Scroller for the same reason.
  if (dynamic_cast<const ui::InputLine*>(e)) return "input";
  if (dynamic_cast<const ui::Pager*>(e)) return "pager";
  if (dynamic_cast<const ui::Column*>(e)) return "list";
  if (dynamic_cast<const ui::Scroller*>(e)) return "scroll";
  if (dynamic_cast<const ui::PushButton*>(e)) return "button";
  if (dynamic_cast<const ui::Toggle*>(e)) return "toggle";
  if (dynamic_cast<const ui::Caption*>(e)) return "text";
  if (dynamic_cast<const ui::RichCaption*>(e)) return "richtext";
  if (dynamic_cast<const ui::Picture*>(e)) return "image";
  if (dynamic_cast<const ui::Box*>(e)) return "box";
  if (dynamic_cast<const ui::Meter*>(e)) return "meter";
  if (dynamic_cast<const ui::WebPane*>(e)) return "web";
  if (dynamic_cast<const ui::DigitStrip*>(e)) return "digits";
  // Ends the search for widgets of a class that has no kind of its own.
  if (dynamic_cast<const ui::Widget*>(e)) return "";
  if (dynamic_cast<const Pic*>(e)) return "pic";
  // Compares the exact class: every element would pass a cast to Elem, and an unlisted subclass
  // would wrongly be called "elem".
  if (typeid(*e) == typeid(Elem)) return "elem";
  return "";
}

// Stores a copy, replacing any earlier text for the name. Nothing is parsed here, so a mistake in
// the JSON shows up only when the scene is loaded.
void SceneFile::setOverride(const std::string& name, const std::string& json) { (*g_overrides)[name] = json; }
void SceneFile::clearOverrides() { g_overrides->clear(); }
// Refers to the live string, which the next load overwrites or clears; copy it to keep the
// message.
const std::string& SceneFile::lastError() { return *g_lastError; }

}  // namespace pf
