/*
 * Checks how Storage answers storage.* requests, what it writes to disk, which changes it reports
 * and when. ask() parses a request, hands it to a Storage built by make() and runs the executor
 * until idle; tests about timing call handle() themselves to look at the state before the workers
 * have run. Results are compared as JSON answers, as event lines gathered by the change callback,
 * and as the exact text of files under root/storage. Steps within a test share one Storage and
 * build on each other, so their order matters. A second Storage on the same folder plays a later
 * session.
 */
#include "app/extensions/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "manual_executor.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;

// For tests that call handle() directly. A text that does not parse marks the test as failed but
// does not stop it, so an empty request is returned instead of reading a result that is not there.
ApiRequest request(std::string_view text) {
  auto parsed = read_api_request(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : ApiRequest{};
}

// Gives each test a temporary folder of its own. The storage subfolder is not made here: some
// tests prepare it with files, others leave it to the first write.
class ExtensionStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern has to be a mutable string,
    // and root is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "vimo-storage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // One test takes the write permission from this folder. If it ended in between, the files
    // inside could not be deleted, so the permission is given back first. The error code keeps a
    // folder that does not exist from throwing.
    fs::permissions(root / "storage", fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }
  // A missing file reads as an empty text, which differs from the "{}" of a cleared area, so
  // comparing the text also shows that the file is there.
  std::string file_text(const std::string& name) {
    std::ifstream in(root / "storage" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // No folder means that the data stays in memory. Changes are noted as "id area changes", for
  // instance `e local {"a":{"newValue":1}}`. The callback writes into the fixture, so several
  // Storages of one test add to the same list.
  Storage make(std::optional<fs::path> folder) {
    return Storage(executor, std::move(folder),
                   [this](const std::string& id, std::string_view area, const std::string& changes,
                          const std::shared_ptr<void>&) {
                     events.push_back(id + " " + std::string(area) + " " + changes);
                   });
  }
  // Sends `request` and lets the workers finish; the answer.
  std::string ask(Storage& storage, const std::string& id, const std::string& request) {
    // This text stays when the callback is not run, so a lost answer shows up as a mismatch in the
    // caller's comparison. The callback holds a reference to this local, which is why the executor
    // is run before returning.
    std::string out = "(no answer)";
    auto parsed = read_api_request(request);
    // Quota tests send requests as long as a whole area may be; the cut keeps a failure message
    // readable.
    EXPECT_TRUE(parsed) << request.substr(0, 80);
    if (!parsed) return out;
    storage.handle(id, *parsed, [&out](std::string text) { out = std::move(text); });
    executor.run_until_idle();
    return out;
  }
  fs::path root;
  testing::ManualExecutor executor;
  std::vector<std::string> events;
};

TEST_F(ExtensionStorage, AnswersRequestsAndKeepsEachExtensionsAreasInTheirOwnFiles) {
  fs::create_directories(root / "storage");
  std::ofstream(root / "storage" / "a.json") << R"({"kept": true, "n": 1})";
  std::ofstream(root / "storage" / "a.sync.json") << R"({"s": "synced"})";
  Storage storage = make(root / "storage");
  // Run in order on one Storage. Extension a starts with kept and n; the set makes n 2 and adds s,
  // the remove takes kept, so the later get of everything gives {"n":2,"s":"x"}. A get with an
  // object treats its values as defaults: the stored kept wins over false, while x, which is not
  // stored, comes back as 7. Bytes in use are key length plus the length of the value's JSON: "n"
  // and 2 make 2, "s" and "x" with its quotes make 4, together 6.
  const struct {
    std::string id;
    std::string request;
    std::string reply;
  } steps[] = {
      {"a", R"({"method":"storage.local.get","args":[null]})", R"({"value":{"kept":true,"n":1}})"},
      {"a", R"({"method":"storage.local.get","args":[{"kept":false,"x":7}]})",
       R"({"value":{"kept":true,"x":7}})"},
      {"a", R"({"method":"storage.local.get","args":["n"]})", R"({"value":{"n":1}})"},
      {"a", R"({"method":"storage.local.get","args":[["n","missing"]]})", R"({"value":{"n":1}})"},
      {"a", R"({"method":"storage.sync.get","args":[null]})", R"({"value":{"s":"synced"}})"},
      {"a", R"({"method":"storage.local.set","args":[{"n":2,"s":"x"}]})", R"({"value":null})"},
      {"a", R"({"method":"storage.local.remove","args":["kept"]})", R"({"value":null})"},
      {"a", R"({"method":"storage.sync.set","args":[{"t":[1,2]}]})", R"({"value":null})"},
      {"a", R"({"method":"storage.session.set","args":[{"tmp":1}]})", R"({"value":null})"},
      {"a", R"({"method":"storage.session.get","args":["tmp"]})", R"({"value":{"tmp":1}})"},
      {"b", R"({"method":"storage.local.set","args":[{"other":1}]})", R"({"value":null})"},
      {"a", R"({"method":"storage.local.get","args":[null]})", R"({"value":{"n":2,"s":"x"}})"},
      {"a", R"({"method":"storage.local.getBytesInUse","args":["n"]})", R"({"value":2})"},
      {"a", R"({"method":"storage.local.getBytesInUse","args":[null]})", R"({"value":6})"},
      {"a", R"({"method":"storage.local.set","args":[5]})",
       R"({"error":"storage.local.set takes an object"})"},
      {"a", R"({"method":"storage.sync.remove","args":[{}]})",
       R"({"error":"storage.sync.remove takes a key or a list of keys"})"},
      {"a", R"({"method":"storage.managed.get","args":[null]})",
       R"({"error":"Unknown method storage.managed.get"})"},
      {"a", R"({"method":"storage.local.watch","args":[]})",
       R"({"error":"Unknown method storage.local.watch"})"},
      {"a", R"({"method":"tabs.query","args":[]})", R"({"error":"Unknown method tabs.query"})"},
  };
  for (const auto& step : steps)
    EXPECT_EQ(ask(storage, step.id, step.request), step.reply) << step.request;
  EXPECT_EQ(file_text("a.json"), R"({"n":2,"s":"x"})");
  EXPECT_EQ(file_text("a.sync.json"), R"({"s":"synced","t":[1,2]})");
  EXPECT_EQ(file_text("b.json"), R"({"other":1})");
  // Extension b wrote to its local area alone, and an area without a write must not leave a file
  // behind.
  EXPECT_FALSE(fs::exists(root / "storage" / "b.sync.json"));
  struct stat info {};
  ASSERT_EQ(::stat((root / "storage" / "a.json").c_str(), &info), 0);
  // Owner may read and write, nobody else. The test created a.json with the mode the umask gave
  // it, so this also checks that a write does not simply take over the mode of the file it found.
  // The mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A new session reads what the last one kept, except storage.session; clear empties an area.
  Storage later = make(root / "storage");
  // Session data lives in the Storage object, so the tmp that the first one still holds is not
  // visible to this one.
  EXPECT_EQ(ask(later, "a", R"({"method":"storage.session.get","args":[null]})"),
            R"({"value":{}})");
  EXPECT_EQ(ask(later, "a", R"({"method":"storage.sync.get","args":["t"]})"),
            R"({"value":{"t":[1,2]}})");
  EXPECT_EQ(ask(later, "b", R"({"method":"storage.local.clear","args":[]})"), R"({"value":null})");
  // Clearing leaves a file with an empty object; it does not delete the file.
  EXPECT_EQ(file_text("b.json"), "{}");
}

TEST_F(ExtensionStorage, ReportsEachChangeWithItsOldAndNewValueAndItsArea) {
  Storage storage = make(root / "storage");
  // Each step works on what the earlier ones left. After the second, a is 1 and b is {"x":[2]};
  // the fourth removes a, so the clear reports b alone, and a second clear finds nothing to
  // report. An empty list expects that no event is sent. The last value is as long as the item
  // quota before its key and quotes are counted, so it is refused.
  const struct {
    std::string request;
    std::vector<std::string> events;
  } steps[] = {
      {R"({"method":"storage.local.set","args":[{"a":1,"b":{"x":[1]}}]})",
       {R"(e local {"a":{"newValue":1},"b":{"newValue":{"x":[1]}}})"}},
      // Only what differs is a change; setting the same value again is none.
      {R"({"method":"storage.local.set","args":[{"a":1,"b":{"x":[2]}}]})",
       {R"(e local {"b":{"oldValue":{"x":[1]},"newValue":{"x":[2]}}})"}},
      {R"({"method":"storage.local.set","args":[{"a":1}]})", {}},
      {R"({"method":"storage.local.remove","args":[["a","missing"]]})",
       {R"(e local {"a":{"oldValue":1}})"}},
      {R"({"method":"storage.local.remove","args":["missing"]})", {}},
      {R"({"method":"storage.session.set","args":[{"a":"s"}]})",
       {R"(e session {"a":{"newValue":"s"}})"}},
      {R"({"method":"storage.sync.set","args":[{"a":true}]})",
       {R"(e sync {"a":{"newValue":true}})"}},
      {R"({"method":"storage.local.clear","args":[]})",
       {R"(e local {"b":{"oldValue":{"x":[2]}}})"}},
      {R"({"method":"storage.local.clear","args":[]})", {}},
      // A refused write changes nothing.
      {R"({"method":"storage.sync.set","args":[{"big":")" + std::string(kSyncItemQuota, 'x') +
           R"("}]})",
       {}},
  };
  for (const auto& step : steps) {
    // The callback appends, so without this a step would be compared with the events of the steps
    // before it too.
    events.clear();
    ask(storage, "e", step.request);
    EXPECT_EQ(events, step.events) << step.request;
  }
}

