// The program as a user runs it: exit statuses, what goes to standard output and error, and the
// verbose log lines.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/test_server.hpp"
#include "tests/support/build_paths.hpp"

namespace {

using platform::http::testing::Behaviour;
using platform::http::testing::LoopbackServer;

// The status keeps -1 when the program ended by a signal and so has no exit status.
struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the client with `args`, `input` on standard input; `closed_stdout` gives it a pipe whose
// reading end is already closed.
Finished run_client(const std::vector<std::string>& args, const std::string& input = "",
                    bool closed_stdout = false) {
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
  // not a string literal.
  char dir_template[] = "/tmp/quorvel-cli-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string in_path = dir + "/in", out_path = dir + "/out", err_path = dir + "/err";
  // The temporary stream closes at the end of this statement, so the whole input is on disk before
  // the child opens the file.
  std::ofstream(in_path) << input;
  int pipe_fds[2] = {-1, -1};
  if (closed_stdout) {
    EXPECT_EQ(pipe(pipe_fds), 0);
    // Closed before the fork so that the child does not inherit a reading end. With no reader
    // left, its write fails with a broken pipe instead of filling the pipe's buffer.
    close(pipe_fds[0]);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    // Output goes to files, not to pipes, so the parent can simply wait for the end: a child that
    // prints a lot cannot block on a pipe nobody drains.
    const int out = closed_stdout ? pipe_fds[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(quorvel_build_paths::node_cli_program)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(quorvel_build_paths::node_cli_program, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 127 differs from the statuses the tests expect.
    _exit(127);
  }
  if (closed_stdout) close(pipe_fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The files are read before they are removed below. With a closed standard output no output file
  // was created, and slurp then gives an empty string.
  Finished f{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_path), slurp(err_path)};
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  rmdir(dir.c_str());
  return f;
}

// The result is pasted in as raw JSON, so a string needs its own quotes: answer("7") carries a
// number, answer(R"("x")") a string.
std::string answer(const std::string& result) {
  return LoopbackServer::reply(200, R"({"jsonrpc":"2.0","id":0,"result":)" + result + "}");
}

TEST(ClientProgram, StatusesAndStreams) {
  const Finished empty = run_client({});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(empty.err.starts_with("Usage: quorvel-node-cli [OPTIONS] <COMMAND>")) << empty.err;

  const Finished version = run_client({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quorvel-node-cli 0.1.2 (on Halvern 0.18.6)\n");
  EXPECT_EQ(version.err, "");

  const Finished bad = run_client({"balance", "--timeout", "5"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("error: unexpected argument '--timeout' found\n")) << bad.err;

  const Finished ftp = run_client({"--rpc-url", "ftp://x", "openapi-schema"});
  EXPECT_EQ(ftp.status, 1);
  EXPECT_EQ(ftp.out, "");
  EXPECT_EQ(ftp.err,
            "Error: Invalid Url: URL scheme not supported, expects 'http' or 'https'\n\nCaused by:\n"
            "    Invalid Url: URL scheme not supported, expects 'http' or 'https'\n");

  // A null result prints as empty text, and the program adds a line end to whatever it prints,
  // hence the lone "\n" expected here.
  LoopbackServer server(Behaviour::Answer, answer("null"));
  const Finished mined = run_client({"--rpc-url", server.url(), "mine"});
  EXPECT_EQ(mined.status, 0) << mined.err;
  EXPECT_EQ(mined.out, "\n");
  EXPECT_EQ(mined.err, "");

  const Finished refused =
      run_client({"--rpc-url", "http://127.0.0.1:" + std::to_string(platform::http::testing::closed_port()), "stop"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.ends_with("\n\nCaused by:\n    Connection refused\n")) << refused.err;

  // The node's answer is good and only printing fails, which has to end with 101 and not with the
  // 1 of a failed command.
  LoopbackServer count(Behaviour::Answer, answer("7"));
  const Finished unprinted = run_client({"--rpc-url", count.url(), "get-blockcount"}, "", true);
  EXPECT_EQ(unprinted.status, 101);
  EXPECT_EQ(unprinted.err, "failed printing to stdout: Broken pipe\n");
}

TEST(ClientProgram, VerboseLinesComeFirstAndKeepSecretsOut) {
  // The "-" argument makes the client take the phrase from standard input. The request must carry
  // it without the trailing line end, and the log on standard output must not show it.
  LoopbackServer seed(Behaviour::Answer, answer("null"));
  const Finished set = run_client({"-v", "--rpc-url", seed.url(), "set-seed-from-mnemonic", "-"}, "alpha bravo\n");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_NE(seed.requests().at(0).find(R"("params":["alpha bravo"])"), std::string::npos);
  EXPECT_EQ(set.out.find("alpha"), std::string::npos) << set.out;
  const auto first_line = set.out.substr(0, set.out.find('\n'));
  EXPECT_NE(first_line.find("request ID: "), std::string::npos) << set.out;
  EXPECT_NE(set.out.find("TRACE"), std::string::npos) << set.out;
  // The first of the two line ends closes the last log line, the second is the printed empty
  // result.
  EXPECT_TRUE(set.out.ends_with("\n\n")) << set.out;

  LoopbackServer phrase(Behaviour::Answer, answer(R"("charlie delta")"));
  const Finished made = run_client({"--verbose", "--rpc-url", phrase.url(), "generate-mnemonic"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(made.out.ends_with("\ncharlie delta\n")) << made.out;
  // The first and the last occurrence coincide, so the phrase appears once, as the result, and the
  // log lines do not repeat it.
  EXPECT_EQ(made.out.find("charlie"), made.out.rfind("charlie")) << made.out;
}

}  // namespace
