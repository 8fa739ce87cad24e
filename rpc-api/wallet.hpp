// The wallet group: the wallet, block production and the node's own game account. For every
// method the wire name, operation name, path and "operationId" are one string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "rpc-api/method.hpp"
#include "rpc-api/open_api.hpp"
#include "rpc-api/schema.hpp"
#include "types/address.hpp"
#include "types/block.hpp"
#include "types/hashes.hpp"
#include "types/transaction.hpp"
#include "types/util/bitcoin_address.hpp"
#include "types/util/mainchain_hash.hpp"
#include "types/wallet.hpp"

namespace halvern_app_rpc_api::wallet {

namespace ht = halvern_types;
using Amount = uint64_t;

struct GetBlockTemplateResponse {
  // Given beside `block` so that the caller can request BMM without deriving the hash from the
  // block.
  ht::hashes::BlockHash critical_hash;
  ht::block::Block block;
  uint64_t fees_sats = 0;

  static constexpr std::string_view kName = "GetBlockTemplateResponse";
  // Selects api_component for this record, which makes integer minimums integral: the minimum of
  // `fees_sats` is written 0, not 0.0.
  static constexpr bool kApiRecord = true;
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("critical_hash", self.critical_hash,
      platform::record::doc("Block hash to commit to in a BMM request"));
    v("block", self.block,
      platform::record::doc("Block to pass to `connect_block` once its BMM request is included "
                            "in a\nmainchain block"));
    v("fees_sats", self.fees_sats,
      platform::record::doc("Fees collected by the transactions in the block, in sats"));
  }
  friend bool operator==(const GetBlockTemplateResponse&,
                         const GetBlockTemplateResponse&) = default;
};

// The result type needs its `ht::wallet::` prefix, since plain `Balance` in here names this
// struct.
struct Balance {
  QUORVEL_RPC_METHOD("balance", "Get balance in sats");
  using Params = NoParams;
  using Result = ht::wallet::Balance;
};

// The result has three sides: a Txid in C++, MainchainHash as the adapter that converts it, and
// BitcoinTxid for the document, where in_place turns it into a plain string.
struct CreateDeposit {
  QUORVEL_RPC_METHOD("create_deposit", "Deposit to address");
  struct Params {
    ht::address::Address address;
    Amount value_sats = 0;
    Amount fee_sats = 0;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      // The order of these calls is the positional order on the wire and decides which missing
      // field is reported first. Both amounts are uint64_t, so swapping their lines would still
      // compile while positional callers had value and fee exchanged.
      v("address", self.address);
      v("value_sats", self.value_sats);
      v("fee_sats", self.fee_sats);
    }
  };
  // The mainchain deposit transaction's txid.
  using Result = platform::bitcoin::Txid;
  using ResultAdapter = ht::util::MainchainHash;
  using ResultSchema = schema::BitcoinTxid;
};

struct CreateTransfer {
  QUORVEL_RPC_METHOD("create_transfer",
                     "Create a tx that transfers funds to the specified address");
  struct Params {
    ht::address::Address dest;
    // The zero is only a starting value. The field is required, so input without it fails instead
    // of sending 0.
    Amount value_sats = 0;
    Amount fee_sats = 0;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      // `["<address>", 2, 1]` reads as value 2 and fee 1; a fourth element would be ignored.
      v("dest", self.dest);
      v("value_sats", self.value_sats);
      v("fee_sats", self.fee_sats);
    }
  };
  using Result = ht::hashes::Txid;
};

struct CreateTransferMany {
  QUORVEL_RPC_METHOD("create_transfer_many",
                     "Create a tx that transfers funds to each address in `dests`,\nwhich maps "
                     "an address to a value in sats");
  // The positional form has two elements however many addresses `dests` holds, and the one fee is
  // for the whole transaction.
  struct Params {
    ht::wallet::TransferDests dests;
    Amount fee_sats = 0;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("dests", self.dests);
      v("fee_sats", self.fee_sats);
    }
  };
  using Result = ht::hashes::Txid;
};

struct CreateWithdrawal {
  QUORVEL_RPC_METHOD("create_withdrawal",
                     "Creates a tx that initiates a withdrawal to the specified mainchain\n"
                     "address");
  struct Params {
    // The placeholder only fills the member until reading replaces it: an empty object fails with
    // "missing field `mainchain_address`" and does not keep it.
    platform::bitcoin::Address mainchain_address = ht::util::BitcoinAddress::placeholder();
    Amount amount_sats = 0;
    Amount fee_sats = 0;
    Amount mainchain_fee_sats = 0;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      // The third argument is the adapter for this field. In the document it makes in_place choose
      // the BitcoinAddr schema.
      v("mainchain_address", self.mainchain_address, ht::util::BitcoinAddress{});
      v("amount_sats", self.amount_sats);
      // Two separate fees, both required: `fee_sats` is third by position and `mainchain_fee_sats`
      // fourth.
      v("fee_sats", self.fee_sats);
      v("mainchain_fee_sats", self.mainchain_fee_sats);
    }
  };
  using Result = ht::hashes::Txid;
};

