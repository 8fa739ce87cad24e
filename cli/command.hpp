// The client's command grammar: 49 subcommands, one struct each, in the order they are declared,
// listed in help and executed. Each struct names its subcommand, its about text and its fields;
// one field list drives the declaration on the argument parser and the reading back, so the two
// agree on identifiers and types.
//
// A field is declared with `positional(id)` or `option(id)` (long name: the id in kebab case;
// value name: the id in upper case). Its C++ type gives its presence and reading: a plain type is
// required, `std::optional` optional, `std::vector` a list of one or more words (empty when
// absent), `Defaulted<bool>` a boolean that is false when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/args/args.hpp"
#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "types/address.hpp"
#include "types/hashes.hpp"
#include "types/net/peer.hpp"
#include "types/transaction.hpp"
#include "types/util/bitcoin_address.hpp"
#include "types/wallet.hpp"

namespace halvern_app_cli_lib {

namespace ht = halvern_types;
using Sats = std::uint64_t;

// A field's place on the command line.
struct FieldSpec {
  // The key under which Declarer registers the argument and Filler takes its value, so it must be
  // unique within one struct. It also forms the visible names, and renaming it changes the command
  // line.
  std::string_view id;
  bool option = false;
  // Shown in the subcommand's help; empty when the field list gives none.
  std::string_view help{};
};
// Positional words are matched by the order of the fields() calls, so reordering those lines
// changes what users must type.
constexpr FieldSpec positional(std::string_view id, std::string_view help = {}) { return {id, false, help}; }
// For example option("fee_sats") is typed as "--fee-sats" and shown with the value name FEE_SATS.
// Options may stand in any order, also between positional words.
constexpr FieldSpec option(std::string_view id, std::string_view help = {}) { return {id, true, help}; }

// A boolean that is false when its argument is absent.
struct Defaulted {
  // Kept in a type of its own so that Declarer can tell it from a plain bool, which would be
  // required.
  bool value = false;
  friend bool operator==(const Defaulted&, const Defaulted&) = default;
};

// For commands without arguments: fields() visits nothing, so Declarer adds no argument and Filler
// reads none. Two values of such a type are equal.
#define QUORVEL_CLI_NO_ARGS(Variant, name, about)          \
  struct Variant {                                          \
    static constexpr std::string_view kName = name;         \
    static constexpr std::string_view kAbout = about;       \
    template <class Self, class V>                          \
    static void fields(Self&, V&&) {}                       \
    friend bool operator==(const Variant&, const Variant&) = default; \
  }

// Goes inside a struct that has fields and leaves the last semicolon to the user. The defaulted
// comparison covers every member, so each field type needs an operator==. A struct becomes a
// subcommand once it is also listed in Command below.
#define QUORVEL_CLI_NAMES(Variant, name, about)       \
  static constexpr std::string_view kName = name;     \
  static constexpr std::string_view kAbout = about;   \
  friend bool operator==(const Variant&, const Variant&) = default

QUORVEL_CLI_NO_ARGS(Balance, "balance", "Get balance in sats");

// Takes two required words, first the block and then the hash of the mainchain block.
struct ConnectBlock {
  QUORVEL_CLI_NAMES(ConnectBlock, "connect-block",
                    "Connect a block for which a BMM request was included in the specified mainchain block. "
                    "The block is the JSON returned by `get-block-template`");
  // Staying text means that a malformed block passes argument parsing: "not json" reads without an
  // error at this stage.
  std::string block;  // JSON text; the executor reads it
  platform::bitcoin::BlockHash main_block_hash;
  // The one field list, in the form the other structs repeat. `v` is a Declarer or a Filler and is
  // called once per field, in the order of the command line. A member left out here would be
  // neither declared nor read and would keep its initial value.
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.block, positional("block"));
    v(s.main_block_hash, positional("main_block_hash"));
  }
};

struct ConnectPeer {
  QUORVEL_CLI_NAMES(ConnectPeer, "connect-peer", "Connect to a peer");
  ht::net::peer::Address addr;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.addr, positional("addr"));
  }
};

// The address is a word and both amounts are required options, so "--fee-sats 1 <address>
// --value-sats 2" gives the value 2 and the fee 1.
struct CreateDeposit {
  QUORVEL_CLI_NAMES(CreateDeposit, "create-deposit", "Deposit to address");
  ht::address::Address address;
  // The 0 is just the start value of the struct. As a plain type the option is required, so
  // leaving it out is an error and does not send 0.
  Sats value_sats = 0;
  Sats fee_sats = 0;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.address, positional("address"));
    v(s.value_sats, option("value_sats"));
    v(s.fee_sats, option("fee_sats"));
  }
};

