/*
 * Checks the settings pages of extensions from the parts without state up to whole runs: the
 * decision taken on a page's answer, the id in a snapshot, the notes files, the planned start
 * states, and then Settings itself. In a run, ManualExecutor holds back time and queued steps, and
 * FakePort holds back each script call until the test answers it. One round is therefore: advance
 * to the next poll, answer the probe, answer the snapshot script if one was asked, and run the
 * executor until idle before reading files. Notes on disk are what one launch passes to the next.
 */
#include "app/extensions/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "manual_executor.h"

namespace vimo::extensions {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    // mkdtemp needs the six X at the end and writes the chosen name over them, hence a string that
    // can be changed.
    std::string pattern = (fs::temp_directory_path() / "vimo-settings-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  [[nodiscard]] const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A missing file reads as an empty string, so tests that must tell the two apart ask fs::exists.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An extension folder with a settings page and, when `id` is given, a preset.
void add_extension(const fs::path& extensions, const std::string& name,
                   const std::optional<std::string>& preset) {
  write(extensions / name / "vimo-settings.html", "<script>/* page */</script>");
  if (preset) write(extensions / name / "vimo-settings.json", *preset);
}

// An answer is made of words: what happened, a version and an id. While applying, "written" leads
// to a restart and "failed" to watching, or to dropping the page if ephemeral. A finished page
// ignores what it hears. A watching page asks for a snapshot when "ready" carries an id other than
// known_id, but not if ephemeral.
TEST(SettingsAnswered, FollowsTheStateTable) {
  using S = PageState;
  using A = Action;
  struct Case {
    S state;
    bool ephemeral;
    std::string known_id;
    std::string answer;
    S next;
    A action;
    bool note;
  };
  // Some rows with escaped bytes are split into adjacent literals because a hex escape swallows
  // all hex digits after it: "\xa0" followed by "1" in one literal would be read as \xa01.
  const Case cases[] = {
      {S::applying, false, "", "written 1 b1", S::finished, A::restart, true},
      {S::applying, true, "", "written 1 b1", S::finished, A::restart, false},
      {S::applying, false, "", "failed 1", S::watching, A::watch, false},
      {S::applying, true, "", "failed 1", S::finished, A::drop, false},
      {S::applying, false, "", "ready 1 x", S::applying, A::none, false},
      // One word: the version is missing, so the answer says nothing.
      {S::applying, false, "", "written", S::applying, A::none, false},
      {S::applying, false, "", "", S::applying, A::none, false},
      {S::finished, false, "", "written 1 b1", S::finished, A::none, false},
      {S::finished, false, "", "ready 1 s1", S::finished, A::none, false},
      {S::watching, false, "", "ready 1 s7", S::watching, A::snapshot, false},
      {S::watching, false, "s7", "ready 1 s7", S::watching, A::none, false},
      {S::watching, false, "s7", "ready 1 s8", S::watching, A::snapshot, false},
      {S::watching, false, "", "ready 1", S::watching, A::none, false},
      {S::watching, false, "", "ready", S::watching, A::none, false},
      {S::watching, true, "", "ready 1 s7", S::watching, A::none, false},
      {S::watching, false, "", "written 1 s7", S::watching, A::none, false},
      // Any Unicode white space separates words: NBSP, ideographic space, line separator.
      {S::watching, false, "",
       "ready\xc2\xa0"
       "1\xe3\x80\x80s9",
       S::watching, A::snapshot, false},
      {S::applying, false, "",
       " \t written\xe2\x80\xa8"
       "1  b2 extra",
       S::finished, A::restart, true},
  };
  for (const Case& c : cases) {
    const Page page{"ext", c.known_id, c.ephemeral, c.state};
    const Decision d = settings_answered(page, c.answer);
    EXPECT_EQ(d.state, c.next) << c.answer;
    EXPECT_EQ(d.action, c.action) << c.answer;
    EXPECT_EQ(d.note, c.note) << c.answer;
  }
  EXPECT_EQ(settings_answered(Page{"e", "", false, PageState::applying}, "written 1 b2 x").id,
            "b2");
  EXPECT_EQ(
      settings_answered(Page{"e", "", false, PageState::watching}, "ready 1\xc2\xa0s9 more").action,
      Action::snapshot);
}

// An empty id still counts as a string and comes back as "", distinct from no id at all. Parsing
// is strict: the trailing comma in the last row spoils the whole text.
TEST(SnapshotId, NeedsAnObjectWithAStringId) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"id":"s7","a":1})", "s7"},    {R"({"id":""})", ""},
      {R"({"id":7})", std::nullopt},     {R"({"name":"x"})", std::nullopt},
      {R"(["id","s7"])", std::nullopt},  {R"("s7")", std::nullopt},
      {"not json", std::nullopt},        {"", std::nullopt},
      {R"({"id":"s7",})", std::nullopt},
  };
  for (const auto& [text, id] : cases)
    EXPECT_EQ(snapshot_id(text), id) << text;
}

