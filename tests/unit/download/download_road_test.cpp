// The whole download road against a real local HTTP server: real libcurl, real files; only the
// web view (cookies, address, toasts) is a fake.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/download/download_command.h"
#include "temp_dir.h"
#include "test_server.h"
#include "thread_executor.h"

namespace vimo::download {
namespace {

using testing::TempDir;
using testing::TestServer;
using testing::ThreadExecutor;

class FakeFolders : public UserFolders {
 public:
  explicit FakeFolders(std::string home) : m_home(std::move(home)) {}
  std::optional<std::string> xdg_download_dir() const override { return std::nullopt; }
  Result<std::string> home_dir() const override { return m_home; }

 private:
  std::string m_home;
};

class FakeView : public DownloadView {
 public:
  std::optional<std::string> shown;
  std::vector<Cookie> cookies;
  // Set: the address query is kept unanswered until the test answers it.
  bool hold_page_url = false;
  std::function<void(std::optional<std::string>)> held_page_url_reply;

  void evaluate_script(const std::string& script, std::function<void(Status)> done) override {
    {
      std::lock_guard lock(m_mutex);
      m_scripts.push_back(script);
    }
    done({});
  }
  void page_url(std::function<void(std::optional<std::string>)> reply) override {
    if (hold_page_url) {
      held_page_url_reply = std::move(reply);
      return;
    }
    reply(shown);
  }
  void all_cookies(std::function<void(Result<std::vector<Cookie>>)> reply) override {
    reply(cookies);
  }
  // For host names the store answers per address; the fake names the address in the value.
  void cookies_for_url(const std::string& url,
                       std::function<void(Result<std::vector<Cookie>>)> reply) override {
    reply(std::vector<Cookie>{Cookie{"for", url, std::nullopt, std::nullopt, false, std::nullopt}});
  }
  std::vector<std::string> scripts() {
    std::lock_guard lock(m_mutex);
    return m_scripts;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_scripts;
};

const std::string kStarted = toast_script("Start downloading~");
const std::string kFailed = toast_script("Download failed~");
const std::string kCannotSave = toast_script("Cannot save to the download directory~");
const std::string kFinished =
    toast_script_with_action("Download successful, click to show in folder~", "reveal_download");

std::string expected_body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>(i % 256);
  return body;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DownloadRoad : public ::testing::Test {
 protected:
  TestServer server;
  TempDir home;
  FakeFolders folders{home.path()};
  LastDownload last;
  ThreadExecutor executor;
  std::shared_ptr<FakeView> view = std::make_shared<FakeView>();

  std::string folder() const { return home / "dl"; }

  DownloadServices services() { return DownloadServices{&executor, &folders, folder(), &last}; }

  // Runs one download through the command and waits for its one reply.
  Status download(DownloadFileParams params) {
    std::promise<Status> replied;
    auto future = replied.get_future();
    auto calls = std::make_shared<int>(0);
    download_file(services(), view, std::move(params), [&replied, calls](Status outcome) {
      if (++*calls == 1) replied.set_value(std::move(outcome));
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    executor.join_workers();
    EXPECT_EQ(*calls, 1);
    return future.get();
  }

  DownloadFileParams params(const std::string& path, const std::string& filename = "out.bin") {
    DownloadFileParams p;
    p.url = server.url(path);
    p.filename = filename;
    p.language = "en-US";
    return p;
  }

  // The requests the server saw since the last call.
  nlohmann::json requests() {
    // Asked over a plain socket-free route: the server forgets them as it answers.
    std::promise<std::string> body;
    struct Collect : ResponseSink {
      std::string text;
      Next on_head(const ResponseHead&) override { return Next::ReadBody; }
      Next on_chunk(std::string_view chunk) override {
        text.append(chunk);
        return Next::ReadBody;
      }
    } collect;
    (void)(*download_client())->get(server.url("/requests"), {}, collect);
    return nlohmann::json::parse(collect.text);
  }
};

std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (pair[0].get<std::string>() == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

TEST_F(DownloadRoad, SendsCookiesUserAgentAndRefererOnEveryHop) {
  const std::string origin = server.url("");
  view->cookies = {
      Cookie{"session", "abc", "127.0.0.1", "/", false, std::nullopt},
      Cookie{"secure_only", "x", "127.0.0.1", "/", true, std::nullopt},
      Cookie{"elsewhere", "y", "example.com", "/", false, std::nullopt},
  };
  struct Case {
    std::string shown;
    std::string reported;
    std::optional<std::string> referer;
  };
  const Case cases[] = {
      {origin + "/app", origin + "/page?id=7#frag", origin + "/page?id=7"},
      // The page shows another origin than the file's: only that origin goes out.
      {"http://localhost:" + std::to_string(server.port()) + "/app",
       "http://localhost:" + std::to_string(server.port()) + "/page?id=7",
       "http://localhost:" + std::to_string(server.port()) + "/"},
      // A reported address on another origin than the shown one is not believed.
      {origin + "/app", "http://evil.test/page", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    view->shown = c.shown;
    auto p = params("/redirect/1/file/10/x.bin");
    p.user_agent = "VimoTest/1.0";
    p.page_url = c.reported;
    ASSERT_TRUE(download(p));
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
      EXPECT_EQ(request["method"], "GET");
      EXPECT_EQ(header(request, "Cookie"), "session=abc");
      EXPECT_EQ(header(request, "User-Agent"), "VimoTest/1.0");
      EXPECT_EQ(header(request, "Referer"), c.referer);
      EXPECT_EQ(header(request, "Accept"), "*/*");
      EXPECT_EQ(header(request, "Accept-Encoding"), std::nullopt);
    }
  }
}

TEST_F(DownloadRoad, HostNameHopsAskTheStoreForTheirOwnAddress) {
  const std::string origin = "http://localhost:" + std::to_string(server.port());
  DownloadFileParams p = params("");
  p.url = origin + "/redirect/2/file/3/x.bin#part";
  ASSERT_TRUE(download(p));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(header(seen[0], "Cookie"), "for=" + origin + "/redirect/2/file/3/x.bin#part");
  EXPECT_EQ(header(seen[1], "Cookie"), "for=" + origin + "/redirect/1/file/3/x.bin");
  EXPECT_EQ(header(seen[2], "Cookie"), "for=" + origin + "/file/3/x.bin");
}

TEST_F(DownloadRoad, SilentWebViewCostsTheRefererNotTheDownload) {
  view->shown = server.url("/app");
  view->hold_page_url = true;
  auto p = params("/file/4/x.bin");
  p.page_url = server.url("/page");
  ASSERT_TRUE(download(p));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0], "Referer"), std::nullopt);
  // The answer arrives after the download gave up waiting: it lands nowhere.
  std::promise<void> answered;
  executor.post([&] {
    view->held_page_url_reply(server.url("/app"));
    answered.set_value();
  });
  answered.get_future().wait();
}

TEST_F(DownloadRoad, OutcomesTable) {
  struct Case {
    std::string path;
    std::optional<std::string> error;  // none: success
    std::vector<std::string> toasts;
    std::string body;  // the saved file on success
  };
  const Case cases[] = {
      {"/file/0/empty.bin", std::nullopt, {kStarted, kFinished}, ""},
      {"/redirect/10/file/64/ten.bin", std::nullopt, {kStarted, kFinished}, expected_body(64)},
      {"/redirect/11/file/64/eleven.bin",
       "Download exceeded 10 redirects",
       {kStarted, kFailed},
       ""},
      {"/deep/a/b/rel", std::nullopt, {kStarted, kFinished}, expected_body(3)},
      {"/see-other", std::nullopt, {kStarted, kFinished}, expected_body(5)},
      {"/status/404", "Download failed with HTTP status 404 Not Found", {kStarted, kFailed}, ""},
      {"/status/302", "Download failed with HTTP status 302 Found", {kStarted, kFailed}, ""},
      {"/status/599",
       "Download failed with HTTP status 599 <unknown status code>",
       {kStarted, kFailed},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::filesystem::remove_all(folder());
    view = std::make_shared<FakeView>();
    const Status outcome = download(params(c.path));
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.error);
      EXPECT_TRUE(files_in(folder()).empty());
    } else {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(read_file(folder() + "/out.bin"), c.body);
      EXPECT_EQ(last.get(), folder() + "/out.bin");
    }
    EXPECT_EQ(view->scripts(), c.toasts);
    for (const auto& request : requests())
      EXPECT_EQ(request["method"], "GET");
  }
}

TEST_F(DownloadRoad, EarlyRefusals) {
  struct Case {
    std::string url;
    std::string error_prefix;
    std::vector<std::string> toasts;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/x.bin", "Downloads require an HTTP(S) URL", {kStarted, kFailed}},
      {"x.bin", "Invalid URL: ", {kStarted}},
  };
  // A port nobody listens on: bound, then closed again.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const Case refused{"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.bin",
                     "Failed to connect to 127.0.0.1 port ",
                     {kStarted, kFailed}};
  for (const Case& c : {cases[0], cases[1], refused}) {
    view = std::make_shared<FakeView>();
    DownloadFileParams p = params("/");
    p.url = c.url;
    const Status outcome = download(p);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().rfind(c.error_prefix, 0), 0u) << outcome.error();
    EXPECT_EQ(view->scripts(), c.toasts);
  }

