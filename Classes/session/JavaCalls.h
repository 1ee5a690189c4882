// Static Java methods the session calls on the activity class.
#pragma once
#include <string>

namespace emu {
namespace java {
void exitActivty(int code);
void setBlueTooth();
bool setImageToMEDIA(const std::string& path);
// The netplay delay report (JSON text) at the end of a server match.
void delayStatistics(const std::string& report);
// The menu's calls.
void saveConfig(const std::string& key, const std::string& value);
void playerVibrtor();
void startForumsActivity();
void startForumsActivityForAd(int a, int b);
// The exit prompt's picture ("" when there is none).
std::string getExitAdPath();
// Asks for the clipboard text (the cheat panel's paste); the text arrives later through
// setPasteForCheat. Returns what the activity answers ("1"), "" when the method is missing.
std::string getPause();
void startplayTime(int seconds);
// The exit panel's complaint: five texts in order.
void StartcomplainMsg(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      const std::string& e);
// Asks for sign-in; the answer comes back through requestOnsign.
void sign();
void toPrefecture(int v);
void setTQX_VARLOM_sysAPP();
// 0 when the method is missing.
int isSettingSystemManage();
// The slot list of a save folder ("" when Java answers null or the method is missing).
std::string getRecordInfo(const std::string& dir);
void startRecoreReq();
void stopRecoreReq();
void bindService();
void audioStop();
void setRecodeState(int state);
void openUrl();
void complainPlayer(const std::string& name, int a, int b);

// Bridge helpers that do not reach Java.
// Time of day in seconds (microsecond resolution).
double getTime();
void setAdVisible(int a, int b);
void loadSndData(const void* data, int size);
}  // namespace java
}  // namespace emu