// Has the same shape as CreateDeposit, but the address goes under the id "dest", which is what
// help and error texts show.
struct CreateTransfer {
  QUORVEL_CLI_NAMES(CreateTransfer, "create-transfer", "Create a tx that transfers funds to the specified address");
  ht::address::Address dest;
  Sats value_sats = 0;
  Sats fee_sats = 0;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.dest, positional("dest"));
    v(s.value_sats, option("value_sats"));
    v(s.fee_sats, option("fee_sats"));
  }
};

struct CreateTransferMany {
  QUORVEL_CLI_NAMES(CreateTransferMany, "create-transfer-many",
                    "Create a tx that transfers funds to each address in a JSON map of address to value in sats, "
                    "such as `{\"<address>\": 1000}`");
  // Read as JSON while the arguments are parsed, so a bad map is refused before the command runs.
  // "{}" reads as an empty map; an address that appears twice and text after the closing brace are
  // errors.
  ht::wallet::TransferDests dests;
  Sats fee_sats = 0;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.dests, positional("dests"));
    v(s.fee_sats, option("fee_sats"));
  }
};

struct CreateWithdrawal {
  QUORVEL_CLI_NAMES(CreateWithdrawal, "create-withdrawal",
                    "Creates a tx that initiates a withdrawal to the specified mainchain address");
  // Declaring and reading both begin with a default-constructed struct, and the placeholder is the
  // address it holds until then. The argument is required, so a successful read replaces it.
  platform::bitcoin::Address mainchain_address = ht::util::BitcoinAddress::placeholder();
  Sats amount_sats = 0;
  Sats fee_sats = 0;
  // Separate from fee_sats and required as well: a withdrawal names both fees, with no default for
  // either.
  Sats mainchain_fee_sats = 0;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.mainchain_address, positional("mainchain_address"));
    v(s.amount_sats, option("amount_sats"));
    v(s.fee_sats, option("fee_sats"));
    v(s.mainchain_fee_sats, option("mainchain_fee_sats"));
  }
};

// The word goes through the address parser, so text that is not an address is refused while the
// arguments are read.
struct FormatDepositAddress {
  QUORVEL_CLI_NAMES(FormatDepositAddress, "format-deposit-address", "Format a deposit address");
  ht::address::Address address;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.address, positional("address"));
  }
};

// Reads its address as ConnectPeer does, so a word without a port means port 4088. A peer known
// under another port has to be given with that port.
struct ForgetPeer {
  QUORVEL_CLI_NAMES(ForgetPeer, "forget-peer",
                    "Delete peer from known_peers DB. Connections to the peer are not terminated");
  ht::net::peer::Address addr;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.addr, positional("addr"));
  }
};

QUORVEL_CLI_NO_ARGS(GenerateMnemonic, "generate-mnemonic", "Generate a mnemonic seed phrase");
QUORVEL_CLI_NO_ARGS(GetBestMainchainBlockHash, "get-best-mainchain-block-hash", "Get the best mainchain block hash");
QUORVEL_CLI_NO_ARGS(GetBestSidechainBlockHash, "get-best-sidechain-block-hash", "Get the best sidechain block hash");

struct GetBlock {
  QUORVEL_CLI_NAMES(GetBlock, "get-block", "Get the block with specified block hash, if it exists");
  ht::hashes::BlockHash block_hash;
  // Three states: absent stays nullopt, apart from an explicit "false". A Defaulted field would
  // merge those two.
  std::optional<bool> verbose;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.block_hash, positional("block_hash"));
    v(s.verbose, positional("verbose"));
  }
};

QUORVEL_CLI_NO_ARGS(GetBlockcount, "get-blockcount", "Get the current block count");

struct GetBlockHash {
  QUORVEL_CLI_NAMES(GetBlockHash, "get-block-hash",
                    "Get the block hash at the specified height in the active chain, if it exists");
  // 32 bits wide, so 4294967295 is the largest height that reads and 4294967296 is refused. "-1"
  // does not reach the number reader: the parser takes it for an unknown option.
  std::uint32_t height = 0;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.height, positional("height"));
  }
};

struct GetBlockIndex {
  QUORVEL_CLI_NAMES(GetBlockIndex, "get-block-index", "Get everything about a block that its body does not carry");
  ht::hashes::BlockHash block_hash;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.block_hash, positional("block_hash"));
  }
};

