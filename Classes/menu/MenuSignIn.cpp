// The sign-in answer the Java half sends after the exit panel asked for it.
#include <android/log.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "engine/json.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuPlayerManager.h"

#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", __VA_ARGS__)

bool UIMenuLayer::callback_sign(const std::string& json) {
  pf::Json doc;
  if (!doc.parse(json) || !doc.root().isObject()) {
    LOGE("callback_sign: answer does not parse, ignored");
    return false;
  }
  pf::JsonValue root = doc.root();
  std::string token = root.getText("token");
  std::string uid = root.getText("uid");
  // "uid" is decimal digits read as a signed 32-bit number.
  errno = 0;
  char* end = nullptr;
  long long id = uid.empty() ? 0 : std::strtoll(uid.c_str(), &end, 10);
  if (uid.empty() || *end != '\0' || errno != 0 || id < INT32_MIN || id > INT32_MAX) {
    LOGE("callback_sign: no usable uid, ignored");
    return false;
  }
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  std::lock_guard<std::recursive_mutex> lock(roster->mutex());
  __EMU_PLAYER* own = roster->getOwnPlayer();
  own->token = token;
  own->userID = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(id)));
  own->tourist = 0;
  return true;
}
