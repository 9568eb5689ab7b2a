// Where this build's executable and its checkout are. The only source
// compiled with those paths: everything else compiles the same wherever the
// checkout is, so a compiler cache serves every clone.
#include "support/support.h"

namespace rd::test {

std::string BinaryPath() { return RATIOND_BINARY; }
std::string SourceDir() { return RATIOND_SOURCE_DIR; }

}  // namespace rd::test
