/*
 * Feeds arbitrary bytes to six loaders and turns a broken promise into abort(), which a fuzzer and
 * a plain test run both see as a crash. Refused input is a normal outcome, so each function
 * returns 0 whether the loader accepted the bytes or not. The scene, launch and settings bodies
 * compare no result; they only show that the loader survives its input. FuzzLaunchJson works on
 * the EmuManager singleton, while the others start from local objects or static calls.
 */
#include "loader_bodies.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bitmap.h"
#include "engine/elem.h"
#include "engine/json.h"
#include "engine/ref.h"
#include "engine/scenefile.h"
#include "engine/zip.h"
#include "session/DataDecode.h"
#include "session/EmuManager.h"

int FuzzPicture(const uint8_t* data, size_t size) {
  pf::Bitmap b;
  if (b.decode(data, size)) {
    if (b.width() <= 0 || b.height() <= 0 || b.width() > 4096 || b.height() > 4096) abort();
  }
  return 0;
}

int FuzzArchive(const uint8_t* data, size_t size) {
  std::unique_ptr<pf::ZipArchive> zip = pf::ZipArchive::openBytes(data, size);
  if (!zip) return 0;
  for (const std::string& name : zip->names()) {
    std::vector<uint8_t> out;
    if (zip->read(name, &out) && out.size() > pf::ZipArchive::kMaxEntryBytes) abort();
  }
  return 0;
}

int FuzzDescrambler(const uint8_t* data, size_t size) {
  std::string out;
  emu::DescrambleResult r = emu::descramble(data, size, out);
  // The NUL counts in the size, so decoded empty text still has size 1. Testing empty() first
  // matters because back() on an empty string is undefined.
  if (r == emu::DescrambleResult::Decoded && (out.empty() || out.back() != '\0')) abort();
  return 0;
}

int FuzzScene(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  pf::SceneFile::loadText(text, "<fuzz>");
  pf::ReleasePool::drain();  // what the build made (whole or partial) goes as after a frame
  return 0;
}

int FuzzLaunchJson(const uint8_t* data, size_t size) {
  rapidjson::Document doc;
  bool ok = pf::parseJsonDocument(doc, reinterpret_cast<const char*>(data), size);
  if (ok && doc.IsObject()) {
    // Only the keys the launch reader reads matter; the start mode stays local (no network).
    std::string text(reinterpret_cast<const char*>(data), size);
    // setJson takes a C string and data carries no terminator, so the copy supplies one. A NUL
    // inside the input ends the text early there, although the parse above saw all size bytes.
    EmuManager::Instance()->setJson(text.c_str());
  }
  return 0;
}

int FuzzPrefs(const uint8_t* data, size_t size) {
  pf::Json j;
  // Indexing by C string cuts a key at an embedded NUL, so such a key may look up a different name
  // than the one listed.
  if (j.parse(reinterpret_cast<const char*>(data), size) && j.root().isObject())
    for (const std::string& k : j.root().keys()) j.root()[k.c_str()].asText();
  return 0;
}
