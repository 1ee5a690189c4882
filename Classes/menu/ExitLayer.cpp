// The exit panel (the hub's farewell panel with the play-time level) and the play-state exchange with the
// application's web service. UI thread; the reply arrives through the engine's HTTP client.
#include <android/log.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <memory>

#include "engine/http.h"
#include "engine/json.h"
#include "engine/pic.h"
#include "engine/scenefile.h"
#include "engine/tex.h"
#include "engine/ui/containers.h"
#include "engine/ui/input.h"
#include "engine/ui/text.h"
#include "engine/uiqueue.h"
#include "menu/CheatLayer.h"
#include "menu/MenuText.h"
#include "menu/UIMenuLayer.h"
#include "rooms/YVLayer.h"
#include "session/EmuConfig.h"
#include "session/EmuManager.h"
#include "session/EmuMd5.h"
#include "session/EmuPlayerManager.h"
#include "session/JavaCalls.h"

#define TAG "UIMenuLayer"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

// The first two are keys for setting() below; the default salt is used when the salt key yields
// nothing.
const char* const UIMenuLayer::kWebApiSetting = "webApiBase";
const char* const UIMenuLayer::kSaltSetting = "playStateSalt";
const char* const UIMenuLayer::kDefaultSalt = "mirelPlayState2026Salt";
const char* const UIMenuLayer::kPlayStatePath = "/simulator/simulator_play_game_state ";

namespace {

// Folds a missing config and the value "false" into an empty string, so callers need to test for
// empty only.
std::string setting(const char* key) {
  EmuConfig* c = EmuManager::Instance()->getEmuConfig();
  std::string v = c ? c->getString("default", key) : std::string("false");
  return v == "false" ? std::string() : v;
}

bool ownIsGuest() { return EmuPlayerManager::getInstance()->copyOwnPlayer().tourist != 0; }

// A null element or one that is no widget is ignored, so results of find() can be passed in
// unchecked. The callback is copied into the handler and runs on the Ended phase only.
void bindEnded(pf::Elem* e, std::function<void()> fn) {
  auto* w = dynamic_cast<pf::ui::Widget*>(e);
  if (!w) return;
  w->setTouchEnabled(true);
  w->setTouchHandler([fn](pf::ui::Widget*, pf::TouchPhase phase) {
    if (phase == pf::TouchPhase::Ended) fn();
  });
}

void setCaption(pf::Elem* root, const char* name, const std::string& text, bool wrap) {
  auto* t = dynamic_cast<pf::ui::Caption*>(root ? root->find(name) : nullptr);
  if (!t) return;
  // The box is read before fitting and put back afterwards, so a later text is fitted to the same
  // size. A height of 0 is passed when the text is not to wrap.
  pf::Size box = t->boxSize();
  menu::fitText(t, menu::sanitizeUtf8(text), box.width, wrap ? box.height : 0);
  t->setBoxSize(box);
}

// "m/t" and the bar for a threshold; 0 % for a threshold of 0 or less.
void showProgress(pf::Elem* root, int m, int t) {
  // 45 of 60 shows "45/60" and 75 %; 90 of 60 still shows "90/60", but the bar stops at 100 %.
  setCaption(root, "Text_19", std::to_string(m) + "/" + std::to_string(t), false);
  if (auto* bar = dynamic_cast<pf::ui::Meter*>(root->find("LoadingBar_2")))
    bar->setPercent(t <= 0 ? 0.0f : std::min(100.0f, float(m) / float(t) * 100.0f));
}

// A sprite showing a picture from a link: the cached texture, or a download into it.
void showLinkedPicture(pf::Elem* root, const char* name, const std::string& link) {
  auto* sprite = dynamic_cast<pf::Pic*>(root->find(name));
  if (!sprite) return;
  // The sprite is given its link before any loading, even an empty one; with an empty link its
  // present texture stays.
  sprite->setUserText(link);
  if (link.empty()) return;
  if (pf::Tex* tex = pf::TexCache::shared().get(link)) sprite->setTexture(tex);
  else YVLayer::loadImageFromUrl(sprite, link);
}

// Members of the wrong type count as absent: the field keeps its value.
void readInt(const rapidjson::Value& o, const char* key, int32_t* out) {
  // FindMember needs a JSON object, which callers check first. IsInt also turns down fractions and
  // numbers beyond 32 bits.
  auto it = o.FindMember(key);
  if (it != o.MemberEnd() && it->value.IsInt()) *out = it->value.GetInt();
}
void readText(const rapidjson::Value& o, const char* key, std::string* out) {
  auto it = o.FindMember(key);
  if (it != o.MemberEnd() && it->value.IsString()) out->assign(it->value.GetString(), it->value.GetStringLength());
}
// Takes null and non-objects and answers null, so lookups can be nested without checks between
// them. The result points into the document and lives no longer than it.
const rapidjson::Value* member(const rapidjson::Value* o, const char* key) {
  if (!o || !o->IsObject()) return nullptr;
  auto it = o->FindMember(key);
  return it == o->MemberEnd() ? nullptr : &it->value;
}

}  // namespace

