// Test images made with libvips, and what a stored image holds.
#pragma once

#include <string>

namespace rd::test {

// An encoded image of `width` × `height` in a colour gradient: "jpg",
// "png" or "gif", with libvips' save options if any ("png[interlace]");
// empty on failure.
struct ImageExtras {
  bool alpha = false;   // an alpha band rising from left to right
  int orientation = 1;  // an EXIF orientation tag when not 1
};
std::string MakeImage(const std::string& format, int width, int height, ImageExtras extras = {});

// Width and height of an encoded image (0 × 0 when it does not decode),
// and the format libvips reads it as ("jpeg", "png", "gif"...).
struct ImageInfo {
  int width = 0;
  int height = 0;
  std::string format;
};
ImageInfo InspectImage(const std::string& bytes);

// libvips' own thumbnail of the image file at `path`, fitted within
// `width` × `height` (decoding the file whole if that is how libvips reads
// it), as a PNG.
std::string LibvipsThumbnail(const std::string& path, int width, int height);

// The mean absolute difference of two encoded images' samples; -1 when
// they differ in size or bands or do not decode.
double MeanDifference(const std::string& a, const std::string& b);

}  // namespace rd::test
