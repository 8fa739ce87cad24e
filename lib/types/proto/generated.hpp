// The enforcer API's generated message types keep the wire's package names; these aliases
// give them their place in the client's namespaces:
//   halvern::types::proto::common::generated     = vesk::common::v1    ("vesk/common/v1/common.pb.h")
//   halvern::types::proto::mainchain::generated  = vesk::mainchain::v1 ("vesk/mainchain/v1/*.pb.h")
// Include the generated headers a file needs beside this one; this header pulls in none.
#pragma once

namespace vesk::common::v1 {}
namespace vesk::mainchain::v1 {}

namespace halvern::types::proto::common {
namespace generated = ::vesk::common::v1;
}  // namespace halvern::types::proto::common

namespace halvern::types::proto::mainchain {
namespace generated = ::vesk::mainchain::v1;
}  // namespace halvern::types::proto::mainchain