// The storage folder does not exist at the start: finding k in a.json further down also proves
// that the first write creates it.
TEST_F(ExtensionStorage, RefusesWhatAnAreaCannotKeepAndLosesNothing) {
  Storage storage = make(root / "storage");
  ASSERT_EQ(ask(storage, "a", R"({"method":"storage.local.set","args":[{"k":1}]})"),
            R"({"value":null})");
  const std::string big(kStorageQuota, 'x');
  std::string many = "{";
  // The bound is inclusive, which gives kSyncMaxItems + 1 keys, one too many. The values are a
  // single digit so that the number of items is what breaks the rule, not their size.
  for (std::size_t i = 0; i <= kSyncMaxItems; ++i)
    many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  many += "}";
  std::string sync_total = "{";
  // Thirteen items that pass the per-item limit one by one but not the limit of the area together.
  // k0 to k9 take 2 + 8002 bytes, k10 to k12 take 3 + 8002, in total 80040 + 24015 = 104055.
  for (int i = 0; i < 13; ++i)
    sync_total +=
        (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::string(8000, 'y') + "\"";
  sync_total += "}";
  const struct {
    std::string request;
    std::string reply;
  } refused[] = {
      {R"({"method":"storage.local.set","args":[{"big":")" + big.substr(10) + "\"}]}",
       R"({"error":"QUOTA_BYTES quota exceeded"})"},
      {R"({"method":"storage.session.set","args":[{"big":")" + big.substr(5) + "\"}]}",
       R"({"error":"QUOTA_BYTES quota exceeded"})"},
      {R"({"method":"storage.sync.set","args":[{"item":")" + std::string(kSyncItemQuota, 'x') +
           "\"}]}",
       R"({"error":"QUOTA_BYTES_PER_ITEM quota exceeded"})"},
      {R"({"method":"storage.sync.set","args":[)" + many + "]}",
       R"({"error":"MAX_ITEMS quota exceeded"})"},
      {R"({"method":"storage.sync.set","args":[)" + sync_total + "]}",
       R"({"error":"QUOTA_BYTES quota exceeded"})"},
  };
  for (const auto& step : refused)
    EXPECT_EQ(ask(storage, "a", step.request), step.reply) << step.reply;
  // A refused set must not keep part of its items: sync is still empty although three sets were
  // tried on it, and the local file still has just the first key.
  EXPECT_EQ(ask(storage, "a", R"({"method":"storage.sync.get","args":[null]})"), R"({"value":{}})");
  EXPECT_EQ(file_text("a.json"), R"({"k":1})");

  // Root may write to a folder whatever its permission bits say, so the failure could not be
  // brought about and the check would fail for no reason.
  if (::geteuid() != 0) {
    // A folder that cannot be written: the caller hears why, the file stays as it was, and the
    // data stays in memory for the next write, which keeps it once the folder is writable.
    ::testing::internal::CaptureStderr();
    // Reading and entering stay allowed, so file_text still works. The file itself stays writable
    // to its owner; what is refused is adding or replacing entries in the folder, and the expected
    // failure rests on a save needing that.
    fs::permissions(root / "storage", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THAT(ask(storage, "a", R"({"method":"storage.local.set","args":[{"k":2}]})"),
                ::testing::HasSubstr("The data could not be saved"));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Could not keep the stored data of the extension a"));
    EXPECT_EQ(file_text("a.json"), R"({"k":1})");
    fs::permissions(root / "storage", fs::perms::owner_all);
    // This request names j alone. That k comes out as 2 in the file shows that a write saves the
    // whole area from memory, including the change whose own save failed.
    EXPECT_EQ(ask(storage, "a", R"({"method":"storage.local.set","args":[{"j":3}]})"),
              R"({"value":null})");
    EXPECT_EQ(file_text("a.json"), R"({"k":2,"j":3})");
  }

  // Memory only: nothing is written.
  Storage memory = make(std::nullopt);
  EXPECT_EQ(ask(memory, "m", R"({"method":"storage.local.set","args":[{"k":3}]})"),
            R"({"value":null})");
  EXPECT_EQ(ask(memory, "m", R"({"method":"storage.sync.get","args":[null]})"), R"({"value":{}})");
  EXPECT_EQ(ask(memory, "m", R"({"method":"storage.local.get","args":["k"]})"),
            R"({"value":{"k":3}})");
  EXPECT_FALSE(fs::exists(root / "storage" / "m.json"));
}

