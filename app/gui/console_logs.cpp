#include "app/gui/console_logs.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/app/app.hpp"
#include "app/gui/fonts.hpp"
#include "app/gui/shell_words.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"
#include "cli/cli.hpp"
#include "cli/command.hpp"
#include "platform/args/render.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui::console_logs {
namespace {

constexpr std::string_view kGrammarName = "ConsoleCommand";
constexpr std::string_view kSecretCommand = "set-seed-from-mnemonic";

platform::args::Command grammar() {
  platform::args::Command command{.name = std::string(kGrammarName)};
  command.subcommands = halvern_app_cli_lib::subcommands();
  command.subcommand_required = true;
  command.help_when_empty = true;
  return command;
}

const platform::args::Command& console_command_grammar() {
  static const platform::args::Command command = grammar();
  return command;
}

// Appends `text`; a refused write becomes an ERROR event.
void append(const line_buffer::LineBufferWriter& writer, std::string_view text) {
  try {
    writer.write_all(text);
  } catch (const std::exception& e) {
    platform::log::error(kLogTarget, util::cause_chain(e));
  }
}

// Wipes the toolkit's copies of the text of the field being edited and empties it.
void wipe_edit_state(ImGuiInputTextState& state) {
  if (!state.TextW.empty()) sodium_memzero(state.TextW.Data, static_cast<std::size_t>(state.TextW.Size) * sizeof(ImWchar));
  if (!state.TextA.empty()) sodium_memzero(state.TextA.Data, static_cast<std::size_t>(state.TextA.Size));
  if (!state.InitialTextA.empty()) {
    sodium_memzero(state.InitialTextA.Data, static_cast<std::size_t>(state.InitialTextA.Size));
  }
  state.CurLenW = 0;
  state.CurLenA = 0;
  state.CursorClamp();
}

void wipe_words(std::vector<std::string>& words) {
  for (std::string& word : words) sodium_memzero(word.data(), word.size());
}

// Plain Enter never inserts a line break; Shift+Enter does. Enter itself is read by the tab.
int command_filter(ImGuiInputTextCallbackData* data) {
  if (data->EventChar == '\n' && !ImGui::GetIO().KeyShift) return 1;
  return 0;
}

boost::asio::awaitable<void> run_command(halvern_app_cli_lib::Cli cli, platform::async::Handle runtime,
                                         line_buffer::LineBufferWriter writer) {
  std::string text;
  std::exception_ptr failure;
  try {
    auto pending = std::move(cli).run(runtime);
    text = co_await std::move(pending);
  } catch (...) {
    failure = std::current_exception();
  }
  append(writer, (failure ? util::cause_chain(failure) : text) + "\n");
}

// What of each log line the area shows: the characters left of its right edge and the one
// crossing it. Whatever lies further right is never seen, so the toolkit is not given it.
class LineCutter {
 public:
  // For the current font and an area `right_edge` wide.
  explicit LineCutter(float right_edge)
      : font_(ImGui::GetFont()), scale_(ImGui::GetFontSize() / font_->FontSize), right_edge_(right_edge) {
    // A font whose printable ASCII characters are all as wide (the monospace one): a line of
    // them is cut by its length alone.
    const float width = font_->GetCharAdvance(' ');
    bool uniform = width > 0;
    for (ImWchar c = 33; c < 127 && uniform; ++c) uniform = font_->GetCharAdvance(c) == width;
    if (uniform) ascii_columns_ = static_cast<std::size_t>(right_edge / (width * scale_)) + 2;
  }

  // Appends to `out` the part of `line` in view, then the line's break when it has one.
  void append(std::string& out, std::string_view line) const {
    const bool broken = !line.empty() && line.back() == '\n';
    if (broken) line.remove_suffix(1);
    out.append(line.data(), in_view(line));
    if (broken) out += '\n';
  }

 private:
  // The length of the part of `line` (without its break) in view. Control characters count as
  // no width, so nothing that shows is ever cut.
  std::size_t in_view(std::string_view line) const {
    if (ascii_columns_ && line.size() > *ascii_columns_) {
      const std::string_view head = line.substr(0, *ascii_columns_);
      if (std::all_of(head.begin(), head.end(), [](char c) { return c >= 32 && c < 127; })) return head.size();
    }
    const char* at = line.data();
    const char* const end = line.data() + line.size();
    float x = 0;
    while (at < end && x <= right_edge_) {
      unsigned int c = static_cast<unsigned char>(*at);
      if (c < 0x80) {
        ++at;
      } else {
        at += ImTextCharFromUtf8(&c, at, end);
      }
      if (c >= 32) x += font_->GetCharAdvance(static_cast<ImWchar>(c)) * scale_;
    }
    return static_cast<std::size_t>(at - line.data());
  }

