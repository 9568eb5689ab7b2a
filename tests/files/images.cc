#include "files/images.h"

#include <vips/vips.h>

#include "files/thumbnail.h"

namespace rd::test {

std::string MakeImage(const std::string& format, int width, int height) {
  files::InitImages("rationd-test");
  VipsImage* xy = nullptr;
  VipsImage* bands = nullptr;
  VipsImage* image = nullptr;
  std::string out;
  // x and y as two bands, plus their sum: a gradient, so that the formats
  // have something to compress and scaling something to mix.
  if (vips_xyz(&xy, width, height, nullptr) == 0) {
    VipsImage* sum = nullptr;
    VipsImage* parts[2] = {nullptr, nullptr};
    if (vips_extract_band(xy, &parts[0], 0, nullptr) == 0 && vips_add(parts[0], parts[0], &sum, nullptr) == 0) {
      VipsImage* all[2] = {xy, sum};
      VipsImage* bytes = nullptr;
      if (vips_bandjoin(all, &bands, 2, nullptr) == 0 && vips_cast_uchar(bands, &bytes, nullptr) == 0) {
        vips_copy(bytes, &image, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
      }
      if (bytes) g_object_unref(bytes);
    }
    if (sum) g_object_unref(sum);
    if (parts[0]) g_object_unref(parts[0]);
  }
  if (image) {
    void* buf = nullptr;
    size_t len = 0;
    int rc = -1;
    if (format == "jpg") rc = vips_jpegsave_buffer(image, &buf, &len, nullptr);
    if (format == "png") rc = vips_pngsave_buffer(image, &buf, &len, nullptr);
    if (format == "gif") rc = vips_gifsave_buffer(image, &buf, &len, nullptr);
    if (rc == 0) out.assign(static_cast<const char*>(buf), len);
    g_free(buf);
  }
  for (VipsImage* i : {xy, bands, image}) {
    if (i) g_object_unref(i);
  }
  vips_error_clear();
  return out;
}

ImageInfo InspectImage(const std::string& bytes) {
  files::InitImages("rationd-test");
  ImageInfo info;
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!image) {
    vips_error_clear();
    return info;
  }
  // Decode it whole: a header alone says nothing of the pixels.
  double mean = 0;
  if (vips_avg(image, &mean, nullptr) == 0) {
    info.width = vips_image_get_width(image);
    info.height = vips_image_get_height(image);
    const char* loader = nullptr;
    if (vips_image_get_string(image, "vips-loader", &loader) == 0 && loader) {
      const std::string name = loader;
      for (const char* f : {"jpeg", "png", "gif"}) {
        if (name.find(f) != std::string::npos) info.format = f;
      }
    }
  }
  g_object_unref(image);
  vips_error_clear();
  return info;
}

}  // namespace rd::test
