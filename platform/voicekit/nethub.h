// The voice kit's backend over the voicehub test peer: one TCP connection, one JSON object per line.
//   to the hub:   {"op":"login","uid","nick","level","vip","sex","icon","ext"}
//                 {"op":"join","join":bool,"index","key"}
//                 {"op":"text","index","text","ext"}
//                 {"op":"voice","index","time","ext","ms","file":hex}
//   from the hub: {"op":"login","result","msg","kitId","iconUrl","thirdUserId","thirdUserName"}
//                 {"op":"channelLogin","result","msg"}
//                 {"op":"join","result","msg","key","join"}
//                 {"op":"msg","type","from","index","ext","text" | "time","ms","file"}
// A receive thread turns the hub's lines into kit notices.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "voicekit/voicekit.h"

namespace vk {

class NetHub : public Backend {
 public:
  NetHub(std::string host, int port);
  ~NetHub() override;
  NetHub(const NetHub&) = delete;
  NetHub& operator=(const NetHub&) = delete;

  // Longest line either side accepts; a longer one drops the connection.
  static constexpr size_t kMaxLine = 1u << 20;

  void attach(Kit* kit) override;
  void detach() override;
  // Connects on first use (and again after the link dropped); -1 when the hub cannot be reached, with a
  // failed login answer.
  int login(const LoginRequest& req) override;
  void changeChannel(bool join, int index, const std::string& key) override;
  void sendText(int index, const std::string& text, const std::string& ext) override;
  void sendVoice(int index, const FileHandle& file, uint32_t time, const std::string& ext) override;
  bool connected() const { return m_fd.load() >= 0; }

  // Parses one line from the hub and delivers it to kit (test support for bad input too). False when the
  // line was dropped.
  static bool handleLine(Kit* kit, const std::string& line);

 private:
  bool connectLocked();
  void closeLink();
  bool sendLine(const std::string& line);
  void receive(int fd);

  std::string m_host;
  int m_port;
  std::mutex m_mu;  // connection state and sends
  std::atomic<int> m_fd{-1};
  std::atomic<int> m_deadFd{-1};  // a link the receive thread saw drop, closed by closeLink
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<Kit*> m_target{nullptr};
};

}  // namespace vk
