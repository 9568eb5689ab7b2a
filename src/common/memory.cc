/*
 * A shared counter lets one caller run malloc_trim passes until no counted request is left; other
 * callers return at once.
 */
#include "common/memory.h"

#include <malloc.h>

#include <atomic>

namespace rd {

void GiveBackFreeMemory() {
  static std::atomic<unsigned> wanted{0};
  if (wanted.fetch_add(1) != 0) return;
  unsigned served;
  do {
    served = wanted.load();
    ::malloc_trim(0);
  } while (wanted.fetch_sub(served) != served);
}

}  // namespace rd