  // A folder that cannot be made: the start toast, then the cannot-save one.
  view = std::make_shared<FakeView>();
  std::filesystem::remove_all(folder());
  std::ofstream(folder()) << "a file where the folder should be";
  const Status outcome = download(params("/file/1/x.bin"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("Cannot create download directory " + folder() + ": ", 0), 0u);
  EXPECT_EQ(view->scripts(), (std::vector<std::string>{kStarted, kCannotSave}));
}

TEST_F(DownloadRoad, FileCreationRefusals) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "/x-4294967295.bin") << "the end of the numbering";
  struct Case {
    std::string filename;
    std::string error;
  };
  const Case cases[] = {
      // The numbering cannot move past its end: the attempts run out instead of looping.
      {"x-4294967295.bin", "Failed to create file: no free download filename"},
      // A NUL byte must not cut the name short.
      {std::string("a\0b.bin", 7), "Failed to create file: file name contains a NUL byte"},
  };
  for (const Case& c : cases) {
    view = std::make_shared<FakeView>();
    const Status outcome = download(params("/file/10/f", c.filename));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(view->scripts(), (std::vector<std::string>{kStarted, kCannotSave}));
    EXPECT_EQ(files_in(folder()), std::vector<std::string>{"x-4294967295.bin"});
  }

  // A folder whose path is not text cannot name the file: refused before any request.
  (void)requests();
  view = std::make_shared<FakeView>();
  DownloadServices not_text = services();
  not_text.download_dir = home / "bad\xff";
  std::promise<Status> replied;
  download_file(not_text, view, params("/file/10/f"),
                [&replied](Status outcome) { replied.set_value(std::move(outcome)); });
  const Status outcome = replied.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Invalid output path");
  executor.join_workers();
  EXPECT_EQ(view->scripts(), std::vector<std::string>{kStarted});
  EXPECT_TRUE(requests().empty());
}

