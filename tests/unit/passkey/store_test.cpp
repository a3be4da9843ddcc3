/*
 * Checks the passkey store from its text form up to the file on disk: the exact JSON layout, the
 * replacement of an account's record, the choice of records for a sign-in and the label of a
 * record. Upsert and selection are compared as lists of ids, so order counts as much as content.
 * The file tests share a fixture with a new folder for each test; they save, read the file back
 * and compare it with store_text, so they rely on the layout that the first test pins down.
 */
#include "app/passkey/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace vimo::passkey {
namespace {

// The key is the same in every record built here, so tests tell records apart by the other fields.
Passkey record(std::string id, std::string rp_id, std::string user_handle, uint64_t created,
               std::string user_name = "", std::string display_name = "") {
  return Passkey{std::move(id),
                 std::move(rp_id),
                 std::move(user_handle),
                 std::move(user_name),
                 std::move(display_name),
                 "a2V5",
                 created};
}

std::vector<std::string> ids(const std::vector<Passkey>& passkeys) {
  std::vector<std::string> out;
  for (const auto& p : passkeys)
    out.push_back(p.id);
  return out;
}

using vimo::testing::read_file;

TEST(StoreText, IsTheTwoSpacePrettyFormWithoutFinalLineBreak) {
  Store store;
  EXPECT_EQ(store_text(store), "{\n  \"passkeys\": []\n}");

  // Quotes and line breaks in the names must come out escaped, while the slash and plus in the key
  // stay as they are.
  store.passkeys.push_back(Passkey{"AAECAwQFBgcICQoLDA0ODw", "example.com", "dXNlcg", "Ann \"A\"",
                                   "Ann\n", "a2V5/+==", 1700000000});
  const std::string one =
      "{\n"
      "  \"passkeys\": [\n"
      "    {\n"
      "      \"id\": \"AAECAwQFBgcICQoLDA0ODw\",\n"
      "      \"rp_id\": \"example.com\",\n"
      "      \"user_handle\": \"dXNlcg\",\n"
      "      \"user_name\": \"Ann \\\"A\\\"\",\n"
      "      \"display_name\": \"Ann\\n\",\n"
      "      \"key\": \"a2V5/+==\",\n"
      "      \"created\": 1700000000\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(store_text(store), one);

  // The largest 64-bit unsigned value must keep all its digits; a detour through a double would
  // round it up to 18446744073709551616.
  store.passkeys.push_back(record("b", "example.org", "dQ", 18446744073709551615u));
  const std::string two = store_text(store);
  EXPECT_NE(two.find("    },\n    {\n      \"id\": \"b\""), std::string::npos);
  EXPECT_NE(two.find("\"created\": 18446744073709551615\n    }\n  ]\n}"), std::string::npos);
  EXPECT_NE(two.back(), '\n');
}

// An account is the pair of rp_id and user_handle, and the id plays no part in the match. Record 5
// matches record 1 alone, so 1 goes and 5 is appended, not put in the old place.
TEST(Upsert, ReplacesTheSameAccountAndMovesItToTheEnd) {
  Store store;
  store.upsert(record("1", "example.com", "ann", 1));
  store.upsert(record("2", "example.com", "bob", 2));
  store.upsert(record("3", "example.org", "ann", 3));  // same user, other relying party
  store.upsert(record("4", "example.com", "Ann", 4));  // handles compare case included
  store.upsert(record("5", "example.com", "ann", 5));
  EXPECT_EQ(ids(store.passkeys), (std::vector<std::string>{"2", "3", "4", "5"}));
}

TEST(PlanGet, KeepsTheRelyingPartysAllowedRecordsNewestFirst) {
  Store store;
  // AQ and BA share the time 10, so their order in the result shows that ties keep store order:
  // 30, 20, 10, 10 gives Ag, BQ, AQ, BA.
  store.passkeys = {record("AQ", "example.com", "u1", 10), record("Ag", "example.com", "u2", 30),
                    record("Aw", "example.org", "u3", 50), record("BA", "example.com", "u4", 10),
                    record("BQ", "example.com", "u5", 20)};
  struct Case {
    const char* name;
    std::string rp_id;
    std::vector<Descriptor> allowed;
    std::vector<std::string> expected;
  };
  // The allow list filters but does not order. Asking for BA, Ag, Aw gives Ag before BA by time,
  // and Aw drops out because it belongs to example.org.
  const Case cases[] = {
      {"empty allow list, equal times in store order", "example.com", {}, {"Ag", "BQ", "AQ", "BA"}},
      {"allow list", "example.com", {{"BA"}, {"Ag"}, {"Aw"}}, {"Ag", "BA"}},
      {"no match", "example.com", {{"zz"}}, {}},
      {"padded and standard forms do not match", "example.com", {{"AQ=="}, {"AQ="}}, {}},
      {"other relying party", "example.org", {}, {"Aw"}},
      {"ids compare exactly", "Example.com", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(plan_get(store, c.rp_id, c.allowed)), c.expected) << c.name;
  }
  EXPECT_EQ(store.passkeys.size(), 5u);
}

TEST(Label, FallsBackFromUserNameToDisplayNameToRelyingParty) {
  EXPECT_EQ(record("1", "example.com", "u", 0, "ann", "Ann A").label(), "ann");
  EXPECT_EQ(record("1", "example.com", "u", 0, "", "Ann A").label(), "Ann A");
  EXPECT_EQ(record("1", "example.com", "u", 0, "", "").label(), "example.com");
}

class SaveStoreTest : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
  // Neither data nor app exists when a test starts, so the first save has to create both.
  std::filesystem::path m_path = m_dir.path() / "data" / "app" / "passkeys.json";
  std::filesystem::path m_temporary = m_dir.path() / "data" / "app" / "passkeys.json.tmp";
};

TEST_F(SaveStoreTest, CreatesFoldersAndWritesThePrivateFileInOneRename) {
  Store store;
  store.upsert(record("AQ", "example.com", "u", 7));
  ASSERT_TRUE(save_store(m_path, store));
  EXPECT_EQ(read_file(m_path), store_text(store));
  EXPECT_FALSE(std::filesystem::exists(m_temporary));
  struct stat info {};
  ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
  // The mask drops the file type, which st_mode carries along with the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SaveStoreTest, ALeftoverTemporaryFileIsTruncatedAndReused) {
  std::filesystem::create_directories(m_path.parent_path());
  // The leftover is longer than the new text, so without truncation a tail of x would end up in
  // the saved file.
  std::ofstream(m_temporary) << std::string(10000, 'x');
  Store store;
  store.upsert(record("AQ", "example.com", "u", 7));
  ASSERT_TRUE(save_store(m_path, store));
  EXPECT_EQ(read_file(m_path), store_text(store));
}

TEST_F(SaveStoreTest, FailingStepsLeaveTheStoreAsItWas) {
  Store old_store;
  old_store.upsert(record("old", "example.com", "u", 1));
  ASSERT_TRUE(save_store(m_path, old_store));
  // The differing id makes the two texts differ; otherwise the comparison after the failed save
  // could not tell the old file from the new one.
  Store new_store;
  new_store.upsert(record("new", "example.com", "u", 2));

  // The temporary path is taken by a folder: opening it fails.
  std::filesystem::create_directory(m_temporary);
  auto saved = save_store(m_path, new_store);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::is_a_directory);
  EXPECT_EQ(read_file(m_path), store_text(old_store));
  std::filesystem::remove(m_temporary);

  // A parent that is a file cannot be created.
  std::ofstream(m_dir.path() / "file") << "x";
  saved = save_store(m_dir.path() / "file" / "passkeys.json", new_store);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace vimo::passkey
