#include "rooms/SettlementDilog.h"

#include <atomic>

namespace {
SettlementDilog* g_instance = nullptr;
std::atomic<bool> g_exitShown{false};
}  // namespace

SettlementDilog* SettlementDilog::getInstace(UIMenuLayer* hub) { return g_instance; }
bool SettlementDilog::exitShown() { return g_exitShown; }
void SettlementDilog::setExitShown() { g_exitShown = true; }
void SettlementDilog::clearExitShownForTest() { g_exitShown = false; }

SettlementDilog::SettlementDilog() { g_instance = this; }

SettlementDilog::~SettlementDilog() {
  // The next getInstace under a rebuilt hub makes a new one.
  if (g_instance == this) g_instance = nullptr;
}