// A note's file name is the extension name, a dot and the suffix, so ".." with "json" gives
// "...json", which is a plain file name and not a step up.
TEST(SettingsFiles, NotePathsStayInTheFolder) {
  const SettingsFiles files(fs::path("/data/extension-settings"));
  EXPECT_EQ(files.note_path("my-ext", "ids"), fs::path("/data/extension-settings/my-ext.ids"));
  // Leading dots only make a longer file name in the same folder.
  EXPECT_EQ(files.note_path("..", "json"), fs::path("/data/extension-settings/...json"));
  // The last name needs its length of 3 spelled out. Built from the literal alone it would end at
  // the NUL and be the acceptable name "a".
  for (const std::string& name :
       {std::string(), std::string("a/b"), std::string("../x"), std::string("a\0b", 3)})
    EXPECT_EQ(files.note_path(name, "ids"), std::nullopt) << name;
  EXPECT_EQ(SettingsFiles(std::nullopt).note_path("my-ext", "ids"), std::nullopt);
}

// One "\r" before the "\n" belongs to the line end, so "a\r\r\n" keeps its first "\r". Empty lines
// are kept and a last line without "\n" counts, but an empty file has no lines.
TEST(SettingsFiles, ReadsNotesLineByLine) {
  TempDir dir;
  const SettingsFiles files(dir.path());
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a\nb\n", {"a", "b"}},       {"a\r\nb\r\n", {"a", "b"}}, {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}}, {"a\r\r\n", {"a\r"}},       {"", {}},
  };
  for (const auto& [text, lines] : cases) {
    write(dir.path() / "e.ids", text);
    EXPECT_EQ(files.read_notes("e", "ids"), lines) << text;
  }
  EXPECT_THAT(files.read_notes("missing", "ids"), IsEmpty());
  fs::create_directory(dir.path() / "folder.ids");
  EXPECT_THAT(files.read_notes("folder", "ids"), IsEmpty());
}

