// Download folder rules, file-name cleaning and free-name numbering.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/download/download_folder.h"
#include "app/download/file_names.h"
#include "temp_dir.h"

namespace vimo::download {
namespace {

using vimo::testing::TempDir;

struct FakeFolders : FolderPaths {
  FakeFolders() { home = fail(std::string("no home")); }
};

void touch(const std::string& path) {
  std::ofstream(path) << "x";
}

TEST(DownloadFolder, SettingRules) {
  TempDir home;
  FakeFolders folders;
  folders.home = home.path();
  struct Case {
    std::optional<std::string> setting;
    std::string expected;  // a path under home ("~" prefix replaced) or an error text
    bool error;
  };
  const std::string abs = home / "abs/deep";
  const Case cases[] = {
      {std::string(""), home / "Downloads", false},
      {std::string("~"), home.path(), false},
      {std::string("~/Downloads/app"), home / "Downloads/app", false},
      {std::string("~/../shared"), home / "../shared", false},
      {abs, abs, false},
      {std::nullopt, "Missing app download configuration", true},
      {std::string("~//tmp"), "Download directory after ~/ must be relative to the home directory",
       true},
      {std::string("Downloads"), "Download directory must be an absolute path or ~/path", true},
      {std::string("./x"), "Download directory must be an absolute path or ~/path", true},
      {std::string(" /tmp"), "Download directory must be an absolute path or ~/path", true},
      {std::string("~user/x"), "Download directory must be an absolute path or ~/path", true},
      {abs + std::string("\0x", 2), "Download directory must be an absolute path or ~/path", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<none>"));
    auto result = get_download_dir(c.setting, folders);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.expected);
      EXPECT_TRUE(std::filesystem::is_directory(*result));
    }
  }
}

TEST(DownloadFolder, DownloadsFolderComesFromXdgThenHome) {
  TempDir root;
  FakeFolders folders;
  folders.xdg_downloads = root / "xdg-downloads";
  EXPECT_EQ(get_download_dir(std::string(""), folders).value(), root / "xdg-downloads");

  // Without a home folder only the path facility's own error is left.
  folders.xdg_downloads.reset();
  EXPECT_EQ(get_download_dir(std::string(""), folders).error(), "no home");
  EXPECT_EQ(get_download_dir(std::string("~/x"), folders).error(), "no home");
}

TEST(DownloadFolder, UncreatableFolderNamesPathAndSystemError) {
  TempDir root;
  touch(root / "file");
  FakeFolders folders;
  const std::string wanted = root / "file/sub";
  auto result = get_download_dir(wanted, folders);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Cannot create download directory " + wanted + ": ", 0), 0u)
      << result.error();
  EXPECT_GT(result.error().size(), ("Cannot create download directory " + wanted + ": ").size());
}

TEST(SanitizeDownloadFilename, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b/report.pdf", "report.pdf"},
      {"dir\\report.pdf", "report.pdf"},
      {"report.pdf/", "report.pdf"},
      {"report.pdf/  ", "report.pdf"},
      {"  report.pdf  ", "report.pdf"},
      {"\u3000report.pdf\u00a0", "report.pdf"},
      {"", "download"},
      {"   ", "download"},
      {"/", "download"},
      {"..", "download"},
      {".", "download"},
      {"a/..", "download"},
      {"../../etc/passwd", "passwd"},
      {"a:b.txt", "a:b.txt"},
      {"x\\ y /", "y"},
      // A name that would be hidden loses its leading dots.
      {".bash_profile", "bash_profile"},
      {"a/..hidden.txt", "hidden.txt"},
      {". .x", "x"},
      {". ..", "download"},
      {". x", "x"},
      {"...", "download"},
      {"a/.. ", "download"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(sanitize_download_filename(input), expected) << "input: " << input;
  }
}

// "x" repeated to `bytes` bytes.
std::string filler(size_t bytes, char c = 'x') {
  return std::string(bytes, c);
}

TEST(SanitizeDownloadFilename, InvisibleAndBidiCharactersAreReplaced) {
  const std::pair<std::string, std::string> cases[] = {
      // Shown as "conexe.txt" by a file manager that honours the override.
      {"con\u202Etxt.exe", "con_txt.exe"},
      {"a\u2066b\u2069.pdf", "a_b_.pdf"},
      {"\uFEFFreport\u200B\u200F.pdf", "_report__.pdf"},
      {"tag\U000E0041.zip", "tag_.zip"},
      {"soft\u00ADhyphen.txt", "soft_hyphen.txt"},
      // Visible letters of every script stay, and so do the white space and other bytes.
      {"r\u00e9sum\u00e9 \u62a5\u544a.pdf", "r\u00e9sum\u00e9 \u62a5\u544a.pdf"},
      {"bad\xff.txt", "bad\xff.txt"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(sanitize_download_filename(input), expected) << "input: " << input;
  }
}

TEST(SanitizeDownloadFilename, LongNamesAreCutAtACharacterKeepingTheExtension) {
  const std::string euro = "\u20ac";  // three bytes
  const std::string many_euros = [&] {
    std::string out;
    for (int i = 0; i < 200; ++i)
      out += euro;
    return out;
  }();
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {filler(kMaxFileNameBytes - 4) + ".pdf", filler(kMaxFileNameBytes - 4) + ".pdf"},
      {filler(300) + ".pdf", filler(kMaxFileNameBytes - 4) + ".pdf"},
      {filler(300) + ".tar.gz", filler(kMaxFileNameBytes - 3) + ".gz"},
      {filler(300), filler(kMaxFileNameBytes)},
      // Whole characters only: 240 bytes of stem hold 80 euro signs.
      {many_euros + ".pdf", many_euros.substr(0, std::size_t{80} * 3) + ".pdf"},
      // An "extension" as long as the name is none: the whole name is cut.
      {"a." + filler(300), "a." + filler(kMaxFileNameBytes - 2)},
      // The cut comes after the replacement, which can make a name longer.
      {filler(kMaxFileNameBytes - 5) + "\u200B.pdf", filler(kMaxFileNameBytes - 5) + "_.pdf"},
  };
  for (const Case& c : cases) {
    const std::string out = sanitize_download_filename(c.input);
    EXPECT_EQ(out, c.expected) << "input of " << c.input.size() << " bytes";
    EXPECT_LE(out.size(), kMaxFileNameBytes);
  }
}

TEST(NextNumberedPath, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/d/report.pdf", "/d/report-1.pdf"},
      {"/d/report-1.pdf", "/d/report-2.pdf"},
      {"/d/report-2023.pdf", "/d/report-2024.pdf"},
      {"/d/archive.tar.gz", "/d/archive.tar-1.gz"},
      {"/d/.profile", "/d/.profile-1"},
      {"/d/file-007.txt", "/d/file-8.txt"},
      {"/d/file-+7.txt", "/d/file-8.txt"},
      {"/d/file-.txt", "/d/file--1.txt"},
      {"/d/file-x1.txt", "/d/file-x1-1.txt"},
      {"/d/noext", "/d/noext-1"},
      {"/d/trailing.", "/d/trailing-1."},
      {"/d/x-4294967294.txt", "/d/x-4294967295.txt"},
      {"/d/x-4294967295.txt", std::nullopt},
      {"/d/x-4294967296.txt", "/d/x-4294967296-1.txt"},
      {"/d/bad\xff.txt", "/d/bad\xef\xbf\xbd-1.txt"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(next_numbered_path(input), expected) << "input: " << input;
  }
}

TEST(NextNumberedPath, ANumberedNameStaysWithinTheLimit) {
  const std::string longest = filler(kMaxFileNameBytes - 4);
  const std::string euros = [] {
    std::string out;
    for (size_t i = 0; i < (kMaxFileNameBytes - 4) / 3; ++i)
      out += "\u20ac";
    return out;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"/d/" + longest + ".pdf", "/d/" + filler(kMaxFileNameBytes - 6) + "-1.pdf"},
      {"/d/" + filler(kMaxFileNameBytes - 6) + "-9.pdf",
       "/d/" + filler(kMaxFileNameBytes - 7) + "-10.pdf"},
      {"/d/" + filler(kMaxFileNameBytes), "/d/" + filler(kMaxFileNameBytes - 2) + "-1"},
      // The stem gives way a whole character at a time: 79 of its 80 euro signs stay.
      {"/d/" + euros + ".pdf", "/d/" + euros.substr(0, std::size_t{79} * 3) + "-1.pdf"},
  };
  for (const auto& [input, expected] : cases) {
    const auto next = next_numbered_path(input);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, expected) << "input of " << input.size() << " bytes";
    EXPECT_LE(next->size() - 3, kMaxFileNameBytes);
  }
}

