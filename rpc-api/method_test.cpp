/*
 * Checks the method catalogue, the client stubs and the `get_block` dispatch without a network.
 * The client tests hand a Recorder's transport to each stub, set `rec.answer` to the JSON the next
 * call should receive, and then compare the names, parameter text and notification flags the
 * recorder collected. The server test runs the shared untyped handler over two small typed
 * handlers. An answer stays in force until it is replaced, so the order of assignments and calls
 * matters.
 */
#include "rpc-api/method.hpp"

#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "rpc-api/node.hpp"
#include "rpc-api/test_support.hpp"
#include "rpc-api/wallet.hpp"

namespace halvern_app_rpc_api {
namespace {

using testing::Recorder;
using testing::run;

TEST(Catalogue, GroupsHoldTheirMethodsInOrder) {
  // These sizes are written out by hand, so adding or removing a method means updating them,
  // together with the counts quoted in the document comments of the headers.
  EXPECT_EQ(std::tuple_size_v<node::Methods>, 22u);
  EXPECT_EQ(std::tuple_size_v<node::PrivateMethods>, 5u);
  EXPECT_EQ(std::tuple_size_v<wallet::Methods>, 21u);
  EXPECT_EQ(std::tuple_size_v<node::get_block::untyped::Methods>, 1u);
  EXPECT_EQ(std::tuple_size_v<open_api::Methods>, 1u);
  // Only the total-wealth method has a wire name of its own.
  EXPECT_EQ(node::SidechainWealthSats::kWire, "sidechain_wealth");
  EXPECT_EQ(node::SidechainWealthSats::kOperation, "sidechain_wealth_sats");
  // The index pins the registration order: inserting an entry before position 20 moves this method
  // to 21 and fails the check.
  EXPECT_EQ((std::tuple_element_t<20, node::Methods>::kOperation), "sidechain_wealth_sats");
  EXPECT_EQ((std::tuple_element_t<0, wallet::Methods>::kOperation), "balance");
  EXPECT_EQ((std::tuple_element_t<20, wallet::Methods>::kOperation), "sign_transaction");
}

TEST(ClientStubs, SendWireNamesAndPositionalParamsWithNullsForAbsentOptions) {
  Recorder rec;
  wallet::RpcClient wallet(rec.transport());
  node::RpcClient node(rec.transport());
  node::PrivateRpcClient priv(rec.transport());

  // Sixty-four hex digits make 32 bytes, and each pair `11` reads back as 0x11. The repeated digit
  // also keeps the check independent of byte order.
  rec.answer = "\"" + std::string(64, '1') + "\"";
  auto txid = run(wallet.call(wallet::CreateTransfer{}, {testing::address(0), 5, 1}));
  EXPECT_EQ(txid.as_bytes()[0], 0x11);
  rec.answer = "{\"entry\":1}";
  // The missing middle option must still take its place as null. Dropping it would turn
  // `[3,null,700]` into `[3,700]` and shift 700 into the second position.
  auto move = run(wallet.call(wallet::GameBuy{}, {3, std::nullopt, 700}));
  EXPECT_EQ(move.text, "{\"entry\":1}");
  rec.answer = "null";
  run(wallet.call(wallet::Mine{}, {}));
  rec.answer = "7";
  EXPECT_EQ(run(node.call(node::SidechainWealthSats{})), 7u);
  // The answer is still "7" here, which does no harm because Stop is a notification.
  run(priv.call(node::Stop{}));

  ASSERT_EQ(rec.calls.size(), 5u);
  EXPECT_EQ(rec.calls[0].first, "create_transfer");
  EXPECT_EQ(rec.calls[0].second, "[\"11111111111111111111\",5,1]");
  EXPECT_EQ(rec.calls[1].second, "[3,null,700]");
  EXPECT_EQ(rec.calls[2].second, "[null]");
  EXPECT_EQ(rec.calls[3].first, "sidechain_wealth");
  EXPECT_EQ(rec.calls[3].second, "[]");
  EXPECT_EQ(rec.calls[4].first, "stop");
  // `notifications` runs parallel to `calls`, so index 4 is Stop and index 3 the ordinary wealth
  // request.
  EXPECT_TRUE(rec.notifications[4]);
  EXPECT_FALSE(rec.notifications[3]);
}

TEST(ClientStubs, AMethodWithoutValueAcceptsOnlyNull) {
  Recorder rec;
  wallet::RpcClient wallet(rec.transport());
  node::PrivateRpcClient priv(rec.transport());
  rec.answer = "5";
  // A void result still has its answer checked: 5 is refused, while null is accepted further down.
  EXPECT_THROW(run(wallet.call(wallet::Mine{}, {})), platform::json::Error);
  // A notification reads no answer.
  run(priv.call(node::Stop{}));
  rec.answer = "null";
  run(wallet.call(wallet::Mine{}, {}));
}

TEST(ClientStubs, MainchainHashesTravelInDisplayOrder) {
  Recorder rec;
  node::RpcClient node(rec.transport());
  std::array<uint8_t, 32> bytes{};
  // Only the first byte is set, so a reversed hash shows 62 zeros followed by `ab`, and an
  // unreversed one would start with `ab`.
  bytes[0] = 0xab;
  const platform::bitcoin::BlockHash main(bytes);
  rec.answer = "true";
  run(node.call(node::ConnectBlock{}, {halvern_types::block::Block{}, main}));
  const std::string& params = rec.calls[0].second;
  // The leading comma and closing bracket pin the hash as the last positional parameter, whatever
  // text the block before it produces.
  EXPECT_NE(params.find(",\"" + std::string(62, '0') + "ab\"]"), std::string::npos) << params;

  rec.answer = "\"" + std::string(62, '0') + "ab\"";
  auto best = run(node.call(node::GetBestMainchainBlockHash{}));
  ASSERT_TRUE(best);
  EXPECT_EQ(*best, main);
  rec.answer = "null";
  EXPECT_FALSE(run(node.call(node::GetBestMainchainBlockHash{})));
}

TEST(ClientStubs, TypedGetBlockAlwaysSendsVerbose) {
  Recorder rec;
  node::get_block::RpcClient<false> plain(rec.transport());
  node::get_block::RpcClient<true> verbose(rec.transport());
  // The empty braces stand for the `verbose` parameter, whose value comes from its type and not
  // from the caller.
  run(plain.call(node::get_block::GetBlock<false>{}, {testing::block_hash(0), {}}));
  run(verbose.call(node::get_block::GetBlock<true>{}, {testing::block_hash(0), {}}));
  EXPECT_EQ(rec.calls[0].second, "[\"" + std::string(64, '0') + "\",false]");
  EXPECT_EQ(rec.calls[1].second, "[\"" + std::string(64, '0') + "\",true]");
}

// Answers the typed forms with a recognisable block.
class GetBlockServer : public node::get_block::untyped::FromTyped {
 public:
  using FromTyped::handle;
  boost::asio::awaitable<std::optional<halvern_types::block::Block>> handle(
      node::get_block::GetBlock<false>,
      node::get_block::GetBlock<false>::Params params) override {
    // Only hash 1 is known, so any other hash exercises the absent path of both forms.
    if (params.block_hash != testing::block_hash(1)) co_return std::nullopt;
    co_return halvern_types::block::Block{};
  }
  boost::asio::awaitable<std::optional<node::get_block::BlockVerbose>> handle(
      node::get_block::GetBlock<true>, node::get_block::GetBlock<true>::Params params) override {
    if (params.block_hash != testing::block_hash(1)) co_return std::nullopt;
    co_return node::get_block::BlockVerbose{};
  }
};

TEST(GetBlockServer, DispatchesOnVerbose) {
  GetBlockServer server;
  // Calling through the base reference leaves only the untyped overload visible, and the virtual
  // call then lands in FromTyped.
  node::get_block::untyped::RpcServer& untyped = server;
  using M = node::get_block::untyped::GetBlock;
  struct Case {
    std::optional<bool> verbose;
    uint8_t hash;
    int want;  // -1 absent, 0 plain, 1 verbose
  };
  for (const Case& c : {Case{std::nullopt, 1, 0}, Case{false, 1, 0}, Case{true, 1, 1},
                        Case{true, 2, -1}, Case{false, 2, -1}}) {
    auto got = run(untyped.handle(M{}, {testing::block_hash(c.hash), c.verbose}));
    // The variant index doubles as the expected value, so it depends on Response listing Block
    // before BlockVerbose.
    EXPECT_EQ(got ? static_cast<int>(got->index()) : -1, c.want);
    if (got) {
      // Written without a tag: the block's own object.
      const std::string json = write_result<M>(got);
      // `rfind` with position 0 is a prefix test. Both records visit `header` first, so a wrapping
      // tag would show up before it.
      EXPECT_EQ(json.rfind("{\"header\":", 0), 0u) << json;
    }
  }
  EXPECT_EQ(write_result<M>(std::nullopt), "null");
}

}  // namespace
}  // namespace halvern_app_rpc_api
