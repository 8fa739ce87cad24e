// A set of spawned tasks whose results arrive as one stream, in the order the tasks finish.
// The machinery lives with the async toolkit whose internals it uses (platform/async/join_set.hpp);
// this is the name the node's code uses for it.
#pragma once

#include "platform/async/join_set.hpp"

namespace halvern::util {

namespace join_set = platform::async::join_set;

}  // namespace halvern::util
