#include "app/extensions/in_flight.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manual_executor.h"

namespace vimo::extensions {
namespace {

// A message request of about `bytes` bytes.
std::string message_of(std::size_t bytes) {
  return R"({"method":"runtime.sendMessage","args":[")" + std::string(bytes, 'x') + "\"]}";
}

// Any request of `bytes` bytes: the bounds do not read it (and it takes no time to refuse).
std::string bytes_of(std::size_t bytes) {
  return std::string(bytes, 'x');
}

// Requests whose handler keeps them open (as a message waits for its answer) until the test
// answers them or lets go of what they handed on.
class InFlightTest : public ::testing::Test {
 protected:
  struct Handled {
    std::string extension;
    std::size_t size;
    std::optional<std::string> method;  // what a worker parsed
    bool on_main_thread;
    shell::ExtensionReply reply;
    InFlight::Hold hold;
  };

  // The reply `extension` got at once, if any.
  std::optional<std::string> send(const std::string& extension, const std::string& text) {
    auto answer = std::make_shared<std::optional<std::string>>();
    in_flight.request(
        extension, text, [answer](std::string reply) { *answer = std::move(reply); },
        [this, extension](std::string_view request, ApiRequest* parsed, shell::ExtensionReply reply,
                          const InFlight::Hold& hold) {
          handled.push_back({extension, request.size(),
                             parsed ? std::optional(parsed->method) : std::nullopt,
                             executor.on_main_thread(), std::move(reply), hold});
        });
    return *answer;
  }

  std::vector<std::size_t> sizes() const {
    std::vector<std::size_t> out;
    for (const Handled& h : handled)
      out.push_back(h.size);
    return out;
  }

  testing::ManualExecutor executor;
  InFlight in_flight{executor};
  std::vector<Handled> handled;
};

const std::string kTooMuch =
    R"({"error":"The extension has more than 64 MiB of messages in flight"})";
const std::string kTooMany = R"({"error":"The extension has more than 1024 requests in flight"})";

TEST_F(InFlightTest, OneExtensionHoldsAtMostItsBoundsUntilItsRequestsAreAnswered) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // The first request is admitted whatever its size; what follows only within 64 MiB.
  EXPECT_EQ(send("a", bytes_of(40 * kMiB)), std::nullopt);
  EXPECT_EQ(send("a", bytes_of(30 * kMiB)), kTooMuch);
  EXPECT_EQ(send("a", bytes_of(20 * kMiB)), std::nullopt);
  // Another extension has bounds of its own.
  EXPECT_EQ(send("b", bytes_of(30 * kMiB)), std::nullopt);
  executor.run_until_idle();
  ASSERT_EQ(handled.size(), 3u);
  EXPECT_EQ(send("a", bytes_of(10 * kMiB)), kTooMuch);

  // The answer alone gives nothing back while what the request handed on is still out.
  InFlight::Hold handed_on = handled[0].hold;
  std::exchange(handled[0].reply, nullptr)("{}");
  handled[0].hold.reset();
  EXPECT_EQ(send("a", bytes_of(10 * kMiB)), kTooMuch);
  handed_on.reset();
  EXPECT_EQ(send("a", bytes_of(10 * kMiB)), std::nullopt);
  executor.run_until_idle();

  // Small requests count too: 1024 at a time.
  handled.clear();
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(send("c", R"({"method":"runtime.sendMessage","args":[1]})"), std::nullopt);
  EXPECT_EQ(send("c", R"({"method":"runtime.sendMessage","args":[1]})"), kTooMany);
  std::exchange(handled.back().reply, nullptr)("{}");
  handled.back().hold.reset();
  EXPECT_EQ(send("c", R"({"method":"runtime.sendMessage","args":[1]})"), std::nullopt);
}

TEST_F(InFlightTest, LargeRequestsAreParsedOnAWorkerAndEveryRequestKeepsItsTurn) {
  const std::string large = message_of(kParsedOnMainThread);
  const std::string small = R"({"method":"port.post","args":[1,"after"]})";
  EXPECT_EQ(send("a", large), std::nullopt);
  EXPECT_EQ(send("a", small), std::nullopt);
  // Another extension does not wait for it.
  EXPECT_EQ(send("b", small), std::nullopt);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].extension, "b");
  EXPECT_EQ(handled[0].method, std::nullopt);

  executor.run_until_idle();
  EXPECT_EQ(executor.spawned(), 1u);
  EXPECT_EQ(sizes(), (std::vector<std::size_t>{small.size(), large.size(), small.size()}));
  EXPECT_EQ(handled[1].method, "runtime.sendMessage");
  EXPECT_EQ(handled[2].method, std::nullopt);
  for (const Handled& h : handled)
    EXPECT_TRUE(h.on_main_thread);

  // A large text that is no request is handed on as such, for the handler to refuse.
  handled.clear();
  EXPECT_EQ(send("c", std::string(kParsedOnMainThread + 1, '[')), std::nullopt);
  executor.run_until_idle();
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].method, std::nullopt);
}

TEST_F(InFlightTest, WhatRequestsMakeTakesTheShareTooAndWaitsInOrderBeyondIt) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // A request of 31 MiB makes a copy of it for each of 41 frames.
  ASSERT_EQ(send("a", bytes_of(31 * kMiB)), std::nullopt);
  std::vector<std::pair<int, InFlight::Hold>> out;
  for (int frame = 0; frame < 41; ++frame) {
    in_flight.make("a", 31 * kMiB, [&out, frame](InFlight::Hold hold) {
      out.emplace_back(frame, std::move(hold));
    });
  }
  // The first copy goes whatever its size; the rest wait for room.
  ASSERT_EQ(out.size(), 1u);
  // What is out counts against new requests as their own bytes do; another extension's share is
  // its own.
  EXPECT_EQ(send("a", bytes_of(3 * kMiB)), kTooMuch);
  EXPECT_EQ(send("b", bytes_of(3 * kMiB)), std::nullopt);
  // Each copy that comes back lets the next go, in the order they were made.
  for (int frame = 1; frame < 41; ++frame) {
    out.back().second.reset();
    executor.run_until_idle();
    ASSERT_EQ(out.size(), static_cast<std::size_t>(frame + 1));
    EXPECT_EQ(out.back().first, frame);
  }
  out.back().second.reset();
  executor.run_until_idle();

  // Small things go together up to the share: 64 MiB of 9 MiB copies is seven of them, beside
  // the request's own 1 MiB.
  handled.clear();
  ASSERT_EQ(send("c", bytes_of(kMiB)), std::nullopt);
  out.clear();
  for (int frame = 0; frame < 40; ++frame) {
    in_flight.make("c", 9 * kMiB, [&out, frame](InFlight::Hold hold) {
      out.emplace_back(frame, std::move(hold));
    });
  }
  EXPECT_EQ(out.size(), 7u);
  out.clear();
  executor.run_until_idle();
  EXPECT_EQ(out.size(), 7u);
  EXPECT_EQ(out.front().first, 7);
}

}  // namespace
}  // namespace vimo::extensions