std::string UIMenuLayer::getStringForLenght(const std::string& text, int n) {
  // n counts bytes, not characters; a limit below 1 switches the shortening off.
  if (n < 1 || int64_t(text.size()) <= n) return text;
  return CheatLayer::getStringForLength(text, n) + "...";
}

void UIMenuLayer::show_exitLayer(int code, Action leave) {
  (void)code;
  // The scene is loaded once and then reused, so each call must set again whatever an earlier
  // call, or the text form below, has changed. If loading fails, m_exitLayer stays null and the
  // next call tries again.
  const dexterity_t& d = *m_dexterity;
  if (!m_exitLayer) {
    m_exitLayer = pf::SceneFile::load("ExitLayer.csb");
    if (!m_exitLayer) {
      LOGE("show_exitLayer: ExitLayer.csb missing");
      return;
    }
    m_exitLayer->setName("ExitLayer");
    addChild(m_exitLayer, 999);
  }
  m_exitLayer->setVisible(true);
  pf::Elem* root = m_exitLayer;
  if (pf::Elem* promo = root->find("Panel_2")) {
    promo->setVisible(true);
    // Copies, because the handler outlives this call; a tap sends the values the panel was filled
    // with, even if a reply has replaced *m_dexterity since.
    const std::string a = std::to_string(d.linkType), b = std::to_string(d.jumpType), c = d.linkTypeVal,
                      e = d.crcLinkTypeVal, f = std::to_string(d.tplType);
    bindEnded(promo, [a, b, c, e, f] { emu::java::StartcomplainMsg(a, b, c, e, f); });
  }
  // The text form hides these two and shows Text_21 on the same scene, so both changes are undone
  // here.
  if (pf::Elem* t = root->find("Text_5")) t->setVisible(true);
  if (pf::Elem* t = root->find("Text_6")) t->setVisible(true);
  setCaption(root, "Text_5", d.title, false);
  std::string sub = d.subTitle;
  // The test counts bytes: 17 characters of three bytes make 51 and stay whole, 18 make 54 and are
  // shortened.
  if (sub.size() > 51) sub = utf8_substr(sub, 0, 16) + "...";
  setCaption(root, "Text_6", sub, true);
  if (pf::Elem* t = root->find("Text_21")) t->setVisible(false);
  if (auto* header = dynamic_cast<pf::ui::Picture*>(root->find("Image_20")))
    header->load(d.coverImg == 1 ? "res/Dexterity/jinrikarvo.png" : "res/Dexterity/karvojinxuan.png");
  showLinkedPicture(root, "Sprite_9", d.picRemote);
  // The parts both forms share.
  auto common = [this, leave](pf::Elem* r) {
    const dexterity_t& dx = *m_dexterity;
    // Whole steps of 3600 frames, a minute each at 60 frames a second: 9000 frames count as 2, and
    // with currentLvTimes at 40 m is 42.
    const int m = m_frameCount / 3600 + dx.currentLvTimes;
    // Takes the first threshold that m has not passed, which relies on ascending order. With 10,
    // 30, 60 and m = 42 it shows "42/60"; an m above them all leaves caption and bar as they were.
    for (int t : dx.thresholds) {
      if (m <= t) {
        showProgress(r, m, t);
        break;
      }
    }
    // The icon is shown only if a picture for this level could be loaded.
    if (auto* icon = dynamic_cast<pf::ui::Picture*>(r->find("Image_19")))
      icon->setVisible(icon->load("res/Dexterity/dexterity_icon_" + std::to_string(dx.level) + ".png"));
    showLinkedPicture(r, "Sprite_8", dx.gameIco);
    setCaption(r, "Text_18", "+" + std::to_string(m_frameCount / 3600), false);
    const std::string rules = dx.rulerUrl;
    bindEnded(r->find("Button_32"), [rules] { emu::java::StartcomplainMsg("4", "0", rules, "", ""); });
    if (pf::Elem* signIn = r->find("Button_1")) {
      signIn->setVisible(ownIsGuest());
      bindEnded(signIn, [] { emu::java::sign(); });
    }
    // Play time is reported before leaving, and not for guests. The frame count is read at the
    // tap, not when the panel opened; leave may be empty.
    bindEnded(r->find("Button_33_0"), [this, leave] {
      if (!ownIsGuest()) emu::java::startplayTime(m_frameCount / 60);
      if (leave) leave();
    });
    // Only hides the panel, so the next show finds it in m_exitLayer.
    bindEnded(r->find("Button_33"), [this] {
      if (m_exitLayer) m_exitLayer->setVisible(false);
      setPause(0);
    });
  };
  common(root);
}

