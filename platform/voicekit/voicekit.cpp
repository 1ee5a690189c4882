/*
 * Queues what the kit reports as closures and runs them one at a time from dispatchOne, so
 * listeners are called by the pumping thread and not by a backend's. Calls such as login and
 * sendText copy the backend pointer under mu_ and use it unlocked; the backend answers through the
 * deliver functions, which pass through notify and postNotice. Recording and playback are
 * simulated against now() and move forward in advance, which dispatchOne runs first. Before init
 * and after shutdown, postNotice drops what it is given.
 */
#include "voicekit/voicekit.h"

#include <algorithm>
#include <cmath>

#include "engine/loop.h"

namespace vk {

namespace {
// Keys of listeners_. Each stands for exactly one listener interface, paired with it by
// VK_LISTENER, and notify relies on that pairing for its cast.
enum Kind {
  kReConnect,
  kCPLogin,
  kStopRecord,
  kDownLoadFile,
  kChannelChat,
  kModChannelId,
  kChannelLogin,
  kChannelChatState,
  kRecordVoice,
  kFinishPlay,
  kNetWorkState,
};
}  // namespace

std::vector<uint8_t> encodeVoice(uint32_t durationMs, const std::vector<int>& levels) {
  std::vector<uint8_t> out = {'V', 'K', 'V', '1'};
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(durationMs >> (8 * i)));
  // A started 100 ms counts as a whole step: 250 ms gives (250 + 99) / 100 = 3 level bytes after
  // the 8 header bytes, and the levels {20, 30} are written as 20, 30, 20.
  size_t n = (durationMs + 99) / 100;
  for (size_t i = 0; i < n; ++i) {
    int level = levels.empty() ? 0 : levels[i % levels.size()];
    // Clamped before the cast, so 300 is stored as 255 and does not wrap to 44.
    out.push_back(uint8_t(std::clamp(level, 0, 255)));
  }
  return out;
}

bool decodeVoice(const std::vector<uint8_t>& data, uint32_t* durationMs, std::vector<int>* levels) {
  // Eight bytes are the full header, so a recording of 0 ms is valid at exactly that size. The
  // check also keeps the subtraction below from underflowing.
  if (data.size() < 8 || data[0] != 'V' || data[1] != 'K' || data[2] != 'V' || data[3] != '1') return false;
  uint32_t ms = 0;
  for (int i = 0; i < 4; ++i) ms |= uint32_t(data[4 + i]) << (8 * i);
  // Widened to 64 bits so that adding 99 cannot wrap for a length near the 32-bit limit. The
  // outputs are written only after this last check, so a failed call leaves them untouched.
  if (data.size() - 8 != (uint64_t(ms) + 99) / 100) return false;
  if (durationMs) *durationMs = ms;
  if (levels) levels->assign(data.begin() + 8, data.end());
  return true;
}

// --- LocalHub ----------------------------------------------------------------

void LocalHub::setLoginCallResult(int r) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_loginCall = r;
}
void LocalHub::setLoginResult(int r) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_login = r;
}
void LocalHub::setChannelLoginResult(int r) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_channelLogin = r;
}
void LocalHub::setChannelChangeResult(int r) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_channelChange = r;
}
void LocalHub::setOwnKitId(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_ownId = id;
}
uint32_t LocalHub::ownKitId() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_ownId;
}
std::vector<LoginRequest> LocalHub::logins() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_logins;
}
std::vector<std::string> LocalHub::channelKeys() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_keys;
}
std::vector<Message> LocalHub::sent() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_sent;
}
std::string LocalHub::joinedKey() const {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_joined;
}

int LocalHub::login(const LoginRequest& req) {
  LoginResponse r;
  ChannelLoginResponse c;
  int call;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_logins.push_back(req);
    call = m_loginCall;
    // A refused call is still recorded in m_logins, but it sends no notices and leaves m_loggedIn
    // as it was.
    if (call != 0) return call;
    r.result = m_login;
    r.msg = m_login == 0 ? "ok" : "login refused";
    r.userId = m_ownId;
    r.iconUrl = req.iconUrl;
    r.thirdUserId = req.uid;
    r.thirdUserName = req.nick;
    c.result = m_channelLogin;
    c.msg = m_channelLogin == 0 ? "ok" : "channel login refused";
    m_loggedIn = r.result == 0;
  }
  // The answers were filled in under m_mu and are delivered after its release, so it is not held
  // while the kit takes its own lock.
  if (!m_kit) return call;
  m_kit->deliverLogin(r);
  // The channel login answer follows only an accepted login, and is queued behind it.
  if (r.result == 0) m_kit->deliverChannelLogin(c);
  return call;
}