// A file that cannot be read (cut short, or not an object) is never replaced: its area answers
// with the error, said once on standard error, and is read again at its next request, while the
// other area goes on as usual.
TEST_F(ExtensionStorage, AnAreaWhoseFileCannotBeReadIsRefusedUntilItCanBe) {
  // Dropping the last three characters leaves {"token":"T","n" which is no complete JSON. The
  // other damaged text, [1,2], is valid JSON but no object; both have to give the same error.
  const std::string kept = R"({"token":"T","n":1})";
  for (const std::string& damaged : {kept.substr(0, kept.size() - 3), std::string("[1,2]")}) {
    SCOPED_TRACE(damaged);
    fs::remove_all(root / "storage");
    fs::create_directories(root / "storage");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // Storage looks for it.
    std::ofstream(root / "storage" / "a.json") << damaged;
    Storage storage = make(root / "storage");
    const std::string refused =
        R"({"error":"The stored data could not be read: not a JSON object"})";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ask(storage, "a", R"({"method":"storage.local.set","args":[{"newkey":1}]})"),
              refused);
    EXPECT_EQ(ask(storage, "a", R"({"method":"storage.local.get","args":[null]})"), refused);
    EXPECT_EQ(ask(storage, "a", R"({"method":"storage.local.clear","args":[]})"), refused);
    EXPECT_EQ(ask(storage, "a", R"({"method":"storage.sync.set","args":[{"s":1}]})"),
              R"({"value":null})");
    // Compared as a whole, not searched: three requests were refused above, and a second copy of
    // the message would fail here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Vimo] Could not read the stored data of the extension a: not a JSON object; the "
              "file is kept as it is, and storage.local is refused until it can be read\n");
    EXPECT_EQ(file_text("a.json"), damaged);
    EXPECT_EQ(file_text("a.sync.json"), R"({"s":1})");

    // Mended: the next request finds what was kept, and the write adds to it.
    std::ofstream(root / "storage" / "a.json", std::ios::trunc) << kept;
    // Sent to the same Storage that refused before, so a failed read must not be remembered as
    // final. The new key comes after the two kept ones, which shows that the write started from
    // the file's content and not from an empty area.
    EXPECT_EQ(ask(storage, "a", R"({"method":"storage.local.set","args":[{"newkey":1}]})"),
              R"({"value":null})");
    EXPECT_EQ(file_text("a.json"), R"({"token":"T","n":1,"newkey":1})");
    EXPECT_EQ(ask(storage, "a", R"({"method":"storage.sync.get","args":[null]})"),
              R"({"value":{"s":1}})");
  }
}