// The seen ids are cut to the newest 64, so 70 of them leave s6 to s69, oldest first. The applied
// ids are not cut here: forgetting one could let its preset be applied again.
TEST(SettingsFiles, NotesKeepTheLastIdsOnceEach) {
  TempDir dir;
  const fs::path folder = dir.path() / "extension-settings";
  const SettingsFiles files(folder);
  for (int i = 0; i < 70; ++i) {
    files.note_seen("e", "s" + std::to_string(i));
    files.note_applied("e", "s" + std::to_string(i));
  }
  const auto seen = files.read_notes("e", "ids");
  ASSERT_EQ(seen.size(), 64u);
  EXPECT_EQ(seen.front(), "s6");
  EXPECT_EQ(seen.back(), "s69");
  EXPECT_EQ(files.read_notes("e", "applied").size(), 70u);
  EXPECT_EQ(read(folder / "e.ids").substr(0, 7), "s6\ns7\ns");

  // An id already noted leaves the file alone: no temporary file, no new inode.
  struct stat before {};
  ASSERT_EQ(stat((folder / "e.ids").c_str(), &before), 0);
  // s40 sits in the middle of the list, so the search has to cover all of it and not just the last
  // entry.
  files.note_seen("e", "s40");
  struct stat after {};
  ASSERT_EQ(stat((folder / "e.ids").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(fs::exists(folder / "e.ids.partial"));

  // Empty ids and ids that would make lines of their own are not noted.
  files.note_seen("f", "");
  files.note_seen("f", "a\nb");
  EXPECT_FALSE(fs::exists(folder / "f.ids"));

  struct stat mode {};
  ASSERT_EQ(stat(folder.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder / "e.applied").c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
}

// keep_snapshot tells its caller of the failure by returning false as well as printing it; for
// note_seen the printed line is what is checked. The two messages differ in "keep" and "note".
TEST(SettingsFiles, WriteFailuresAreReportedAndLoseNothing) {
  TempDir dir;
  // The settings folder's place is taken by a file: nothing can be written under it.
  write(dir.path() / "blocked", "x");
  const SettingsFiles blocked(dir.path() / "blocked");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(blocked.keep_snapshot("e", R"({"id":"s1"})"));
  blocked.note_seen("e", "s1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[Vimo] Could not keep the settings of the extension e: "));
  EXPECT_THAT(err, HasSubstr("[Vimo] Could not note the settings of the extension e: "));

  // A notes file too large to read is not replaced by a single line.
  const SettingsFiles files(dir.path());
  // One byte over the limit makes the read fail. If that counted as having no notes, the file
  // would be rewritten as just "b1".
  const std::string big(kSettingsFileLimit + 1, 'x');
  write(dir.path() / "e.applied", big);
  ::testing::internal::CaptureStderr();
  files.note_applied("e", "b1");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Could not note the settings of the extension e: "));
  EXPECT_EQ(fs::file_size(dir.path() / "e.applied"), big.size());
}

// An ephemeral start needs a preset with an id that is not empty, ignores notes and begins by
// applying. Otherwise the page is started with or without a preset: applying when the preset's id
// is in neither notes file, watching in the other cases.
TEST(PlanSettings, StartStates) {
  struct Case {
    std::string what;
    bool ephemeral;
    std::optional<std::string> preset;
    std::string applied;
    std::string ids;
    std::optional<PageState> state;
    std::string applied_after;
  };
  const Case cases[] = {
      {"ephemeral with id", true, R"({"id":"b1"})", "", "", PageState::applying, ""},
      {"ephemeral ignores notes", true, R"({"id":"b1"})", "b1\n", "b1\n", PageState::applying,
       "b1\n"},
      {"ephemeral without preset", true, std::nullopt, "", "", std::nullopt, ""},
      {"ephemeral empty id", true, R"({"id":""})", "", "", std::nullopt, ""},
      {"no preset", false, std::nullopt, "", "", PageState::watching, ""},
      {"preset id not a string", false, R"({"id":5})", "", "", PageState::watching, ""},
      {"preset not json", false, "{", "", "", PageState::watching, ""},
      {"applied", false, R"({"id":"b1"})", "a0\r\nb1\r\n", "", PageState::watching, "a0\r\nb1\r\n"},
      {"seen only", false, R"({"id":"b1"})", "a0\n", "b1\n", PageState::watching, "a0\nb1\n"},
      {"in neither", false, R"({"id":"b1"})", "a0\n", "a0\n", PageState::applying, "a0\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path extensions = dir.path() / "extensions";
    const fs::path notes = dir.path() / "settings";
    add_extension(extensions, "e", c.preset);
    if (!c.applied.empty()) write(notes / "e.applied", c.applied);
    if (!c.ids.empty()) write(notes / "e.ids", c.ids);
    const auto starts = plan_settings(extensions, {"e"}, SettingsFiles(notes), c.ephemeral);
    if (!c.state) {
      EXPECT_THAT(starts, IsEmpty()) << c.what;
      continue;
    }
    ASSERT_EQ(starts.size(), 1u) << c.what;
    EXPECT_EQ(starts[0].state, *c.state) << c.what;
    // In the row "seen only" the id b1 is in the seen notes but not in the applied ones, so
    // planning adds it there: the single line a0 becomes a0 and b1.
    EXPECT_EQ(read(notes / "e.applied"), c.applied_after) << c.what;
  }

  // Only a regular "vimo-settings.html" opts in, and only loaded extensions are asked.
  TempDir dir;
  const fs::path extensions = dir.path() / "extensions";
  fs::create_directories(extensions / "folder-page" / "vimo-settings.html");
  write(extensions / "no-page" / "manifest.json", "{}");
  add_extension(extensions, "not-loaded", std::nullopt);
  add_extension(extensions, "loaded", std::nullopt);
  const auto starts = plan_settings(extensions, {"folder-page", "no-page", "loaded", "..", "a/b"},
                                    SettingsFiles(std::nullopt), false);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].name, "loaded");

  // Without a settings folder a preset is applied on every launch.
  add_extension(extensions, "p", R"({"id":"b1"})");
  const auto again = plan_settings(extensions, {"p"}, SettingsFiles(std::nullopt), false);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].state, PageState::applying);
}