// Its JSON output is the text that ConnectBlock expects as its first word.
QUORVEL_CLI_NO_ARGS(GetBlockTemplate, "get-block-template",
                    "Assemble a block to blind merge mine, without requesting BMM for it");

// The hash is an ht::hashes::BlockHash, the type of the sidechain's own blocks here, while
// ConnectBlock holds its mainchain hash as a platform::bitcoin::BlockHash.
struct GetBmmInclusions {
  QUORVEL_CLI_NAMES(GetBmmInclusions, "get-bmm-inclusions", "Get mainchain blocks that commit to a specified block hash");
  ht::hashes::BlockHash block_hash;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.block_hash, positional("block_hash"));
  }
};

QUORVEL_CLI_NO_ARGS(GetNewAddress, "get-new-address", "Get a new address");

struct GetStxos {
  QUORVEL_CLI_NAMES(GetStxos, "get-stxos", "Get stxos for addresses");
  // One argument takes any number of words. None at all is accepted and gives an empty list, so it
  // must stay the last positional field.
  std::vector<ht::address::Address> addresses;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.addresses, positional("addresses"));
  }
};

// The word must read as a txid: "xyz" is refused during parsing, so no request is sent for it.
struct GetTransaction {
  QUORVEL_CLI_NAMES(GetTransaction, "get-transaction", "Get transaction by txid");
  ht::hashes::Txid txid;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.txid, positional("txid"));
  }
};

struct GetUtxos {
  QUORVEL_CLI_NAMES(GetUtxos, "get-utxos", "Get utxos for addresses");
  // Repeated addresses are kept: the same address given twice makes a list of two.
  std::vector<ht::address::Address> addresses;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.addresses, positional("addresses"));
  }
};

QUORVEL_CLI_NO_ARGS(GetWalletAddresses, "get-wallet-addresses", "Get wallet addresses, sorted by base58 encoding");
QUORVEL_CLI_NO_ARGS(GetWalletUtxos, "get-wallet-utxos", "Get wallet UTXOs");

// The id is read by M6id's own text parser, whose error becomes the reason shown for a refused
// word.
struct GetWithdrawalBundle {
  QUORVEL_CLI_NAMES(GetWithdrawalBundle, "get-withdrawal-bundle", "Get withdrawal bundle by M6id");
  ht::hashes::M6id m6id;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.m6id, positional("m6id"));
  }
};

struct InvalidateBlock {
  QUORVEL_CLI_NAMES(InvalidateBlock, "invalidate-block",
                    "Invalidate a block, potentially re-orging to a valid ancestor of the current tip");
  ht::hashes::BlockHash block_hash;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.block_hash, positional("block_hash"));
  }
};

QUORVEL_CLI_NO_ARGS(LatestFailedWithdrawalBundleHeight, "latest-failed-withdrawal-bundle-height",
                    "Get the height of the latest failed withdrawal bundle");
QUORVEL_CLI_NO_ARGS(ListMempool, "list-mempool", "List the transactions the mempool holds");
QUORVEL_CLI_NO_ARGS(ListPeers, "list-peers", "List peers");
QUORVEL_CLI_NO_ARGS(ListUtxos, "list-utxos", "List all UTXOs");
QUORVEL_CLI_NO_ARGS(MainchainSyncProgress, "mainchain-sync-progress",
                    "Get the progress of the startup sync with the mainchain");

struct Mine {
  QUORVEL_CLI_NAMES(Mine, "mine", "Attempt to mine a sidechain block");
  // Absent is distinct from 0: "mine" alone leaves nullopt, while "mine --fee-sats 500" holds 500.
  std::optional<Sats> fee_sats;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.fee_sats, option("fee_sats"));
  }
};

QUORVEL_CLI_NO_ARGS(PendingWithdrawalBundle, "pending-withdrawal-bundle", "Get pending withdrawal bundle");
QUORVEL_CLI_NO_ARGS(OpenapiSchema, "openapi-schema", "Show OpenAPI schema");

struct RemoveFromMempool {
  QUORVEL_CLI_NAMES(RemoveFromMempool, "remove-from-mempool", "Remove a tx from the mempool");
  ht::hashes::Txid txid;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.txid, positional("txid"));
  }
};

