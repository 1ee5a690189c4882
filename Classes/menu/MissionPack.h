// Entry names of a mission pack: each name is cut at its first "." only.
#pragma once
#include <string>

namespace mission {

enum class EntryKind { Other, Json, State, Cover };
// "x.json" is a list; "stage.3" and "dir/stage.3" are states of mission 3 (number gets N, which may lie
// outside 1..20); "stage.3.jpg" is the cover of "stage.3". Names starting with "." or without one, and
// folders, are Other.
EntryKind entryKind(const std::string& name, long* number = nullptr);

}  // namespace mission
