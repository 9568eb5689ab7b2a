// Test images made with libvips, and what a stored image holds.
#pragma once

#include <string>

namespace rd::test {

// An encoded image of `width` × `height` in a colour gradient: "jpg",
// "png" or "gif" (empty on failure).
std::string MakeImage(const std::string& format, int width, int height);

// Width and height of an encoded image (0 × 0 when it does not decode),
// and the format libvips reads it as ("jpeg", "png", "gif"...).
struct ImageInfo {
  int width = 0;
  int height = 0;
  std::string format;
};
ImageInfo InspectImage(const std::string& bytes);

}  // namespace rd::test