// Files that earlier versions named by a page host two folders could share ("A" and "x41") go
// once to the one extension that could have written them, and to none when two could have.
TEST_F(ExtensionStorage, FilesOfAFormerSharedNameGoToTheirOneWriterOrToNone) {
  const fs::path extensions = root / "extensions";
  const auto add = [&](const std::string& name) {
    fs::create_directories(extensions / name);
    std::ofstream(extensions / name / "manifest.json") << "{}";
  };
  const std::string local = R"({"method":"storage.local.get","args":[null]})";
  const std::string sync = R"({"method":"storage.sync.get","args":[null]})";
  fs::create_directories(root / "storage");
  std::ofstream(root / "storage" / "x41.json") << R"({"x41_token":"T"})";
  std::ofstream(root / "storage" / "x41.sync.json") << R"({"s":1})";
  add("x41");
  {
    Storage storage = make(root / "storage");
    storage.name_files_by_host(extensions);
    EXPECT_EQ(ask(storage, "x41", local), R"({"value":{"x41_token":"T"}})");
    EXPECT_EQ(ask(storage, "x41", sync), R"({"value":{"s":1}})");
  }
  // The new name is "x" and the folder name's bytes in hex: x, 4 and 1 are 78, 34 and 31, giving
  // x783431. Under the same scheme A gives x41, which is just the name of the other folder, hence
  // the clash.
  EXPECT_EQ(file_text("x783431.json"), R"({"x41_token":"T"})");
  EXPECT_FALSE(fs::exists(root / "storage" / "x41.json"));

  // A folder added later under the former shared name finds nothing of the other's.
  add("A");
  {
    Storage storage = make(root / "storage");
    storage.name_files_by_host(extensions);
    EXPECT_EQ(ask(storage, "A", local), R"({"value":{}})");
    EXPECT_EQ(ask(storage, "x41", local), R"({"value":{"x41_token":"T"}})");
  }

  // Both there when the files were last named by the shared host: either could have written
  // them, so neither reads them, and they are kept aside.
  fs::remove_all(root / "storage");
  // Starts over with the old file name while both extension folders exist. Folders from the part
  // above would otherwise already hold the renamed file, and x41 would find its data.
  fs::create_directories(root / "storage");
  std::ofstream(root / "storage" / "x41.json") << R"({"x41_token":"T"})";
  ::testing::internal::CaptureStderr();
  {
    Storage storage = make(root / "storage");
    storage.name_files_by_host(extensions);
    EXPECT_EQ(ask(storage, "A", local), R"({"value":{}})");
    EXPECT_EQ(ask(storage, "x41", local), R"({"value":{}})");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Vimo] The stored data x41.json may be of any of several extensions, and is set "
            "aside as x41.json.unclaimed\n");
  // The data is moved aside under a new ending and its content kept, so it is still there for
  // someone to sort out by hand.
  EXPECT_EQ(file_text("x41.json.unclaimed"), R"({"x41_token":"T"})");
}

