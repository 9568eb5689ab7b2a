// The files of the API document viewer, built into the executable.
#pragma once

#include <string_view>
#include <vector>

namespace rd::app {

struct ViewerAsset {
  std::string_view name;          // "swagger-ui-bundle.js"
  std::string_view content_type;
  std::string_view bytes;
};

const std::vector<ViewerAsset>& ViewerAssets();
// The viewer package's version ("5.36.0").
std::string_view ViewerVersion();

}  // namespace rd::app