TEST(CheckFileOrAppend, FindsFirstFreeName) {
  TempDir dir;
  EXPECT_EQ(check_file_or_append(dir / "report.pdf"), dir / "report.pdf");

  touch(dir / "report.pdf");
  touch(dir / "report-1.pdf");
  EXPECT_EQ(check_file_or_append(dir / "report.pdf"), dir / "report-2.pdf");

  // A directory takes a name as much as a file does, and so does a link, even a dangling one:
  // the exclusive creation refuses the name either way.
  std::filesystem::create_directory(dir / "data");
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "data-1").c_str()), 0);
  EXPECT_EQ(check_file_or_append(dir / "data"), dir / "data-2");

  // The sequence ends at the largest number: the given path comes back unchanged.
  touch(dir / "x-4294967294.txt");
  touch(dir / "x-4294967295.txt");
  EXPECT_EQ(check_file_or_append(dir / "x-4294967294.txt"), dir / "x-4294967294.txt");

  // A name as long as a download's may be still finds a free one that the file system can hold.
  const std::string longest = sanitize_download_filename(filler(400) + ".pdf");
  touch(dir / longest);
  const std::string free = check_file_or_append(dir / longest);
  EXPECT_EQ(free, dir / (filler(kMaxFileNameBytes - 6) + "-1.pdf"));
  touch(free);
  EXPECT_TRUE(std::filesystem::exists(free));
}

}  // namespace
}  // namespace vimo::download
