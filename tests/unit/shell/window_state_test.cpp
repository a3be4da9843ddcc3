/*
 * Tests the store that keeps window states in a JSON file, the geometry that fits windows to a
 * monitor, and the encoding of the message between instances. For the store, put merges the
 * flagged parts of a state, save writes the file and load in another store reads it back. The
 * geometry functions are pure and are checked against tables, including the cases where no usable
 * monitor is known.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/single_instance_message.h"
#include "temp_dir.h"

namespace vimo::shell {
namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  vimo::testing::TempDir m_folder;
  const std::filesystem::path m_dir = m_folder.path() / "state";
};

// Sets visible as well, so that its absence after a reload is due to the flags and not to a
// missing value.
SavedWindowState full_state() {
  SavedWindowState s;
  s.size = Size{800, 600};
  s.position = Position{10, 20};
  s.maximized = false;
  s.visible = true;
  s.decorated = true;
  s.fullscreen = false;
  return s;
}

TEST_F(WindowStateTest, SaveOnlyReplacesTheFlaggedParts) {
  WindowStateStore store(m_dir / "nested" / "window-state.json");
  // These flags leave out visible, and the second put does not add it, so it must be absent from
  // the file although both states carry it.
  store.put("vimo", full_state(),
            kStateSize | kStatePosition | kStateMaximized | kStateDecorations);
  SavedWindowState later = full_state();
  later.size = Size{1024, 700};
  later.visible = false;
  later.fullscreen = true;
  // Only fullscreen is flagged, so the 1024x700 in this state must not replace the stored 800x600.
  store.put("vimo", later, kStateFullscreen);
  ASSERT_TRUE(store.save());

  // A second store shows what reached the file, not what the first still holds in memory.
  WindowStateStore reread(store.file());
  ASSERT_TRUE(reread.load());
  auto got = reread.get("vimo");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size, (Size{800, 600}));
  EXPECT_EQ(got->position, (Position{10, 20}));
  EXPECT_EQ(got->fullscreen, true);
  EXPECT_FALSE(got->visible.has_value());
  EXPECT_FALSE(reread.get("vimo-1"));
}

TEST_F(WindowStateTest, MissingOrDamagedFileGivesAnEmptyStore) {
  WindowStateStore missing(m_dir / "none.json");
  // A file that does not exist is no error: load succeeds and the store stays empty.
  EXPECT_TRUE(missing.load());
  EXPECT_FALSE(missing.get("vimo"));

  std::filesystem::create_directories(m_dir);
  // Three kinds of damage: text that is not JSON, JSON whose top level is an array, and an entry
  // with a width of the wrong type and an x without its y.
  for (const char* text : {"{not json", "[1,2]", "{\"vimo\": {\"width\": \"wide\", \"x\": 5}}"}) {
    std::ofstream(m_dir / "bad.json") << text;
    WindowStateStore bad(m_dir / "bad.json");
    bad.load();
    auto got = bad.get("vimo");
    // Values of the wrong type or half a pair are dropped, never guessed.
    if (got) {
      EXPECT_FALSE(got->size);
      EXPECT_FALSE(got->position);
    }
  }
}

// The padding alone is as long as the limit, so the JSON in front of it takes the file over.
TEST_F(WindowStateTest, AFileOverTheLimitIsNotReadAndSaysSo) {
  std::filesystem::create_directories(m_dir);
  const auto file = m_dir / "window-state.json";
  // Valid JSON that would restore a window if it were read.
  std::ofstream(file) << R"({"vimo": {"width": 800, "height": 600}})"
                      << std::string(kWindowStateFileLimit, ' ');
  WindowStateStore store(file);
  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            file.string() + " is larger than " + std::to_string(kWindowStateFileLimit) + " bytes");
  EXPECT_FALSE(store.get("vimo"));
}

TEST(ClampToWorkArea, RestoredSizesFitTheMonitor) {
  // The monitor's size is divided by its scale before comparing: 3840x2120 at scale 2 leaves
  // 1920x1060 for the window. Width and height are clamped separately, so 2000x500 becomes
  // 1920x500.
  const MonitorInfo hidpi{Size{3840, 2120}, 2};
  const struct {
    Size saved;
    std::optional<MonitorInfo> monitor;
    Size expected;
  } cases[] = {
      {Size{23200, 23200}, hidpi, Size{1920, 1060}},
      {Size{800, 600}, hidpi, Size{800, 600}},
      {Size{2000, 500}, hidpi, Size{1920, 500}},
      {Size{23200, 23200}, MonitorInfo{Size{1920, 1080}, 1}, Size{1920, 1080}},
      // Without a usable monitor there is nothing to clamp to.
      {Size{23200, 23200}, std::nullopt, Size{23200, 23200}},
      {Size{23200, 23200}, MonitorInfo{Size{0, 0}, 1}, Size{23200, 23200}},
  };
  for (const auto& c : cases) {
    const Size got = clamp_to_work_area(c.saved, c.monitor);
    EXPECT_EQ(got.width, c.expected.width) << c.saved.width << "x" << c.saved.height;
    EXPECT_EQ(got.height, c.expected.height) << c.saved.width << "x" << c.saved.height;
  }
}

// The room left for the position depends on the size after it is cut to the work area. An 800x600
// window at 1000,500 on 1280x800 can start at 480,200 at the latest and is moved there; a huge one
// is cut to 1280x800 and fits only at 0,0.
TEST(KeepOnWorkArea, WindowsEndWhollyOnTheirMonitor) {
  const MonitorInfo screen{Size{1280, 800}, 1};
  // A second monitor right of the first, and one at twice the scale beside it.
  const MonitorInfo right{Size{1920, 1080}, 1, Position{1280, 0}};
  // The origin is scaled like the size: 2560 divided by 2 puts the left edge at 1280.
  const MonitorInfo hidpi{Size{3840, 2120}, 2, Position{2560, 0}};
  const struct {
    const char* name;
    WindowRect asked;
    std::optional<MonitorInfo> monitor;
    WindowRect expected;
  } cases[] = {
      {"inside", {{100, 100}, {800, 600}}, screen, {{100, 100}, {800, 600}}},
      {"huge and far off", {{-30000, -30000}, {40000, 40000}}, screen, {{0, 0}, {1280, 800}}},
      {"past the far edges", {{1000, 500}, {800, 600}}, screen, {{480, 200}, {800, 600}}},
      {"wholly past them", {{5000, 5000}, {400, 300}}, screen, {{880, 500}, {400, 300}}},
      {"the exact work area", {{0, 0}, {1280, 800}}, screen, {{0, 0}, {1280, 800}}},
      {"on a monitor off the origin", {{1300, 50}, {800, 600}}, right, {{1300, 50}, {800, 600}}},
      {"left of that monitor", {{100, 100}, {800, 600}}, right, {{1280, 100}, {800, 600}}},
      {"scaled", {{0, 0}, {4000, 4000}}, hidpi, {{1280, 0}, {1920, 1060}}},
      // Without a usable monitor there is nothing to keep it on.
      {"no monitor", {{-30000, 0}, {40000, 300}}, std::nullopt, {{-30000, 0}, {40000, 300}}},
      {"empty work area",
       {{-30000, 0}, {40000, 300}},
       MonitorInfo{Size{0, 0}, 1},
       {{-30000, 0}, {40000, 300}}},
  };
  for (const auto& c : cases) {
    const WindowRect got = keep_on_work_area(c.asked, c.monitor);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << got.position.x << "," << got.position.y
                               << " " << got.size.width << "x" << got.size.height;
  }
}

TEST(InstanceMessage, RoundTripAndRefusals) {
  // The empty argument and the one with a space must survive, so arguments can be neither split at
  // spaces nor dropped when empty.
  const InstanceMessage cases[] = {
      {"/home/u", {}},
      {"/", {"--flag", "", "two words", "ünï"}},
  };
  for (const auto& message : cases) {
    EXPECT_EQ(decode_instance_message(encode_instance_message(message)), message);
  }
  EXPECT_FALSE(decode_instance_message(""));
  // The explicit length 8 keeps the inner null byte, at which a plain C string would end. The last
  // argument has no null byte after it, and the message is refused.
  EXPECT_FALSE(decode_instance_message(std::string("/cwd\0arg", 8)));
}

}  // namespace
}  // namespace vimo::shell
