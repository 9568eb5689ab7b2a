// Giving freed heap memory back to the system.
#pragma once

namespace rd {

// Returns the free memory of every heap arena to the system: after a large
// text and what was parsed from it are gone, freed heap memory otherwise
// stays with the process. Calls that come while a pass runs are served by
// one more pass, not a pass each, so a burst ends with one pass after its
// last call. Safe from any thread.
void GiveBackFreeMemory();

}  // namespace rd
