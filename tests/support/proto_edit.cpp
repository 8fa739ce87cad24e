/*
 * Changes one field of a protobuf message, named by a text path, using descriptors and reflection
 * instead of generated accessors. A path is split into steps, each step is bound to its field by
 * walking the message types, and only then is a real message walked and changed. check_edit stops
 * after the type walk and a JSON syntax test, so it needs no message. Indices past the end and
 * values of the wrong type or range come to light only in apply_edit. Refusals by these steps are
 * thrown as EditError.
 */
#include "tests/support/proto_edit.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel_sim {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// One path component. `index` is empty when the path gave no brackets, which is different from
// index 0. `field` is not owned; it points into the descriptors of the message type.
struct Step {
  std::string name;
  std::optional<size_t> index;
  const pb::FieldDescriptor* field = nullptr;  // set once checked against a message type
};

// Splits at dots: "infos[1].header_info" becomes {infos, 1} and {header_info, no index}. The
// result has at least one step, since an empty path yields an empty name and throws; apply_edit
// relies on this when it takes the last step.
std::vector<Step> parse_path(const std::string& path) {
  std::vector<Step> steps;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    Step step;
    size_t open = part.find('[');
    if (open == std::string::npos) {
      step.name = part;
    } else {
      size_t index = 0;
      const char* first = part.data() + open + 1;
      const char* last = part.data() + part.size() - 1;
      auto [end, ec] = std::from_chars(first, last, index);
      // from_chars stops at the first character that is not a digit, so it must have stopped
      // exactly at the closing bracket. This refuses "a[1x]", "a[]" and "a[1][2]"; a minus sign
      // fails too because the target is unsigned.
      if (part.back() != ']' || ec != std::errc() || end != last || first == last)
        throw EditError("bad index in edit path `" + path + "`");
      step.name = part.substr(0, open);
      step.index = index;
    }
    if (step.name.empty()) throw EditError("empty field name in edit path `" + path + "`");
    steps.push_back(std::move(step));
    if (dot == std::string::npos) return steps;
    start = dot + 1;
  }
}

// Looks the name up as written in the .proto (header_info, not the JSON form headerInfo). An index
// on a field that is not repeated is refused here; a missing index is left to checked_steps,
// because it depends on the operation.
const FD& field_of(const pb::Descriptor& type, const Step& step, const std::string& path) {
  const FD* fd = type.FindFieldByName(step.name);
  if (fd == nullptr) throw EditError("`" + type.full_name() + "` has no field `" + step.name + "` (edit path `" + path + "`)");
  if (step.index && !fd->is_repeated())
    throw EditError("field `" + step.name + "` is not repeated (edit path `" + path + "`)");
  return *fd;
}

// Turns the JSON library's exception into EditError, so callers have one type to catch.
nlohmann::json parse_value(const Edit& edit) {
  try {
    return nlohmann::json::parse(edit.value);
  } catch (const nlohmann::json::exception& e) {
    throw EditError("edit value for `" + edit.path + "` is not JSON: " + e.what());
  }
}

// The parser stores non-negative integers as unsigned and negative ones as signed, hence two
// branches. For uint32_t, 4294967296 exceeds the maximum of 4294967295 and falls through to the
// throw; -1 does too, since the signed branch is compiled out for unsigned types. A value such as
// 1.0 is a float in JSON and is refused.
template <class T>
T integer(const nlohmann::json& v, const std::string& path) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    }
  }
  throw EditError("edit value for `" + path + "` is not an integer of the field's range");
}

// Goes back to text because protobuf's JSON parser reads text. It also knows the special forms,
// such as a bare string for a string wrapper.
void set_message(pb::Message& target, const nlohmann::json& v, const std::string& path) {
  auto status = pb::util::JsonStringToMessage(v.dump(), &target);
  if (!status.ok()) throw EditError("edit value for `" + path + "` does not fit the message: " + status.ToString());
}

void set_singular(pb::Message& m, const FD& fd, const nlohmann::json& v, const std::string& path) {
  const pb::Reflection& r = *m.GetReflection();
  switch (fd.cpp_type()) {
    case FD::CPPTYPE_INT32: r.SetInt32(&m, &fd, integer<int32_t>(v, path)); return;
    case FD::CPPTYPE_INT64: r.SetInt64(&m, &fd, integer<int64_t>(v, path)); return;
    case FD::CPPTYPE_UINT32: r.SetUInt32(&m, &fd, integer<uint32_t>(v, path)); return;
    case FD::CPPTYPE_UINT64: r.SetUInt64(&m, &fd, integer<uint64_t>(v, path)); return;
    // Set by number, not by enumerator, so that values the enumeration does not define can be
    // written.
    case FD::CPPTYPE_ENUM: r.SetEnumValue(&m, &fd, integer<int32_t>(v, path)); return;
    case FD::CPPTYPE_BOOL:
      if (!v.is_boolean()) throw EditError("edit value for `" + path + "` is not a bool");
      r.SetBool(&m, &fd, v.get<bool>());
      return;
    case FD::CPPTYPE_DOUBLE:
    case FD::CPPTYPE_FLOAT:
      // Integers count as numbers here, so 3 is accepted for a double field.
      if (!v.is_number()) throw EditError("edit value for `" + path + "` is not a number");
      if (fd.cpp_type() == FD::CPPTYPE_DOUBLE) {
        r.SetDouble(&m, &fd, v.get<double>());
      } else {
        r.SetFloat(&m, &fd, v.get<float>());
      }
      return;
    // This type covers both string and bytes fields. A bytes field gets the characters of the JSON
    // string as they are, without base64 decoding.
    case FD::CPPTYPE_STRING:
      if (!v.is_string()) throw EditError("edit value for `" + path + "` is not a string");
      r.SetString(&m, &fd, v.get<std::string>());
      return;
    case FD::CPPTYPE_MESSAGE: set_message(*r.MutableMessage(&m, &fd), v, path); return;
  }
}

