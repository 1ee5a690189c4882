// The engine's own log: printf-style, any thread, tag "pf", lines never cut (goes through pf::alog).
#pragma once
#include <cstdarg>

namespace pf {

void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void vlog(const char* fmt, va_list ap);
// Same sink, error priority: for failures (bad files, refused operations).
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

constexpr const char* kLogTag = "pf";

}  // namespace pf
