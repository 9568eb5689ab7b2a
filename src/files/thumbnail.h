// Thumbnails of uploaded images, made with libvips (PNG and GIF decoded by
// libpng and giflib). Uploaded images are untrusted input: only the
// decoders of the three formats thumbnails are made of are used, libvips'
// untrusted loaders are blocked, and images larger than kMaxImagePixels
// are not decoded. A thumbnail takes memory in proportion to itself rather
// than to the image: a JPEG shrinks on load, a PNG or a GIF is shrunk while
// decoded (files/shrunk_decode.h). At most one per core is made at a time
// in the process; a progressive JPEG, which the JPEG library holds whole,
// is made alone.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"
#include "files/turns.h"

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
// cannot be encoded. Decoding waits, in the order asked, for one of
// ThumbnailSlots() slots (a progressive JPEG for all of them); the checks
// before it do not wait.
Result<std::string> ThumbnailOf(const std::string& source, ThumbnailSize size);

// How many thumbnails are made at once at most: one per core, at least one.
int ThumbnailSlots();

// Thumbnails being made and waiting their turn now, and the most ever made
// at once in this process.
Turns::Load CurrentThumbnailLoad();

}  // namespace rd::files
