#include "quorvel-core/game/game.hpp"

#include <string>

namespace quorvel_core::game {

namespace {

using platform::codec::DecodeError;
using platform::codec::Reader;

// An option tag: 0 absent, 1 present.
bool read_option_tag(Reader& r) {
  const uint8_t tag = r.u8();
  if (tag > 1) throw DecodeError::invalid_tag(tag);
  return tag == 1;
}

}  // namespace

uint64_t checked_add(uint64_t a, uint64_t b) {
  uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) platform::fatal("game amount overflow");
  return sum;
}

uint64_t Account::pending(u128 acc) const {
  return static_cast<uint64_t>((static_cast<u128>(keys) * acc - debt) >> 32);
}

Game Game::create(const Params& params, const Domain& domain, uint32_t start_height) {
  try {
    params.validate();
  } catch (const params::InvalidParams& e) {
    platform::fatal(std::string("invalid params: ") + e.what());
  }
  Game g;
  g.params = params;
  g.domain = domain;
  g.round = 1;
  g.deadline = params.start_time + 1;
  g.price = params.start_price;
  g.height = start_height - 1;  // wraps for start height 0
  return g;
}

void Game::settle(Account& account) {
  const uint64_t p = account.pending(acc);
  account.balance = checked_add(account.balance, p);
  account.debt += static_cast<u128>(p) << 32;
  div_out = checked_add(div_out, p);
}

void Game::deposit(const XOnlyKey& player, uint64_t amount) {
  Account& account = accounts[player];
  account.balance = checked_add(account.balance, amount);
}

bool Game::withdraw(const XOnlyKey& player, uint64_t amount) {
  auto it = accounts.find(player);
  if (it == accounts.end()) return false;
  settle(it->second);
  if (it->second.balance < amount) return false;
  it->second.balance -= amount;
  return true;
}

uint64_t Game::balance(const XOnlyKey& player) const {
  auto it = accounts.find(player);
  if (it == accounts.end()) return 0;
  return checked_add(it->second.balance, it->second.pending(acc));
}

u128 Game::total() const {
  u128 sum = static_cast<u128>(pot) + streak_pool + (div_in - div_out);
  for (const auto& [key, account] : accounts) sum += account.balance;
  return sum;
}

NextBuy Game::next_buy(const Fork& fork) const {
  const uint32_t c = clock + 1;
  NextBuy next;
  if (deadline < c) {
    next.price = params.start_price;
    next.left = params.start_time;
    next.round = round + 1;
  } else {
    next.price = price;
    next.left = deadline - c;
    next.round = round;
  }
  next.step_ppm = fork.step_ppm(params, height + 1, next.left);
  next.price_after = fork::apply_step(next.price, next.step_ppm);
  return next;
}

platform::codec::Bytes Game::encode() const {
  platform::codec::Bytes out;
  platform::codec::VectorSink sink(out);
  platform::codec::Writer w(sink);
  encode(w);
  return out;
}

Game Game::decode(Reader& r) {
  Game g;
  g.params = Params::decode(r);
  g.domain = Domain::decode(r);
  g.round = r.le<uint32_t>();
  g.deadline = r.le<uint32_t>();
  g.price = r.le<uint64_t>();
  g.pot = r.le<uint64_t>();
  g.streak_pool = r.le<uint64_t>();
  g.height = r.le<uint32_t>();
  g.clock = r.le<uint32_t>();
  // Counts are untrusted: every element is read before it is stored, so a false count fails
  // at the end of the input without allocating for it.
  const uint64_t n_accounts = r.le<uint64_t>();
  for (uint64_t i = 0; i < n_accounts; ++i) {
    const XOnlyKey key = r.array<32>();
    Account a;
    a.balance = r.le<uint64_t>();
    a.keys = r.le<uint64_t>();
    a.nonce = r.le<uint64_t>();
    a.debt = r.le<u128>();
    g.accounts.insert_or_assign(key, a);
  }
  g.total_keys = r.le<uint64_t>();
  g.acc = r.le<u128>();
  g.div_in = r.le<uint64_t>();
  g.div_out = r.le<uint64_t>();
  if (read_option_tag(r)) {
    LastBuy last;
    last.height = r.le<uint32_t>();
    const uint64_t n_buyers = r.le<uint64_t>();
    for (uint64_t i = 0; i < n_buyers; ++i) {
      const XOnlyKey key = r.array<32>();
      last.buyers.insert_or_assign(key, r.le<uint64_t>());
    }
    g.last_buy = std::move(last);
  }
  if (read_option_tag(r)) {
    Streak s;
    s.producer = r.array<32>();
    s.count = r.le<uint32_t>();
    g.streak = s;
  }
  return g;
}

}  // namespace quorvel_core::game
