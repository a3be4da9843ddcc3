/*
 * Tests the last step of a passkey request, where a worker's result becomes the reply text for the
 * page. For a new credential the fixture supplies a temporary store path, a registration, a fixed
 * clock and a switch for whether the request is still current. A success must show both in the
 * reply and in the store read back from disk. Failures must answer NotAllowedError, and the tests
 * also check what is printed and what is left on disk. Signing in needs no store, so those checks
 * use plain values.
 */
#include "app/passkey/completions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/passkey/base64.h"
#include "temp_dir.h"

namespace vimo::passkey {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// An uncompressed point of 65 bytes, 0x04 and then 1 to 64, between a 16-byte credential id and
// the key bytes that the store keeps as base64.
Made sample_made() {
  Bytes point{0x04};
  for (int i = 1; i <= 64; ++i)
    point.push_back(static_cast<uint8_t>(i));
  return Made{Bytes(16, 0xab), point, Bytes{1, 2, 3, 250}};
}

using vimo::testing::read_file;

class FinishCreateTest : public ::testing::Test {
 protected:
  // Runs finish_create on the fixture's registration and path. The clock is fixed so that the
  // creation time in the stored passkey can be compared exactly.
  std::string finish(Result<Made, Failure> made, bool current = true) {
    return finish_create(
        m_registration, m_path, std::move(made), [current] { return current; },
        [] { return std::uint64_t{1700000000}; });
  }

  testing::TempDir m_dir;
  // Built from m_dir, so it must be declared after it. The fixture does not create "app"; a
  // successful save has to cope with the missing folder and file.
  std::filesystem::path m_path = m_dir.path() / "app" / "passkeys.json";
  Registration m_registration{"example.com", bytes_of(R"({"type":"webauthn.create"})"),
                              "dQ",          "ann",
                              "Ann",         CredProps::Asked};
};

TEST_F(FinishCreateTest, StoresTheCredentialThenAnswersWithIt) {
  Made made = sample_made();
  made.user_verified = true;
  const std::string reply = finish(made);

  // Built with the verified flag on, so a reply that lost made.user_verified would differ in the
  // flags byte.
  const Bytes auth_data =
      registration_auth_data("example.com", made.credential_id, made.public_key, true);
  EXPECT_EQ(reply, create_reply(
                       CreateReplyParts{.credential_id = "q6urq6urq6urq6urq6urqw",
                                        .attestation_object = attestation_object(auth_data),
                                        .auth_data = auth_data,
                                        .client_data = m_registration.client_data,
                                        .public_key_info = subject_public_key_info(made.public_key),
                                        .cred_props = CredProps::Asked}));
  auto store = load_store(m_path);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->passkeys.size(), 1u);
  // The id is unpadded base64url, but the key is padded standard base64: 1, 2, 3 give "AQID", and
  // 250 (0xfa) gives "+g==".
  EXPECT_EQ(store->passkeys[0], (Passkey{"q6urq6urq6urq6urq6urqw", "example.com", "dQ", "ann",
                                         "Ann", "AQID+g==", 1700000000}));
}

TEST_F(FinishCreateTest, FailuresAnswerWithoutStoringAnything) {
  Made short_point = sample_made();
  short_point.public_key.pop_back();
  Made compressed = sample_made();
  // The length stays at 65, so the first byte alone has to cause the refusal.
  compressed.public_key[0] = 0x02;
  struct Case {
    const char* name;
    Result<Made, Failure> made;
    bool current;
    std::string reply;
  };
  const Case cases[] = {
      {"worker failed", fail(Failure::NotAllowed), true, error_reply(Failure::NotAllowed)},
      {"no longer current", sample_made(), false, error_reply(Failure::NotAllowed)},
      {"64-byte key", short_point, true, error_reply(Failure::NotAllowed)},
      {"compressed key", compressed, true, error_reply(Failure::NotAllowed)},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    EXPECT_EQ(finish(c.made, c.current), c.reply) << c.name;
    // These refusals are silent, unlike the store errors in the tests below, which print a line.
    EXPECT_EQ(GetCapturedStderr(), "") << c.name;
    EXPECT_FALSE(std::filesystem::exists(m_path)) << c.name;
  }
}

TEST_F(FinishCreateTest, ADamagedStoreIsLeftAsItIs) {
  std::filesystem::create_directories(m_path.parent_path());
  // The entry has an id but none of the other fields, so the store does not load. Saving a new
  // list over it would lose what the file still holds.
  std::ofstream(m_path) << R"({"passkeys":[{"id":"AQ"}]})";
  CaptureStderr();
  EXPECT_EQ(finish(sample_made()), error_reply(Failure::NotAllowed));
  EXPECT_EQ(GetCapturedStderr(), "[Vimo] The passkey store could not be parsed\n");
  EXPECT_EQ(read_file(m_path), R"({"passkeys":[{"id":"AQ"}]})");
}

TEST_F(FinishCreateTest, AFailedSaveIsReportedAndRefused) {
  // With a regular file in the folder's place, reading the store already fails and no save is
  // tried.
  std::ofstream(m_dir.path() / "app") << "a file where the folder should be";
  CaptureStderr();
  EXPECT_EQ(finish(sample_made()), error_reply(Failure::NotAllowed));
  EXPECT_EQ(GetCapturedStderr(), "[Vimo] The passkey store could not be read: Not a directory\n");

  m_path = m_dir.path() / "app" / "deeper" / "passkeys.json";
  std::filesystem::remove(m_dir.path() / "app");
  std::filesystem::create_directories(m_path.parent_path());
  // Now the store is merely missing, which is no error, and the save is reached. A folder under
  // the temporary file's name makes that write fail, and no passkeys.json may appear.
  std::filesystem::create_directory(m_dir.path() / "app" / "deeper" / "passkeys.json.tmp");
  CaptureStderr();
  EXPECT_EQ(finish(sample_made()), error_reply(Failure::NotAllowed));
  EXPECT_EQ(GetCapturedStderr(), "[Vimo] Failed to save a passkey: Is a directory\n");
  EXPECT_FALSE(std::filesystem::exists(m_path));
}

TEST(FinishSignIn, AnswersWithTheStoredIdsAndTheSignature) {
  const SignInPlan plan{"example.com", bytes_of("{}"), {}};
  const Passkey chosen{"AQ", "example.com", "dQ", "", "", "a2V5", 1};
  // The verified flag must reach the authenticator data, while the ids and the signature stay the
  // same.
  for (const bool verified : {false, true}) {
    EXPECT_EQ(finish_sign_in(plan, chosen, Signed{{0x30, 0x01}, verified}),
              get_reply(GetReplyParts{.credential_id = "AQ",
                                      .auth_data = assertion_auth_data("example.com", verified),
                                      .client_data = bytes_of("{}"),
                                      .signature = {0x30, 0x01},
                                      .user_handle = "dQ"}));
  }
  EXPECT_EQ(finish_sign_in(plan, chosen, fail(Failure::NotAllowed)),
            R"({"error":"NotAllowedError","message":""})");
}

}  // namespace
}  // namespace vimo::passkey
