/*
 * Turns save states of the running game into a mission pack with drawn covers, then opens the
 * mission panel on it. The script lines set the marks and mark() acts on them: each mission-state
 * adds a copy of the core's state to m_states, and mission-open packs what has been gathered by
 * then, so the states must come first. The number of cards the panel shows ends up in the summary.
 */
#include "mission_demo.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "android/alog.h"
#include "engine/bitmap.h"
#include "engine/caption.h"
#include "engine/files.h"
#include "engine/pic.h"
#include "engine/rtarget.h"
#include "engine/tex.h"
#include "menu/MissionNewLayer.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/core_bridge.h"

namespace host {
namespace {

// Low byte first, as zip wants it; bits above the lowest 16 are dropped. put32 builds on this, so
// 0x04034b50 comes out as 50 4b 03 04.
void put16(std::string* s, uint32_t v) {
  s->push_back(char(v));
  s->push_back(char(v >> 8));
}
void put32(std::string* s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A zip of stored entries.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Both parts grow in one pass: z takes the local headers with their data, central the directory
  // that must follow them.
  std::string z, central;
  for (const auto& [name, bytes] : entries) {
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    // The offset is taken before the header is written, because the directory entry must point at
    // the header's first byte. A header is 30 bytes, so after a first entry "demo.1" of 100 bytes
    // the second starts at 136.
    uint32_t n = uint32_t(bytes.size()), at = uint32_t(z.size());
    put32(&z, 0x04034b50);
    for (uint32_t v : {10u, 0u, 0u, 0u, 0u}) put16(&z, v);
    // Stored data is not compressed, so both size fields hold the same number.
    put32(&z, crc); put32(&z, n); put32(&z, n);
    put16(&z, uint32_t(name.size())); put16(&z, 0);
    z += name + bytes;
    put32(&central, 0x02014b50);
    for (uint32_t v : {20u, 10u, 0u, 0u, 0u, 0u}) put16(&central, v);
    put32(&central, crc); put32(&central, n); put32(&central, n);
    for (uint32_t v : {uint32_t(name.size()), 0u, 0u, 0u, 0u}) put16(&central, v);
    put32(&central, 0); put32(&central, at);
    central += name;
  }
  // Taken before the directory is appended; the end record needs this start and the directory's
  // length.
  uint32_t cdAt = uint32_t(z.size());
  z += central;
  put32(&z, 0x06054b50);
  for (uint32_t v : {0u, 0u, uint32_t(entries.size()), uint32_t(entries.size())}) put16(&z, v);
  put32(&z, uint32_t(central.size())); put32(&z, cdAt); put16(&z, 0);
  return z;
}

// A cover: a sky-to-ground gradient in the mission's colour with a sun and a range of hills.
std::string coverPng(int i) {
  const uint32_t tops[3] = {0x4C8DFF, 0xF5C451, 0xE5484D};
  uint32_t c = tops[i % 3];
  float r = float(c >> 16) / 255, g = float((c >> 8) & 255) / 255, b = float(c & 255) / 255;
  const int W = 448, H = 252;
  pf::Bitmap bmp(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      float t = float(y) / H;
      // The sky darkens downwards, from 0.90 of the colour at the top to about 0.35 at the bottom.
      float k = 0.35f + 0.55f * (1 - t);
      float hill = 170 + 28 * std::sin(x * 0.02f + i) + 14 * std::sin(x * 0.05f + 2 * i);
      // The sun's centre moves left by 90 pixels a mission: x is 330, 240, then 150.
      float sun = std::hypot(x - 330.0f + i * 90, y - 80.0f);
      float R = r * k, G = g * k, B = b * k;
      if (sun < 34) R = G = B = 0.95f;
      // y grows downwards, so the ground is where y exceeds the hill line, which stays between 128
      // and 212.
      if (y > hill) R = 0.09f, G = 0.13f + 0.05f * i, B = 0.2f;
      // Clamped before the conversion, so no channel can spill into its neighbour when the pixel
      // is put together.
      auto q = [](float v) { return uint32_t(std::max(0.0f, std::min(1.0f, v)) * 255); };
      bmp.setPixel(x, y, (q(R) << 24) | (q(G) << 16) | (q(B) << 8) | 255);
    }
  std::vector<uint8_t> png = bmp.encodePng(false);
  return std::string(png.begin(), png.end());
}

}  // namespace

// Three states are taken 40 frames apart under different pad words, and the pad is let go before
// the panel opens. The shot waits for a mission name to be on screen.
const char* MissionDemo::scriptLines() {
  return "mark mission-state\n"
         "pad 0x18\n"
         "+40 mark mission-state\n"
         "pad 0x12\n"
         "+40 mark mission-state\n"
         "pad 0\n"
         "mark mission-open\n"
         "until elem Text_mission_name within 5000\n"
         "+10 shot mission_cards.png\n"
         "mark module-close\n";
}

bool MissionDemo::mark(const std::string& what) {
  if (what == "mission-state") {
    int size = 0;
    unsigned char* s = mirel_emu_saveStateBuff(&size);  // the core's buffer: copied at once
    if (s && size > 0) m_states.emplace_back(reinterpret_cast<char*>(s), size_t(size));
    else pf::alog(6, "mirelhost", "mission demo: no state from the core");
    // True even without a state: false means only that the mark is not handled here.
    return true;
  }
  if (what != "mission-open") return false;
  std::string pack = MissionNewLayer::packPath();
  std::vector<std::pair<std::string, std::string>> entries;
  const char* names[3] = {"Warm-up on the plains", "Desert crossing", "The last stand at the fortress gate"};
  std::string list = "{\"check_point\":[";
  // At most three, the length of names; fewer states make fewer missions. State 0 becomes demo.1
  // with vip 1 and point_sort 0.
  for (size_t i = 0; i < m_states.size() && i < 3; ++i) {
    std::string entry = "demo." + std::to_string(i + 1);
    entries.push_back({entry, m_states[i]});
    entries.push_back({entry + ".jpg", coverPng(int(i))});
    // The names go in unescaped, so a new one with a quote or backslash would need jsonString.
    list += std::string(i ? "," : "") + "{\"name\":\"" + entry + "\",\"vip\":" + std::to_string(i + 1) +
            ",\"point_sort\":" + std::to_string(i) + ",\"point_name\":\"" + names[i] + "\"}";
  }
  list += "]}";
  entries.push_back({"missions.json", list});
  std::string bytes = zipOf(entries);
  if (pack.empty() || !pf::writeFileAtomic(pack, std::vector<uint8_t>(bytes.begin(), bytes.end()))) {
    pf::alog(6, "mirelhost", "mission demo: cannot write the pack \"%s\"", pack.c_str());
    return true;
  }
  UIMenuLayer* hub = EmuManager::Instance()->menuLayer();
  if (!hub) return true;
  hub->setPause(1);
  hub->openMissionLayer();
  // Gives null when the open module is not the mission panel, and the count is then 0.
  auto* panel = dynamic_cast<MissionNewLayer*>(hub->m_module);
  m_cards = panel ? panel->cardCount() : 0;
  pf::alog(4, "mirelhost", "mission demo: %d cards from %s", m_cards, pack.c_str());
  return true;
}

std::string MissionDemo::summaryFields() const {
  return "  \"missionCards\": " + std::to_string(m_cards);
}

}  // namespace host
