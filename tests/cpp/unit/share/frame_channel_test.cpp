/*
 * Exercises the frame channel directly. create() returns a sender and receiver pair; try_send
 * never blocks and returns false when the frame is not queued, while receive_until waits up to a
 * deadline. The tests cover the two-frame capacity in arrival order, closing only after every
 * sender copy is gone, waking a blocked receiver, and refusing frames once the receiver is gone.
 */
#include "share/frame_channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::share {
namespace {

using Status = FrameReceiver::Status;
using std::chrono::milliseconds;

Nv12Frame frame_at(std::uint64_t timestamp_us) {
  // Only the timestamp is checked; empty data keeps the frames cheap.
  return Nv12Frame{{}, 16, 16, timestamp_us};
}

FrameReceiver::Received receive_now(FrameReceiver& receiver) {
  return receiver.receive_until(std::chrono::steady_clock::now());
}

TEST(FrameChannelTest, HoldsTwoFramesOldestFirstAndDropsWhatDoesNotFit) {
  auto [sender, receiver] = FrameChannel::create();
  EXPECT_TRUE(sender.try_send(frame_at(1)));
  EXPECT_TRUE(sender.try_send(frame_at(2)));
  // The third frame is refused instead of replacing an older one, so 1 and 2 stay queued.
  EXPECT_FALSE(sender.try_send(frame_at(3)));
  EXPECT_EQ(receive_now(receiver).frame->timestamp_us, 1u);
  EXPECT_TRUE(sender.try_send(frame_at(4)));
  EXPECT_EQ(receive_now(receiver).frame->timestamp_us, 2u);
  EXPECT_EQ(receive_now(receiver).frame->timestamp_us, 4u);
  EXPECT_EQ(receive_now(receiver).status, Status::kTimedOut);
}

TEST(FrameChannelTest, ClosesWhenTheLastSendingEndGoesAfterWhatWaits) {
  auto [sender, receiver] = FrameChannel::create();
  auto copy = std::make_unique<FrameSender>(sender);
  sender.try_send(frame_at(7));
  { const FrameSender gone = std::move(sender); }
  // The moved-to sender is destroyed at once, yet the queued 7 is still delivered and copy keeps
  // the channel open.
  EXPECT_EQ(receive_now(receiver).status, Status::kFrame);
  EXPECT_EQ(receive_now(receiver).status, Status::kTimedOut) << "a copy still sends";
  copy.reset();
  EXPECT_EQ(receive_now(receiver).status, Status::kClosed);
}

TEST(FrameChannelTest, WakesAWaitingReceiverOnAFrameAndOnClosing) {
  auto [sender, receiver] = FrameChannel::create();
  std::thread later([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(milliseconds(50));
    sender.try_send(frame_at(9));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  EXPECT_EQ(receiver.receive_until(deadline).status, Status::kFrame);
  // Once the thread's sender has sent and been destroyed with its lambda, the second wait ends as
  // kClosed well before the deadline.
  EXPECT_EQ(receiver.receive_until(deadline).status, Status::kClosed);
  later.join();
}

TEST(FrameChannelTest, DropsFramesNobodyWillReceive) {
  auto [sender, receiver] = FrameChannel::create();
  { const FrameReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.try_send(frame_at(1)));
}

}  // namespace
}  // namespace velmora::share
