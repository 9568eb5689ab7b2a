// libFuzzer target: request reading and binding (see entries.h).
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rd::fuzz::RunEntry(rd::fuzz::Request, data, size);
}
