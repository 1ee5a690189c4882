// The hold-back queue: texts leave only for confirmed frames, a rollback drops what its re-run makes
// again, and the reporter's own flags follow the rollback so the re-run does make them again.
#include <android/alog.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "netplay/GameData2Server.h"
#include "netplay/NetMessages.h"
#include "reporter_env.h"

using rtest::Sent;

namespace {

// A versus-like reporter over a scripted "memory": 'S' start marker, '1'/'2' result marker with that
// winner, 'X' a text on every update, '.' nothing. Its flags are not re-armed by re-runs themselves.
class FakeReporter : public GameData2Server {
 public:
  FakeReporter() : GameData2Server(nullptr) { bindState(&m_st); }
  char world = '.';
  int payload = 0;
  using GameData2Server::update;
  int update() override {
    switch (world) {
      case 'S':
        m_st.resultSent = 0;
        if (!m_st.startSent) {
          m_start.append("start");
          sendStart();
          m_st.startSent = 1;
        }
        return -1;
      case '1':
      case '2':
        m_st.startSent = 0;
        if (m_st.resultSent) return -1;
        m_st.resultSent = 1;
        m_resultText.append(world == '1' ? "result:1" : "result:2");
        sendResult();
        return world - '0';
      case 'X':
        m_resultEnd.append(("x" + std::to_string(payload)).c_str());
        sendResultEnd();
        return -1;
      default:
        return -1;
    }
  }

 private:
  struct {
    uint8_t startSent, resultSent;
  } m_st{};
};

std::string textsOf(const std::vector<Sent>& sent) {
  std::string s;
  for (const Sent& x : sent) s += (s.empty() ? "" : " ") + x.text;
  return s;
}

// Runs a script: "t<n>" picks timeline n, "u<a>-<b>" updates frames a..b (one frame: "u<a>"),
// "c<f>" confirms up to f, "r<f>" rolls back to f. After each confirm the sends so far must never
// include a text whose frame is above the confirmed frame (checked by the frame tag the fake's
// texts of 'X' carry, and by `heldAfter`).
struct Case {
  const char* name;
  std::vector<std::string> timelines;
  const char* script;
  const char* expected;  // texts handed over, in order, space separated
};

std::string run(const Case& c, FakeReporter& r, std::vector<Sent>& sent) {
  std::istringstream in(c.script);
  std::string op;
  const std::string* tl = &c.timelines[0];
  int confirmed = INT_MIN;
  while (in >> op) {
    char kind = op[0];
    int a = std::atoi(op.c_str() + 1);
    if (kind == 't') {
      tl = &c.timelines[static_cast<size_t>(a)];
    } else if (kind == 'u') {
      size_t dash = op.find('-');
      int b = dash == std::string::npos ? a : std::atoi(op.c_str() + dash + 1);
      for (int f = a; f <= b; ++f) {
        r.world = f < static_cast<int>(tl->size()) ? (*tl)[static_cast<size_t>(f)] : '.';
        r.payload = f;
        size_t before = sent.size();
        r.update(f);
        // A text handed during an update belongs to a frame that was confirmed already.
        if (sent.size() != before) {
          EXPECT_LE(f, confirmed) << c.name << " at update " << f;
        }
      }
    } else if (kind == 'c') {
      r.confirm(a);
      confirmed = std::max(confirmed, a);
      for (const Sent& s : sent)
        if (s.text[0] == 'x') {
          EXPECT_LE(std::atoi(s.text.c_str() + 1), confirmed) << c.name;
        }
    } else if (kind == 'r') {
      r.rollback(a);
    }
  }
  return textsOf(sent);
}

const std::string kWin1 = "....SSSS..111111......";
const std::string kWin2 = "....SSSS..222222......";
const std::string kNone = "....SSSS..............";

TEST(ReporterQueue, SequencesHandOverEachReportOnceAndOnlyWhenConfirmed) {
  const Case cases[] = {
      {"nothing before confirm", {kWin1}, "u0-15", ""},
      {"confirm hands over in frame order", {kWin1}, "u0-15 c15", "start result:1"},
      {"confirm stops at its frame", {kWin1}, "u0-15 c9", "start"},
      {"later confirm brings the rest", {kWin1}, "u0-15 c9 c10", "start result:1"},
      {"confirm one frame short holds the result", {kWin1}, "u0-15 c9 c9 c8", "start"},
      {"predicted report, rollback, same re-run: one send", {kWin1}, "u0-15 r8 u8-15 c15", "start result:1"},
      {"rollback before the start re-makes both", {kWin1}, "u0-15 r2 u2-15 c15", "start result:1"},
      {"rollback to the report frame itself", {kWin1}, "u0-15 r10 u10-15 c15", "start result:1"},
      {"rollback after the report keeps it", {kWin1}, "u0-15 r12 u12-15 c15", "start result:1"},
      {"prediction wrong: the re-run's winner goes out", {kWin1, kWin2}, "u0-15 t1 r9 u9-15 c15",
       "start result:2"},
      {"prediction wrong: no result at all", {kWin1, kNone}, "u0-15 t1 r9 u9-15 c15", "start"},
      {"two rollbacks in a row", {kWin1, kWin2}, "u0-13 r11 u11-14 t1 r10 u10-15 c15", "start result:2"},
      {"rollback with nothing re-run yet then confirm", {kWin1}, "u0-15 r9 c8", "start"},
      {"repeated updates of one frame", {kWin1}, "u10 u10 u10 u0-15 c15", "start result:1"},
      {"already confirmed frames hand over at once", {kWin1}, "c30 u0-15", "start result:1"},
      {"update going back without a rollback counts as one", {kWin1}, "u0-15 u9-15 c15", "start result:1"},
      {"rollback behind the confirmed frame sends nothing twice", {kWin1}, "u0-15 c12 r3 u3-15 c15",
       "start result:1"},
      {"rollback to a frame not yet run changes nothing", {kWin1}, "u0-15 r20 u16-20 c20", "start result:1"},
      {"texts of every frame keep their order", {"....XXX.."}, "u0-8 c4 c5 r6 u6-8 c8", "x4 x5 x6"},
      {"confirm before the re-run reaches the frame", {"....XXX.."}, "u0-8 r5 c5 u5-8 c8", "x4 x5 x6"},
  };
  for (const Case& c : cases) {
    FakeReporter r;
    std::vector<Sent> sent;
    rtest::capture(r, &sent);
    EXPECT_EQ(run(c, r, sent), c.expected) << c.name;
  }
}

TEST(ReporterQueue, CommandsMatchTheBuffers) {
  FakeReporter r;
  std::vector<Sent> sent;
  rtest::capture(r, &sent);
  r.confirm(INT_MAX);
  r.world = 'S';
  r.update(1);
  r.world = '2';
  EXPECT_EQ(r.update(2), 2);
  r.world = 'X';
  r.update(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Sent{CMD_BATTLE_START, "start"}));
  EXPECT_EQ(sent[1], (Sent{CMD_BATTLE_RESULT, "result:2"}));
  EXPECT_EQ(sent[2], (Sent{CMD_BATTLE_RESULT_END, "x0"}));
}

