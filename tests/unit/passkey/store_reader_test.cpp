/*
 * Pins down how the passkey store is read from text and from disk. parse_store is tried on literal
 * JSON and on the output of store_text; load_store adds the file, where a missing one is an empty
 * store and other failures give a LoadFailure and one stderr line. A load, save and load again
 * shows what survives a rewrite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/passkey/store.h"
#include "temp_dir.h"

namespace vimo::passkey {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A complete record. Its end matters: with_created looks for the closing "5}", and other tests cut
// off the last brace to append a key.
const std::string kRecord =
    R"({"id":"AQ","rp_id":"example.com","user_handle":"dQ","user_name":"ann",)"
    R"("display_name":"Ann","key":"a2V5","created":5})";

std::string with_created(const std::string& created) {
  std::string text = kRecord;
  // Replaces only the 5 and keeps the brace, so "-1" gives "created":-1}. The "5" that ends the
  // key field is followed by a quote and does not match.
  text.replace(text.find("5}"), 1, created);
  return text;
}

// A store or a record may be an object or an array of its fields in order, where six of the seven
// are too few. Unknown keys are skipped and names are case-sensitive, so "Passkeys" counts as
// unknown and leaves the store empty. A known key given twice, a missing record field or a wrong
// type refuses the whole text. created must be an unsigned 64-bit integer: 18446744073709551615
// passes, one more does not. Equal records are both kept.
TEST(ParseStore, FollowsTheReadingRules) {
  struct Case {
    std::string text;
    int records;  // -1: refused
  };
  const Case cases[] = {
      {"{}", 0},
      {R"( {"passkeys":[]} )", 0},
      {"[]", 0},
      {"[[]]", 0},
      {"[[" + kRecord + "]]", 1},
      {"[[], 1]", -1},
      {R"({"passkeys":[)" + kRecord + "," + kRecord + "]}", 2},
      {R"({"passkeys":[["AQ","example.com","dQ","","","a2V5",0]]})", 1},
      {R"({"passkeys":[["AQ","example.com","dQ","","","a2V5"]]})", -1},
      {R"({"passkeys":[)" + kRecord.substr(0, kRecord.size() - 1) + R"(,"extra":[1]}]})", 1},
      {R"({"passkeys":[],"other":{"x":1}})", 0},
      {R"({"passkeys":[],"passkeys":[]})", -1},
      {R"({"passkeys":[{"id":"AQ","id":"AQ","rp_id":"e","user_handle":"u","user_name":"",)"
       R"("display_name":"","key":"k","created":1}]})",
       -1},
      {R"({"passkeys":[{"id":"AQ","rp_id":"e","user_handle":"u","user_name":"","display_name":"","key":"k"}]})",
       -1},
      {R"({"passkeys":[)" + with_created("-1") + "]}", -1},
      {R"({"passkeys":[)" + with_created("\"1\"") + "]}", -1},
      {R"({"passkeys":[)" + with_created("1.0") + "]}", -1},
      {R"({"passkeys":[)" + with_created("18446744073709551615") + "]}", 1},
      {R"({"passkeys":[)" + with_created("18446744073709551616") + "]}", -1},
      {R"({"passkeys":[{"id":5,"rp_id":"e","user_handle":"u","user_name":"","display_name":"","key":"k","created":1}]})",
       -1},
      {R"({"passkeys":null})", -1},
      {R"({"Passkeys":[1]})", 0},
      {"", -1},
      {"{} {}", -1},
      {"\"passkeys\"", -1},
  };
  for (const auto& c : cases) {
    auto store = parse_store(c.text);
    // Tested before the cast below, which would turn -1 into a huge size.
    if (c.records < 0) {
      EXPECT_FALSE(store) << c.text;
    } else {
      ASSERT_TRUE(store) << c.text;
      EXPECT_EQ(store->passkeys.size(), static_cast<size_t>(c.records)) << c.text;
    }
  }
}

TEST(ParseStore, ReadsBackWhatStoreTextWrites) {
  Store store;
  // Quotes, a backslash, a non-ASCII letter and control characters need escaping or exact copying;
  // the second record adds empty strings and the largest created value.
  store.upsert(Passkey{"AQ", "example.com", "dQ", "ann \"a\" \\ é", "\x01\n", "a2V5+/==", 99});
  store.upsert(Passkey{"Ag", "example.org", "dQ", "", "", "", 18446744073709551615u});
  auto read = parse_store(store_text(store));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, store);
}

class LoadStoreTest : public ::testing::Test {
 protected:
  // Binary mode writes the bytes as given, including invalid UTF-8. The temporary stream closes at
  // the end of the statement, so the file is complete before a test loads it.
  void write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }

  testing::TempDir m_dir;
  // Built from m_dir, which therefore has to be declared first.
  std::filesystem::path m_path = m_dir.path() / "passkeys.json";
};

// A first run has no store yet, so this is a success and must stay silent.
TEST_F(LoadStoreTest, MissingFileIsAnEmptyStoreWithoutALine) {
  CaptureStderr();
  auto store = load_store(m_path);
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->passkeys.empty());
}

TEST_F(LoadStoreTest, ReadAndParseFailuresWriteTheirLines) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    LoadFailure failure;
    std::string line;
  };
  const Case cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(m_path); }, LoadFailure::Unreadable,
       "[Vimo] The passkey store could not be read: Is a directory\n"},
      {"not UTF-8", [&] { write("{\"passkeys\":[],\"x\":\"\xff\"}"); }, LoadFailure::Unreadable,
       "[Vimo] The passkey store could not be read: stream did not contain valid UTF-8\n"},
      {"a surrogate", [&] { write("{\"x\":\"\xed\xa0\x80\"}"); }, LoadFailure::Unreadable,
       "[Vimo] The passkey store could not be read: stream did not contain valid UTF-8\n"},
      {"not a store", [&] { write(R"({"passkeys":[{"id":"AQ"}]})"); }, LoadFailure::Unparsable,
       "[Vimo] The passkey store could not be parsed\n"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left. The first one makes a folder at this path, and the later
    // writes could not open a file there.
    std::filesystem::remove_all(m_path);
    c.prepare();
    CaptureStderr();
    auto store = load_store(m_path);
    EXPECT_EQ(GetCapturedStderr(), c.line) << c.name;
    ASSERT_FALSE(store) << c.name;
    EXPECT_EQ(store.error(), c.failure) << c.name;
  }
}

TEST_F(LoadStoreTest, AnExtraKeyIsReadAndDroppedAtTheNextSave) {
  write(R"({"passkeys":[)" + kRecord.substr(0, kRecord.size() - 1) + R"(,"note":"x"}],"v":2})");
  // A leftover temporary file next to the store must not make the save fail.
  std::ofstream(m_dir.path() / "passkeys.json.tmp") << "leftover";
  auto store = load_store(m_path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(save_store(m_path, *store));
  auto again = load_store(m_path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *store);
  // Reads the raw text, because load_store skips unknown keys and could not show whether they are
  // still in the file.
  std::ifstream in(m_path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("\"v\""), std::string::npos);
}

}  // namespace
}  // namespace vimo::passkey