void LocalHub::changeChannel(bool join, int index, const std::string& key) {
  ChannelChangeResponse r;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_keys.push_back(key);
    r.key = key;
    // Without an accepted login the change fails with -1, whatever result was scripted.
    r.result = m_loggedIn ? m_channelChange : -1;
    r.msg = r.result == 0 ? "ok" : "channel change refused";
    // An empty m_joined means "in no channel" to the send functions, so leaving clears it, and a
    // join with an empty key counts as not joined. A refused change keeps the earlier channel.
    if (r.result == 0) m_joined = join ? key : std::string();
  }
  if (!m_kit) return;
  m_kit->deliverChannelChange(r);
  if (r.result == 0) m_kit->deliverChannelState(ChannelStateNotice{join, key});
}

void LocalHub::deliver(const Message& m) {
  if (m_kit) m_kit->deliverMessage(std::make_shared<const Message>(m));
}

void LocalHub::sendText(int index, const std::string& text, const std::string& ext) {
  Message m;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m.senderId = m_ownId;
    m.type = kTextMessage;
    m.channel = index;
    m.ext = ext;
    m.text = text;
    // Recorded before the channel check, so sent() also lists texts that were not echoed.
    m_sent.push_back(m);
    if (m_joined.empty()) return;
  }
  deliver(m);  // the sender's echo
}

void LocalHub::sendVoice(int index, const FileHandle& file, uint32_t time, const std::string& ext) {
  Message m;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m.senderId = m_ownId;
    m.type = kVoiceMessage;
    m.channel = index;
    m.ext = ext;
    m.file = file;
    m.duration = time;
    m_sent.push_back(m);
    if (m_joined.empty()) return;
  }
  deliver(m);
}

void LocalHub::userSays(uint32_t kitId, const std::string& ext, const std::string& text) {
  // The channel field is not set, so the message keeps the default channel 1.
  Message m;
  m.senderId = kitId;
  m.type = kTextMessage;
  m.ext = ext;
  m.text = text;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_joined.empty()) return;
  }
  deliver(m);
}

void LocalHub::userSendsVoice(uint32_t kitId, const std::string& ext, uint32_t seconds) {
  auto f = std::make_shared<VoiceFile>();
  f->durationMs = seconds * 1000;
  // Three seconds give 3000 ms and 30 level bytes that alternate between 20 and 30.
  f->data = encodeVoice(f->durationMs, {20, 30});
  f->path = "remote_" + std::to_string(kitId) + ".vkv";
  Message m;
  m.senderId = kitId;
  m.type = kVoiceMessage;
  m.ext = ext;
  m.file = f;
  m.duration = seconds;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_joined.empty()) return;
  }
  deliver(m);
}

// --- Kit -----------------------------------------------------------------------

Kit& Kit::instance() {
  static Kit* kit = new Kit;  // the kit's thread may post during exit
  return *kit;
}

Kit::~Kit() { shutdown(); }

void Kit::configure(int type, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  config_[type] = value;
}

std::string Kit::config(int type) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = config_.find(type);
  return it == config_.end() ? std::string() : it->second;
}

bool Kit::init() {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return false;
    // Set before attach, so that notices a backend posts while attaching are accepted.
    running_ = true;
    if (!backend_) backend_ = std::make_shared<LocalHub>();
    b = backend_;
    inChannel_ = newMark_ = recording_ = false;
    playing_.reset();
  }
  // Called without mu_, which is not recursive: a backend that delivers from attach would lock it
  // again.
  b->attach(this);
  return true;
}

void Kit::shutdown() {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  std::shared_ptr<Backend> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only a running kit detaches its backend, so the shutdown in the destructor does no second
    // detach after an explicit one.
    if (running_) b = backend_;
    // From here postNotice refuses new work, even from a backend thread that is still finishing
    // while detach waits for it.
    running_ = false;
    dropped.swap(queue_);
    recording_ = false;
    playing_.reset();
  }
  if (b) b->detach();  // joins a backend's thread: outside the lock, which that thread takes to post
  std::lock_guard<std::mutex> lock(mu_);
  queue_.clear();
}

bool Kit::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

void Kit::setBackend(std::shared_ptr<Backend> backend) {
  std::shared_ptr<Backend> old;
  bool run;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = backend_;
    backend_ = backend;
    run = running_;
  }
  // The old backend is detached before the new one is attached, so the two do not serve the kit
  // together. On a stopped kit the new one is only stored, and init attaches it.
  if (run && old && old != backend) old->detach();
  if (run && backend) backend->attach(this);
}

std::shared_ptr<Backend> Kit::backend() const {
  std::lock_guard<std::mutex> lock(mu_);
  return backend_;
}

void Kit::setClock(std::function<double()> clock) { clock_ = std::move(clock); }
double Kit::now() const { return clock_ ? clock_() : pf::Loop::get().time(); }

// --- listeners