void UIMenuLayer::show_exitLayer(const std::string& text, Action leave) {
  // The common form runs first because it shows the parts hidden below and hides Text_21; the
  // other way round it would undo this form's changes.
  show_exitLayer(0, leave);
  if (!m_exitLayer) return;
  for (const char* name : {"Panel_2", "Text_5", "Text_6"})
    if (pf::Elem* e = m_exitLayer->find(name)) e->setVisible(false);
  if (auto* header = dynamic_cast<pf::ui::Picture*>(m_exitLayer->find("Image_20")))
    header->load("res/Dexterity/wenxintishi.png");
  if (pf::Elem* t = m_exitLayer->find("Text_21")) t->setVisible(true);
  setCaption(m_exitLayer, "Text_21", text, true);
}

void UIMenuLayer::sendPlayStateRequest() {
  if (m_exitLayer)
    if (pf::Elem* signIn = m_exitLayer->find("Button_1")) signIn->setVisible(false);
  onHttpResponse();
}

// Despite its name this builds and sends the request; the reply goes to onHttpRequestCompleted.
// Without a web address nothing is sent.
void UIMenuLayer::onHttpResponse() {
  const std::string base = setting(kWebApiSetting);
  if (base.empty()) {
    LOGE("play state: no web address set (\"%s\"), request not sent", kWebApiSetting);
    return;
  }
  std::string salt = setting(kSaltSetting);
  if (salt.empty()) salt = kDefaultSalt;
  const std::string version = setting("version");
  const std::string device = EmuManager::Instance()->deviceId();
  // The signature is the MD5 of device ID followed by salt, in that order; the buffer holds 32 hex
  // digits and the closing zero.
  const std::string signed_ = device + salt;
  char sign[33] = {0};
  md5string(signed_.data(), int(signed_.size()), sign);
  EmuPlayerManager* roster = EmuPlayerManager::getInstance();
  uint64_t uid = 0, gameId = 0;
  std::string token;
  {
    // One lock covers all three reads, so ID and token belong to the same player state. It is
    // released before the body is built and sent.
    std::lock_guard<std::recursive_mutex> lock(roster->mutex());
    uid = roster->getOwnPlayer()->userID;
    token = roster->getOwnPlayer()->token;
    gameId = uint64_t(roster->getRoom()->gameID);
  }
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  // Passes the length along, so the writer need not look for a closing zero; quotes and control
  // characters are escaped by the writer.
  auto str = [&w](const std::string& s) { w.String(s.data(), rapidjson::SizeType(s.size())); };
  w.StartObject();
  w.Key("version");
  str(version);
  w.Key("deviceid");
  str(device);
  w.Key("sign");
  str(sign);
  w.Key("messages");
  w.StartObject();
  w.Key("args");
  w.StartObject();
  w.Key("uid");
  w.Int(int32_t(uint32_t(uid)));  // its low 32 bits, signed, as the service reads it
  w.Key("game_id");
  // Sent as a JSON string, unlike uid, which is a number.
  str(std::to_string(static_cast<unsigned long long>(gameId)));
  w.Key("token");
  str(token);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  pf::HttpRequest req;
  req.method = pf::HttpRequest::Post;
  req.url = base + kPlayStatePath;
  req.body.assign(buf.GetString(), buf.GetSize());
  req.tag = "POST test1";
  // The body carries the player's token, so it goes through maskTokens before it is logged.
  LOGD("play state request %s %s", req.url.c_str(), emu::maskTokens(req.body).c_str());
  // The completion runs on the UI thread and finds the hub anew (it may be gone by then).
  pf::Http::send(req, [](const pf::HttpResponse& r) {
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->onHttpRequestCompleted(&r);
    else LOGE("play state reply: no menu hub, dropped");
  });
}

