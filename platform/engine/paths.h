// Stand-in for the engine's writable path and name resolution, shared by the renderer, sprites and file helpers.
#pragma once
#include <functional>
#include <string>

namespace pf {

// Kept as given (the library passes its user-data folder, usually with a trailing '/'). Thread-safe.
void setWritablePath(const std::string& path);
std::string writablePath();

// Absolute names as given; others are joined to the writable path (a '/' added when missing).
std::string underWritable(const std::string& name);

// Resolves a resource name to a file path ("" when nothing exists). The file helpers install the search-path
// lookup here; until then: absolute as given, else MIREL_RES_DIR/name, else the name itself, if it exists.
void setPathResolver(std::function<std::string(const std::string&)> fn);
std::string resolvePath(const std::string& name);

}  // namespace pf