template <class L>
void Kit::add(int kind, L* l) {
  if (!l) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto& v = listeners_[kind];
  // The address is that of the L part, which can differ between the interfaces of one object. It
  // may therefore be cast back only to the same L, as notify does for this kind.
  void* p = static_cast<void*>(l);
  // Erasing first keeps one entry per listener; adding it again moves it to the end of the call
  // order.
  v.erase(std::remove(v.begin(), v.end(), p), v.end());
  v.push_back(p);
}

template <class L>
void Kit::remove(int kind, L* l) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& v = listeners_[kind];
  void* p = static_cast<void*>(l);
  v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

// Takes mu_ itself, so it must not be called with the lock held.
bool Kit::registered(int kind, void* l) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = listeners_.find(kind);
  return it != listeners_.end() && std::find(it->second.begin(), it->second.end(), l) != it->second.end();
}

size_t Kit::listenerCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& kv : listeners_) n += kv.second.size();
  return n;
}

// The listeners are looked up when the notice runs, so one removed meanwhile is never called.
template <class L, class N>
void Kit::notify(int kind, void (L::*fn)(const N&), N notice) {
  postNotice([this, kind, fn, notice = std::move(notice)] {
    // A copy of the list lets a listener add or remove listeners during its call without a
    // deadlock or a broken loop.
    std::vector<void*> ls;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = listeners_.find(kind);
      if (it != listeners_.end()) ls = it->second;
    }
    // Each pointer is checked again just before its call: with A and B listed, B is skipped if A
    // removes it.
    for (void* p : ls)
      if (registered(kind, p)) (static_cast<L*>(p)->*fn)(notice);
  });
}

#define VK_LISTENER(Type, kind)                                 \
  void Kit::addListener(Type* l) { add<Type>(kind, l); }        \
  void Kit::removeListener(Type* l) { remove<Type>(kind, l); }
VK_LISTENER(ReConnectListener, kReConnect)
VK_LISTENER(CPLoginListener, kCPLogin)
VK_LISTENER(StopRecordListener, kStopRecord)
VK_LISTENER(DownLoadFileListener, kDownLoadFile)
VK_LISTENER(ChannelChatListener, kChannelChat)
VK_LISTENER(ModChannelIdListener, kModChannelId)
VK_LISTENER(ChannelLoginListener, kChannelLogin)
VK_LISTENER(ChannelChatStateListener, kChannelChatState)
VK_LISTENER(RecordVoiceListener, kRecordVoice)
VK_LISTENER(FinishPlayListener, kFinishPlay)
VK_LISTENER(NetWorkStateListener, kNetWorkState)
#undef VK_LISTENER

// --- calls

int Kit::login(const std::string& uid, const std::string& nick, const std::string& level, const std::string& vip,
               int sex, const std::string& iconUrl, const std::string& ext) {
  // The shared pointer keeps the backend alive if setBackend replaces it during the call. The call
  // is made unlocked because LocalHub answers from inside login, and those answers take mu_ in
  // postNotice.
  std::shared_ptr<Backend> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return -1;
    b = backend_;
  }
  LoginRequest r{uid, nick, level, vip, sex, iconUrl, ext};
  return b ? b->login(r) : -1;
}

void Kit::changeChannel(bool join, int index, const std::string& key) {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    b = backend_;
  }
  if (b) b->changeChannel(join, index, key);
}

void Kit::sendText(int index, const std::string& text, const std::string& ext) {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    b = backend_;
  }
  if (b) b->sendText(index, text, ext);
}

void Kit::sendVoice(int index, const FileHandle& file, uint32_t time, const std::string& ext) {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_ || !file) return;
    b = backend_;
  }
  if (b) b->sendVoice(index, file, time, ext);
}

bool Kit::inChatChannel() const { return inChannel_; }
void Kit::setInChatChannel(bool on) { inChannel_ = on; }
void Kit::setNewMessageMark(bool on) { newMark_ = on; }
bool Kit::newMessageMark() const { return newMark_; }
void Kit::setRecordTime(int maxSeconds, int minSeconds) {
  recordMax_ = maxSeconds;
  recordMin_ = minSeconds;
}
int Kit::recordMaxSeconds() const { return recordMax_; }
void Kit::setLevelScript(std::vector<int> levels) { levels_ = std::move(levels); }

void Kit::startRecording() {
  if (!running() || recording_) return;
  recording_ = true;
  recordStart_ = now();
  nextLevelAt_ = recordStart_ + 0.1;
  levelIndex_ = 0;
}