TEST(ReporterQueue, WithoutSenderTextsAreDroppedAndBuffersEmptied) {
  FakeReporter r;
  for (int f = 0; f < 20; ++f) {
    r.world = f == 3 ? 'S' : f == 9 ? '1' : 'X';
    r.update(f);
    EXPECT_EQ(r.getStartJson()[0], '\0');
    EXPECT_EQ(r.getResultJson()[0], '\0');
    EXPECT_EQ(r.getResultEndJson()[0], '\0');
  }
  EXPECT_EQ(r.pendingCount(), 0);
  r.confirm(100);
  r.rollback(0);
}

TEST(ReporterQueue, HeldTextsAreBoundedOldestDropped) {
  FakeReporter r;
  std::vector<Sent> sent;
  rtest::capture(r, &sent);
  pf::LogTap tap;
  r.world = 'X';
  const int n = GameData2Server::kMaxPending + 6;
  for (int f = 0; f < n; ++f) {
    r.payload = f;
    r.update(f);
  }
  EXPECT_EQ(r.pendingCount(), GameData2Server::kMaxPending);
  EXPECT_GE(tap.count("NETPLAY", 6, "report queue full"), 1);
  r.confirm(n);
  ASSERT_EQ(sent.size(), static_cast<size_t>(GameData2Server::kMaxPending));
  EXPECT_EQ(sent.front().text, "x6");
  EXPECT_EQ(sent.back().text, "x" + std::to_string(n - 1));
}

// A rollback deeper than the reporter's history cannot restore its flags exactly: it then drops the
// predicted texts rather than send a report twice.
TEST(ReporterQueue, RollbackBeyondHistoryNeverSendsTwice) {
  std::string tl(400, '.');
  for (int f = 4; f < 8; ++f) tl[static_cast<size_t>(f)] = 'S';
  for (int f = 150; f < 160; ++f) tl[static_cast<size_t>(f)] = '1';
  const Case deep{"deep", {tl}, "u0-300 r100 u100-300 c300", ""};
  FakeReporter r;
  std::vector<Sent> sent;
  rtest::capture(r, &sent);
  pf::LogTap tap;
  run(deep, r, sent);
  int results = 0;
  for (const Sent& s : sent) results += s.cmd == CMD_BATTLE_RESULT;
  EXPECT_LE(results, 1);
  EXPECT_EQ(sent.front().text, "start");
  EXPECT_GE(tap.count("NETPLAY", 6, "beyond its history"), 1);
}

// The sender may re-enter the reporter (a session that confirms while sending): no lost or doubled text.
TEST(ReporterQueue, SenderMayReenter) {
  FakeReporter r;
  std::vector<std::string> texts;
  r.setSender([&](int, const std::string& text) {
    texts.push_back(text);
    r.confirm(1000);
  });
  r.world = 'X';
  for (int f = 0; f < 5; ++f) {
    r.payload = f;
    r.update(f);
  }
  r.confirm(2);
  EXPECT_EQ(texts, (std::vector<std::string>{"x0", "x1", "x2", "x3", "x4"}));
  EXPECT_EQ(r.pendingCount(), 0);
}

}  // namespace
