#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include <gtest/gtest.h>

#include "os_calls.h"
#include "sim_vpu.h"
#include "vesk_sync.h"

using vesk_sim::SimCall;
using vesk_sim::SimVpu;

namespace {

using Clock = std::chrono::steady_clock;

TEST(Sync, ReturnsOnceFencesSignal) {
  SimVpu sim;
  int dmabuf = sim.CreateDmaBuf(4096);
  EXPECT_EQ(Sync(10000, dmabuf), 0);  // no fence at all

  sim.AddFence(dmabuf);
  sim.AddFence(dmabuf);
  // Timed from before the driver starts: the second fence signals at least
  // 20 ms later however the two threads are scheduled.
  auto start = Clock::now();
  std::thread driver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim.SignalFence(dmabuf);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim.SignalFence(dmabuf);
  });
  EXPECT_EQ(Sync(10000, dmabuf), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  driver.join();
  sim.CloseFd(dmabuf);
}

TEST(Sync, TimesOutWithEtime) {
  SimVpu sim;
  int dmabuf = sim.CreateDmaBuf(4096);
  sim.AddFence(dmabuf);
  auto start = Clock::now();
  errno = 0;
  EXPECT_EQ(Sync(30, dmabuf), -1);
  EXPECT_EQ(errno, ETIME);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_TRUE(sim.SyslogContains("poll timeout revents 0"));
  sim.CloseFd(dmabuf);
}

TEST(Sync, ReportsDescriptorErrorsAndPollFailures) {
  SimVpu sim;
  int dmabuf = sim.CreateDmaBuf(4096);
  sim.CloseFd(dmabuf);  // now an invalid descriptor: POLLNVAL
  errno = 0;
  EXPECT_EQ(Sync(1000, dmabuf), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(sim.SyslogContains("poll error revents 32"));

  int live = sim.CreateDmaBuf(4096);
  sim.InjectError(SimCall::kPoll, ENOMEM);
  EXPECT_EQ(Sync(1000, live), -1);
  EXPECT_EQ(errno, ENOMEM);

  // Interrupted polls are repeated.
  sim.ClearRecords();
  sim.InjectError(SimCall::kPoll, EINTR, 2);
  sim.InjectError(SimCall::kPoll, EAGAIN);
  EXPECT_EQ(Sync(1000, live), 0);
  EXPECT_EQ(sim.CallsOf(SimCall::kPoll).size(), 4u);
  sim.CloseFd(live);
}

// poll takes an int: long time-outs must neither wrap into "forever" (-1)
// nor into a short wait, and must keep waiting past one poll's reach.
TEST(Sync, LongTimeOutsAreNotTruncated) {
  SimVpu sim;
  int dmabuf = sim.CreateDmaBuf(4096);
  for (uint64_t timeout : {0xffffffffull, 0x100000001ull, ~0ull}) {
    sim.ClearRecords();
    sim.InjectPollTimeout();  // the first slice runs out
    EXPECT_EQ(Sync(timeout, dmabuf), 0) << timeout;
    auto polls = sim.CallsOf(SimCall::kPoll);
    ASSERT_EQ(polls.size(), 2u) << timeout;
    for (const auto& poll : polls) EXPECT_EQ(poll.timeout_ms, INT_MAX) << timeout;
  }
  // Within poll's reach the time-out goes through as it is.
  sim.ClearRecords();
  EXPECT_EQ(Sync(1234, dmabuf), 0);
  EXPECT_EQ(sim.CallsOf(SimCall::kPoll).at(0).timeout_ms, 1234);
  sim.InjectPollTimeout();
  EXPECT_EQ(Sync(5, dmabuf), -1);
  EXPECT_EQ(errno, ETIME);
  sim.CloseFd(dmabuf);
}

}  // namespace
