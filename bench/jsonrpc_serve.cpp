// One of the benchmark's servers as a process of its own, for an outside client (h2load):
// `jsonrpc_serve bare|rpc|rpc-layers` listens on 127.0.0.1 at a free port, prints the port on
// a line of its own and serves until its standard input closes.
#include "bench/jsonrpc_servers.hpp"

#include <cstdio>
#include <iostream>
#include <string_view>

namespace {

template <class Server>
int serve(Server& server) {
  std::cout << server.port << std::endl;
  // Blocks until the script that started this program closes the pipe (or ends).
  while (std::getchar() != EOF) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace jsonrpc_bench;
  std::string_view kind = argc == 2 ? argv[1] : "";
  if (kind == "bare") {
    BareServer server;
    return serve(server);
  }
  if (kind == "rpc" || kind == "rpc-layers") {
    RpcServer server(kind == "rpc-layers");
    return serve(server);
  }
  std::cerr << "usage: jsonrpc_serve bare|rpc|rpc-layers\n";
  return 2;
}
