#include <gtest/gtest.h>

#include <mutex>

#include "lib/net/test_support.hpp"
#include "platform/log/log.hpp"

namespace halvern::net {
namespace {

using namespace testing;
using std::chrono::seconds;

// Notes the manual clock's time (seconds since `start`) at each dial pass of the redial loop.
class DialPasses : public platform::log::Sink {
 public:
  DialPasses(std::shared_ptr<platform::async::ManualClock> clock) : clock_(std::move(clock)), start_(clock_->now()) {}
  bool enabled(platform::log::Level, std::string_view target) const override { return target == "halvern::net"; }
  void write(const platform::log::Event& event) override {
    if (event.message != "no peer connection: dialed known peers") return;
    std::lock_guard lock(mutex_);
    at_.push_back(std::chrono::duration_cast<seconds>(clock_->now() - start_).count());
  }
  std::vector<long> at() const {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  std::shared_ptr<platform::async::ManualClock> clock_;
  platform::async::TimePoint start_;
  mutable std::mutex mutex_;
  std::vector<long> at_;
};

class RedialTest : public NetFixture {
 protected:
  void SetUp() override {
    // A known peer that can never be dialled (nothing becomes active), so the loop keeps dialling.
    created_.emplace(create(Network::Regtest, {Address::parse("0.0.0.0:4088")}));
    passes_ = std::make_shared<DialPasses>(clock_);
    platform::log::set_sink(passes_);
    loop_ = runtime_.handle().spawn(created_->net.redial_known_peers(kRedialShortest, kRedialLongest));
  }
  void TearDown() override {
    loop_.abort();
    EXPECT_THROW(runtime_.block_on(loop_.join()), platform::async::JoinError);  // ended before the Net goes
    platform::log::set_sink(nullptr);
  }
  // Moves the clock on a minute at a time (every pause is whole minutes) up to `target` seconds
  // after the start, letting the loop settle into its next sleep each time.
  void advance_to(long target) {
    for (; elapsed_ < target; elapsed_ += 60) {
      ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; })) << "loop not asleep at " << elapsed_;
      clock_->advance(seconds(60));
    }
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
  }

  std::optional<Net::Created> created_;
  std::shared_ptr<DialPasses> passes_;
  platform::async::JoinHandle<void> loop_;
  long elapsed_ = 0;
};

TEST_F(RedialTest, WithoutConnectionsPausesDoubleUpToTenMinutes) {
  advance_to(2760);
  EXPECT_EQ(passes_->at(), (std::vector<long>{120, 240, 480, 960, 1560, 2160, 2760}));
}

TEST_F(RedialTest, AConnectionResetsThePauseAndTwoEmptyLooksAreNeededAgain) {
  advance_to(240);
  FakeConnection peer;
  created_->net.add_active_peer(loopback(2, 1), std::move(*peer.handle), std::move(*peer.info_rx));
  advance_to(480);  // the look at 480 sees the peer
  created_->net.remove_active_peer(loopback(2, 1));
  advance_to(720);
  EXPECT_EQ(passes_->at(), (std::vector<long>{120, 240, 600, 720}));
}

}  // namespace
}  // namespace halvern::net