  const ImFont* font_;
  float scale_;
  float right_edge_;
  std::optional<std::size_t> ascii_columns_;
};

}  // namespace

ConsoleLogs::ConsoleLogs(line_buffer::LineBuffer buffer, std::string rpc_url,
                         std::optional<std::uint64_t> timeout_seconds)
    : buffer_(std::move(buffer)),
      rpc_url_(std::move(rpc_url)),
      timeout_seconds_(timeout_seconds),
      command_input_(new char[kCommandLineMax + 1]()) {}

ConsoleLogs::~ConsoleLogs() { sodium_memzero(command_input_.get(), kCommandLineMax + 1); }

void ConsoleLogs::set_server_error(std::exception_ptr error) { server_error_ = util::cause_chain(error); }

void ConsoleLogs::clear_command_line() {
  sodium_memzero(command_input_.get(), std::strlen(command_input_.get()));
  // The field being edited keeps its own copy of the text: wipe and empty it too, so that the
  // field shows the empty line and keeps the focus.
  if (ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetID("##command"))) {
    wipe_edit_state(*state);
  }
}

void ConsoleLogs::poll() {
  if (command_ && command_->try_take()) command_.reset();
}

void ConsoleLogs::console_command(const app::App& app) {
  const std::string_view line(command_input_.get());
  std::optional<std::vector<std::string>> words = shell_words::split(line);
  if (!words) return;
  const bool secret = !words->empty() && (*words)[0] == kSecretCommand;
  const line_buffer::LineBufferWriter writer(buffer_);
  try {
    writer.write_all(secret ? "> " + std::string(kSecretCommand) + " [mnemonic hidden]\n" : "> " + std::string(line) + "\n");
  } catch (const std::exception& e) {
    platform::log::error(kLogTarget, util::cause_chain(e));
    clear_command_line();
    wipe_words(*words);
    return;
  }
  clear_command_line();

  const platform::args::Command& grammar = console_command_grammar();
  auto parsed = platform::args::parse(grammar, kGrammarName, *words);
  std::optional<halvern_app_cli_lib::Command> command;
  std::string refusal;
  if (auto* outcome = std::get_if<platform::args::Outcome>(&parsed)) {
    refusal = std::move(outcome->text);
  } else {
    try {
      command.emplace(halvern_app_cli_lib::read_command(std::get<platform::args::Matches>(parsed)));
    } catch (const halvern_app_cli_lib::ReadError& e) {
      refusal = platform::args::error(grammar, kGrammarName, {}, e.text()).text;
    }
  }
  wipe_words(*words);
  if (!command) {
    // The grammar's text about a phrase line could quote the phrase: show the subcommand's help.
    if (secret) {
      refusal = platform::args::help_text(platform::args::resolve_path(grammar, {std::string(kSecretCommand)}),
                                          kGrammarName, false);
    }
    if (!refusal.empty() && refusal.back() != '\n') refusal += '\n';
    append(writer, refusal);
    return;
  }
  halvern_app_cli_lib::Cli cli;
  cli.rpc_url = rpc_url_;
  cli.timeout = timeout_seconds_;
  cli.verbose = false;
  cli.command = std::move(*command);
  command_.emplace(platform::async::Promise<void>::spawn(
      app.runtime->executor(), run_command(std::move(cli), app.runtime->handle(), writer)));
}

