// The per-game battle reporters: where each watched game keeps its battle state in memory.
// Versus reporters (two-player fighting games) report each battle's start and winner; score-attack
// reporters report reaching the room's challenge score and the end of a run.
#pragma once
#include <cstdint>

#include "netplay/GameData2Server.h"

struct VersusLayout {
  bool hasMode;          // a third marker byte (kof2k2)
  int modeAddr;
  int startMode;
  uint16_t startA, startB;
  uint16_t resultA, resultB;
  bool hasDraw;          // kof97: B alone marks a draw
  uint16_t drawB;
  bool hasRearm;         // kof2k2: a marker that re-arms the start text
  int rearmMode;
  uint16_t rearmA, rearmB;
  int gate1, gate2;      // the report gate holds when they read 0 and 1
  int chars1, chars2;    // three chosen characters per player
  int order1, order2;    // three order bytes per player
  int winner;
};

class VersusReporter : public GameData2Server {
 public:
  using GameData2Server::update;  // the frame-aware road stays reachable on derived types
  int update() override;
  void reset() override;
  void setResult(char result) override;

 protected:
  VersusReporter(NetPlay* session, const VersusLayout& layout);

 private:
  bool gateHolds() const { return m_st.gate[0] == 0 && m_st.gate[1] == 1; }
  void writeStart();
  struct State {
    int32_t resultState;
    uint16_t markA, markB;
    uint8_t markM;
    uint8_t startSent, resultSent;
    uint8_t chosen[6];
    uint8_t order[6];
    uint8_t gate[2];
    uint8_t winner;
  } m_st;
  const VersusLayout& m_layout;
};

class game_kof97_L : public VersusReporter {
 public:
  explicit game_kof97_L(NetPlay* session);
};
class game_kof98_L : public VersusReporter {
 public:
  explicit game_kof98_L(NetPlay* session);
};
class game_kof2k2_L : public VersusReporter {
 public:
  explicit game_kof2k2_L(NetPlay* session);
};

enum class ScoreForm { BigEndian, Packed5, Packed4, Packed4FromBefore, DigitBytes, DigitTens };
enum class LifeRule { Byte, ByteNegPlus16, PlayerIndex, None, Mla };

struct ScoreLayout {
  ScoreForm form;
  int players;  // entries of the score table
  int scoreAddr[4];
  LifeRule life;
  int lifeAddr[4];  // one per score entry where the rule reads memory
};

class ScoreReporter : public GameData2Server {
 public:
  using GameData2Server::setResult;
  using GameData2Server::update;
  int update() override;
  void setResult(int v);
  void setResultEnd();

 protected:
  ScoreReporter(NetPlay* session, const ScoreLayout& layout);
  // The game's end rule (step 3); returns 3 when it fires, else -1.
  virtual int endRule() = 0;
  // Writes some games make into memory after the target check.
  virtual void afterTarget() {}

  struct State {
    int32_t resultState;
    int32_t endState;
    int16_t endValues[3];
  } m_st;

 private:
  void decode(int i);
  const ScoreLayout& m_layout;
};

#define MIREL_SCORE_REPORTER(name)          \
  class name : public ScoreReporter {       \
   public:                                  \
    explicit name(NetPlay* session);        \
                                            \
   protected:                               \
    int endRule() override;                 \
  };
MIREL_SCORE_REPORTER(game_dino)
MIREL_SCORE_REPORTER(game_kovsh)
MIREL_SCORE_REPORTER(game_hdl1)
MIREL_SCORE_REPORTER(game_knights)
MIREL_SCORE_REPORTER(game_kod)
MIREL_SCORE_REPORTER(game_mslug3)
MIREL_SCORE_REPORTER(game_punisher)
MIREL_SCORE_REPORTER(game_sengoku3)
MIREL_SCORE_REPORTER(game_wofa)
MIREL_SCORE_REPORTER(game_mla)
MIREL_SCORE_REPORTER(game_captcomm)
#undef MIREL_SCORE_REPORTER

class game_xrxd : public ScoreReporter {
 public:
  explicit game_xrxd(NetPlay* session);

 protected:
  int endRule() override;
  void afterTarget() override;
};

namespace reporter {
// Score text decoding, exposed for tests: bytes turned into the game's digit text and read as a number.
// Returns false when the text does not start with a digit (the score then stays as it was).
bool readDigits(const char* text, int32_t* out);
}  // namespace reporter
