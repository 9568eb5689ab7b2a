/*
 * Generates, inspects and compares encoded images for tests through libvips, passing them as byte
 * strings. libvips pipelines are lazy: most calls only describe work, and pixels are computed when
 * an image is saved or averaged. Each function therefore starts the library through InitImages
 * first, gives up its own image references at the end, and clears the libvips error buffer before
 * returning, since failures show only in the result.
 */
#include "files/images.h"

#include <vips/vips.h>

#include "files/thumbnail.h"

namespace rd::test {

std::string MakeImage(const std::string& format, int width, int height, ImageExtras extras) {
  files::InitImages("rationd-test");
  VipsImage* xy = nullptr;
  VipsImage* bands = nullptr;
  VipsImage* image = nullptr;
  std::string out;
  // x and y as two bands, plus their sum (and x again for alpha), rising 2
  // a pixel and wrapping every 128 pixels: a gradient with edges, so that
  // the formats have something to compress and scaling something to mix.
  if (vips_xyz(&xy, width, height, nullptr) == 0) {
    VipsImage* sum = nullptr;
    VipsImage* parts[2] = {nullptr, nullptr};
    // Joined as x, y, 2x (and x for alpha), then doubled modulo 256: the pixel at x = 100, y = 10
    // gets 200, 20, 400 - 256 = 144, and alpha 200.
    if (vips_extract_band(xy, &parts[0], 0, nullptr) == 0 && vips_add(parts[0], parts[0], &sum, nullptr) == 0) {
      VipsImage* all[3] = {xy, sum, parts[0]};
      VipsImage* steep = nullptr;
      VipsImage* wrapped = nullptr;
      VipsImage* bytes = nullptr;
      if (vips_bandjoin(all, &bands, extras.alpha ? 3 : 2, nullptr) == 0 &&
          vips_linear1(bands, &steep, 2, 0, nullptr) == 0 && vips_remainder_const1(steep, &wrapped, 256, nullptr) == 0 &&
          vips_cast_uchar(wrapped, &bytes, nullptr) == 0) {
        vips_copy(bytes, &image, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
      }
      // The later images hold their own references to these inputs, so dropping ours here does not
      // break the pipeline.
      for (VipsImage* i : {steep, wrapped, bytes}) {
        if (i) g_object_unref(i);
      }
    }
    if (sum) g_object_unref(sum);
    if (parts[0]) g_object_unref(parts[0]);
  }
  if (image && extras.orientation != 1) {
    // A little-endian TIFF block holding only the orientation tag.
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0,
                                  0, static_cast<unsigned char>(extras.orientation), 0, 0, 0, 0, 0, 0, 0};
    vips_image_set_blob_copy(image, VIPS_META_EXIF_NAME, exif, sizeof exif);
  }
  if (image) {
    void* buf = nullptr;
    size_t len = 0;
    // The format becomes a file suffix, so "png[interlace]" is passed as ".png[interlace]" and
    // libvips parses the options itself. The gradient is computed here.
    if (vips_image_write_to_buffer(image, ("." + format).c_str(), &buf, &len, nullptr) == 0) {
      out.assign(static_cast<const char*>(buf), len);
    }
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
  // libvips reads from the caller's memory without copying it, so `bytes` must outlive `image`.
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
      // Loader names carry more than the format, as in "jpegload_buffer", hence the substring
      // search; other loaders leave `format` empty.
      for (const char* f : {"jpeg", "png", "gif"}) {
        if (name.find(f) != std::string::npos) info.format = f;
      }
    }
  }
  g_object_unref(image);
  vips_error_clear();
  return info;
}

std::string LibvipsThumbnail(const std::string& path, int width, int height) {
  files::InitImages("rationd-test");
  std::string out;
  VipsImage* thumb = nullptr;
  // VIPS_SIZE_DOWN only shrinks, so an image already inside the box keeps its size.
  if (vips_thumbnail(path.c_str(), &thumb, width, "height", height, "size", VIPS_SIZE_DOWN, nullptr) == 0) {
    void* buf = nullptr;
    size_t len = 0;
    if (vips_pngsave_buffer(thumb, &buf, &len, nullptr) == 0) out.assign(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(thumb);
  }
  vips_error_clear();
  return out;
}

double MeanDifference(const std::string& a, const std::string& b) {
  files::InitImages("rationd-test");
  VipsImage* first = vips_image_new_from_buffer(a.data(), a.size(), "", nullptr);
  VipsImage* second = vips_image_new_from_buffer(b.data(), b.size(), "", nullptr);
  VipsImage* difference = nullptr;
  VipsImage* magnitude = nullptr;
  double mean = -1;
  // Sizes and bands are compared first because vips_subtract would otherwise enlarge the smaller
  // image or repeat a single band, and still give a mean. Subtraction yields a signed type, so 10
  // - 12 stays -2 and counts as 2. A failure at any earlier step leaves `mean` at -1.
  if (first && second && first->Xsize == second->Xsize && first->Ysize == second->Ysize &&
      first->Bands == second->Bands && vips_subtract(first, second, &difference, nullptr) == 0 &&
      vips_abs(difference, &magnitude, nullptr) == 0 && vips_avg(magnitude, &mean, nullptr) != 0) {
    mean = -1;
  }
  for (VipsImage* i : {first, second, difference, magnitude}) {
    if (i) g_object_unref(i);
  }
  vips_error_clear();
  return mean;
}

}  // namespace rd::test
