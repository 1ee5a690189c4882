// The script's "room" events and "until room" conditions: they act on the room overlay of an online game
// (its seat items, panel, tabs, vote panel, reset question, settlement dialog, prompt and chat) by the
// widgets' names, and dump the roster and the overlay's named widgets as JSON. UI thread only.
#pragma once
#include <string>
#include <vector>

namespace host {

// args: the words after "room" (or after "until room"). "" when they are well formed, else why not.
std::string checkRoomEvent(const std::vector<std::string>& args);
std::string checkRoomCondition(const std::vector<std::string>& args);

// Runs one event; rest is the text after "room" as written (for "say"), out the --out folder. "" when
// it ran, else why it could not.
std::string runRoomEvent(const std::vector<std::string>& args, const std::string& rest, const std::string& out);
// rest: the text after "until room" as written (for "chat TEXT").
bool roomConditionHolds(const std::vector<std::string>& args, const std::string& rest);

// The roster and the overlay's named widgets, as JSON (the format is in the README's host section).
std::string roomDump();

}  // namespace host
