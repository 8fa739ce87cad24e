#include "lib/types/proto/debug_text.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cctype>
#include <utility>
#include <vector>

#include "platform/codec/quote.hpp"

namespace halvern::types::proto {
namespace {

namespace pb = google::protobuf;

// A value of the text form before it is laid out in one of the two styles.
struct Node {
  enum class Kind { Atom, Struct, Tuple, List, Map };
  // A named member; declared after Node, since a std::pair holding the incomplete Node is
  // refused by some compilers.
  struct Field;
  Kind kind = Kind::Atom;
  std::string text;           // atom text, struct or tuple name
  std::vector<Field> fields;  // struct fields, map entries
  std::vector<Node> items;    // tuple and list elements
};

struct Node::Field {
  std::string first;  // field name or map key
  Node second;
};

Node atom(std::string text) { return Node{Node::Kind::Atom, std::move(text), {}, {}}; }

Node tuple(std::string name, Node item) {
  Node node{Node::Kind::Tuple, std::move(name), {}, {}};
  node.items.push_back(std::move(item));
  return node;
}

Node some(Node value) { return tuple("Some", std::move(value)); }

std::string upper_camel_from_snake(const std::string& snake) {
  std::string out;
  bool start = true;
  for (char c : snake) {
    if (c == '_') {
      start = true;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    out += static_cast<char>(start ? std::toupper(u) : std::tolower(u));
    start = false;
  }
  return out;
}

// "SyncSourceKind" -> "SYNC_SOURCE_KIND_", the prefix of the enumeration's value names.
std::string value_prefix(const std::string& enum_name) {
  std::string out;
  for (std::size_t i = 0; i < enum_name.size(); ++i) {
    auto c = static_cast<unsigned char>(enum_name[i]);
    if (i > 0 && std::isupper(c)) out += '_';
    out += static_cast<char>(std::toupper(c));
  }
  return out + "_";
}

Node enum_value(const pb::EnumDescriptor& type, int number) {
  const pb::EnumValueDescriptor* value = type.FindValueByNumber(number);
  if (value == nullptr) return atom(std::to_string(number));
  std::string name = value->name();
  std::string prefix = value_prefix(type.name());
  if (name.size() > prefix.size() && name.starts_with(prefix)) name.erase(0, prefix.size());
  return atom(upper_camel_from_snake(name));
}

Node byte_list(const std::string& bytes) {
  Node node{Node::Kind::List, {}, {}, {}};
  for (unsigned char b : bytes) node.items.push_back(atom(std::to_string(b)));
  return node;
}

Node message_node(const pb::Message& message);

// One value of `field`: element `index` of a repeated field, else the field's value.
Node scalar(const pb::Message& message, const pb::FieldDescriptor& field, int index) {
  const pb::Reflection& r = *message.GetReflection();
  // The value through the reflection getter of a repeated or of a single field.
  const auto get = [&](auto get_repeated, auto get_single) {
    return field.is_repeated() ? (r.*get_repeated)(message, &field, index)
                               : (r.*get_single)(message, &field);
  };
  const auto number = [](auto value) { return atom(std::to_string(value)); };
  using F = pb::FieldDescriptor;
  using R = pb::Reflection;
  switch (field.cpp_type()) {
    case F::CPPTYPE_INT32:
      return number(get(&R::GetRepeatedInt32, &R::GetInt32));
    case F::CPPTYPE_INT64:
      return number(get(&R::GetRepeatedInt64, &R::GetInt64));
    case F::CPPTYPE_UINT32:
      return number(get(&R::GetRepeatedUInt32, &R::GetUInt32));
    case F::CPPTYPE_UINT64:
      return number(get(&R::GetRepeatedUInt64, &R::GetUInt64));
    case F::CPPTYPE_DOUBLE:
      return number(get(&R::GetRepeatedDouble, &R::GetDouble));
    case F::CPPTYPE_FLOAT:
      return number(get(&R::GetRepeatedFloat, &R::GetFloat));
    case F::CPPTYPE_BOOL:
      return atom(get(&R::GetRepeatedBool, &R::GetBool) ? "true" : "false");
    case F::CPPTYPE_ENUM:
      return enum_value(*field.enum_type(), get(&R::GetRepeatedEnumValue, &R::GetEnumValue));
    case F::CPPTYPE_STRING: {
      std::string value = get(&R::GetRepeatedString, &R::GetString);
      return field.type() == F::TYPE_BYTES ? byte_list(value)
                                           : atom(platform::codec::quoted(value));
    }
    case F::CPPTYPE_MESSAGE:
      // GetMessage takes a further defaulted argument, so it is not called through `get`.
      return message_node(field.is_repeated() ? r.GetRepeatedMessage(message, &field, index)
                                              : r.GetMessage(message, &field));
  }
  return atom("?");
}

// A wrapper prints as the scalar it holds; any other message as its record and fields.
Node message_node(const pb::Message& message) {
  const pb::Descriptor& type = *message.GetDescriptor();
  if (is_wrapper(type)) return scalar(message, *type.FindFieldByNumber(1), 0);
  Node node{Node::Kind::Struct, record_name(type), {}, {}};
  const pb::Reflection& r = *message.GetReflection();
  for (int i = 0; i < type.field_count(); ++i) {
    const pb::FieldDescriptor& field = *type.field(i);
    if (const pb::OneofDescriptor* oneof = field.real_containing_oneof()) {
      if (oneof->field(0) != &field) continue;  // a oneof prints once, where it begins
      const pb::FieldDescriptor* set = r.GetOneofFieldDescriptor(message, oneof);
      node.fields.emplace_back(oneof->name(), set ? some(tuple(upper_camel_from_snake(set->name()),
                                                               scalar(message, *set, 0)))
                                                  : atom("None"));
    } else if (field.is_map()) {
      Node map{Node::Kind::Map, {}, {}, {}};
      for (int k = 0; k < r.FieldSize(message, &field); ++k) {
        const pb::Message& entry = r.GetRepeatedMessage(message, &field, k);
        const pb::Descriptor& entry_type = *entry.GetDescriptor();
        std::string key = scalar(entry, *entry_type.map_key(), 0).text;
        map.fields.emplace_back(std::move(key), scalar(entry, *entry_type.map_value(), 0));
      }
      node.fields.emplace_back(field.name(), std::move(map));
    } else if (field.is_repeated()) {
      Node list{Node::Kind::List, {}, {}, {}};
      for (int k = 0; k < r.FieldSize(message, &field); ++k) {
        list.items.push_back(scalar(message, field, k));
      }
      node.fields.emplace_back(field.name(), std::move(list));
    } else if (field.has_presence()) {
      node.fields.emplace_back(field.name(), r.HasField(message, &field)
                                                 ? some(scalar(message, field, 0))
                                                 : atom("None"));
    } else {
      node.fields.emplace_back(field.name(), scalar(message, field, 0));
    }
  }
  return node;
}

// Compact: a container's elements on one line, separated by ", ". Multi-line: every element on
// its own line, indented four spaces deeper and followed by a comma, the closer at the opener's
// depth. An empty container is its opener and closer alone.
void layout(const Node& node, TextStyle style, int depth, std::string& out) {
  const bool multi_line = style == TextStyle::MultiLine;
  // Writes `count` elements between `open` and `close`; `element(i)` writes the i-th.
  const auto container = [&](const std::string& open, const char* close, std::size_t count,
                             const auto& element) {
    out += open;
    if (multi_line && count > 0) out += "\n";
    for (std::size_t i = 0; i < count; ++i) {
      if (multi_line)
        out += std::string(4 * (depth + 1), ' ');
      else if (i > 0)
        out += ", ";
      element(i);
      if (multi_line) out += ",\n";
    }
    if (multi_line && count > 0) out += std::string(4 * depth, ' ');
    out += close;
  };
  const auto entries = [&](const std::string& open, const char* close) {
    container(open, close, node.fields.size(), [&](std::size_t i) {
      out += node.fields[i].first + ": ";
      layout(node.fields[i].second, style, depth + 1, out);
    });
  };
  const auto items = [&](const std::string& open, const char* close) {
    container(open, close, node.items.size(),
              [&](std::size_t i) { layout(node.items[i], style, depth + 1, out); });
  };
  switch (node.kind) {
    case Node::Kind::Atom:
      out += node.text;
      return;
    case Node::Kind::Struct:
      out += node.text;
      if (!node.fields.empty()) entries(multi_line ? " {" : " { ", multi_line ? "}" : " }");
      return;
    case Node::Kind::Map:
      entries("{", "}");
      return;
    case Node::Kind::Tuple:
      items(node.text + "(", ")");
      return;
    case Node::Kind::List:
      items("[", "]");
      return;
  }
}

}  // namespace

std::string record_name(const pb::Descriptor& descriptor) {
  const std::string& name = descriptor.name();
  const auto upper = [&](std::size_t i) {
    return i < name.size() && std::isupper(static_cast<unsigned char>(name[i]));
  };
  const auto lower = [&](std::size_t i) {
    return i < name.size() && std::islower(static_cast<unsigned char>(name[i]));
  };
  // Inside a run of capitals only its first letter, and the one that begins the next word
  // (followed by a small letter), stay capital: PSBTRequest -> PsbtRequest.
  std::string out = name;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (upper(i) && upper(i - 1) && !lower(i + 1)) {
      out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
  }
  return out;
}

bool is_wrapper(const pb::Descriptor& type) {
  return type.file()->name() == "google/protobuf/wrappers.proto";
}

std::string type_url(const pb::Message& message) {
  return "/" + message.GetDescriptor()->full_name();
}

std::string debug_text(const pb::Message& message, TextStyle style) {
  std::string out;
  layout(message_node(message), style, 0, out);
  return out;
}

}  // namespace halvern::types::proto