// Hidden web views whose scripts the test answers.
class FakePort final : public SettingsPort {
 public:
  // A script asked for and not yet answered. The test holds done and may call it late or drop it.
  struct Call {
    std::string name;
    std::string script;
    std::function<void(shell::ScriptText)> done;
  };
  std::deque<Call> calls;
  // One flag for each load of a view, by extension name: true applies the preset, false loads the
  // page plainly.
  std::map<std::string, std::vector<bool>> loads;
  std::vector<std::string> dropped;
  std::set<std::string> without_context;
  int reloads = 0;

  std::unique_ptr<View> open(const std::string& name) override {
    if (without_context.count(name)) return nullptr;
    return std::make_unique<FakeView>(*this, name);
  }
  void reload_windows() override { ++reloads; }

  // Answers every pending call of `script` for `name` with `answer`; returns how many there were.
  int answer(const std::string& name, std::string_view script, const std::string& text,
             bool too_large = false) {
    int count = 0;
    std::deque<Call> rest;
    // The list is taken out before any call is answered, since done can ask for another script and
    // so append to calls while the loop runs. An answered probe "ready 1 s7", for example, puts a
    // snapshot call into the emptied list.
    for (Call& call : std::exchange(calls, {})) {
      if (call.name == name && call.script == script) {
        ++count;
        call.done({text, too_large});
      } else {
        rest.push_back(std::move(call));
      }
    }
    for (Call& call : calls)
      rest.push_back(std::move(call));
    calls = std::move(rest);
    return count;
  }
  int pending(std::string_view script) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const Call& c) { return c.script == script; }));
  }

 private:
  class FakeView final : public View {
   public:
    FakeView(FakePort& port, std::string name) : m_port(port), m_name(std::move(name)) {}
    // Writes to the port, so the port has to outlive the views. The tests see to this by creating
    // it before the Settings.
    ~FakeView() override { m_port.dropped.push_back(m_name); }
    void evaluate(std::string_view script, std::function<void(shell::ScriptText)> done) override {
      m_port.calls.push_back({m_name, std::string(script), std::move(done)});
    }
    void load(bool apply) override { m_port.loads[m_name].push_back(apply); }

   private:
    FakePort& m_port;
    std::string m_name;
  };
};

class SettingsRun : public ::testing::Test {
 protected:
  fs::path extensions() const { return m_dir.path() / "extensions"; }
  fs::path notes() const { return m_dir.path() / "extension-settings"; }

  // start is expected to accept the first call. Running until idle finishes the steps it queued,
  // so the pages are there to be looked at when this returns.
  std::unique_ptr<Settings> launch(std::vector<std::string> names, bool ephemeral = false) {
    auto settings = std::make_unique<Settings>(executor, port, notes(), ephemeral);
    EXPECT_TRUE(settings->start(extensions(), std::move(names)));
    executor.run_until_idle();
    return settings;
  }
  // The next poll, 2 seconds on.
  void poll() { executor.advance(kSettingsPollInterval); }

  TempDir m_dir;
  testing::ManualExecutor executor;
  FakePort port;
};

