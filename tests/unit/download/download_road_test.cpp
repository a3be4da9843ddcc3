// The whole download road on the manual executor: a fake shell (web view cookies and address,
// toasts) and a scripted transfer, real files. The real network stack is in
// download_transfer_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/download/download_command.h"
#include "fake_shell.h"
#include "temp_dir.h"

namespace vimo::download {
namespace {

using vimo::testing::FakeApp;
using vimo::testing::FakeTransfer;
using vimo::testing::TempDir;

// The toast texts are kept as the complete scripts the page would run, so one comparison with
// scripts() checks the wording, the order and the number of toasts together.
const std::string kStarted = toast_script("Start downloading~");
const std::string kFailed = toast_script("Download failed~");
const std::string kCannotSave = toast_script("Cannot save to the download directory~");
// This toast carries the "reveal_download" action, so it is built by another helper and a plain
// toast with the same words would not match it.
const std::string kFinished =
    toast_script_with_action("Download successful, click to show in folder~", "reveal_download");
// Nothing connects to this address: the scripted transfer looks answers up by full URL, so each
// route key starts with it.
const std::string kOrigin = "http://127.0.0.1:8000";

using vimo::testing::files_in;
using vimo::testing::read_file;

// A route is filled in order: status, Location, body chunks, then an error that prevents any
// response, then an error that breaks the body after its chunks. The last two stay empty here.
FakeTransfer::Route file(std::string body) {
  return {200, std::nullopt, {std::move(body)}};
}

// The hop has a body of its own, "moved". If the download stored it, the saved file would differ
// from the final route's body.
FakeTransfer::Route redirect(std::string location, long status = 302) {
  return {status, std::move(location), {"moved"}};
}

// Each test scripts routes, cookies or a window state, runs one download through download(), then
// checks the returned Status, the recorded requests, the toasts and the real folder. Everything is
// driven from the test's own thread, so results can be read as soon as download() returns.
class DownloadRoad : public ::testing::Test {
 protected:
  // The order of these members matters: app is built from home's path, and transfer is a reference
  // into app, so both must come after what they use.
  TempDir home;
  FakeApp app{home.path()};
  LastDownload last;
  std::shared_ptr<shell::Window> window;
  std::shared_ptr<vimo::testing::FakeWindow> fake;
  FakeTransfer& transfer = app.transfer;

  DownloadRoad() {
    shell::WindowSpec spec;
    spec.label = "vimo";
    spec.url = kOrigin + "/app";
    // The fake behind the window is fetched by label afterwards, so the label in WindowSpec and
    // the one passed to fake_window must stay the same.
    window = *app.create_window(spec);
    fake = app.fake_window("vimo");
  }

  // The fixture does not create this folder. A download has to make it, and a test that needs
  // files there beforehand creates it first.
  std::string folder() const { return home / "dl"; }
  vimo::testing::FakeWebView& view() { return fake->view; }
  std::vector<std::string>& scripts() { return view().scripts; }

  // The services hold pointers to fixture members. Tests that need another folder or another
  // LastDownload change one field of the returned copy and leave the rest.
  DownloadServices services() {
    return DownloadServices{&app.clock, &transfer, folder_paths(app), folder(), &last};
  }

  // Runs one download through the command and takes its one reply.
  Status download(DownloadFileParams params, DownloadServices with) {
    // An empty optional means the callback has not run, which a failed Status could not express.
    // The counter catches a second reply that would otherwise just overwrite the first.
    std::optional<Status> reply;
    int calls = 0;
    download_file(std::move(with), window, std::move(params), [&](Status outcome) {
      ++calls;
      reply = std::move(outcome);
    });
    // The callback captures locals by reference, so all queued work has to finish before this
    // function returns.
    app.clock.run_until_idle();
    EXPECT_EQ(calls, 1);
    // A missing reply becomes an error Status, so the calling test fails with a message instead of
    // reading an empty optional.
    return reply.value_or(fail(std::string("no reply")));
  }
  Status download(DownloadFileParams params) { return download(std::move(params), services()); }

