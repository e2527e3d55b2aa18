// The serial driver on a machine with more than one processor: the kernel
// model runs DPCs that fall due together on DPC threads of their own, side
// by side.
#include "support.h"

namespace {

using serialtest::Request;

struct MultiProcessor : serialtest::SerialTest {};

// The read's total and interval time-outs expire at the same instant; their
// DPCs run at once, and only one of them may take the read. (One of them
// took it, dropped the shared lock before completing, and the other took it
// again in that gap: the read was completed twice.)
TEST_F(MultiProcessor, TwoTimeoutsExpiringTogetherCompleteTheReadOnce) {
  setPortTimeouts(5, 0, 5);
  for (int round = 0; round < 3000; ++round) {
    Request read, write;
    EXPECT_FALSE(read.read(port, 100));
    EXPECT_TRUE(write.write(service, "ab"));
    kmodel::advanceClock(5);
    ASSERT_TRUE(read.done()) << round;
    EXPECT_EQ(read.status(), STATUS_TIMEOUT) << round;
    EXPECT_EQ(read.received(), "ab") << round;
  }
}

}  // namespace
