#include "launch.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "android/alog.h"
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
  pf::logSetFile(out + "/log.txt");
  return out;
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

bool launchApp(LaunchValues values, const Options& opt, const std::string& json) {
  for (const auto& kv : opt.values) values.push_back(kv);
  std::vector<std::string> keys, vals;
  for (const auto& kv : values) {
    keys.push_back(kv.first);
    vals.push_back(kv.second);
  }
  emu::initLaunchConfig(keys, vals);
  emu::setJson(json);
  emu::initEmu();
  AppLifecycle* app = AppLifecycle::instance();
  if (!app || !app->start()) {
    std::fprintf(stderr, "mirelhost: application start failed\n");
    return false;
  }
  return true;
}

void writeSummary(const std::string& out, bool ok, const std::string& fields) {
  std::ofstream summary(out + "/summary.json", std::ios::trunc);
  summary << "{\n  \"result\": \"" << (ok ? "ok" : "failed") << "\",\n" << fields << "\n}\n";
  summary.close();
  std::printf("summary: %s/summary.json (%s)\n", out.c_str(), ok ? "ok" : "failed");
  std::fflush(stdout);
}

}  // namespace host
