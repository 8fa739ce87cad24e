// quorvel-node: the node program.
#include "app/program/program.hpp"

#ifdef QUORVEL_MIMALLOC
#include <mimalloc.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

// Whether the environment names one of the allocator's options. The allocator reads its
// MIMALLOC_* variables as the process starts, without regard to case.
bool environment_sets(std::initializer_list<const char*> names) {
  for (char** entry = environ; *entry != nullptr; ++entry)
    for (const char* name : names) {
      const size_t length = std::strlen(name);
      if (::strncasecmp(*entry, name, length) == 0 && (*entry)[length] == '=') return true;
    }
  return false;
}

// A node runs for weeks, and its work comes in bursts (a block connected, a peer's batch of
// headers, a reorganisation) after which most of what they allocated is freed. Left to its
// defaults the allocator keeps freed segments committed for a while and returns them only when
// the thread that owns them allocates again, so an idle thread's memory stays resident and the
// node creeps towards the largest burst it has seen. So freed segments are decommitted without
// delay; pages are still not reset one by one as they are freed (MIMALLOC_PAGE_RESET stays 0).
// Set before the program starts its threads; a MIMALLOC_* variable the operator set still wins
// (the allocator has read it). The MIMALLOC_* variables the program itself sets as it starts
// (program/allocator) come after the allocator read its environment at load, so they do not tune
// this process: this call does.
void return_freed_memory() {
  if (!environment_sets({"MIMALLOC_DECOMMIT_DELAY", "MIMALLOC_RESET_DELAY"})) mi_option_set(mi_option_decommit_delay, 0);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef QUORVEL_MIMALLOC
  return_freed_memory();
#endif
  return quorvel_node::program::run(argc, argv);
}
