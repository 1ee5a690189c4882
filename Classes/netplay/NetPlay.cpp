#include "netplay/NetPlay.h"

#include <mutex>

void NetPlay::setRamCheckAddr(int count, int* addresses) {
  m_ramCount = count < 0 ? 0 : (count > 4 ? 4 : count);
  m_ramAddr = addresses;
}

namespace emu {
namespace {
std::mutex g_makerMu;
NetPlayMaker g_maker;
}  // namespace

void setNetPlayMaker(NetPlayMaker maker) {
  std::lock_guard<std::mutex> lock(g_makerMu);
  g_maker = std::move(maker);
}

NetPlay* makeNetPlay(NetPlayKind kind) {
  NetPlayMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_makerMu);
    maker = g_maker;
  }
  return maker ? maker(kind) : nullptr;
}
}  // namespace emu
