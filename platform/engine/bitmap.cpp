/*
 * Decodes PNG and JPEG bytes into tightly packed RGBA rows, encodes them back to PNG, compares
 * pictures and writes files by temporary name and rename. load() reads a whole file and hands it
 * to decode(), which picks the decoder by the leading bytes and clears the bitmap on failure. Both
 * image libraries report errors by longjmp, so each codec method sets its jump point before the
 * work and has one cleanup spot after it. savePng() joins encodePng() and writeFileAtomic().
 */
#include "engine/bitmap.h"

#include <png.h>
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "android/alog.h"

namespace pf {
namespace {

// Decoded pictures stop at what a scene can use: 4096 on a side, 4096 x 4096 pixels (64 MiB of
// RGBA). A small file can announce far more.
constexpr int kMaxSide = 4096;
constexpr int64_t kMaxPixels = 4096ll * 4096;

// 64-bit arguments keep unsigned sizes from the headers from wrapping negative: 4096 x 4096
// passes, 4097 x 1 doesn't.
bool sane(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels; }

struct PngReader {
  const uint8_t* data;
  size_t len;
  size_t pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // pos never passes len, so the subtraction can't wrap, whereas pos + n could.
  if (n > r->len - r->pos) png_error(png, "truncated");
  memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

// libpng requires that an error handler doesn't return; the jump lands in the setjmp of
// decodePng() or encodePng().
void pngError(png_structp png, png_const_charp msg) {
  alog(6, "pf", "png: %s", msg);
  png_longjmp(png, 1);
}
void pngWarn(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep in, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), in, in + n);
}
void pngFlush(png_structp) {}

// mgr must stay the first member: jpegExit() gets only a pointer to it and casts that back to
// JpegErr to reach jump.
struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Lets our own checks fail along the same path as errors raised inside libjpeg.
[[noreturn]] void jpegFail(JpegErr* err, const char* why) {
  alog(6, "pf", "jpeg: %s", why);
  longjmp(err->jump, 1);
}

void jpegExit(j_common_ptr cinfo) {
  char msg[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, msg);
  alog(6, "pf", "jpeg: %s", msg);
  longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1);
}
// Keep libjpeg quiet but still count warnings (a cut stream is one).
void jpegQuiet(j_common_ptr cinfo, int level) {
  if (level < 0) cinfo->err->num_warnings++;
}

}  // namespace

Bitmap::Bitmap(int w, int h) { reset(w, h); }

void Bitmap::reset(int w, int h) {
  if (w <= 0 || h <= 0) {
    clear();
    return;
  }
  w_ = w;
  h_ = h;
  // assign() also overwrites old contents, so a reused bitmap starts as transparent black.
  px_.assign(size_t(w) * size_t(h) * 4, 0);
}

void Bitmap::clear() {
  w_ = h_ = 0;
  px_.clear();
}

uint32_t Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
  const uint8_t* p = &px_[(size_t(y) * w_ + x) * 4];
  // R ends up in the top byte: opaque red, bytes 255, 0, 0, 255, reads as 0xff0000ff.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Bitmap::setPixel(int x, int y, uint32_t v) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  uint8_t* p = &px_[(size_t(y) * w_ + x) * 4];
  p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v;
}

bool Bitmap::decode(const uint8_t* data, size_t len) {
  clear();
  // Eight bytes are the length of the PNG signature, so the comparisons below stay inside the
  // data.
  if (!data || len < 8) {
    alog(6, "pf", "image: %zu bytes is not an image", len);
    return false;
  }
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  bool ok = false;
  if (memcmp(data, kPng, 8) == 0) {
    ok = decodePng(data, len);
  } else if (data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
    ok = decodeJpeg(data, len);
  } else {
    alog(6, "pf", "image: unknown format");
  }
  // A decoder can fail after filling some rows; clearing drops that partial picture.
  if (!ok) clear();
  return ok;
}

bool Bitmap::decodePng(const uint8_t* data, size_t len) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngReader reader{data, len, 0};
  // Everything that must survive the longjmp lives outside this frame's registers.
  std::vector<uint8_t>* pixels = &px_;
  std::vector<png_bytep> rows;
  // volatile, because a local changed after setjmp otherwise has an indeterminate value once
  // longjmp returns here.
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, pngRead);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
    // Checked before any pixel memory is allocated from the announced size.
    if (!sane(w, h)) png_error(png, "picture too large");
    // These transforms bring each PNG colour type to 8-bit RGBA: 16-bit samples are cut to 8,
    // palettes and grey become RGB, and a tRNS chunk becomes real alpha.
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte only where the picture has no alpha channel of its own.
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    // Needed so that png_read_image() runs all passes of an interlaced file.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below are spaced w * 4 bytes apart; a longer row would run into the next
    // one and past the end of the buffer.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row layout");
    pixels->assign(size_t(w) * h * 4, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels->data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    // The size is set only after the end of the file was read, so a jump before this leaves it at
    // 0 x 0.
    w_ = int(w);
    h_ = int(h);
    ok = true;
  }
  // Reached both after success and after a jump, so the structs are freed once either way.
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