struct FormatDepositAddress {
  QUORVEL_RPC_METHOD("format_deposit_address", "Format a deposit address");
  // Declares a Params with this single field; the member name is also the JSON key, so renaming it
  // changes the wire format.
  QUORVEL_RPC_PARAM1(ht::address::Address, address);
  using Result = std::string;
};

struct GenerateMnemonic {
  QUORVEL_RPC_METHOD("generate_mnemonic", "Generate a mnemonic seed phrase");
  using Params = NoParams;
  using Result = std::string;
};

struct GetBlockTemplate {
  QUORVEL_RPC_METHOD("get_block_template",
                     "Assemble a block to blind merge mine, without requesting BMM for it.\nThe "
                     "caller requests BMM for `critical_hash` itself, then passes the\nblock "
                     "back to `connect_block`.");
  using Params = NoParams;
  using Result = GetBlockTemplateResponse;
};

// A JsonValue result is documented as {}, so neither the compiler nor the document notices when
// the handler renames a key in its JSON text. The same holds for the other game methods that
// return one.
struct GameMyAccount {
  QUORVEL_RPC_METHOD("game_my_account",
                     "Quorvel: this node's own game account: its key, its `qrvl:` deposit "
                     "address, and its balance,\nkeys and nonce, final and (`preview`) as of the "
                     "latest L1 block.");
  using Params = NoParams;
  using Result = JsonValue;
};

struct GameBuy {
  QUORVEL_RPC_METHOD("game_buy",
                     "Quorvel: buy keys in the current round from this node's game account. The "
                     "price limit defaults\nto the current price stepped three times; the entry "
                     "lapses after three counted L1 blocks. The\nenforcer's wallet pays the L1 "
                     "fee.");
  struct Params {
    // The type bounds the count while reading: 65535 is accepted, 65536 fails with "invalid value:
    // integer `65536`, expected u16".
    uint16_t keys = 0;
    // A missing key and an explicit null both arrive as nullopt, so the handler cannot tell them
    // apart: `{"keys": 2}` reads as [2,null,null].
    std::optional<Amount> max_price_sats;
    std::optional<Amount> fee_sats;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("keys", self.keys);
      v("max_price_sats", self.max_price_sats);
      // To set the fee by position and leave the price limit at its default, a caller passes null
      // in between, as in [2, null, 500].
      v("fee_sats", self.fee_sats);
    }
  };
  using Result = JsonValue;
};

struct GameCashout {
  QUORVEL_RPC_METHOD("game_cashout",
                     "Quorvel: pay sats (0: everything) out of this node's game account as an "
                     "ordinary coin, to\n`dest` or else to a new address of this node's wallet.");
  struct Params {
    // Zero asks for everything, but it has to be written out. The field is required, so leaving it
    // away is an error and not a cashout of the whole balance.
    Amount amount_sats = 0;
    // Null or missing selects a new address of this node's wallet.
    std::optional<ht::address::Address> dest;
    std::optional<Amount> fee_sats;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("amount_sats", self.amount_sats);
      v("dest", self.dest);
      v("fee_sats", self.fee_sats);
    }
  };
  using Result = JsonValue;
};

struct GameSignBuy {
  QUORVEL_RPC_METHOD("game_sign_buy",
                     "Quorvel: sign a buy like `game_buy` without posting it. The result's "
                     "`entry` is the hex data of one\n`OP_RETURN` output (a single push) that "
                     "any L1 wallet can carry.");
  // Has no `fee_sats`, unlike GameBuy. Params written for `game_buy` are still accepted here: a
  // third element is ignored, and so is the unknown key in the object form.
  struct Params {
    uint16_t keys = 0;
    std::optional<Amount> max_price_sats;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("keys", self.keys);
      v("max_price_sats", self.max_price_sats);
    }
  };
  using Result = JsonValue;
};

struct GameSignCashout {
  QUORVEL_RPC_METHOD("game_sign_cashout",
                     "Quorvel: sign a cashout like `game_cashout` without posting it.");
  struct Params {
    // Required as in GameCashout, with 0 again meaning everything: `{"amount_sats": 0, "dest":
    // null}` reads as [0,null].
    Amount amount_sats = 0;
    std::optional<ht::address::Address> dest;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("amount_sats", self.amount_sats);
      v("dest", self.dest);
    }
  };
  using Result = JsonValue;
};

