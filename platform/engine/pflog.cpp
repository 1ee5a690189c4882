/*
 * Formats printf-style messages into the shared log sink at debug or error priority, treating a
 * null format as an empty string.
 */
#include "engine/pflog.h"

#include <android/alog.h>
#include <android/log.h>

namespace pf {

void vlog(const char* fmt, va_list ap) { valog(ANDROID_LOG_DEBUG, kLogTag, fmt ? fmt : "", ap); }

void log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(fmt, ap);
  va_end(ap);
}

void logError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  valog(ANDROID_LOG_ERROR, kLogTag, fmt ? fmt : "", ap);
  va_end(ap);
}

}  // namespace pf
