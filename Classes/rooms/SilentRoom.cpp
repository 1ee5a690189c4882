#include "rooms/SilentRoom.h"

#include <sys/socket.h>
#include <unistd.h>

#include "session/EmuManager.h"

SilentRoom::~SilentRoom() {
  Close();
  End();
}

int SilentRoom::Close() {
  EmuManager::Instance()->networkFinish();
  m_stop = true;
  int fd = m_socket.exchange(-1);
  if (fd < 0) return 0;
  shutdown(fd, SHUT_RDWR);
  return close(fd);
}

void SilentRoom::Run() {
  // The lobby exchange comes with the lobby protocol; until then the client ends at once.
  m_stop = false;
}
