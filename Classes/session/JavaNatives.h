// The Java half's in-play calls, as plain entries (the exported JNI methods are thin shims over them).
// Any Java thread: what touches the scene is posted to the UI thread and looks its target up there.
#pragma once
#include <string>

namespace emu {
// Longest text a Java call may hand over (launch JSON, sign-in answer, pasted cheat text); a longer one
// is logged and dropped.
constexpr size_t kJavaTextMax = 1 << 20;

// The Java half asks for a dialog (the back key): from the game scene on, posted to the UI thread.
int showDailog(int code);
// Leaves the game (the session ends on the UI thread).
int exitEmu();
// The core's network address (a netplay core).
int setNetIPPort(const std::string& ip, int port);
// The screen recorder's state, for the chat panel.
int onRecoderVideo(int state);
// The sign-in answer (JSON with "token" and "uid"), for the menu hub.
int requestOnsign(const std::string& json);
// The clipboard text the cheat panel asked for.
int setPasteForCheat(const std::string& text);

// UI thread: the dialog request as posted by showDailog, and its confirm action.
void showJavaRequestedDialog(int code);
void onJavaDialogConfirmed();
}  // namespace emu
