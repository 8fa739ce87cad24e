#include "app/gui/job.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

namespace quorvel_node::gui {
namespace {

int policy_of_this_thread() {
  int policy = -1;
  sched_param param{};
  EXPECT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
  return policy;
}

// A blocking pool's thread runs other work after a view's job: it must come back to the normal
// policy.
TEST(BackgroundScheduling, RunsTheThreadAsBatchWorkAndRestoresItsPolicy) {
  ASSERT_EQ(policy_of_this_thread(), SCHED_OTHER);
  {
    const BackgroundScheduling background;
    EXPECT_EQ(policy_of_this_thread(), SCHED_BATCH);
  }
  EXPECT_EQ(policy_of_this_thread(), SCHED_OTHER);
}

}  // namespace
}  // namespace quorvel_node::gui
