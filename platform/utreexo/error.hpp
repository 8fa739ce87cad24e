// Failures of the accumulator forest: a leaf it does not hold, a position outside its shape,
// a malformed proof or an update it cannot take. The display text is the forest's own.
#pragma once

#include "platform/error/error.hpp"

namespace platform::utreexo {

class Error : public platform::Error {
 public:
  using platform::Error::Error;
};

}  // namespace platform::utreexo