TEST_F(SettingsRun, AppliesAPresetOnceAcrossLaunches) {
  add_extension(extensions(), "e", R"({"id":"b1"})");
  {
    auto settings = launch({"e"});
    EXPECT_FALSE(settings->start(extensions(), {"e"}));
    EXPECT_THAT(port.loads["e"], ElementsAre(true));
    EXPECT_EQ(port.pending(kProbeScript), 0);
    poll();
    ASSERT_EQ(port.answer("e", kProbeScript, "written 1 b1"), 1);
    executor.run_until_idle();
    EXPECT_EQ(settings->page("e")->state, PageState::finished);
    EXPECT_EQ(port.answer("e", kRestartScript, "0"), 1);
    EXPECT_EQ(read(notes() / "e.ids"), "b1\n");
    EXPECT_EQ(read(notes() / "e.applied"), "b1\n");
    EXPECT_EQ(port.reloads, 0);

    // Polls in the meantime leave a finished page alone.
    executor.advance(1999ms);
    // No time has passed since the answer, so 1999 ms is one short of the two-second restart
    // delay.
    EXPECT_EQ(port.reloads, 0);
    executor.advance(1ms);
    EXPECT_EQ(port.reloads, 1);
    EXPECT_THAT(port.loads["e"], ElementsAre(true, false));
    EXPECT_EQ(settings->page("e")->state, PageState::watching);
    EXPECT_TRUE(settings->running());
  }
  // The next launch starts watching: the preset is not applied again.
  port.loads.clear();
  auto settings = launch({"e"});
  EXPECT_THAT(port.loads["e"], ElementsAre(false));
  EXPECT_EQ(settings->page("e")->state, PageState::watching);
}

// A failed preset is not noted as applied, so a later launch may try it again. An ordinary host
// reloads the page plainly and watches it, an ephemeral one drops it.
TEST_F(SettingsRun, AFailedPresetIsWatchedOrDropped) {
  add_extension(extensions(), "e", R"({"id":"b1"})");
  {
    auto settings = launch({"e"});
    poll();
    port.answer("e", kProbeScript, "failed 1");
    EXPECT_THAT(port.loads["e"], ElementsAre(true, false));
    EXPECT_EQ(settings->page("e")->state, PageState::watching);
    EXPECT_FALSE(fs::exists(notes() / "e.applied"));
  }
  // The port outlives the first Settings, and a call left over from it must not be answered in the
  // second run.
  port.calls.clear();
  auto settings = launch({"e"}, true);
  poll();
  port.answer("e", kProbeScript, "failed 1");
  EXPECT_EQ(settings->pages(), 0u);
  EXPECT_FALSE(settings->running());
  // The poller has stopped: no probe comes any more, and no timer is left.
  executor.advance(10s);
  EXPECT_EQ(port.pending(kProbeScript), 0);
  EXPECT_EQ(executor.pending_timers(), 0u);
}

TEST_F(SettingsRun, AnEphemeralHostAppliesWithoutNotesAndDropsThePageAfterTheRestart) {
  add_extension(extensions(), "e", R"({"id":"b1"})");
  add_extension(extensions(), "plain", std::nullopt);
  auto settings = launch({"e", "plain"}, true);
  EXPECT_EQ(settings->pages(), 1u);
  poll();
  port.answer("e", kProbeScript, "written 1 b1");
  // The restart script is left unanswered here and the reload comes all the same: it depends on
  // the delay and not on the answer.
  executor.advance(kSettingsRestartDelay);
  EXPECT_EQ(port.reloads, 1);
  EXPECT_EQ(settings->pages(), 0u);
  EXPECT_FALSE(fs::exists(notes()));
  port.calls.clear();
  executor.advance(10s);
  EXPECT_THAT(port.calls, IsEmpty());
}