TEST_F(ExtensionStorage, WritesOnWorkersInOrderWhileReadsSeeTheLatestWriteAtOnce) {
  fs::create_directories(root / "storage");
  std::ofstream(root / "storage" / "a.json") << R"({"n":0})";
  Storage storage = make(root / "storage");
  std::vector<std::string> answers;
  // Makes an answer callback that records its label with the text, so one list shows both what was
  // answered and in which order.
  auto note = [&answers](const std::string& label) {
    return [&answers, label](std::string text) { answers.push_back(label + " " + text); };
  };
  // Before the extension's file has been read, requests wait for it, in order.
  storage.handle("a", request(R"({"method":"storage.local.set","args":[{"n":1}]})"), note("set1"));
  storage.handle("a", request(R"({"method":"storage.local.get","args":["n"]})"), note("get1"));
  EXPECT_TRUE(answers.empty());
  executor.run_until_idle();
  // The get overtakes the set made before it: it is answered from memory, where n is already 1,
  // while the set answers after its save.
  EXPECT_EQ(answers,
            (std::vector<std::string>{R"(get1 {"value":{"n":1}})", "set1 {\"value\":null}"}));
  answers.clear();

  // Without letting the workers run: the reads already see each write; the writes answer once
  // they are on the disk, in the order they were made, and the last one is what stays.
  const std::size_t spawned = executor.spawned();
  storage.handle("a", request(R"({"method":"storage.local.set","args":[{"n":2}]})"), note("set2"));
  storage.handle("a", request(R"({"method":"storage.local.set","args":[{"n":3}]})"), note("set3"));
  storage.handle("a", request(R"({"method":"storage.local.get","args":["n"]})"), note("get3"));
  EXPECT_EQ(answers, (std::vector<std::string>{R"(get3 {"value":{"n":3}})"}));
  // The get has already answered 3 while the disk still holds the value of the first round, as no
  // worker has run since.
  EXPECT_EQ(file_text("a.json"), R"({"n":1})");
  executor.run_until_idle();
  EXPECT_EQ(answers, (std::vector<std::string>{R"(get3 {"value":{"n":3}})", "set2 {\"value\":null}",
                                               "set3 {\"value\":null}"}));
  // One worker took both writes of the extension, one after the other.
  EXPECT_EQ(executor.spawned(), spawned + 1);
  EXPECT_EQ(file_text("a.json"), R"({"n":3})");
}

