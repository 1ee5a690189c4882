// The screen layer: the core picture as an RGB565 texture over the design area, turned as the core
// reports and scaled by the display mode; thumbnails and screenshots written from it. Drives the session
// step once the game scene runs.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "engine/elem.h"
#include "session/Screen.h"

namespace pf {
class Pic;
class RenderTarget;
class Tex;
}  // namespace pf

class EmuLayer : public pf::Elem, public emu::Screen {
 public:
  static EmuLayer* create();
  bool init() override;
  void update(float dt) override;

  // emu::Screen
  void setVideoData(const uint16_t* picture, int width, int height) override;
  void setMode(int mode) override;
  void savePngNextFrame(const std::string& name, StateCallback done) override;

  // Thumbnail of 160 x 90 under name, relative to the writable path. Not for "PSP".
  void savePng(const std::string& name, StateCallback done);
  // Screenshot of width x height at an absolute path; the completion gets the path as its user pointer.
  void savePng(const std::string& path, int width, int height, StateCallback done);

  void blurVideoData(const uint16_t* picture);
  void pauseEmu();
  void resumeEmu();
  void setEmuSpriteState(bool on);
  void showDelay() {}

  pf::Pic* pictureSprite() const { return m_pictureSprite; }
  bool pictureReady() const { return m_pictureReady; }
  int pictureWidth() const { return m_picW; }
  int pictureHeight() const { return m_picH; }

  enum class PngKind { Thumbnail, Screenshot };
  // Completion of every picture write: reports to its own request's callback.
  // written: the picture file was written by this request (an older file of that name does not count).
  void saveFinish(PngKind kind, const std::string& path, StateCallback done, bool written = true);

 protected:
  ~EmuLayer() override;

 private:
  struct PngRequest {
    std::string name;
    StateCallback done = nullptr;
  };
  void buildPicture();
  void applyCorners();
  pf::Pic* spriteForTarget(const char* file, float w, float h, pf::Tex* tex);
  // The picture thumbnails and screenshots show: the sharp one, also while the screen shows its blur.
  pf::Tex* sharpTexture();
  bool isPsp() const;

  pf::Pic* m_pictureSprite = nullptr;
  pf::Pic* m_backdrop = nullptr;
  bool m_pictureReady = false;
  std::vector<uint16_t> m_blurBuffer;
  bool m_blurred = false;
  int m_rotation = 0;
  int m_picW = 0, m_picH = 0;
  bool m_psp = false;
  std::mutex m_pendingMu;
  std::vector<PngRequest> m_pending;
};

// The "PSP" core's completion for its own screenshot (true = written).
void SaveScreenshotFinish(bool ok, void* user);
