/*
 * Walks a schema with everything nested in it, and flags each integer minimum found as integral.
 */
#include "rpc-api/schema.hpp"

namespace halvern_app_rpc_api::schema {

void integral_minimums(hs::Schema& schema) {
  if (schema.minimum) schema.integral_minimum = true;
  for (auto& [name, property] : schema.properties) integral_minimums(property);
  for (hs::Schema& alternative : schema.one_of) integral_minimums(alternative);
  for (hs::Schema& part : schema.all_of) integral_minimums(part);
  for (hs::Schema& item : schema.prefix_items) integral_minimums(item);
  if (schema.items) {
    // The items are held by shared pointer, so a copy is marked and swapped in; other holders keep
    // theirs.
    auto items = std::make_shared<hs::Schema>(*schema.items);
    integral_minimums(*items);
    schema.items = std::move(items);
  }
}

}  // namespace halvern_app_rpc_api::schema
