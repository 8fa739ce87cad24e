/*
 * Writes the allocator table into the process environment in table order, replacing values already
 * there, and stops fatally at the first failure.
 */
#include "app/program/allocator.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error/error.hpp"

namespace quorvel_node::program {

void set_allocator_variables() {
  for (const auto& [name, value] : kAllocatorVariables) {
    if (::setenv(name, value, 1) != 0) {
      platform::fatal(std::string("failed to set ") + name + " to " + value + ": " + std::strerror(errno));
    }
  }
}

}  // namespace quorvel_node::program
