#include "files/thumbnail.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/strings.h"
#include "files/shrunk_decode.h"
#include "files/store.h"

namespace rd::files {

namespace {

enum class Format { kJpeg, kPng, kGif };

std::string LastVipsError() {
  char* text = vips_error_buffer_copy();
  std::string out = text ? text : "";
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Status Failed(const std::string& why) { return Status::Error("Generate thumbnail fail..." + why); }

// Holds a VipsImage reference.
struct ImageRef {
  VipsImage* image = nullptr;
  ~ImageRef() {
    if (image) g_object_unref(image);
  }
};

// The process's turns at making a thumbnail: one per core.
Turns& ProcessTurns() {
  static Turns turns(ThumbnailSlots());
  return turns;
}

// Holds `slots` of the process's turns while it lives.
class Turn {
 public:
  explicit Turn(int slots) : slots_(slots) { ProcessTurns().Take(slots_); }
  ~Turn() { ProcessTurns().Give(slots_); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  const int slots_;
};

// The whole-block shrink done while decoding: it leaves at least twice the
// thumbnail's size for the Lanczos-3 resize, as libvips' own shrink-on-load
// of a JPEG does.
int BlockFactor(int width, int height, bool turned, ThumbnailSize size) {
  const double box_width = std::max(1, turned ? size.max_height : size.max_width);
  const double box_height = std::max(1, turned ? size.max_width : size.max_height);
  const double shrink = std::max(width / box_width, height / box_height);
  return std::max(1, static_cast<int>(shrink / 2));
}

// The shrunk pixels as an image, with what the thumbnail needs of the
// original's header: its orientation and colour profile.
Status ToImage(const ShrunkImage& shrunk, VipsImage* header, ImageRef& out) {
  ImageRef raw;
  raw.image = vips_image_new_from_memory_copy(shrunk.pixels.data(), shrunk.pixels.size(), shrunk.width,
                                              shrunk.height, shrunk.bands,
                                              shrunk.sixteen_bit ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  if (!raw.image) return Failed(LastVipsError());
  const bool grey = shrunk.bands <= 2;
  const VipsInterpretation interpretation =
      shrunk.sixteen_bit ? (grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                         : (grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  if (vips_copy(raw.image, &out.image, "interpretation", interpretation, nullptr) != 0) {
    return Failed(LastVipsError());
  }
  vips_image_set_int(out.image, VIPS_META_ORIENTATION, vips_image_get_orientation(header));
  const void* profile = nullptr;
  size_t length = 0;
  if (vips_image_get_typeof(header, VIPS_META_ICC_NAME) &&
      vips_image_get_blob(header, VIPS_META_ICC_NAME, &profile, &length) == 0) {
    vips_image_set_blob_copy(out.image, VIPS_META_ICC_NAME, profile, length);
  }
  return Status::OK();
}

}  // namespace

int ThumbnailSlots() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

Turns::Load CurrentThumbnailLoad() { return ProcessTurns().Now(); }

void InitImages(const char* program_name) {
  static std::once_flag once;
  std::call_once(once, [program_name] {
    if (VIPS_INIT(program_name ? program_name : "rationd") != 0) return;
    // Uploaded files are untrusted: no loader libvips marks untrusted
    // (ImageMagick, PDF and the like), and no cache of operations.
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
  });
}

Result<std::string> ThumbnailOf(const std::string& source, ThumbnailSize size) {
  InitImages(nullptr);
  const std::string extension = AsciiLower(Extension(source));
  Format format;
  const char* loader_word;
  if (extension == ".jpg" || extension == ".jpeg") {
    format = Format::kJpeg;
    loader_word = "jpeg";
  } else if (extension == ".png") {
    format = Format::kPng;
    loader_word = "png";
  } else if (extension == ".gif") {
    format = Format::kGif;
    loader_word = "gif";
  } else {
    return Status::Error("Unsupport file type" + extension);
  }

  // Decoded as its extension says, or not at all.
  const char* loader = vips_foreign_find_load(source.c_str());
  if (!loader) return Failed(LastVipsError());
  if (AsciiLower(loader).find(loader_word) == std::string::npos) {
    return Failed(" not a " + extension.substr(1) + " image");
  }
  ImageRef header;
  header.image = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!header.image) return Failed(LastVipsError());
  const int width = vips_image_get_width(header.image);
  const int height = vips_image_get_height(header.image);
  const int64_t pixels = int64_t{width} * height;
  if (pixels > kMaxImagePixels) {
    return Failed(" " + std::to_string(pixels) + " pixels, more than " + std::to_string(kMaxImagePixels));
  }
  // A progressive JPEG is held whole by the JPEG library whatever the
  // shrink: it runs alone.
  int progressive = 0;
  if (format == Format::kJpeg && vips_image_get_typeof(header.image, "interlaced")) {
    vips_image_get_int(header.image, "interlaced", &progressive);
  }
  vips_error_clear();

  const Turn turn(progressive ? ThumbnailSlots() : 1);
  ImageRef thumb;
  if (format == Format::kJpeg) {
    // Shrinks on load, read in order.
    if (vips_thumbnail(source.c_str(), &thumb.image, size.max_width, "height", size.max_height, "size",
                       VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
      return Failed(LastVipsError());
    }
  } else {
    // libvips would hold an interlaced PNG or a GIF frame whole, and a PNG
    // read in order still costs hundreds of its rows: shrunk while decoded.
    const int factor = BlockFactor(width, height, vips_image_get_orientation_swap(header.image), size);
    auto shrunk = format == Format::kGif ? DecodeGifShrunk(source, factor, kMaxImagePixels)
                                         : DecodePngShrunk(source, factor);
    if (!shrunk.ok()) return Failed(" " + shrunk.status().message());
    ImageRef image;
    if (Status made = ToImage(*shrunk, header.image, image); !made.ok()) return made;
    if (vips_thumbnail_image(image.image, &thumb.image, size.max_width, "height", size.max_height, "size",
                             VIPS_SIZE_DOWN, nullptr) != 0) {
      return Failed(LastVipsError());
    }
  }
  void* bytes = nullptr;
  size_t length = 0;
  int saved = -1;
  switch (format) {
    case Format::kJpeg:
      saved = vips_jpegsave_buffer(thumb.image, &bytes, &length, "Q", 75, nullptr);
      break;
    case Format::kPng:
      saved = vips_pngsave_buffer(thumb.image, &bytes, &length, nullptr);
      break;
    case Format::kGif:
      saved = vips_gifsave_buffer(thumb.image, &bytes, &length, "bitdepth", 8, nullptr);
      break;
  }
  if (saved != 0) return Failed(LastVipsError());
  std::string out(static_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

}  // namespace rd::files
