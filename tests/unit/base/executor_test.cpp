// Asking the main thread with a deadline: the answer, silence, and an answer that comes too late.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "base/executor.h"
#include "manual_executor.h"
#include "thread_executor.h"

namespace vimo {
namespace {

using Reply = std::function<void(std::string)>;

TEST(AskMainThread, FromAWorkerTakesTheAnswerOrNoneAfterTheLimit) {
  testing::ThreadExecutor executor;
  Reply held;
  std::promise<void> asked;
  std::optional<std::optional<std::string>> answered;
  std::optional<std::optional<std::string>> silent;
  executor.spawn([&] {
    answered = ask_main_thread<std::string>(executor, std::chrono::seconds(60), [&](Reply reply) {
      EXPECT_TRUE(executor.on_main_thread());
      reply("first");
      reply("second");  // a second answer is dropped
    });
    silent =
        ask_main_thread<std::string>(executor, std::chrono::milliseconds(10), [&](Reply reply) {
          held = std::move(reply);
          asked.set_value();
        });
  });
  executor.join_workers();
  ASSERT_TRUE(answered && silent);
  EXPECT_EQ(*answered, "first");
  EXPECT_EQ(*silent, std::nullopt);
  // The answer that comes after the wait ended lands nowhere.
  asked.get_future().wait();
  std::promise<void> late;
  executor.post([&] {
    held("late");
    late.set_value();
  });
  late.get_future().wait();
}

TEST(AskMainThread, OnTheMainThreadTakesOnlyAnAnswerThatComesAtOnce) {
  testing::ManualExecutor executor;
  EXPECT_EQ(ask_main_thread<std::string>(executor, std::chrono::seconds(60),
                                         [](Reply reply) { reply("now"); }),
            "now");
  EXPECT_EQ(ask_main_thread<std::string>(executor, std::chrono::seconds(60), [](Reply) {}),
            std::nullopt);
}

}  // namespace
}  // namespace vimo
