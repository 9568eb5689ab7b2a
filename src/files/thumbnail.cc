#include "files/thumbnail.h"

#include <vips/vips.h>

#include <mutex>

#include "common/strings.h"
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

}  // namespace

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
  {
    ImageRef header;
    header.image = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!header.image) return Failed(LastVipsError());
    const int64_t pixels = int64_t{vips_image_get_width(header.image)} * vips_image_get_height(header.image);
    if (pixels > kMaxImagePixels) {
      return Failed(" " + std::to_string(pixels) + " pixels, more than " + std::to_string(kMaxImagePixels));
    }
  }

  ImageRef thumb;
  if (vips_thumbnail(source.c_str(), &thumb.image, size.max_width, "height", size.max_height, "size",
                     VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0) {
    return Failed(LastVipsError());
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
