/*
 * Takes a host run from its output folder to its summary, with the engine start and the
 * application launch in between. openOut reports failure as "", which writeSummary accepts by
 * printing to stdout instead. launchApp settles the launch values first, because the core load and
 * the application start follow in the same call. FrameChores counts its own calls, so script times
 * and shot names hold only with one call per host frame.
 */
#include "launch.h"

#include "script.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/files.h"
#include "engine/loop.h"
#include "session/AppLifecycle.h"
#include "session/FileUtils.h"
#include "session/LaunchNatives.h"
#include "session/core_bridge.h"

namespace host {

std::string openOut(const Options& opt, const char* fallback) {
  std::string out = opt.out.empty() ? std::string(fallback) : opt.out;
  emu::makeDirs(out);
  // The result of makeDirs is not looked at: opening the log tests the folder, so a missing and an
  // unwritable one both end here.
  if (!pf::logSetFile(out + "/log.txt")) return "";
  return out;
}

LaunchValues mergedValues(LaunchValues values, const Options& opt) {
  for (const auto& kv : opt.values) {
    // A known key keeps its place and takes the new value; a new key goes to the end, where a
    // later pair finds it. So a=1 with the pairs a=2, b=3, b=4 gives a=2, b=4.
    bool replaced = false;
    for (auto& d : values)
      if (d.first == kv.first) {
        d.second = kv.second;
        replaced = true;
      }
    if (!replaced) values.push_back(kv);
  }
  return values;
}

std::string valueOf(const LaunchValues& values, const std::string& key) {
  for (const auto& kv : values)
    if (kv.first == key) return kv.second;
  return "";
}

std::string checkPlugin(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "no core plug-in at " + path;
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!h) {
    // Read once and kept, since dlerror clears its message when read and a second call could give
    // null.
    const char* e = dlerror();
    return "the core plug-in " + path + " does not load: " + (e ? e : "unknown error");
  }
  static const char* const kNeeded[] = {"emu_Init",       "emu_LoadRom",        "emu_CoreLoop",
                                        "emu_setButton",  "emu_GetVideoData",   "emu_GetVideoWidth",
                                        "emu_GetVideoHeight"};
  std::string missing;
  for (const char* name : kNeeded)
    if (!dlsym(h, name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  dlclose(h);
  if (!missing.empty()) return "the core plug-in " + path + " lacks " + missing;
  return "";
}

void FrameChores::operator()() {
  if (m_script && !m_script->empty()) m_script->tick(m_frame);
  // Frame 0 gives no shot: with 60 the first is frame_000060.png. Only a capture that succeeded is
  // listed.
  if (m_every > 0 && m_frame > 0 && m_frame % m_every == 0) {
    char name[64];
    snprintf(name, sizeof name, "frame_%06lld.png", m_frame);
    if (pf::Loop::get().capture(m_out + "/" + name)) m_shots.push_back(name);
  }
  ++m_frame;
}

std::string jsonString(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

bool copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pf::Loop& startEngine() {
  pf::Loop& loop = pf::Loop::get();
  loop.setClock(pf::Clock::Paced);
  pf::Files::setResourceRoot(emu::dirPart(MIREL_RES_DIR));
  loop.setRenderHook([] { emu_Render(); });
  mirel_android_app_init(nullptr, nullptr);
  return loop;
}

bool launchApp(LaunchValues values, const Options& opt, const std::string& json,
               const std::function<bool()>& beforeCore) {
  values = mergedValues(values, opt);
  std::vector<std::string> keys, vals;
  for (const auto& kv : values) {
    keys.push_back(kv.first);
    vals.push_back(kv.second);
  }
  emu::initLaunchConfig(keys, vals);
  emu::setJson(json);
  // An empty function tests false and is skipped. A failing one ends the launch before the core
  // load, with no message from here.
  if (beforeCore && !beforeCore()) return false;
  emu::initEmu();
  AppLifecycle* app = AppLifecycle::instance();
  if (!app || !app->start()) {
    std::fprintf(stderr, "mirelhost: application start failed\n");
    return false;
  }
  return true;
}

void writeSummary(const std::string& out, bool ok, const std::string& fields) {
  // fields goes in as it stands, so its strings must already be quoted, as jsonString does.
  std::string text = std::string("{\n  \"result\": \"") + (ok ? "ok" : "failed") + "\",\n" + fields + "\n}\n";
  // Without a writable folder the summary goes to stdout, so that the reason is still there.
  if (out.empty() || !pf::writeFileAtomic(out + "/summary.json", std::vector<uint8_t>(text.begin(), text.end()))) {
    std::fputs(text.c_str(), stdout);
    std::printf("summary: not written (%s)\n", ok ? "ok" : "failed");
  } else {
    std::printf("summary: %s/summary.json (%s)\n", out.c_str(), ok ? "ok" : "failed");
  }
  std::fflush(stdout);
}

}  // namespace host