// Parsing stores "-" literally. The phrase is fetched when the command runs, through the
// read_stdin function given to Cli::run.
struct SetSeedFromMnemonic {
  QUORVEL_CLI_NAMES(SetSeedFromMnemonic, "set-seed-from-mnemonic", "Set the wallet seed from a mnemonic seed phrase");
  // The phrase, or "-": read it from standard input (a command-line word is visible to other
  // local users in the process list).
  std::string mnemonic;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.mnemonic, positional("mnemonic"));
  }
};

QUORVEL_CLI_NO_ARGS(SidechainWealth, "sidechain-wealth", "Get total sidechain wealth");
QUORVEL_CLI_NO_ARGS(GameState, "game-state", "Quorvel: the game at the tip");

struct GameAccount {
  QUORVEL_CLI_NAMES(GameAccount, "game-account", "Quorvel: one game account");
  // A plain string, which has no reader, so the length and the hex digits named in the help text
  // are not checked during parsing.
  std::string account_key;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.account_key, positional("account_key", "The account key, 64 hex characters"));
  }
};

// Needs no key, unlike GameAccount, because the account is the node's own.
QUORVEL_CLI_NO_ARGS(GameMyAccount, "game-my-account", "Quorvel: this node's own game account");

// Shared by GameBuy and GameSignBuy so that their help agrees. The range is help text only: the
// reader accepts whatever fits 16 bits, so 0 and 5000 parse.
inline constexpr std::string_view kKeysHelp = "Keys to buy, 1 to 1000";
inline constexpr std::string_view kMaxPriceHelp =
    "The most to pay per key; default: the current price stepped three times";
// For commands whose entry travels in an L1 transaction. GameFund has a fee of the same id but
// describes it as a sidechain fee, so it does not use this text.
inline constexpr std::string_view kL1FeeHelp = "L1 fee of the entry's transaction";
// Since 0 has a meaning of its own, it must be passed on as given and not be treated as absent.
inline constexpr std::string_view kCashoutAmountHelp = "Sats to pay out; 0 is the whole balance";
inline constexpr std::string_view kCashoutDestHelp =
    "The Quorvel address that receives the coin; default: a new address of this node's wallet";

// The member order differs from what a reader may expect of an aggregate: GameBuy{0, 9, 7} means 0
// keys, a maximum price of 9 and a fee of 7.
struct GameBuy {
  QUORVEL_CLI_NAMES(GameBuy, "game-buy", "Quorvel: buy keys from this node's game account");
  std::uint16_t keys = 0;
  // nullopt when the option is absent, which leaves room for the default described in the help
  // text.
  std::optional<Sats> max_price_sats;
  std::optional<Sats> fee_sats;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.keys, positional("keys", kKeysHelp));
    v(s.max_price_sats, option("max_price_sats", kMaxPriceHelp));
    v(s.fee_sats, option("fee_sats", kL1FeeHelp));
  }
};

struct GameCashout {
  QUORVEL_CLI_NAMES(GameCashout, "game-cashout", "Quorvel: pay out of this node's game account as an ordinary coin");
  // Required although 0 selects the whole balance, so a full payout has to be asked for
  // explicitly.
  Sats amount_sats = 0;
  // A given address is checked during parsing; an absent one stays nullopt, not a
  // default-constructed address.
  std::optional<ht::address::Address> dest;
  std::optional<Sats> fee_sats;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.amount_sats, positional("amount_sats", kCashoutAmountHelp));
    v(s.dest, option("dest", kCashoutDestHelp));
    v(s.fee_sats, option("fee_sats", kL1FeeHelp));
  }
};

// The fields of GameBuy without the fee: the entry is printed and not posted, so there is no L1
// transaction to pay for here.
struct GameSignBuy {
  QUORVEL_CLI_NAMES(GameSignBuy, "game-sign-buy",
                    "Quorvel: sign a buy without posting it; prints the entry for another L1 wallet to carry");
  std::uint16_t keys = 0;
  std::optional<Sats> max_price_sats;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.keys, positional("keys", kKeysHelp));
    v(s.max_price_sats, option("max_price_sats", kMaxPriceHelp));
  }
};

// Relates to GameCashout as GameSignBuy does to GameBuy, with the same amount and destination but
// no fee.
struct GameSignCashout {
  QUORVEL_CLI_NAMES(GameSignCashout, "game-sign-cashout", "Quorvel: sign a cashout without posting it");
  Sats amount_sats = 0;
  std::optional<ht::address::Address> dest;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.amount_sats, positional("amount_sats", kCashoutAmountHelp));
    v(s.dest, option("dest", kCashoutDestHelp));
  }
};

