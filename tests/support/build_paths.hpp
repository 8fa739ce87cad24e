// Absolute paths the tests need at run time: the programs they start and files of the source
// tree they read. Each is defined in a source that CMake generates for the target that needs it
// (quorvel_build_paths in cmake/QuorvelModule.cmake); a program that uses a name it does not get
// fails to link.
#pragma once

namespace quorvel_build_paths {

extern const char* const node_program;      // quorvel-node
extern const char* const node_cli_program;  // quorvel-node-cli
extern const char* const sim_l1_program;    // quorvel-sim-l1
extern const char* const readme;            // the README.md the scenarios run the examples of
extern const char* const binary_dir;        // the build directory (the window test's screenshots)

}  // namespace quorvel_build_paths
