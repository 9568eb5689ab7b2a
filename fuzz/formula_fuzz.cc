// libFuzzer target: the formula evaluator and requirements (see entries.h).
#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return rd::fuzz::RunEntry(rd::fuzz::Formula, data, size);
}