bool Bitmap::decodeJpeg(const uint8_t* data, size_t len) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.mgr);
  // The default error_exit ends the process; this one jumps back here instead.
  err.mgr.error_exit = jpegExit;
  err.mgr.emit_message = jpegQuiet;
  std::vector<uint8_t>* pixels = &px_;
  // Declared before setjmp so that the jump doesn't skip its destructor.
  std::vector<uint8_t> row;
  std::vector<uint8_t>* rowp = &row;
  volatile bool ok = false;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(len));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) jpegFail(&err, "JERR_NO_IMAGE");
    // libjpeg converts grey and YCbCr itself; a colour space it can't turn into RGB ends in
    // jpegExit().
    cinfo.out_color_space = JCS_RGB;
    // Tested before jpeg_start_decompress(), which allocates working memory by picture size.
    if (!sane(cinfo.image_width, cinfo.image_height)) jpegFail(&err, "JERR_IMAGE_TOO_BIG");
    jpeg_start_decompress(&cinfo);
    const int w = int(cinfo.output_width), h = int(cinfo.output_height);
    if (cinfo.output_components != 3 || !sane(w, h)) jpegFail(&err, "JERR_BAD_J_COLORSPACE");
    pixels->assign(size_t(w) * h * 4, 0);
    rowp->resize(size_t(w) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Taken before the read, because jpeg_read_scanlines() advances output_scanline.
      const int y = int(cinfo.output_scanline);
      JSAMPROW rp = rowp->data();
      if (jpeg_read_scanlines(&cinfo, &rp, 1) != 1) jpegFail(&err, "JERR_INPUT_EOF");
      uint8_t* dst = pixels->data() + size_t(y) * w * 4;
      const uint8_t* src = rowp->data();
      for (int x = 0; x < w; ++x) {
        dst[4 * x] = src[3 * x];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = 255;
      }
    }
    // A stream cut short makes libjpeg pad with grey and warn; treat that as broken input.
    if (err.mgr.num_warnings > 0) jpegFail(&err, "JERR_INPUT_EOF");
    jpeg_finish_decompress(&cinfo);
    w_ = w;
    h_ = h;
    ok = true;
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

bool Bitmap::load(const std::string& path) {
  clear();
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    alog(6, "pf", "image: cannot open \"%s\"", path.c_str());
    return false;
  }
  // Reads everything into memory, as the decoders take one block and not a stream.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!decode(bytes)) {
    alog(6, "pf", "image: \"%s\" is not a readable picture", path.c_str());
    return false;
  }
  return true;
}

std::vector<uint8_t> Bitmap::encodePng(bool alpha) const {
  std::vector<uint8_t> out;
  if (empty()) return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarn);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return out;
  }
  std::vector<uint8_t>* outp = &out;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t>* rgbp = &rgb;
  volatile bool ok = false;
  // A jump from any libpng call below comes back with ok still false, and the half-written bytes
  // are dropped at the end.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, outp, pngWrite, pngFlush);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, w_, h_, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (alpha) {
      for (int y = 0; y < h_; ++y) png_write_row(png, const_cast<png_bytep>(px_.data() + size_t(y) * w_ * 4));
    } else {
      // One row buffer is reused for all rows, since png_write_row() is done with it on return.
      rgbp->resize(size_t(w_) * 3);
      for (int y = 0; y < h_; ++y) {
        const uint8_t* s = px_.data() + size_t(y) * w_ * 4;
        for (int x = 0; x < w_; ++x) {
          (*rgbp)[3 * x] = s[4 * x];
          (*rgbp)[3 * x + 1] = s[4 * x + 1];
          (*rgbp)[3 * x + 2] = s[4 * x + 2];
        }
        png_write_row(png, rgbp->data());
      }
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  if (!ok) out.clear();
  return out;
}

// A pixel counts only if all four channels are within tol: with tol 2, a difference of 2 in red
// passes and 3 fails. Two empty bitmaps give 0, which also avoids dividing by zero.
double matchFraction(const Bitmap& a, const Bitmap& b, int tol) {
  if (a.width() != b.width() || a.height() != b.height() || a.empty()) return 0;
  size_t n = size_t(a.width()) * a.height(), ok = 0;
  const uint8_t *p = a.data(), *q = b.data();
  for (size_t i = 0; i < n; ++i, p += 4, q += 4) {
    bool same = true;
    for (int c = 0; c < 4; ++c)
      if (std::abs(int(p[c]) - int(q[c])) > tol) same = false;
    ok += same;
  }
  return double(ok) / double(n);
}

bool writeFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (path.empty()) return false;
  // The process id keeps two processes writing the same path from sharing a temporary file.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) {
    alog(6, "pf", "cannot write \"%s\"", path.c_str());
    return false;
  }
  // Each step below puts its call before "&& ok", so it runs even after an earlier failure and the
  // file is closed in every case.
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (fflush(f) == 0) && ok;
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // an incomplete file.
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (fclose(f) == 0) && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    alog(6, "pf", "writing \"%s\" failed", path.c_str());
    return false;
  }
  // The folder too, so that the rename survives a power cut.
  size_t slash = path.rfind('/');
  // The slash is kept, so "/a.png" gives "/" and not an empty name; a bare file name gives ".".
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // Its result is ignored: the file is already complete under its final name.
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool Bitmap::savePng(const std::string& path, bool alpha) const {
  std::vector<uint8_t> bytes = encodePng(alpha);
  if (bytes.empty()) {
    alog(6, "pf", "png: nothing to write for \"%s\"", path.c_str());
    return false;
  }
  return writeFileAtomic(path, bytes);
}

}  // namespace pf
