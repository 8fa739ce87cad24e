// quorvel-node: the node program.
#include "app/program/program.hpp"

#ifdef QUORVEL_MIMALLOC
#include <mimalloc.h>
#endif

int main(int argc, char** argv) {
#ifdef QUORVEL_MIMALLOC
  // A call into the allocator keeps it among the program's libraries, where it replaces malloc.
  (void)mi_version();
#endif
  return quorvel_node::program::run(argc, argv);
}