void Kit::stopRecording() {
  if (!recording_) return;
  recording_ = false;
  // A clock that moved backwards counts as zero, since a negative length would turn into a huge
  // unsigned one.
  double seconds = std::max(0.0, now() - recordStart_);
  auto f = std::make_shared<VoiceFile>();
  f->durationMs = uint32_t(std::lround(seconds * 1000));
  // The stored levels start from the top of the script and do not depend on which levels advance
  // has reported.
  f->data = encodeVoice(f->durationMs, levels_);
  // The folder is joined as it is, so the configured value must end with its own separator.
  f->path = config(2) + "vk_rec_" + std::to_string(++fileCounter_) + ".vkv";
  // For example, 2050 ms gives 2999 / 1000 = 2 and 2051 ms gives 3; a 20 ms recording gives 0,
  // which is raised to 1.
  RecordStopNotice n;
  // Whole seconds rounded up, with up to 50 ms (three frames) of clock jitter let go.
  n.time = std::max<uint32_t>(1, (f->durationMs + 949) / 1000);
  n.file = f;
  notify<StopRecordListener, RecordStopNotice>(kStopRecord, &StopRecordListener::onStopRecordListern, n);
}

bool Kit::recording() const { return recording_; }

void Kit::play(const FileHandle& file) {
  if (!running() || !file) return;
  // The earlier playback gets its "stopped" notice queued before the new file takes its place.
  if (playing_) stopPlay();
  playing_ = file;
  playEnd_ = now() + file->durationMs / 1000.0;
}

void Kit::stopPlay() {
  // Whichever of stopPlay and advance clears playing_ first posts the finish notice, so each
  // playback gets one.
  if (!playing_) return;
  playing_.reset();
  notify<FinishPlayListener, PlayFinishNotice>(kFinishPlay, &FinishPlayListener::onFinishPlayListern,
                                               PlayFinishNotice{0, "stopped"});
}

bool Kit::playing() const { return playing_ != nullptr; }

void Kit::advance() {
  // The 1e-9 in the checks below absorbs rounding, as a clock built by adding 0.1 steps can land
  // just short of the due time.
  double t = now();
  if (recording_ && !levels_.empty()) {
    // One level notice per tick at most: a slow frame skips levels rather than flooding the queue.
    if (t + 1e-9 >= nextLevelAt_) {
      // The index is reduced on each use, so it stays valid after setLevelScript installs a
      // shorter list.
      int level = levels_[levelIndex_++ % levels_.size()];
      // Counted from t and not from the missed due time: after a frame of 0.35 s one level is
      // reported, and the next is due 0.1 s later.
      nextLevelAt_ = t + 0.1;
      notify<RecordVoiceListener, RecordLevelNotice>(kRecordVoice, &RecordVoiceListener::onRecordVoiceListern,
                                                     RecordLevelNotice{level});
    }
  }
  if (playing_ && t + 1e-9 >= playEnd_) {
    playing_.reset();
    notify<FinishPlayListener, PlayFinishNotice>(kFinishPlay, &FinishPlayListener::onFinishPlayListern,
                                                 PlayFinishNotice{0, "finished"});
  }
}

// --- deliveries

void Kit::deliverLogin(const LoginResponse& r) {
  // notify takes the notice by value and keeps it in the closure, so r need only live for this
  // call.
  notify<CPLoginListener, LoginResponse>(kCPLogin, &CPLoginListener::onCPLoginListern, r);
}
void Kit::deliverChannelLogin(const ChannelLoginResponse& r) {
  notify<ChannelLoginListener, ChannelLoginResponse>(kChannelLogin, &ChannelLoginListener::onChannalloginListern, r);
}
void Kit::deliverChannelChange(const ChannelChangeResponse& r) {
  notify<ModChannelIdListener, ChannelChangeResponse>(kModChannelId, &ModChannelIdListener::onModChannelIdListern, r);
}
void Kit::deliverChannelState(const ChannelStateNotice& n) {
  notify<ChannelChatStateListener, ChannelStateNotice>(kChannelChatState,
                                                       &ChannelChatStateListener::onChannelChatStateListern, n);
}
void Kit::deliverMessage(const MessagePtr& m) {
  // Dropped here so that listeners can use the pointer without a check.
  if (!m) return;
  notify<ChannelChatListener, MessagePtr>(kChannelChat, &ChannelChatListener::onChannelChatListern, m);
}

// --- queue

void Kit::postNotice(std::function<void()> notice) {
  std::lock_guard<std::mutex> lock(mu_);
  // Tested under the same lock as the push, so nothing enters the queue once shutdown has cleared
  // running_. An empty function is refused because calling it in dispatchOne would throw.
  if (!running_ || !notice) return;
  queue_.push_back(std::move(notice));
}

bool Kit::dispatchOne() {
  if (!running()) return false;
  // Runs before the queue is read, so a notice it posts can be handed over in this same call if
  // the queue was empty; otherwise it waits behind the older ones.
  advance();
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again because the lock was free since the first test and shutdown may have run.
    if (!running_ || queue_.empty()) return false;
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  // Run unlocked, so a listener may call back into the kit; notices it posts wait for a later
  // dispatchOne.
  next();
  return true;
}

size_t Kit::pendingNotices() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

}  // namespace vk
