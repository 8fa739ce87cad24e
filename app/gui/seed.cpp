/*
 * Draws a form that stores a wallet seed from a BIP39 phrase and follows the store while it runs
 * on the blocking pool. Each `show` first collects a finished job through `poll`, then draws the
 * fields and may start a new job. A promise held in `setting_` marks a job as running and disables
 * both buttons. The job works on its own copy of the phrase, so the form's buffers need not stay
 * unchanged meanwhile. Success wipes the buffers and the toolkit's edit state; failure keeps them
 * and shows the error.
 */
#include "app/gui/seed.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <sodium.h>

#include <cstring>
#include <memory>

#include "app/app/app.hpp"
#include "app/gui/util.hpp"
#include "app/gui/widgets.hpp"
#include "platform/bip39/bip39.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui::seed {
namespace {

constexpr std::string_view kPhraseField = "seed";
constexpr std::string_view kPassphraseField = "passphrase";

// A copy of the phrase for the blocking job, wiped when the job lets go of it.
struct SecretCopy {
  explicit SecretCopy(std::string_view text) : text(text) {}
  ~SecretCopy() { sodium_memzero(text.data(), text.size()); }
  SecretCopy(const SecretCopy&) = delete;
  SecretCopy& operator=(const SecretCopy&) = delete;
  std::string text;
};

// Twelve words from 128 bits of the operating system's randomness, joined by single spaces.
void generate_into(std::array<char, SetSeed::kBufferSize>& buffer) {
  std::array<unsigned char, 16> entropy{};
  randombytes_buf(entropy.data(), entropy.size());
  const platform::bip39::Mnemonic mnemonic = platform::bip39::Mnemonic::from_entropy(entropy);
  sodium_memzero(entropy.data(), entropy.size());
  // Zeroing the whole buffer supplies the terminator, which the loop never writes, and clears the
  // tail of a longer earlier phrase. Twelve words of at most 8 letters and 11 spaces take 107
  // bytes at most, well inside the 512.
  sodium_memzero(buffer.data(), buffer.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < mnemonic.word_count(); ++i) {
    const std::string_view word = mnemonic.word(i);
    if (i > 0) buffer[at++] = ' ';
    std::memcpy(buffer.data() + at, word.data(), word.size());
    at += word.size();
  }
}

// The toolkit's copy of the text being edited (the active field's state), wiped and released.
void wipe_edit_state() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  ImGuiInputTextState& state = context->InputTextState;
  // `Size` counts elements, so the wide text needs the factor to be wiped in full.
  if (!state.TextW.empty()) sodium_memzero(state.TextW.Data, static_cast<std::size_t>(state.TextW.Size) * sizeof(ImWchar));
  if (!state.TextA.empty()) sodium_memzero(state.TextA.Data, static_cast<std::size_t>(state.TextA.Size));
  if (!state.InitialTextA.empty()) sodium_memzero(state.InitialTextA.Data, static_cast<std::size_t>(state.InitialTextA.Size));
  // The lengths go to zero before the clamp, which then pulls cursor and selection back to 0.
  state.CurLenW = 0;
  state.CurLenA = 0;
  state.CursorClamp();
  state.ID = 0;
  ImGui::ClearActiveID();
}

}  // namespace

// Validity is whether parsing throws the library's own error; exceptions of other types pass
// through to the caller.
bool phrase_is_valid(const char* phrase) {
  try {
    (void)platform::bip39::Mnemonic::parse(phrase);
    return true;
  } catch (const platform::bip39::Error&) {
    return false;
  }
}

SetSeed::~SetSeed() { wipe(); }

void SetSeed::wipe() {
  sodium_memzero(phrase_.data(), phrase_.size());
  sodium_memzero(passphrase_.data(), passphrase_.size());
}

void SetSeed::poll() {
  if (!setting_) return;
  auto outcome = setting_->try_take();
  if (!outcome) return;
  // Reset before the outcome is examined, so that failure as well as success enables the buttons
  // again.
  setting_.reset();
  if (outcome->has_value()) {
    wipe();
    // A field being edited keeps its own copy of the text, which wiping the form's buffers does
    // not reach.
    wipe_edit_state();
    error_.reset();
    return;
  }
  const std::string chain = util::cause_chain(outcome->error());
  platform::log::error(kLogTarget, chain);
  error_ = chain;
}

void SetSeed::show(const app::App& app) {
  poll();
  widgets::buffer_field(kPhraseField, phrase_.data(), phrase_.size(), "seed", false, true);
  ImGui::SameLine();
  if (widgets::button("generate", !setting_)) generate_into(phrase_);
  widgets::buffer_field(kPassphraseField, passphrase_.data(), passphrase_.size(), "passphrase", true, true);
  const bool passphrase_empty = passphrase_[0] == '\0';
  // The cheap tests come first: the phrase is parsed on a frame only when no job runs and the
  // passphrase is empty.
  const bool enabled = !setting_ && passphrase_empty && phrase_is_valid(phrase_.data());
  if (widgets::button("set", enabled)) {
    error_.reset();
    // `SecretCopy` cannot be copied, so the closure holds it through a shared pointer; the wipe
    // happens when the last owner goes.
    auto phrase = std::make_shared<SecretCopy>(phrase_.data());
    auto job = app.runtime->handle().run_blocking(
        [wallet = app.wallet, phrase] { wallet.set_seed_from_mnemonic(phrase->text); });
    setting_.emplace(platform::async::Promise<void>::spawn(app.runtime->executor(), std::move(job)));
  }
  if (setting_) {
    ImGui::SameLine();
    widgets::spinner();
  }
  if (!passphrase_empty) widgets::coloured_label(widgets::kWarningRed, kPassphraseNotice);
  if (error_) widgets::coloured_label(widgets::kWarningRed, *error_);
}

}  // namespace quorvel_node::gui::seed