// There is no folder here, so the workers counted below are spawned for the size of the data and
// not for file access.
TEST_F(ExtensionStorage, LargeAreasAreWorkedOnByAWorkerAndLaterRequestsWaitTheirTurn) {
  Storage storage = make(std::nullopt);
  const std::string big(std::size_t{1} << 20, 'x');
  std::vector<std::string> answers;
  const std::size_t spawned = executor.spawned();
  for (const std::string& request :
       {R"({"method":"storage.local.set","args":[{"big":")" + big + R"("}]})",
        std::string(R"({"method":"storage.local.get","args":["big"]})"),
        std::string(R"({"method":"storage.local.getBytesInUse","args":[null]})")}) {
    // Inside the loop the name request means the text and hides the helper function, so the parser
    // is called directly. Answers are cut to 24 characters because one of them carries the whole
    // megabyte.
    storage.handle("a", *read_api_request(request),
                   [&answers](std::string text) { answers.push_back(text.substr(0, 24)); });
  }
  // The set copies and writes out a megabyte: not on the main thread; what follows waits for it.
  EXPECT_TRUE(answers.empty());
  executor.run_until_idle();
  // The 24 characters of the get are 17 up to the opening quote of the value and 7 of its x's. The
  // size is 1048576 for the text, 2 for its quotes and 3 for the key: 1048581.
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"value":null})", R"({"value":{"big":"xxxxxxx)",
                                               R"({"value":1048581})"}));
  // Three requests, three spawns: the reads of an area this large leave the main thread too, not
  // just the set.
  EXPECT_EQ(executor.spawned() - spawned, 3u);
}

}  // namespace
}  // namespace vimo::extensions
