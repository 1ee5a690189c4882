// Fuzz bodies of the loaders, shared by the libFuzzer targets and the plain test that runs them on
// the seed corpora (tests/fuzz/corpus/<target>/). Each takes any bytes and must neither crash nor
// leak; what it reads it checks against what the loader promises.
#pragma once
#include <cstddef>
#include <cstdint>

// PNG or JPEG bytes into a picture: a decoded picture has its pixels, never more than 4096 a side.
int FuzzPicture(const uint8_t* data, size_t size);
// Zip bytes (start-state and net-state archives): every listed entry is read within its bound.
int FuzzArchive(const uint8_t* data, size_t size);
// The descrambler of scrambled files: a decoded result is its plain bytes and one NUL.
int FuzzDescrambler(const uint8_t* data, size_t size);
// A scene file's text: builds a tree or fails with a message, on a stack-safe parse.
int FuzzScene(const uint8_t* data, size_t size);
// Netplay and launch JSON texts through the depth-limited parser, then the launch reader.
int FuzzLaunchJson(const uint8_t* data, size_t size);
// Stored settings text (prefs.json) through the engine's JSON reader.
int FuzzPrefs(const uint8_t* data, size_t size);
