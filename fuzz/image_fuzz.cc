// libFuzzer target: thumbnails of PNG and GIF images (see entries.h).
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rd::fuzz::RunEntry(rd::fuzz::Image, data, size);
}
