// Small file and path helpers of the session.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emu {

// "a/b/c" -> "a/b/" (empty without a slash).
std::string dirPart(const std::string& path);
// "a/b/c" -> "c" (the whole text without a slash).
std::string baseName(const std::string& path);
bool fileExists(const std::string& path);
// -1 when the file is missing.
long long fileSize(const std::string& path);
// Creates the directory and any missing parents; true when it exists afterwards.
bool makeDirs(const std::string& dir);
// Whole file; false when it cannot be read.
bool readFile(const std::string& path, std::vector<unsigned char>* out);
// One entry of a zip archive; false when the archive or the entry cannot be read.
bool readZipEntry(const std::string& archive, const std::string& entry, std::vector<unsigned char>* out);
// The engine's writable path (the directory of "ugcPath"): where relative writes land.
std::string writablePath();
// The GL view's frame size.
void frameSize(int* width, int* height);

// Net-state file: "KARVO\0", MD5 of the state, extra-block length 4, four zero bytes, the state.
constexpr int kNetStateHeader = 23;
bool writeNetStateFile(const std::string& path, const unsigned char* state, int size);
// Checks magic, lengths and digest; the state bytes on success. Failures are logged as the readers expect.
enum class NetStateError { None, Open, Magic, Digest };
NetStateError readNetStateFile(const std::string& path, std::vector<unsigned char>* state);

// Ending the engine's main loop (installed by whoever runs the loop).
void setDirectorEnd(std::function<void()> end);
void endDirector();

}  // namespace emu
