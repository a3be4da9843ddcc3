// The polkit verification of the user against a real polkitd. run_polkit_checks.py starts a
// private system bus with polkitd and the passkey action, and runs each group of cases as the
// user and with the agent its name says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/gtk/polkit_user_verifier.h"

namespace vimo::shell::gtk {
namespace {

std::string action_id() {
  const char* id = std::getenv("VIMO_CHECK_ACTION");
  return id ? id : "";
}

// An ordinary user whose agent answers the prompt with their password.
TEST(UserWithAnAgentGivenThePassword, IsVerified) {
  PolkitUserVerifier verifier(action_id());
  EXPECT_TRUE(verifier.ready());
  EXPECT_EQ(verifier.verify(), Verification::Verified);
}

// The same, but the agent types a wrong password.
TEST(UserWithAnAgentGivenAWrongPassword, IsRefused) {
  PolkitUserVerifier verifier(action_id());
  EXPECT_TRUE(verifier.ready());
  EXPECT_EQ(verifier.verify(), Verification::Refused);
}

// An ordinary user with no agent: nothing could ask them, and no answer came.
TEST(UserWithoutAnAgent, CannotBeVerified) {
  PolkitUserVerifier verifier(action_id());
  EXPECT_FALSE(verifier.ready());
  EXPECT_EQ(verifier.verify(), Verification::Unavailable);
}

// polkit lets root through without asking: that verifies no one.
TEST(Root, IsNotVerifiedByAnAuthorizationNobodyWasAskedFor) {
  PolkitUserVerifier verifier(action_id());
  EXPECT_FALSE(verifier.ready());
  EXPECT_EQ(verifier.verify(), Verification::Unavailable);
}

// The action is not installed (the program lives outside /usr).
TEST(ActionNotInstalled, CannotBeVerified) {
  PolkitUserVerifier verifier(action_id() + ".missing");
  EXPECT_FALSE(verifier.ready());
  EXPECT_EQ(verifier.verify(), Verification::Unavailable);
}

}  // namespace
}  // namespace vimo::shell::gtk
