#include "remote/call_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace orvane::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Calls up to the bound are admitted at once, without a thread of their
// own; the rest wait in arrival order, can be withdrawn until admitted, and
// are admitted as calls leave.
TEST(CallGate, AdmitsUpToTheBoundAndLinesUpTheRest) {
  CallGate gate(3, 1000);
  std::vector<int> started;
  std::vector<std::optional<CallGate::Ticket>> tickets;
  for (int i = 0; i < 6; ++i) {
    tickets.push_back(gate.Admit(1, [&started, i] { started.push_back(i); }));
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(tickets[i].has_value()) << i;
  for (int i = 3; i < 6; ++i) ASSERT_TRUE(tickets[i].has_value()) << i;
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(gate.ShortOfBytes());
  EXPECT_FALSE(gate.WaitIdle(Clock::now() + std::chrono::milliseconds(20)));
  // A waiting call can be withdrawn once, and then never starts.
  EXPECT_TRUE(gate.Withdraw(*tickets[4]));
  EXPECT_FALSE(gate.Withdraw(*tickets[4]));
  gate.Leave(1);
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
  // An admitted call can no longer be withdrawn.
  EXPECT_FALSE(gate.Withdraw(*tickets[3]));
  gate.Leave(1);
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 5}));
  for (int i = 0; i < 3; ++i) gate.Leave(1);
  EXPECT_TRUE(gate.WaitIdle(Clock::now() + std::chrono::seconds(1)));
}

// The bytes of bodies and replies together stay within the byte bound: a
// body that does not fit waits for the bytes others give back, a reply that
// would pass the bound is refused naming MCP_MAX_BUFFERED_BYTES, and a body
// over the whole bound never fits.
TEST(CallGate, HoldsBodiesAndRepliesWithinTheByteBound) {
  CallGate gate(100, 100);
  std::vector<int> started;
  ASSERT_FALSE(gate.Admit(60, [&] { started.push_back(0); }).has_value());
  std::optional<CallGate::Ticket> second = gate.Admit(50, [&] { started.push_back(1); });
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(gate.ShortOfBytes());
  {
    ReplyAccount reply(gate);
    EXPECT_TRUE(reply.Take(30));
    EXPECT_FALSE(reply.Take(11));  // 60 + 30 + 11 > 100
    EXPECT_EQ(reply.Refusal(), std::string(messages::kBufferedBytesFull) + " (100 bytes)");
    gate.Leave(60);  // 30 held by the reply: the waiting 50 fit now
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    EXPECT_FALSE(gate.TakeReplyBytes(21));  // 30 + 50 + 21 > 100
    EXPECT_TRUE(gate.TakeReplyBytes(20));
    gate.GiveBack(20);
  }
  // The reply's 30 bytes are back.
  EXPECT_TRUE(gate.TakeReplyBytes(50));
  gate.GiveBack(50);
  EXPECT_TRUE(gate.NeverFits(101));
  EXPECT_FALSE(gate.NeverFits(100));
  gate.Leave(50);
  EXPECT_TRUE(gate.WaitIdle(Clock::now() + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace orvane::remote
