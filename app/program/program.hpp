// The node program from its first step to its exit status: allocator variables, command line,
// configuration, logging, the application on a start-up thread, the RPC server, the headless
// wait, and an orderly shut-down.
#pragma once

namespace quorvel_node::program {

// Runs the program with the process's arguments and returns its exit status: 0 after an
// interrupt, an RPC stop, help or version output; 1 when it ends with an error (reported on
// standard error as "Error: " and the error's report); 2 for a bad command line; 101 for a
// fatal stop on the main thread.
int run(int argc, char** argv);

}  // namespace quorvel_node::program
