#include "app/recovery/reload_limiter.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace vimo {
namespace {

using namespace std::chrono_literals;
using testing::FakeWebView;
using testing::ManualExecutor;

TEST(ReloadLimiter, AtMostTwoReloadsInAnyMinute) {
  ManualExecutor clock;
  WebProcessRecovery recovery(clock);
  FakeWebView view("vimo");

  recovery.handle_web_process_terminated(view);  // t=0
  clock.advance(10s);
  recovery.handle_web_process_terminated(view);  // t=10
  clock.advance(10s);
  recovery.handle_web_process_terminated(view);  // t=20: third in a minute, refused
  EXPECT_EQ(view.reloads, 2);

  // The refused attempt did not count: at t=60 the first reload is 60 s old and drops out.
  clock.advance(40s);
  recovery.handle_web_process_terminated(view);
  EXPECT_EQ(view.reloads, 3);
  // Now t=10 and t=60 are recorded; t=69 is still within a minute of t=10.
  clock.advance(9s);
  recovery.handle_web_process_terminated(view);
  EXPECT_EQ(view.reloads, 3);
  clock.advance(1s);
  recovery.handle_web_process_terminated(view);
  EXPECT_EQ(view.reloads, 4);
}

TEST(ReloadLimiter, FutureInstantsStayAndAFailedReloadStillCounts) {
  ReloadHistory history;
  const Clock::TimePoint now{std::chrono::hours(1)};
  history.push_back(now + 5s);
  EXPECT_TRUE(may_reload(history, now));
  EXPECT_FALSE(may_reload(history, now + 59s));
  EXPECT_EQ(history.size(), 2u);

  ManualExecutor clock;
  WebProcessRecovery recovery(clock);
  FakeWebView view("vimo");
  view.fail_reload = true;
  recovery.handle_web_process_terminated(view);
  recovery.handle_web_process_terminated(view);
  recovery.handle_web_process_terminated(view);
  EXPECT_EQ(view.reloads, 2);
}

}  // namespace
}  // namespace vimo
