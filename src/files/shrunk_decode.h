// PNG and GIF decoders for thumbnails. libvips holds an interlaced PNG or a
// GIF frame whole, and a PNG read in order still costs hundreds of its
// rows; these average the pixels in blocks of factor × factor as the rows
// arrive, in whatever order, so that memory is in proportion to the shrunk
// image plus one row, not to the image. Colours are averaged weighted by
// alpha when there is an alpha band. The result goes on to the thumbnail's
// own resize; the caller checks the pixel limit beforehand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"

namespace rd::files {

struct ShrunkImage {
  int width = 0;
  int height = 0;
  int bands = 0;             // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  bool sixteen_bit = false;  // samples are uint16_t in machine order, else bytes
  std::vector<uint8_t> pixels;
};

// A PNG, interlaced or not, as libvips reads it: a palette expanded to RGB,
// a transparent colour to an alpha band, grey below 8 bits to 8 bits, 16
// bits kept. Errors: the decoder's message (corrupt, truncated).
Result<ShrunkImage> DecodePngShrunk(const std::string& path, int factor);

// The first frame of a GIF on its canvas, RGBA: the canvas is transparent
// where the frame does not cover it. Errors: the decoder's message, or a
// frame without colours or larger than `max_frame_pixels`.
Result<ShrunkImage> DecodeGifShrunk(const std::string& path, int factor, int64_t max_frame_pixels);

}  // namespace rd::files