void ConsoleLogs::show(const app::App* app) {
  poll();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushFont(fonts::monospace());
  const float line_height = ImGui::GetTextLineHeight();
  ImGui::PopFont();
  const int lines = 1 + static_cast<int>(std::count(command_input_.get(),
                                                    command_input_.get() + std::strlen(command_input_.get()), '\n'));
  const float input_height = line_height * static_cast<float>(std::min(lines, 8)) + style.FramePadding.y * 2;
  float below = input_height + style.ItemSpacing.y;
  if (server_error_) below += ImGui::GetTextLineHeightWithSpacing();

  {
    widgets::Panel log("log", ImVec2(0, -below));
    const line_buffer::LineBuffer::ReadGuard text = buffer_.as_str();
    const std::string_view view = text.str();
    if (lines_version_ != text.version()) {
      lines_version_ = text.version();
      line_starts_.assign(1, 0);
      for (std::size_t at = view.find('\n'); at != std::string_view::npos; at = view.find('\n', at + 1))
        line_starts_.push_back(at + 1);
    }
    const std::size_t lines = line_starts_.size();
    const float padding = style.FramePadding.y;
    // At least the whole area high, also while the log holds few lines or none.
    const float height = std::max(line_height * static_cast<float>(lines) + padding * 2 + line_height,
                                  ImGui::GetContentRegionAvail().y);
    ImGui::PushFont(fonts::monospace());
    // The toolkit's field goes over its whole text every frame. It gets the whole log only while
    // the pointer is over the area or the field is in use (selecting, copying); otherwise the
    // lines in view, each cut at the area's right edge, at their place in the area, which
    // scrolls over the whole log's height.
    const bool in_use =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) || ImGui::GetActiveID() == ImGui::GetID("##log");
    if (in_use) {
      // Read-only: the toolkit never writes into the buffer; the kept text ends in the string's NUL.
      ImGui::InputTextMultiline("##log", const_cast<char*>(view.data()), view.size() + 1, ImVec2(-FLT_MIN, height),
                                ImGuiInputTextFlags_ReadOnly);
      probe::record(probe::Kind::Field, "log", view, true, widgets::text_colour());
    } else {
      const float top = ImGui::GetCursorPosY();
      const float scroll = ImGui::GetScrollY();
      const auto line_at = [&](float y) {
        return y <= padding ? std::size_t{0} : static_cast<std::size_t>((y - padding) / line_height);
      };
      const std::size_t first = std::min(lines - 1, line_at(scroll) - std::min<std::size_t>(line_at(scroll), 1));
      const std::size_t last = std::min(lines, line_at(scroll + ImGui::GetWindowHeight()) + 2);
      const float shown_height = last == lines ? height - line_height * static_cast<float>(first)
                                               : line_height * static_cast<float>(last - first) + padding * 2;
      ImGui::SetCursorPosY(top + line_height * static_cast<float>(first));
      // Drawn as the read-only field draws itself (its frame, then its text inside the frame's
      // padding, clipped half a padding in from the sides), without the field: nothing here
      // reacts before the pointer comes over the area. The same lines in the same place copy
      // the last frame's vertices back.
      const ImVec2 min = ImGui::GetCursorScreenPos();
      const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + shown_height);
      std::uint64_t key = draw_cache::mix(text.version(), (std::uint64_t{first} << 32) | last);
      key = draw_cache::mix(draw_cache::mix(key, min), max);
      key = draw_cache::mix(key, (std::uint64_t{ImGui::GetColorU32(ImGuiCol_FrameBg)} << 32) |
                                     ImGui::GetColorU32(ImGuiCol_Text));
      key = draw_cache::mix(key, std::uint64_t{reinterpret_cast<std::uintptr_t>(ImGui::GetFont())});
      if (!log_cache_.replay_or_begin(key)) {
        const LineCutter cutter(ImGui::GetContentRegionAvail().x);
        shown_lines_.clear();
        for (std::size_t line = first; line < last; ++line) {
          const std::size_t end = line + 1 < lines ? line_starts_[line + 1] : view.size();
          cutter.append(shown_lines_, view.substr(line_starts_[line], end - line_starts_[line]));
        }
        ImDrawList& draw = *ImGui::GetWindowDrawList();
        draw.AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
        const float inset = std::floor(style.FramePadding.x * 0.5f);
        const ImVec4 clip(min.x + inset, min.y, max.x - inset, max.y);
        draw.AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x + style.FramePadding.x, min.y + padding),
                     ImGui::GetColorU32(ImGuiCol_Text), shown_lines_.data(), shown_lines_.data() + shown_lines_.size(),
                     0, &clip);
        log_cache_.end();
      }
      probe::record_at(probe::Kind::Field, "log", view, widgets::text_colour(), min.x, min.y, max.x, max.y);
      ImGui::SetCursorPosY(top + height);
      ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::PopFont();
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  }

  probe::Scope scope("command_input");
  if (server_error_) widgets::coloured_label(widgets::kWarningRed, *server_error_);
  const bool enabled = app != nullptr && !running();
  ImGui::BeginDisabled(!enabled);
  ImGui::PushFont(fonts::monospace());
  ImGui::InputTextMultiline("##command", command_input_.get(), kCommandLineMax + 1, ImVec2(-FLT_MIN, input_height),
                            ImGuiInputTextFlags_CallbackCharFilter, command_filter);
  if (command_input_[0] == '\0') {
    // The hint: the toolkit's multi-line field has none of its own.
    const ImVec2 at(ImGui::GetItemRectMin().x + style.FramePadding.x, ImGui::GetItemRectMin().y + style.FramePadding.y);
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), "help");
  }
  ImGui::PopFont();
  ImGui::EndDisabled();
  probe::record(probe::Kind::Field, "command", command_input_[0] == '\0' ? "help" : command_input_.get(), enabled,
                widgets::text_colour());

  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) && !io.KeyCtrl && !io.KeySuper && !io.KeyShift) {
    if (app != nullptr && !running()) console_command(*app);
  }
}

}  // namespace quorvel_node::gui::console_logs
