// Sample values of the chain records, built once by the project's own constructors, that the
// seed corpora of several targets start from.
#pragma once

#include <array>
#include <cstdint>

#include "quorvel-core/game/game.hpp"
#include "types/accumulator.hpp"
#include "types/block.hpp"
#include "types/transaction.hpp"

namespace quorvel_fuzz {

// 32 bytes of `b`.
std::array<uint8_t, 32> filled32(uint8_t b);
// The sidechain address of 20 bytes of `b`.
halvern_types::address::Address filled_address(uint8_t b);

struct Samples {
  halvern_types::authorization::Authorization auth;
  halvern_types::transaction::Output value, withdrawal, deposit;
  halvern_types::transaction::outpoint::OutPoint outpoint;
  halvern_types::transaction::Transaction transaction;
  halvern_types::block::Header header;
  halvern_types::block::Block block;
  halvern_types::Accumulator accumulator;
  quorvel_core::game::Game game;

  Samples();
};

// The samples, built on first use (the authorization signs with a fresh key).
const Samples& samples();

}  // namespace quorvel_fuzz
