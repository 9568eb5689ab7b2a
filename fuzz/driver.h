// The body of every libFuzzer target: run one entry on the input and abort
// (which libFuzzer reports as a crash and keeps the input) when a property
// does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "entries.h"

namespace rd::fuzz {

inline int RunEntry(Status (*entry)(std::string_view), const uint8_t* data, size_t size) {
  const Status s = entry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s.ok()) {
    std::fprintf(stderr, "property broken: %s\n", s.message().c_str());
    std::abort();
  }
  return 0;
}

}  // namespace rd::fuzz