// Both amounts are required options and there is no positional word, so a bare number after the
// name is refused.
struct GameDeposit {
  QUORVEL_CLI_NAMES(GameDeposit, "game-deposit",
                    "Quorvel: deposit from the enforcer's wallet into this node's game account");
  Sats value_sats = 0;
  Sats fee_sats = 0;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.value_sats, option("value_sats"));
    v(s.fee_sats, option("fee_sats"));
  }
};

// Unlike GameDeposit, the amount is a positional word, and the fee may be left out.
struct GameFund {
  QUORVEL_CLI_NAMES(GameFund, "game-fund",
                    "Quorvel: move this node's wallet coins into a game account with a sidechain transaction");
  Sats amount_sats = 0;
  // Text like GameAccount's key and equally unchecked during parsing; nullopt stands for the
  // node's own account.
  std::optional<std::string> account;
  std::optional<Sats> fee_sats;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.amount_sats, positional("amount_sats", "Sats to move into the game account"));
    v(s.account, option("account", "The account key, 64 hex characters; default: this node's own game account"));
    v(s.fee_sats, option("fee_sats", "Sidechain fee of the transaction"));
  }
};

struct SignTransaction {
  QUORVEL_CLI_NAMES(SignTransaction, "sign-transaction", "Sign a transaction, and optionally broadcast it");
  // Given as JSON. Unknown members are accepted, but nesting deeper than 127 levels is refused,
  // and an error names the place, such as "inputs[0]".
  ht::transaction::Transaction transaction;
  // A second word and not a flag: "sign-transaction <json> true" broadcasts, and without the word
  // it is false.
  Defaulted broadcast;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.transaction, positional("transaction"));
    v(s.broadcast, positional("broadcast"));
  }
};

// Takes the authorized form as JSON, whereas SignTransaction takes the bare transaction.
struct SubmitTransaction {
  QUORVEL_CLI_NAMES(SubmitTransaction, "submit-transaction", "Verify and broadcast a transaction");
  ht::transaction::Authorized<ht::transaction::Transaction> transaction;
  template <class Self, class V>
  static void fields(Self& s, V&& v) {
    v(s.transaction, positional("transaction"));
  }
};

// Last in the variant too, whose order is the order of the declared subcommands.
QUORVEL_CLI_NO_ARGS(Stop, "stop", "Stop the node");

#undef QUORVEL_CLI_NO_ARGS
#undef QUORVEL_CLI_NAMES

using Command =
    std::variant<Balance, ConnectBlock, ConnectPeer, CreateDeposit, CreateTransfer, CreateTransferMany,
                 CreateWithdrawal, FormatDepositAddress, ForgetPeer, GenerateMnemonic, GetBestMainchainBlockHash,
                 GetBestSidechainBlockHash, GetBlock, GetBlockcount, GetBlockHash, GetBlockIndex, GetBlockTemplate,
                 GetBmmInclusions, GetNewAddress, GetStxos, GetTransaction, GetUtxos, GetWalletAddresses,
                 GetWalletUtxos, GetWithdrawalBundle, InvalidateBlock, LatestFailedWithdrawalBundleHeight,
                 ListMempool, ListPeers, ListUtxos, MainchainSyncProgress, Mine, PendingWithdrawalBundle,
                 OpenapiSchema, RemoveFromMempool, SetSeedFromMnemonic, SidechainWealth, GameState, GameAccount,
                 GameMyAccount, GameBuy, GameCashout, GameSignBuy, GameSignCashout, GameDeposit, GameFund,
                 SignTransaction, SubmitTransaction, Stop>;

// A conversion error of the grammar: a parser result that does not fit it.
class ReadError : public platform::Error {
 public:
  using platform::Error::Error;
};

// The 49 subcommands, in variant order, each with its arguments in field order.
std::vector<platform::args::Command> subcommands();

// Reads the chosen subcommand of `matches` (the parent's values) into a Command. Throws
// ReadError: "a subcommand is required but one was not provided", "the subcommand '{}' wasn't
// recognized", "the following required argument was not provided: {id}".
Command read_command(platform::args::Matches& matches);

// Updates `command` from `matches`: no subcommand changes nothing; the same subcommand replaces
// the fields whose arguments stood on the command line; another one replaces the whole command
// when it reads. Throws ReadError (leaving `command` as the failed step found it).
void update_command(Command& command, platform::args::Matches& matches);

// Whether `name` is one of the 49 subcommand names (exact bytes).
bool is_subcommand(std::string_view name);

}  // namespace halvern_app_cli_lib
