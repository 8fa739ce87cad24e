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
  const bool repeated = field.is_repeated();
  using F = pb::FieldDescriptor;
  switch (field.cpp_type()) {
    case F::CPPTYPE_INT32:
      return atom(std::to_string(repeated ? r.GetRepeatedInt32(message, &field, index)
                                          : r.GetInt32(message, &field)));
    case F::CPPTYPE_INT64:
      return atom(std::to_string(repeated ? r.GetRepeatedInt64(message, &field, index)
                                          : r.GetInt64(message, &field)));
    case F::CPPTYPE_UINT32:
      return atom(std::to_string(repeated ? r.GetRepeatedUInt32(message, &field, index)
                                          : r.GetUInt32(message, &field)));
    case F::CPPTYPE_UINT64:
      return atom(std::to_string(repeated ? r.GetRepeatedUInt64(message, &field, index)
                                          : r.GetUInt64(message, &field)));
    case F::CPPTYPE_DOUBLE:
      return atom(std::to_string(repeated ? r.GetRepeatedDouble(message, &field, index)
                                          : r.GetDouble(message, &field)));
    case F::CPPTYPE_FLOAT:
      return atom(std::to_string(repeated ? r.GetRepeatedFloat(message, &field, index)
                                          : r.GetFloat(message, &field)));
    case F::CPPTYPE_BOOL:
      return atom((repeated ? r.GetRepeatedBool(message, &field, index)
                            : r.GetBool(message, &field))
                      ? "true"
                      : "false");
    case F::CPPTYPE_ENUM:
      return enum_value(*field.enum_type(), repeated ? r.GetRepeatedEnumValue(message, &field, index)
                                                     : r.GetEnumValue(message, &field));
    case F::CPPTYPE_STRING: {
      std::string value = repeated ? r.GetRepeatedString(message, &field, index)
                                   : r.GetString(message, &field);
      return field.type() == F::TYPE_BYTES ? byte_list(value) : atom(platform::codec::quoted(value));
    }
    case F::CPPTYPE_MESSAGE:
      return message_node(repeated ? r.GetRepeatedMessage(message, &field, index)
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
      node.fields.emplace_back(oneof->name(),
                               set ? some(tuple(upper_camel_from_snake(set->name()),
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

void compact(const Node& node, std::string& out) {
  const auto entries = [&](const char* open, const char* close) {
    out += open;
    for (std::size_t i = 0; i < node.fields.size(); ++i) {
      if (i > 0) out += ", ";
      out += node.fields[i].first + ": ";
      compact(node.fields[i].second, out);
    }
    out += close;
  };
  switch (node.kind) {
    case Node::Kind::Atom:
      out += node.text;
      return;
    case Node::Kind::Struct:
      out += node.text;
      if (!node.fields.empty()) entries(" { ", " }");
      return;
    case Node::Kind::Tuple:
    case Node::Kind::List:
      out += node.kind == Node::Kind::Tuple ? node.text + "(" : "[";
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ", ";
        compact(node.items[i], out);
      }
      out += node.kind == Node::Kind::Tuple ? ")" : "]";
      return;
    case Node::Kind::Map:
      entries("{", "}");
      return;
  }
}

// Every element on its own line, each followed by a comma, closers at the opener's depth.
void multi_line(const Node& node, int depth, std::string& out) {
  const std::string inner(4 * (depth + 1), ' ');
  const std::string outer(4 * depth, ' ');
  const auto entries = [&](const char* open, const char* close) {
    out += open;
    out += "\n";
    for (const auto& [name, value] : node.fields) {
      out += inner + name + ": ";
      multi_line(value, depth + 1, out);
      out += ",\n";
    }
    out += outer + close;
  };
  const auto items = [&](const std::string& open, const char* close) {
    out += open + "\n";
    for (const auto& item : node.items) {
      out += inner;
      multi_line(item, depth + 1, out);
      out += ",\n";
    }
    out += outer + close;
  };
  switch (node.kind) {
    case Node::Kind::Atom:
      out += node.text;
      return;
    case Node::Kind::Struct:
      out += node.text;
      if (!node.fields.empty()) entries(" {", "}");
      return;
    case Node::Kind::Map:
      if (node.fields.empty()) out += "{}";
      else entries("{", "}");
      return;
    case Node::Kind::Tuple:
      items(node.text + "(", ")");
      return;
    case Node::Kind::List:
      if (node.items.empty()) out += "[]";
      else items("[", "]");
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
  Node node = message_node(message);
  if (style == TextStyle::Compact) {
    compact(node, out);
  } else {
    multi_line(node, 0, out);
  }
  return out;
}

}  // namespace halvern::types::proto