// The steps of `edit.path`, each with its field in the message types the path walks through;
// indices are checked by the walk over a message.
std::vector<Step> checked_steps(const pb::Descriptor& type, const Edit& edit) {
  std::vector<Step> steps = parse_path(edit.path);
  const pb::Descriptor* at = &type;
  for (size_t i = 0; i < steps.size(); ++i) {
    const FD& fd = field_of(*at, steps[i], edit.path);
    steps[i].field = &fd;
    bool last = i + 1 == steps.size();
    // A field must be a message if the path goes on through it or if Set targets an element of it,
    // and if repeated it then needs an index. Set on elements of repeated scalars is therefore
    // refused. Remove may end on any field, and without an index it means the whole list.
    if (!last || (fd.is_repeated() && edit.op == Edit::Op::Set)) {
      if (fd.cpp_type() != FD::CPPTYPE_MESSAGE)
        throw EditError("field `" + fd.name() + "` is not a message (edit path `" + edit.path + "`)");
      if (fd.is_repeated() && !steps[i].index)
        throw EditError("repeated field `" + fd.name() + "` needs an index (edit path `" + edit.path + "`)");
    }
    if (!last) at = fd.message_type();
  }
  return steps;
}

}  // namespace

void check_edit(const pb::Descriptor& type, const Edit& edit) {
  checked_steps(type, edit);
  if (edit.op == Edit::Op::Set) parse_value(edit);
}

// Walks to the message that holds the last field, then removes or sets that field. The index
// dereferences below depend on checked_steps having required an index wherever one is read.
void apply_edit(pb::Message& message, const Edit& edit) {
  std::vector<Step> steps = checked_steps(*message.GetDescriptor(), edit);
  pb::Message* m = &message;
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    const FD& fd = *steps[i].field;
    const pb::Reflection& r = *m->GetReflection();
    if (fd.is_repeated()) {
      // Compared as size_t before the cast to int, so a huge index cannot wrap into a valid one.
      if (*steps[i].index >= static_cast<size_t>(r.FieldSize(*m, &fd)))
        throw EditError("edit path `" + edit.path + "` indexes past the end of `" + fd.name() + "`");
      m = r.MutableRepeatedMessage(m, &fd, static_cast<int>(*steps[i].index));
    } else {
      // Creates the submessage if absent; inside a oneof this also clears the member that was set
      // before.
      m = r.MutableMessage(m, &fd);
    }
  }
  const Step& step = steps.back();
  const FD& fd = *step.field;
  const pb::Reflection& r = *m->GetReflection();

  if (edit.op == Edit::Op::Remove) {
    if (!step.index) {
      r.ClearField(m, &fd);
      return;
    }
    int size = r.FieldSize(*m, &fd);
    if (*step.index >= static_cast<size_t>(size))
      throw EditError("edit path `" + edit.path + "` indexes past the end of `" + fd.name() + "`");
    // Reflection can only drop the last element, so neighbours are swapped until the target is
    // last. Removing index 0 of [A, B, C] gives [B, A, C], then [B, C, A], then [B, C], keeping
    // the order of the rest.
    for (int i = static_cast<int>(*step.index); i + 1 < size; ++i) r.SwapElements(m, &fd, i, i + 1);
    r.RemoveLast(m, &fd);
    return;
  }

  nlohmann::json value = parse_value(edit);
  if (!fd.is_repeated()) {
    set_singular(*m, fd, value, edit.path);
    return;
  }
  int size = r.FieldSize(*m, &fd);
  // Unlike Remove, Set allows index == size. With two elements, 0 and 1 change existing ones, 2
  // appends and 3 throws.
  if (*step.index > static_cast<size_t>(size))
    throw EditError("edit path `" + edit.path + "` indexes past the end of `" + fd.name() + "`");
  pb::Message* element = *step.index == static_cast<size_t>(size)
                             ? r.AddMessage(m, &fd)
                             : r.MutableRepeatedMessage(m, &fd, static_cast<int>(*step.index));
  set_message(*element, value, edit.path);
}

}  // namespace quorvel_sim
