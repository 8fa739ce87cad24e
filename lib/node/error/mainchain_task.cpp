#include "lib/node/error/mainchain_task.hpp"

#include <fmt/format.h>

namespace halvern::node::error::mainchain_task {

namespace {

const char* kind_name(RequestAncestorInfos::Kind kind) {
  switch (kind) {
    case RequestAncestorInfos::Kind::Archive: return "Archive";
    case RequestAncestorInfos::Kind::DbEnv: return "DbEnv";
    case RequestAncestorInfos::Kind::DbWrite: return "DbWrite";
    case RequestAncestorInfos::Kind::Mainchain: return "Mainchain";
  }
  return "?";
}

std::string text_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

Error Error::ancestor_info_unavailable(const MainBlockHash& tip) {
  return {Kind::AncestorInfoUnavailable, fmt::format("Ancestor info for tip ({}) was unavailable", tip.to_string())};
}

Error Error::request_ancestor_infos(const MainBlockHash& tip) {
  return {Kind::RequestAncestorInfos, fmt::format("Failed to fetch ancestor info for tip ({})", tip.to_string())};
}

Error Error::sync_side_tips_to_tip(const MainBlockHash& tip) {
  return {Kind::SyncSideTipsToTip,
          fmt::format("Failed to sync sidechain tips to mainchain tip ({})", tip.to_string())};
}

Response::Response(std::exception_ptr fetch_error)
    : platform::Error(Transparent{}, text_of(fetch_error)), inner_(std::move(fetch_error)) {}

RequestAncestorInfos::Kind Response::kind() const {
  try {
    std::rethrow_exception(inner_);
  } catch (const RequestAncestorInfos& e) {
    return e.kind();
  } catch (...) {
    platform::fatal("a mainchain task response error must hold a RequestAncestorInfos");
  }
}

std::string Response::debug_string() const {
  std::string cause;
  try {
    std::rethrow_exception(inner_);
  } catch (const std::nested_exception& n) {
    cause = text_of(n.nested_ptr());
  } catch (...) {
  }
  return fmt::format("Response({}(\"{}\"))", kind_name(kind()), cause);
}

}  // namespace halvern::node::error::mainchain_task