TEST_F(DownloadRoad, TakenNameGetsTheNextNumber) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() + "/report.pdf") << "old";
  ASSERT_TRUE(download(params("/file/7/r", "sub/report.pdf")));
  EXPECT_EQ(read_file(folder() + "/report.pdf"), "old");
  EXPECT_EQ(read_file(folder() + "/report-1.pdf"), expected_body(7));
  EXPECT_EQ(last.get(), folder() + "/report-1.pdf");
}

TEST_F(DownloadRoad, BrokenConnectionRemovesPartialFileWithoutFailureToast) {
  const Status outcome = download(params("/cut/4000000"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().rfind("Failed to get chunk: ", 0), 0u) << outcome.error();
  EXPECT_GT(outcome.error().size(), std::string("Failed to get chunk: ").size());
  EXPECT_TRUE(files_in(folder()).empty());
  EXPECT_EQ(view->scripts(), std::vector<std::string>{kStarted});
  EXPECT_EQ(last.get(), std::nullopt);
}

TEST_F(DownloadRoad, WriteFailureRemovesPartialFileAndSaysCannotSave) {
  // The size limit applies to the whole process, so the download runs in a child of its own.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string text;
    {
      ThreadExecutor child_executor;
      auto child_view = std::make_shared<FakeView>();
      DownloadServices s{&child_executor, &folders, folder(), &last};
      const Status outcome = run_download(s, child_view, params("/file/1000000/big.bin"));
      child_executor.join_workers();
      text = outcome ? std::string("ok") : outcome.error();
      // Toasts are posted to the main thread; the executor drains them before it ends.
      std::this_thread::yield();
      std::promise<void> drained;
      child_executor.post([&] { drained.set_value(); });
      drained.get_future().wait();
      for (const auto& script : child_view->scripts())
        text += "\n" + script;
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(text, "Failed to write chunk: File too large\n" + kStarted + "\n" + kCannotSave);
  EXPECT_TRUE(files_in(folder()).empty());
}

TEST_F(DownloadRoad, TwentyAtOnceGetTwentyFiles) {
  constexpr int kCount = 20;
  constexpr size_t kSize = 1 << 20;
  std::vector<std::future<Status>> replies;
  std::vector<std::shared_ptr<std::promise<Status>>> promises;
  for (int i = 0; i < kCount; ++i) {
    auto promise = std::make_shared<std::promise<Status>>();
    replies.push_back(promise->get_future());
    download_file(services(), view, params("/file/" + std::to_string(kSize) + "/same"),
                  [promise](Status outcome) { promise->set_value(std::move(outcome)); });
  }
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Status outcome = reply.get();
    EXPECT_TRUE(outcome) << outcome.error();
  }
  executor.join_workers();
  const auto names = files_in(folder());
  ASSERT_EQ(names.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("out.bin"), 1u);
  const std::string expected = expected_body(kSize);
  for (const auto& name : names)
    EXPECT_TRUE(read_file(folder() + "/" + name) == expected) << name;
}

}  // namespace
}  // namespace vimo::download