// The result is a plain string without an adapter, so the handler itself must supply the txid text
// in display order; CreateDeposit leaves that conversion to MainchainHash.
struct GameDeposit {
  QUORVEL_RPC_METHOD("game_deposit",
                     "Quorvel: deposit from the enforcer's wallet into this node's game account. "
                     "Returns the L1\ntransaction id.");
  struct Params {
    Amount value_sats = 0;
    // Required here, while GameFund's fee may be left out.
    Amount fee_sats = 0;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("value_sats", self.value_sats);
      v("fee_sats", self.fee_sats);
    }
  };
  // The L1 txid in the mainchain's display order.
  using Result = std::string;
};

struct GameFund {
  QUORVEL_RPC_METHOD("game_fund",
                     "Quorvel: move sats of this node's wallet coins into a game account (64 hex "
                     "characters; default:\nthis node's own) with a sidechain transaction. The "
                     "Quorvel block that includes it credits the\naccount. Refused until coin "
                     "deposits are active at the tip. Returns the transaction id.");
  struct Params {
    Amount amount_sats = 0;
    // Read as any string: the 64 hex characters are not checked at this stage, and "k" gets
    // through to the handler. Null or missing means this node's own account.
    std::optional<std::string> account;
    std::optional<Amount> fee_sats;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("amount_sats", self.amount_sats);
      v("account", self.account);
      v("fee_sats", self.fee_sats);
    }
  };
  using Result = ht::hashes::Txid;
};

struct GetNewAddress {
  QUORVEL_RPC_METHOD("get_new_address", "Get a new address");
  using Params = NoParams;
  using Result = ht::address::Address;
};

// A vector keeps the order the handler gives, so the sorting survives on the wire. A set would
// also add "uniqueItems" to the schema.
struct GetWalletAddresses {
  QUORVEL_RPC_METHOD("get_wallet_addresses", "Get wallet addresses, sorted by base58 encoding");
  using Params = NoParams;
  using Result = std::vector<ht::address::Address>;
};

struct GetWalletUtxos {
  QUORVEL_RPC_METHOD("get_wallet_utxos", "Get wallet UTXOs");
  using Params = NoParams;
  using Result = std::vector<ht::transaction::output::Pointed<>>;
};

// Absent params, [] and [null] all mean no bid given. Because the key is `fee`, an object with
// `fee_sats` also reads as no bid: the unknown key is skipped without an error. The void result is
// documented as {"default": null}.
struct Mine {
  QUORVEL_RPC_METHOD("mine", "Attempt to mine a sidechain block");
  // The BMM bid in sats; the one amount not named *_sats.
  QUORVEL_RPC_PARAM1(std::optional<Amount>, fee);
  using Result = void;
  using ResultSchema = void;
};

struct SetSeedFromMnemonic {
  QUORVEL_RPC_METHOD("set_seed_from_mnemonic", "Set the wallet seed from a mnemonic seed phrase");
  // The phrase is one string, not an array of words, and it is required: a call without params
  // fails with "No more params".
  QUORVEL_RPC_PARAM1(std::string, mnemonic);
  using Result = void;
  using ResultSchema = void;
};

// The result's schema refers to Transaction instead of spelling it out, so Transaction has to stay
// among the components registered in RpcDoc::openapi.
struct SignTransaction {
  QUORVEL_RPC_METHOD("sign_transaction", "Sign a transaction, and optionally broadcast it.");
  struct Params {
    ht::transaction::Transaction transaction;
    // Three states reach the handler: true, false and not given.
    std::optional<bool> broadcast;
    static constexpr std::string_view kName = "ParamsObject";
    template <class Self, class V>
    static void fields(Self& self, V&& v) {
      v("transaction", self.transaction);
      v("broadcast", self.broadcast);
    }
  };
  using Result = ht::transaction::Authorized<ht::transaction::Transaction>;
};

using Methods =
    std::tuple<Balance, CreateDeposit, CreateTransfer, CreateTransferMany, CreateWithdrawal,
               FormatDepositAddress, GenerateMnemonic, GetBlockTemplate, GameMyAccount, GameBuy,
               GameCashout, GameSignBuy, GameSignCashout, GameDeposit, GameFund, GetNewAddress,
               GetWalletAddresses, GetWalletUtxos, Mine, SetSeedFromMnemonic, SignTransaction>;

// Server, client and document all take their methods from the Methods tuple, so a new method
// struct has no effect on them until it is added there.
class RpcServer : public ServerOf<Methods> {};
class RpcClient : public ClientOf<Methods> {
 public:
  using ClientOf::ClientOf;
};

// The counts below follow the Methods tuple and the list in openapi(), and need changing along
// with them.
struct RpcDoc {
  // A new document: the 21 methods and their 20 components.
  static open_api::Document openapi();
};

}  // namespace halvern_app_rpc_api::wallet