void UIMenuLayer::onHttpRequestCompleted(const pf::HttpResponse* r) {
  if (!r) return;
  LOGD("play state reply: status %ld", r->status);
  if (!r->ok) {
    LOGE("simulator_play_game_state failed: status %ld %s", r->status, r->error.c_str());
    return;
  }
  rapidjson::Document doc;
  if (!pf::parseJsonDocument(doc, r->body.data(), r->body.size()) || !doc.IsObject()) {
    LOGE("setGuideVaule json is error 1");
    return;
  }
  // Only a string other than "1" rejects the reply; a missing flag or one of another type lets it
  // pass.
  auto flag = doc.FindMember("flag");
  if (flag != doc.MemberEnd() && flag->value.IsString() && std::string(flag->value.GetString()) != "1") {
    LOGE("simulator_play_game_state json is error 2");
    return;
  }
  // Works on a copy that is stored at the end, so fields absent from the reply keep their former
  // values and a rejected reply changes nothing.
  dexterity_t d = *m_dexterity;
  const rapidjson::Value* data = member(member(&doc, "messages"), "data");
  if (const rapidjson::Value* cfg = member(data, "lv_cfg"); cfg && cfg->IsObject()) {
    readInt(*cfg, "current_lv_times", &d.currentLvTimes);
    readInt(*cfg, "next_lv_times", &d.nextLvTimes);
    readInt(*cfg, "level", &d.level);
    readText(*cfg, "ruler_url", &d.rulerUrl);
    readText(*cfg, "game_ico", &d.gameIco);
    readInt(*cfg, "cover_img", &d.coverImg);
  }
  if (const rapidjson::Value* range = member(data, "lv_range"); range && range->IsObject()) {
    const char* keys[5] = {"1", "2", "3", "4", "5"};
    // Keys "1" to "5" fill thresholds 0 to 4; a missing key leaves its old threshold.
    for (int i = 0; i < 5; ++i) readInt(*range, keys[i], &d.thresholds[i]);
  }
  // The order of the tests matters: Empty() and [0] are valid only on an array, and [0] only on
  // one with elements. Just the first entry is used.
  if (const rapidjson::Value* jump = member(data, "jump_info");
      jump && jump->IsArray() && !jump->Empty() && (*jump)[0].IsObject()) {
    const rapidjson::Value& j = (*jump)[0];
    readText(j, "title", &d.title);
    readText(j, "label", &d.label);
    readText(j, "sub_title", &d.subTitle);
    readInt(j, "ad_switch", &d.adSwitch);
    readInt(j, "quit_switch", &d.quitSwitch);
    readText(j, "pic_remote", &d.picRemote);
    readText(j, "type", &d.type);
    readInt(j, "link_type", &d.linkType);
    readInt(j, "jump_type", &d.jumpType);
    readText(j, "link_type_val", &d.linkTypeVal);
    readText(j, "crc_link_type_val", &d.crcLinkTypeVal);
    readInt(j, "tpl_type", &d.tplType);
    readInt(j, "plugin_num", &d.pluginNum);
    readInt(j, "game_info_tpl_type", &d.gameInfoTplType);
  }
  *m_dexterity = d;
  // The hub is looked up again when the task runs, as it may be gone by then.
  pf::UiQueue::post([] {
    if (UIMenuLayer* hub = UIMenuLayer::running()) hub->updatePlayStateProgress();
  });
}

void UIMenuLayer::updatePlayStateProgress() {
  // The exit panel may not have been built yet; it then takes the new values when it is first
  // shown.
  if (!m_exitLayer || ownIsGuest()) return;
  const int m = m_frameCount / 3600 + m_dexterity->currentLvTimes;
  // Measures against nextLvTimes from the reply, whereas show_exitLayer searches the thresholds.
  showProgress(m_exitLayer, m, m_dexterity->nextLvTimes);
}
