// Thumbnails of uploaded images, made with libvips. Uploaded images are
// untrusted input: only the loaders of the three formats thumbnails are
// made of are used, libvips' untrusted loaders are blocked, and images
// larger than kMaxImagePixels are not decoded.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"

namespace rd::files {

// Starts the image library, once per process (later calls do nothing).
// The program calls it at start-up, before any thread; tests may leave it
// to the first thumbnail.
void InitImages(const char* program_name);

// The most pixels (width × height) an image may have for a thumbnail to be
// made of it: 100 million, a 12000 × 8000 photograph with room to spare.
// Larger ones would cost seconds of CPU and much memory per upload.
inline constexpr int64_t kMaxImagePixels = 100'000'000;

struct ThumbnailSize {
  int max_width = 200;
  int max_height = 200;
};

// The thumbnail of the image file at `source`, encoded: decoded as JPEG for
// ".jpg" and ".jpeg", PNG for ".png", GIF for ".gif" (the lower-cased
// extension of `source`; for a GIF, its first frame); turned upright by
// its orientation tag; scaled to fit within `size` keeping its aspect
// ratio with Lanczos-3 interpolation, never enlarged; encoded in the same
// format (JPEG at quality 75, PNG at the default compression, GIF with at
// most 256 colours). Errors: "Unsupport file type" followed by the
// extension for any other extension; "Generate thumbnail fail..." followed
// by the reason when the file does not decode as its type (corrupt,
// truncated, another format), has more than kMaxImagePixels pixels, or
// cannot be encoded.
Result<std::string> ThumbnailOf(const std::string& source, ThumbnailSize size);

}  // namespace rd::files
