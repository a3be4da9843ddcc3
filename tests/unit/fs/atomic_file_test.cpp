// The app's one writer and reader of its own files, against what another local user or a damaged
// disk could leave at their names.
#include "base/fs/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace vimo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and helpers to read, write and inspect files in it
// without going through the code under test.
class FilesTest : public ::testing::Test {
 protected:
  // Returns an empty string when the file cannot be opened, so a missing file and an empty one
  // look the same here.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    // lstat reports a link itself rather than its target, so a link left at a name cannot pass
    // with the target's mode.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  // Declared before m_dir, which is initialised from it.
  testing::TempDir m_folder;
  const fs::path m_dir = m_folder.path();
};

TEST_F(FilesTest, WritesANewPrivateFileWhateverWasPlantedAtItsNames) {
  // The victim is a file the user cares about; every plant points at it.
  const fs::path victim = m_dir / "victim";
  const fs::path file = m_dir / "state" / "title-bar-color.txt";
  const fs::path temporary = file.string() + ".tmp";
  struct Case {
    const char* name;
    void (*plant)(const fs::path& victim, const fs::path& file, const fs::path& temporary);
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&, const fs::path&) {}},
      {"a link at the name",
       [](const fs::path& v, const fs::path& f, const fs::path&) { fs::create_symlink(v, f); }},
      {"a link at the temporary name",
       [](const fs::path& v, const fs::path&, const fs::path& t) { fs::create_symlink(v, t); }},
      {"a hard link at the temporary name",
       [](const fs::path& v, const fs::path&, const fs::path& t) { fs::create_hard_link(v, t); }},
      {"a dangling link at the name",
       [](const fs::path& v, const fs::path& f, const fs::path&) {
         // The target does not exist, so a write that followed the link would create it; the check
         // for "-missing" below looks for that.
         fs::create_symlink(v.string() + "-missing", f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous plant, including a hard link that shares the victim's contents, so each
    // case starts alone.
    fs::remove_all(m_dir / "state");
    write(victim, "precious");
    fs::create_directories(file.parent_path());
    c.plant(victim, file, temporary);

    ASSERT_TRUE(write_file_atomically(file, "1,2,3"));
    // With the hard link, an in-place write to the temporary name would change this content, as
    // both names share one file.
    EXPECT_EQ(read(victim), "precious");
    EXPECT_FALSE(fs::exists(victim.string() + "-missing"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read(file), "1,2,3");
    EXPECT_EQ(mode_of(file), 0600u);
    // symlink_status does not follow links, so a dangling link left at the temporary name would be
    // noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  }
}

TEST_F(FilesTest, MissingFoldersAreCreatedPrivateAndExistingOnesAreLeftAlone) {
  fs::create_directory(m_dir / "shared");
  // Set explicitly because the umask affects what create_directory leaves.
  fs::permissions(m_dir / "shared", fs::perms(0755));
  ASSERT_TRUE(write_file_atomically(m_dir / "shared" / "a" / "b" / "f", "x"));
  EXPECT_EQ(mode_of(m_dir / "shared"), 0755u);
  EXPECT_EQ(mode_of(m_dir / "shared" / "a"), 0700u);
  EXPECT_EQ(mode_of(m_dir / "shared" / "a" / "b"), 0700u);

  write(m_dir / "file", "x");
  // The parent is a regular file, so no folder can be made there; the error names that parent.
  auto written = write_file_atomically(m_dir / "file" / "f", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, std::errc::not_a_directory);
  EXPECT_NE(written.error().text.find(m_dir / "file"), std::string::npos) << written.error().text;
}

TEST_F(FilesTest, MakePrivateTightensTheTreeButNotWhatLinksPointAt) {
  const fs::path app = m_dir / "app";
  fs::create_directories(app / "webkit" / "storage");
  write(app / "cookies.sqlite", "db");
  write(app / "webkit" / "storage" / "data", "d");
  write(m_dir / "outside", "o");
  fs::permissions(m_dir / "outside", fs::perms(0644));
  fs::create_symlink(m_dir / "outside", app / "link");
  // Modes are loosened explicitly, since the umask could have made them private already and hidden
  // whether make_private does anything.
  for (const fs::path& p : {app, app / "webkit", app / "webkit" / "storage"})
    fs::permissions(p, fs::perms(0755));
  for (const fs::path& p : {app / "cookies.sqlite", app / "webkit" / "storage" / "data"})
    fs::permissions(p, fs::perms(0644));

  ASSERT_TRUE(make_private(app));
  for (const fs::path& p : {app, app / "webkit", app / "webkit" / "storage"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  for (const fs::path& p : {app / "cookies.sqlite", app / "webkit" / "storage" / "data"})
    EXPECT_EQ(mode_of(p), 0600u) << p;
  // Following app/link would have changed this file's mode.
  EXPECT_EQ(mode_of(m_dir / "outside"), 0644u);

  // A folder that is missing is created private.
  ASSERT_TRUE(make_private(m_dir / "new" / "cache"));
  EXPECT_EQ(mode_of(m_dir / "new" / "cache"), 0700u);
}

TEST_F(FilesTest, ReadSmallFileReadsOnlySmallRegularFiles) {
  const fs::path file = m_dir / "last-url.txt";
  auto missing = read_small_file(file, 16);
  // A missing file is a success that holds no value, so callers test two levels: the result, then
  // the optional inside.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // The limit is inclusive: 16 bytes are read with a limit of 16, and 17 are refused below.
  write(file, std::string(16, 'x'));
  auto fits = read_small_file(file, 16);
  ASSERT_TRUE(fits && *fits);
  EXPECT_EQ(**fits, std::string(16, 'x'));

  struct Case {
    const char* name;
    void (*plant)(const fs::path& dir, const fs::path& file);
    const char* text;
  };
  const Case cases[] = {
      {"one byte too many",
       [](const fs::path&, const fs::path& f) { write(f, std::string(17, 'x')); },
       "is larger than 16 bytes"},
      {"a link",
       [](const fs::path& d, const fs::path& f) {
         // The target holds one byte, so its size is no ground for refusal and the link is.
         write(d / "target", "x");
         fs::create_symlink(d / "target", f);
       },
       "is a link"},
      // A FIFO would block a plain open until someone writes to it.
      {"a FIFO",
       [](const fs::path&, const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a folder", [](const fs::path&, const fs::path& f) { fs::create_directory(f); },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Handles whatever kind of entry the previous row left, and takes away a link without its
    // target.
    fs::remove_all(file);
    c.plant(m_dir, file);
    auto read = read_small_file(file, 16);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().text.find(c.text), std::string::npos) << read.error().text;
    // rfind from position 0 can match at the start alone, so this requires the message to begin
    // with the path.
    EXPECT_EQ(read.error().text.rfind(file.string(), 0), 0u) << read.error().text;
  }
}

}  // namespace
}  // namespace vimo
