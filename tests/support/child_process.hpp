// Starting one of our programs as a child of a test program, so that it never outlives the test:
// the child gets SIGKILL when the test program dies (ctest would otherwise wait for its time-out
// on the output the orphan still holds open, and a crashed test would leave nodes running).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel_sim::testing {

// The descriptors that become the child's standard streams; -1 keeps the test program's own.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Forks and executes `argv` (argv[0] is the program's path) with `streams`, in the test
// program's environment with each "NAME=value" of `env` replacing or adding its variable. With
// `own_group` the child leads a process group of its own, so that a kill of the group also
// reaches whatever it starts. Descriptors the caller wants kept from the child must be
// close-on-exec. Returns the process id, or -1 when the fork fails.
pid_t spawn_child(const std::vector<std::string>& argv, ChildStreams streams,
                  const std::vector<std::string>& env = {}, bool own_group = false);

}  // namespace quorvel_sim::testing
