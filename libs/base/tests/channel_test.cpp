/*
 * Exercises Channel's bound, order and close behavior from one thread, then checks that four
 * racing senders and one waiting receiver lose no accepted value.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Channel, BoundedInOrderAndNeverWaiting) {
  base::Channel<std::string> ch(2);
  EXPECT_EQ(ch.try_receive(), std::nullopt) << "empty: answers at once";
  EXPECT_EQ(ch.try_send(std::string("a")), base::SendResult::Sent);
  EXPECT_EQ(ch.try_send(std::string("b")), base::SendResult::Sent);
  std::string kept = "c";
  // Capacity 2 is reached, so the third send is refused and the moved-from string still holds its
  // value.
  EXPECT_EQ(ch.try_send(std::move(kept)), base::SendResult::Full);
  EXPECT_EQ(kept, "c") << "a refused value stays with the sender";
  EXPECT_EQ(ch.try_receive(), "a");
  EXPECT_EQ(ch.try_send(std::move(kept)), base::SendResult::Sent) << "room again";
  EXPECT_EQ(ch.try_receive_many(5), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(base::Channel<int>(0).capacity(), 1u);
}

TEST(Channel, CloseRefusesSendsKeepsWhatWasSentAndWakesWaiters) {
  base::Channel<int> ch(4);
  std::optional<int> got = 0;
  // Whether close happens before or after the waiter enters receive, receive returns nothing,
  // since the channel is then closed and empty.
  std::thread waiter([&] { got = ch.receive(); });
  ch.close();
  waiter.join();
  EXPECT_EQ(got, std::nullopt) << "a closed, empty channel ends the wait";

  base::Channel<int> queued(4);
  ASSERT_EQ(queued.try_send(7), base::SendResult::Sent);
  queued.close();
  EXPECT_EQ(queued.try_send(8), base::SendResult::Closed);
  EXPECT_EQ(queued.receive(), 7) << "sent before the close: still delivered";
  EXPECT_EQ(queued.receive(), std::nullopt);
  // Closed and empty, wait returns false at once instead of sleeping out the timeout.
  EXPECT_FALSE(queued.wait(10ms));
}

TEST(Channel, ManySendersOneReceiverLoseNothingThatWasSent) {
  base::Channel<int> ch(64);
  constexpr int kPerSender = 2000;
  std::vector<std::thread> senders;
  std::atomic<int> sent{0};
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; i < kPerSender; ++i) {
        // Sends that find the channel full are dropped; only Sent ones are counted, and each adds
        // 1 to the receiver's sum.
        if (ch.try_send(1) == base::SendResult::Sent) ++sent;
      }
    });
  }
  long received = 0;
  std::thread receiver([&] {
    while (auto v = ch.receive()) received += *v;
  });
  for (auto& t : senders) t.join();
  // Closing only after every sender has finished lets receive drain what remains and then return
  // nothing.
  ch.close();
  receiver.join();
  EXPECT_EQ(received, sent.load()) << "every accepted value arrives exactly once";
  EXPECT_GT(sent.load(), 0);
}

}  // namespace
