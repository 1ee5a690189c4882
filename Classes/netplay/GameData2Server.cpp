#include "netplay/GameData2Server.h"

// The per-game reporters are added with the battle reporters; until then no game is watched.
GameData2Server* createChallengeReporter(int64_t gameId, NetPlay* session) { return nullptr; }