  // User agent and page address stay unset unless a test fills them in. The language must be
  // English because the expected toast constants are.
  static DownloadFileParams params(const std::string& path,
                                   const std::string& filename = "out.bin") {
    DownloadFileParams p;
    p.url = kOrigin + path;
    p.filename = filename;
    p.language = "en-US";
    return p;
  }
};

TEST_F(DownloadRoad, SendsCookiesUserAgentAndRefererOnEveryHop) {
  view().cookies = {
      Cookie{"session", "abc", "127.0.0.1", "/", false, std::nullopt},
      Cookie{"secure_only", "x", "127.0.0.1", "/", true, std::nullopt},
      Cookie{"elsewhere", "y", "example.com", "/", false, std::nullopt},
  };
  // The Location is only a path, so the second request shows that it is resolved against the
  // address of the hop that sent it.
  transfer.routes[kOrigin + "/redirect/x.bin"] = redirect("/file/x.bin");
  transfer.routes[kOrigin + "/file/x.bin"] = file("0123456789");
  struct Case {
    std::string shown;
    std::string reported;
    std::optional<std::string> referer;
    std::optional<std::string> user_agent;
  };
  const Case cases[] = {
      {kOrigin + "/app", kOrigin + "/page?id=7#frag", kOrigin + "/page?id=7", "VimoTest/1.0"},
      // The page shows another origin than the file's: only that origin goes out.
      {"http://localhost:8000/app", "http://localhost:8000/page?id=7", "http://localhost:8000/",
       "VimoTest/1.0"},
      // A reported address on another origin than the shown one is not believed.
      {kOrigin + "/app", "http://evil.test/page", std::nullopt, "VimoTest/1.0"},
      // A user agent of blanks goes out as given.
      {kOrigin + "/app", kOrigin + "/page", kOrigin + "/page", "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    view().current_url = c.shown;
    // The fake adds to this list on every exchange. Without clearing it, the second case would
    // find four requests instead of two.
    transfer.requests.clear();
    auto p = params("/redirect/x.bin");
    p.user_agent = c.user_agent;
    p.page_url = c.reported;
    ASSERT_TRUE(download(p));
    ASSERT_EQ(transfer.requests.size(), 2u);
    EXPECT_EQ(transfer.requests[1].url, kOrigin + "/file/x.bin");
    // Both hops are compared with the same values, so a header set only on the first request would
    // fail here.
    for (const auto& request : transfer.requests) {
      EXPECT_EQ(request.header("Cookie"), "session=abc");
      EXPECT_EQ(request.header("User-Agent"), c.user_agent);
      EXPECT_EQ(request.header("Referer"), c.referer);
    }
  }
}

TEST_F(DownloadRoad, HostNameHopsAskTheStoreForTheirOwnAddress) {
  const std::string origin = "http://localhost:8000";
  // Each cookie fits just one of the two hosts. Seeing "here=1" and then "there=2" shows that the
  // header is built anew for each hop and not carried along the redirect.
  view().cookies = {Cookie{"here", "1", "localhost:8000", "/", false, std::nullopt},
                    Cookie{"there", "2", "other.test", "/", false, std::nullopt}};
  transfer.routes[origin + "/a/x.bin"] = redirect("http://other.test/b/x.bin");
  transfer.routes["http://other.test/b/x.bin"] = file("abc");
  DownloadFileParams p = params("");
  p.url = origin + "/a/x.bin#part";
  ASSERT_TRUE(download(p));
  // The cookie store is asked with the fragment still attached, while the request itself goes out
  // without "#part".
  EXPECT_EQ(view().cookie_queries,
            (std::vector<std::string>{origin + "/a/x.bin#part", "http://other.test/b/x.bin"}));
  ASSERT_EQ(transfer.requests.size(), 2u);
  EXPECT_EQ(transfer.requests[0].url, origin + "/a/x.bin");
  EXPECT_EQ(transfer.requests[0].header("Cookie"), "here=1");
  EXPECT_EQ(transfer.requests[1].header("Cookie"), "there=2");
}

TEST_F(DownloadRoad, ClosedWindowCostsCookiesRefererAndToastsNotTheDownload) {
  view().cookies = {Cookie{"session", "abc", "127.0.0.1", "/", false, std::nullopt}};
  transfer.routes[kOrigin + "/file/x.bin"] = file("body");
  // The window is closed before the download starts, so the cookie lookup, the page address and
  // the toasts all meet a closed window.
  fake->closed = true;
  auto p = params("/file/x.bin");
  p.page_url = kOrigin + "/page";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(download(p));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // A toast that cannot be shown ends as a log line and does not change the download's Status.
  EXPECT_NE(logged.find("[Vimo] Failed to show toast: the window is closed"), std::string::npos);
  ASSERT_EQ(transfer.requests.size(), 1u);
  // No value means that the header is missing altogether, which is different from a header with an
  // empty value.
  EXPECT_EQ(transfer.requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(transfer.requests[0].header("Referer"), std::nullopt);
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(read_file(folder() + "/out.bin"), "body");
}

TEST_F(DownloadRoad, OutcomesTable) {
  // Route n redirects to n-1, so starting at /r/n takes n redirects to reach /r/0. Starting at 10
  // uses up the limit and succeeds; starting at 11 needs one more and is refused.
  for (int i = 1; i <= 11; ++i) {
    transfer.routes[kOrigin + "/r/" + std::to_string(i)] = redirect("/r/" + std::to_string(i - 1));
  }
  transfer.routes[kOrigin + "/r/0"] = file("ten");
  transfer.routes[kOrigin + "/empty.bin"] = file("");
  // The empty chunk in the middle must not be taken for the end of the body: "a", "bc", "" and
  // "def" have to be saved as "abcdef".
  transfer.routes[kOrigin + "/pieces.bin"] = {200, std::nullopt, {"a", "bc", "", "def"}};
  // The base directory is /deep/a/b/, and three steps up from it reach the root, which gives
  // /file/rel.bin.
  transfer.routes[kOrigin + "/deep/a/b/rel"] = redirect("../../../file/rel.bin");
  transfer.routes[kOrigin + "/file/rel.bin"] = file("rel");
  transfer.routes[kOrigin + "/see-other"] = redirect("/file/so.bin", 303);
  transfer.routes[kOrigin + "/file/so.bin"] = file("so");
  // A redirect status without a Location leaves nothing to follow, so it is reported as a failed
  // status like 404.
  transfer.routes[kOrigin + "/found-nowhere"] = {302, std::nullopt, {"x"}};
  transfer.routes[kOrigin + "/status/599"] = {599, std::nullopt, {"x"}};
  // The Location contains bytes outside ASCII. It is refused as a header value before any address
  // is built from it.
  transfer.routes[kOrigin + "/bad-location"] = redirect("/caf\xc3\xa9");
  struct Case {
    std::string path;
    std::optional<std::string> error;  // none: success
    std::vector<std::string> toasts;
    std::string body;  // the saved file on success
  };
  const Case cases[] = {
      {"/empty.bin", std::nullopt, {kStarted, kFinished}, ""},
      {"/pieces.bin", std::nullopt, {kStarted, kFinished}, "abcdef"},
      {"/r/10", std::nullopt, {kStarted, kFinished}, "ten"},
      {"/r/11", "Download exceeded 10 redirects", {kStarted, kFailed}, ""},
      {"/deep/a/b/rel", std::nullopt, {kStarted, kFinished}, "rel"},
      {"/see-other", std::nullopt, {kStarted, kFinished}, "so"},
      {"/missing", "Download failed with HTTP status 404 Not Found", {kStarted, kFailed}, ""},
      {"/found-nowhere", "Download failed with HTTP status 302 Found", {kStarted, kFailed}, ""},
      {"/status/599",
       "Download failed with HTTP status 599 <unknown status code>",
       {kStarted, kFailed},
       ""},
      {"/bad-location",
       "Invalid download redirect: failed to convert header to a str",
       {kStarted, kFailed},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Without this, the second successful case would find out.bin taken and save under a numbered
    // name.
    std::filesystem::remove_all(folder());
    scripts().clear();
    // A fresh record for each case means that a path left by an earlier success cannot be mistaken
    // for one remembered by a failed download.
    LastDownload remembered;
    DownloadServices with = services();
    with.last_download = &remembered;
    const Status outcome = download(params(c.path), with);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.error);
      EXPECT_TRUE(files_in(folder()).empty());
      EXPECT_EQ(remembered.get(), std::nullopt);
    } else {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(read_file(folder() + "/out.bin"), c.body);
      EXPECT_EQ(remembered.get(), folder() + "/out.bin");
    }
    EXPECT_EQ(scripts(), c.toasts);
  }
}

TEST_F(DownloadRoad, EarlyRefusals) {
  // Status 0 and no chunks, with only the error text filled in: the exchange fails before any
  // response exists.
  transfer.routes[kOrigin + "/refused.bin"] = {0, std::nullopt, {}, "Could not connect: refused"};
  struct Case {
    std::string url;
    std::string error_prefix;
    std::vector<std::string> toasts;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/x.bin", "Downloads require an HTTP(S) URL", {kStarted, kFailed}},
      {"x.bin", "Invalid URL: ", {kStarted}},
      // The network stack's own text comes back unchanged.
      {kOrigin + "/refused.bin", "Could not connect: refused", {kStarted, kFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    scripts().clear();
    DownloadFileParams p = params("/");
    p.url = c.url;
    const Status outcome = download(p);
    ASSERT_FALSE(outcome);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The rest of the message is the URL parser's own text.
    EXPECT_EQ(outcome.error().rfind(c.error_prefix, 0), 0u) << outcome.error();
    EXPECT_EQ(scripts(), c.toasts);
  }

  // A folder that cannot be made: the start toast, then the cannot-save one.
  scripts().clear();
  // The folder has to be gone before the next line can create an ordinary file at the same path,
  // which then blocks making the directory.
  std::filesystem::remove_all(folder());
  std::ofstream(folder()) << "a file where the folder should be";
  const Status outcome = download(params("/file/x.bin"));
  ASSERT_FALSE(outcome);
  // No route exists for this path, and an unknown route answers 404. Getting the folder error
  // instead shows that the folder is dealt with before the response status counts.
  EXPECT_EQ(outcome.error().rfind("Cannot create download directory " + folder() + ": ", 0), 0u);
  EXPECT_EQ(scripts(), (std::vector<std::string>{kStarted, kCannotSave}));
}

TEST_F(DownloadRoad, FileCreationRefusals) {
  transfer.routes[kOrigin + "/f"] = file("0123456789");
  std::filesystem::create_directories(folder());
  // 4294967295 is the largest 32-bit unsigned number. The name must already be taken, since a free
  // one would simply be used without any numbering.
  std::ofstream(folder() + "/x-4294967295.bin") << "the end of the numbering";
  struct Case {
    std::string filename;
    std::string error;
  };
  // The second name is built with an explicit length of 7, counting the NUL. Built from the bare
  // literal, the string would end after "a" and the case would test nothing.
  const Case cases[] = {
      // The numbering cannot move past its end: the attempts run out instead of looping.
      {"x-4294967295.bin", "Failed to create file: no free download filename"},
      // A NUL byte must not cut the name short.
      {std::string("a\0b.bin", 7), "Failed to create file: file name contains a NUL byte"},
  };
  for (const Case& c : cases) {
    scripts().clear();
    const Status outcome = download(params("/f", c.filename));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(scripts(), (std::vector<std::string>{kStarted, kCannotSave}));
    // Only the file placed there beforehand may remain, so a refused name leaves no empty or
    // shortened file behind.
    EXPECT_EQ(files_in(folder()), std::vector<std::string>{"x-4294967295.bin"});
  }

  // A folder whose path is not text cannot name the file: refused before any request.
  transfer.requests.clear();
  scripts().clear();
  DownloadServices not_text = services();
  // The byte 0xff never occurs in valid UTF-8, so this path cannot be turned into text.
  not_text.download_dir = home / "bad\xff";
  const Status outcome = download(params("/f"), not_text);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Invalid output path");
  EXPECT_EQ(scripts(), std::vector<std::string>{kStarted});
  EXPECT_TRUE(transfer.requests.empty());
}

TEST_F(DownloadRoad, TakenNameGetsTheNextNumberAndHiddenNamesLoseTheirDot) {
  transfer.routes[kOrigin + "/r"] = file("new");
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "/report.pdf") << "old";
  // Only the last part of the proposed name counts, so no "sub" folder is involved. The number
  // goes before the extension: report.pdf is taken, so report-1.pdf is next.
  ASSERT_TRUE(download(params("/r", "sub/report.pdf")));
  EXPECT_EQ(read_file(folder() + "/report.pdf"), "old");
  EXPECT_EQ(read_file(folder() + "/report-1.pdf"), "new");
  EXPECT_EQ(last.get(), folder() + "/report-1.pdf");

  // A dangling link holds its name: the download neither fails nor writes through the link.
  ASSERT_EQ(::symlink((home / "gone").c_str(), (folder() + "/data.bin").c_str()), 0);
  // A check that follows links would find no target and call data.bin free, and writing there
  // would create "gone". The link itself has to count as a taken name.
  ASSERT_TRUE(download(params("/r", "data.bin")));
  EXPECT_EQ(read_file(folder() + "/data-1.bin"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(folder() + "/data.bin"));
  EXPECT_FALSE(std::filesystem::exists(home / "gone"));

  // With the download folder at home, ".bash_profile" would run at the next login.
  DownloadServices at_home = services();
  // "~" stands for the home folder in FolderPaths, which is the temporary directory here and not
  // the real home.
  at_home.download_dir = "~";
  ASSERT_TRUE(download(params("/r", ".bash_profile"), at_home));
  EXPECT_FALSE(std::filesystem::exists(home / ".bash_profile"));
  EXPECT_EQ(read_file(home / "bash_profile"), "new");
}

TEST_F(DownloadRoad, BrokenOrCancelledTransferRemovesPartialFileWithoutFailureToast) {
  // One chunk arrives before the error, so a partly written file exists when the transfer breaks
  // and its removal is really tested.
  transfer.routes[kOrigin + "/cut"] = {200, std::nullopt, {"part"}, std::nullopt, "reset by peer"};
  const Status cut = download(params("/cut"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Failed to get chunk: reset by peer");
  EXPECT_TRUE(files_in(folder()).empty());
  // Once the body has begun, a broken transfer shows no failure toast, unlike a bad status or a
  // refused connection. Only the start toast is left.
  EXPECT_EQ(scripts(), std::vector<std::string>{kStarted});
  EXPECT_EQ(last.get(), std::nullopt);

  // The app ends in the middle of a body: what was written goes too.
  scripts().clear();
  transfer.routes[kOrigin + "/long"] = {200, std::nullopt, {"first", "second"}};
  // The hook runs after "first" has been delivered, so the cancellation falls between the two
  // chunks with part of the body already written.
  transfer.after_chunk = [this] { transfer.cancel_all(); };
  const Status cancelled = download(params("/long"));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Download cancelled");
  EXPECT_TRUE(files_in(folder()).empty());
  EXPECT_EQ(scripts(), std::vector<std::string>{kStarted});
  EXPECT_EQ(last.get(), std::nullopt);
}

TEST_F(DownloadRoad, WriteFailureRemovesPartialFileAndSaysCannotSave) {
  // With a limit of 100000 bytes the first 60000 fit and the second 60000 do not. The failure
  // therefore comes in the middle of the file and not when it is created.
  transfer.routes[kOrigin + "/big.bin"] = {
      200, std::nullopt, {std::string(60000, 'x'), std::string(60000, 'y')}};
  // The size limit applies to the whole process, so the download runs in a child of its own.
  int report[2];
  // The pipe has to exist before the fork so that both processes hold its ends.
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGXFSZ would kill the child by default. Once it is ignored, the write that crosses the limit
  // returns an error, which the download can report.
  if (child == 0) {
    ::close(report[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Status outcome = download(params("/big.bin"));
    // The child works on its own copy of the fixture, so the parent never sees its Status or
    // scripts. They are sent back as lines of text, and _exit then skips destructors and the test
    // framework's own ending.
    std::string text = outcome ? std::string("ok") : outcome.error();
    for (const auto& script : scripts())
      text += "\n" + script;
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  // The parent has closed its write end, so the read loop gets end of file once the child exits.
  // With that end still open it would wait forever.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  ::close(report[0]);
  // Waiting only after the pipe is drained means that the child cannot get stuck on a full pipe.
  // An exit by signal would fail the next check.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(text, "Failed to write chunk: File too large\n" + kStarted + "\n" + kCannotSave);
  // Memory is separate after the fork but the folder is shared on disk, so the parent can check
  // that the child removed its partial file.
  EXPECT_TRUE(files_in(folder()).empty());
}

TEST_F(DownloadRoad, EachDownloadRunsOnAThreadOfItsOwn) {
  transfer.routes[kOrigin + "/f"] = file("x");
  // A download may wait on the network for as long as it likes; it must not take a pooled worker.
  const size_t pooled = app.clock.spawned();
  ASSERT_TRUE(download(params("/f")));
  // The pooled count was taken after the fixture's setup, so work started there does not matter.
  // The download must show up only in the count of long-running threads.
  EXPECT_EQ(app.clock.spawned(), pooled);
  EXPECT_EQ(app.clock.spawned_long(), 1u);
}

}  // namespace
}  // namespace vimo::download
