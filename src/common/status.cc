/*
 * Gives success a shared, lasting empty string, so message() can return a reference either way.
 */
#include "common/status.h"

namespace rd {

const std::string& Status::message() const {
  static const std::string kEmpty;
  return message_ ? *message_ : kEmpty;
}

}  // namespace rd
