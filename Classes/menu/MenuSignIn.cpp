// The sign-in answer the Java half sends after the exit panel asked for it.
#include <android/log.h>

#include <mutex>

#include <rapidjson/document.h>

#include "engine/json.h"
#include "engine/uiqueue.h"
#include "menu/UIMenuLayer.h"
#include "session/EmuPlayerManager.h"

#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "UIMenuLayer", __VA_ARGS__)

namespace {

// "uid": decimal digits only, within 64 bits.
bool parseUid(const rapidjson::Value& v, uint64_t* out) {
  // The largest 64-bit value has 20 digits, so a longer text is refused even if it only has
  // leading zeros.
  if (!v.IsString() || v.GetStringLength() == 0 || v.GetStringLength() > 20) return false;
  uint64_t id = 0;
  for (const char* p = v.GetString(); *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t digit = uint64_t(*p - '0');
    // Tested before multiplying, since the product itself could wrap. After 1844674407370955161 a
    // 5 still fits, a 6 does not.
    if (id > (UINT64_MAX - digit) / 10) return false;
    id = id * 10 + digit;
  }
  *out = id;
  return true;
}

}  // namespace

bool UIMenuLayer::callback_sign(const std::string& json) {
  rapidjson::Document doc;
  if (!pf::parseJsonDocument(doc, json.data(), json.size()) || !doc.IsObject()) {
    LOGE("callback_sign: answer does not parse, ignored");
    return false;
  }
  auto token = doc.FindMember("token");
  auto uid = doc.FindMember("uid");
  uint64_t id = 0;
  // Both fields are checked before the player is touched, so a bad answer changes nothing.
  if (token == doc.MemberEnd() || !token->value.IsString() || uid == doc.MemberEnd() || !parseUid(uid->value, &id)) {
    LOGE("callback_sign: no text token or digit uid, ignored");
    return false;
  }
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  {
    // Token, id and tourist flag change under one lock, so no other holder of the mutex sees them
    // half updated.
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    __EMU_PLAYER* own = roster->getOwnPlayer();
    own->token.assign(token->value.GetString(), token->value.GetStringLength());
    own->userID = id;
    own->tourist = 0;
  }
  pf::UiQueue::post([] {
    // The hub is looked up when the task runs, not when it is posted, because the menu may have
    // closed by then.
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->sendPlayStateRequest();
  });
  return true;
}