// An unknown id in the probe's answer triggers the snapshot script. Its result is kept in e.json,
// the id is noted in e.ids and known_id is set, which stops the same id from being asked for
// again.
TEST_F(SettingsRun, KeepsASnapshotOfEachNewId) {
  add_extension(extensions(), "e", std::nullopt);
  auto settings = launch({"e"});
  poll();
  port.answer("e", kProbeScript, "ready 1 s7");
  ASSERT_EQ(port.answer("e", kSnapshotScript, R"({"id":"s7","v":1})"), 1);
  executor.run_until_idle();
  EXPECT_EQ(read(notes() / "e.json"), R"({"id":"s7","v":1})");
  EXPECT_EQ(read(notes() / "e.ids"), "s7\n");
  EXPECT_EQ(settings->page("e")->known_id, "s7");

  poll();
  port.answer("e", kProbeScript, "ready 1 s7");
  EXPECT_EQ(port.pending(kSnapshotScript), 0);

  // A snapshot without a string id is not kept, so the next answer asks again.
  poll();
  port.answer("e", kProbeScript, "ready 1 s8");
  // The id 8 is a number, so nothing is written and known_id stays at s7. That is why s8 counts as
  // new again in the next round.
  port.answer("e", kSnapshotScript, R"({"id":8})");
  executor.run_until_idle();
  EXPECT_EQ(read(notes() / "e.json"), R"({"id":"s7","v":1})");
  poll();
  port.answer("e", kProbeScript, "ready 1 s8");
  port.answer("e", kSnapshotScript, R"({"id":"s8"})");
  executor.run_until_idle();
  EXPECT_EQ(read(notes() / "e.json"), R"({"id":"s8"})");
  EXPECT_EQ(read(notes() / "e.ids"), "s7\ns8\n");
  EXPECT_FALSE(fs::exists(notes() / "e.json.partial"));
}

// A snapshot too large to keep is asked for once per id the page names, and said once.
TEST_F(SettingsRun, ASnapshotTooLargeIsAskedForOncePerChange) {
  add_extension(extensions(), "e", std::nullopt);
  auto settings = launch({"e"});
  ::testing::internal::CaptureStderr();
  // Holds how many snapshot scripts were waiting in each round: one for the first s7, none for its
  // repeats, one for s8.
  std::vector<int> asked;
  for (const char* id : {"s7", "s7", "s7", "s8"}) {
    poll();
    port.answer("e", kProbeScript, std::string("ready 1 ") + id);
    asked.push_back(port.answer("e", kSnapshotScript, "", true));
    executor.run_until_idle();
  }
  EXPECT_THAT(asked, ElementsAre(1, 0, 0, 1));
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "[Vimo] The settings of the extension e are larger than 1048576 bytes "
      "and are not kept\n";
  EXPECT_EQ(said, line + line);
  EXPECT_FALSE(fs::exists(notes() / "e.json"));
  // Unlike a failed write, a snapshot that is too large still moves known_id on. Without that the
  // page would be asked for it again at the next poll.
  EXPECT_EQ(settings->page("e")->known_id, "s8");
}

TEST_F(SettingsRun, AFailedSnapshotIsTriedAgain) {
  add_extension(extensions(), "e", std::nullopt);
  write(notes(), "not a folder");
  auto settings = launch({"e"});
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    poll();
    port.answer("e", kProbeScript, "ready 1 s7");
    EXPECT_EQ(port.answer("e", kSnapshotScript, R"({"id":"s7"})"), 1);
    executor.run_until_idle();
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[Vimo] Could not keep the settings of the extension e: "));
  // known_id stays empty until a snapshot is written, which is what makes the second round ask
  // again.
  EXPECT_EQ(settings->page("e")->known_id, "");
}

TEST_F(SettingsRun, PagesWithoutContextOrSettingsFolder) {
  // The preset would be planned as applying, but with no view the page is given up. No page is
  // left, so the poller does not run and no timer stays.
  add_extension(extensions(), "lost", R"({"id":"b1"})");
  port.without_context.insert("lost");
  auto settings = launch({"lost"});
  EXPECT_EQ(settings->pages(), 0u);
  EXPECT_FALSE(settings->running());
  EXPECT_EQ(executor.pending_timers(), 0u);

  // Without a settings folder nothing is kept, and every ready asks again.
  testing::ManualExecutor exec;
  FakePort p;
  add_extension(extensions(), "e", std::nullopt);
  Settings plain(exec, p, std::nullopt, false);
  plain.start(extensions(), {"e"});
  exec.run_until_idle();
  for (int i = 0; i < 2; ++i) {
    exec.advance(kSettingsPollInterval);
    p.answer("e", kProbeScript, "ready 1 s1");
    // Nothing can be kept, so s1 does not become known and is asked for in both rounds.
    EXPECT_EQ(p.answer("e", kSnapshotScript, R"({"id":"s1"})"), 1);
    exec.run_until_idle();
  }
  EXPECT_FALSE(fs::exists(notes()));
}

}  // namespace
}  // namespace vimo::extensions
