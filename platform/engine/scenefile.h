// Scene files: element trees described in our own JSON, loaded by the file names the library uses.
//
//   {"scene": 1, "root": {"kind": "elem", "name": "Layer", "size": [1280, 720], "children": [...]}}
//
// Element keys: kind (required), name, tag, pos, anchor, size, scale (number or [sx, sy]), rotation, z,
// visible, opacity (0..255), color (tint, [r, g, b]), touch, swallow, clip, userText, percentPos,
// percentSize, children, and the keys of the kind (see scenefile.cpp's table). Kinds: elem, pic, box, button,
// toggle, text, richtext, image, scroll, pager, list, input, editbox, meter, web, digits.
// Loading is strict: an unknown kind or key, a wrong type or value, or two siblings with the same name fail
// the whole load with one log line naming the file and the element path (e.g. "root/Panel_1/Image_wait").
#pragma once
#include <string>

#include "engine/elem.h"

namespace pf {

class SceneFile {
 public:
  // UI thread. A new, pooled tree, or null and a log line.
  static Elem* load(const std::string& name);
  // The same from JSON text; label names it in log lines.
  static Elem* loadText(const std::string& json, const std::string& label = "<text>");
  template <class T>
  static T* loadAs(const std::string& name) {
    return dynamic_cast<T*>(load(name));
  }

  // Fixtures: load(name) uses this text instead of the file.
  static void setOverride(const std::string& name, const std::string& json);
  static void clearOverrides();

  // The file a scene name stands for ("" when none exists).
  static std::string resolve(const std::string& name);
  // The scene-file kind an element would be written as ("elem", "button", ...); "" for other element classes.
  static std::string kindOf(const Elem* e);
  // Why the last failed load failed ("" after a good one).
  static const std::string& lastError();

  static constexpr size_t kMaxFileBytes = 8u << 20;
  static constexpr int kMaxDepth = 64;
};

}  // namespace pf
