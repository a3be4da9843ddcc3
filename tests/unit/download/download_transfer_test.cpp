// The HTTP transfer on the real network stack (libsoup) against a local server: what goes on the
// wire, TLS through a CONNECT proxy, the idle limit, cancellation; and the download road over it
// with real threads, where only the web view is a fake.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/download/download_command.h"
#include "app/passkey/keystore.h"
#include "fake_shell.h"
#include "shell/gtk/gtk_executor.h"
#include "shell/gtk/soup_transfer.h"
#include "temp_dir.h"
#include "test_server.h"
#include "thread_executor.h"

#ifndef VIMO_TEST_TRUST
#error "VIMO_TEST_TRUST must name the test server's certificate"
#endif

namespace vimo::download {
namespace {

using shell::ExchangeOutcome;
using shell::ResponseHead;
using shell::ResponseSink;
using shell::gtk::SoupTransfer;
using shell::gtk::SoupTransferOptions;
using testing::TestServer;
using vimo::testing::TempDir;
using vimo::testing::ThreadExecutor;

// The defaults suit most tests: without a proxy the system's settings apply, and an empty trust
// file leaves the system's certificates in charge. The short idle limits are passed only where a
// stall is expected.
SoupTransferOptions options(std::optional<std::string> proxy = std::nullopt,
                            std::chrono::seconds idle_limit = std::chrono::seconds(30),
                            std::string trust_file = {}) {
  SoupTransferOptions made;
  made.proxy_url = std::move(proxy);
  made.idle_limit = idle_limit;
  made.trust_file = std::move(trust_file);
  return made;
}

// Keeps what one exchange delivered.
struct Collect final : ResponseSink {
  // This stays empty until a response head arrives, which lets tests tell a failure before the
  // headers from one in the body.
  std::optional<ResponseHead> head;
  std::string body;
  Next on_head(const ResponseHead& h) override {
    head = h;
    return Next::ReadBody;
  }
  Next on_chunk(std::string_view chunk) override {
    body.append(chunk);
    return Next::ReadBody;
  }
};

// Byte i holds i modulo 256, the same pattern the server sends for /file/<size>. Lost or swapped
// bytes then show up in the comparison, not only a wrong length.
std::string expected_body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i)
    body[i] = static_cast<char>(i % 256);
  return body;
}

using vimo::testing::files_in;
using vimo::testing::read_file;

// Each header is a pair of name and value, and the first match wins. Names are compared exactly,
// including case, and no value means the header was not sent.
std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (pair[0].get<std::string>() == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

// A port nobody listens on: bound, then closed again.
int closed_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the zero initialisation, so bind picks a free one and getsockname tells
  // which. It is in network byte order until the return.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  (void)::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  (void)::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// Every test gets a server of its own and a transfer with default options. The usual pattern is to
// run an exchange into a Collect and then ask the server what it received, so both ends of the
// wire are checked.
class Transfer : public ::testing::Test {
 protected:
  TestServer server;
  SoupTransfer transfer{options()};

  // The requests the server saw since the last call.
  nlohmann::json requests() {
    // The query goes through a separate transfer, so the one under test keeps its own state. The
    // query itself is not in the list, which is why tests can expect exact counts.
    SoupTransfer plain{options()};
    Collect collect;
    (void)plain.get(server.url("/requests"), {}, collect);
    return nlohmann::json::parse(collect.body);
  }
};

TEST_F(Transfer, SendsExactlyItsOwnHeadersAndOursAndFollowsNothing) {
  struct Case {
    std::string path;
    shell::HeaderSet headers;
    long status;
    std::optional<std::string> location;
  };
  const Case cases[] = {
      {"/file/5/x", {{"Cookie", "a=b"}, {"User-Agent", "Test/1"}}, 200, std::nullopt},
      // A user agent of blanks is sent, not dropped.
      {"/file/5/x", {{"User-Agent", "   "}}, 200, std::nullopt},
      {"/redirect/1/file/10/x.bin", {}, 302, "/file/10/x.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Collect collect;
    const ExchangeOutcome outcome = transfer.get(server.url(c.path), c.headers, collect);
    // A 302 counts as a complete exchange too: the transfer delivers its head and leaves the
    // meaning of the status to the caller.
    EXPECT_EQ(outcome.kind, ExchangeOutcome::Kind::Complete) << outcome.error;
    ASSERT_TRUE(collect.head);
    EXPECT_EQ(collect.head->status, c.status);
    EXPECT_EQ(collect.head->location, c.location);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);  // a redirect is the caller's to follow
    EXPECT_EQ(header(seen[0], "Accept"), "*/*");
    // Without this header the server is not invited to compress, so the file should arrive in the
    // form in which it is stored.
    EXPECT_EQ(header(seen[0], "Accept-Encoding"), std::nullopt);
    EXPECT_EQ(header(seen[0], "Referer"), std::nullopt);
    // The cookie has to be there exactly when the case supplied one, so a cookie remembered from
    // an earlier exchange would fail the later cases.
    EXPECT_EQ(header(seen[0], "Cookie").has_value(),
              std::any_of(c.headers.begin(), c.headers.end(),
                          [](const auto& h) { return h.first == "Cookie"; }));
    std::optional<std::string> agent;
    for (const auto& [name, value] : c.headers) {
      if (name == "User-Agent") agent = value;
    }
    // The server trims blanks around a value; what matters is that the header went out.
    EXPECT_EQ(header(seen[0], "User-Agent").has_value(), agent.has_value());
    // "Test/1" can be compared as it is. For the value made of blanks, the server reports a
    // trimmed one, so only its presence is checked.
    if (agent && agent->find_first_not_of(' ') != std::string::npos) {
      EXPECT_EQ(header(seen[0], "User-Agent"), agent);
    }
  }

  // A compressed body is stored as it came.
  Collect compressed;
  ASSERT_EQ(transfer.get(server.url("/gzip"), {}, compressed).kind,
            ExchangeOutcome::Kind::Complete);
  ASSERT_GE(compressed.body.size(), 2u);
  // These two bytes open every gzip stream. Finding them shows that the body was not unpacked on
  // the way.
  EXPECT_EQ(compressed.body.substr(0, 2), "\x1f\x8b");
}

TEST_F(Transfer, FailuresIdleLimitAndCancellation) {
  struct Case {
    std::string url;
    std::chrono::seconds idle_limit;
    ExchangeOutcome::Kind kind;
  };
  // The kind depends on how far the exchange got: a refused connection never has a head and is a
  // TransportError, while the cut and the stalled body fail after their headers and are
  // BodyErrors.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/x", std::chrono::seconds(30),
       ExchangeOutcome::Kind::TransportError},
      {server.url("/cut/4000000"), std::chrono::seconds(30), ExchangeOutcome::Kind::BodyError},
      // A server that stops sending after its headers: the idle limit ends it.
      {server.url("/stall/4000000"), std::chrono::seconds(1), ExchangeOutcome::Kind::BodyError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The idle limit is fixed when a transfer is built, so each case needs its own.
    SoupTransfer limited{options(std::nullopt, c.idle_limit)};
    Collect collect;
    const ExchangeOutcome outcome = limited.get(c.url, {}, collect);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_FALSE(outcome.error.empty());
  }

  // The app ends while a body stalls: the exchange ends at once, and so does every later one.
  std::promise<ExchangeOutcome> stalled;
  // The worker thread sets this and the test thread polls it, so it has to be atomic.
  std::atomic<bool> head_in{false};
  struct Flag final : ResponseSink {
    std::atomic<bool>& head_in;
    explicit Flag(std::atomic<bool>& h) : head_in(h) {}
    Next on_head(const ResponseHead&) override {
      // The flag goes up when the headers are in, so the cancellation hits the waiting body and
      // not the connection attempt.
      head_in = true;
      return Next::ReadBody;
    }
    Next on_chunk(std::string_view) override { return Next::ReadBody; }
  };
  std::thread worker([&] {
    Flag flag(head_in);
    stalled.set_value(transfer.get(server.url("/stall/4000000"), {}, flag));
  });
  while (!head_in)
    std::this_thread::yield();
  // This transfer has an idle limit of 30 seconds. If that ended the stall instead, the kind would
  // be BodyError and not Cancelled.
  transfer.cancel_all();
  worker.join();
  EXPECT_EQ(stalled.get_future().get().kind, ExchangeOutcome::Kind::Cancelled);
  // Cancellation lasts: the same transfer refuses a new exchange even though the server could
  // answer it, and no head is delivered.
  Collect after;
  EXPECT_EQ(transfer.get(server.url("/file/1/x"), {}, after).kind,
            ExchangeOutcome::Kind::Cancelled);
  EXPECT_FALSE(after.head);
}

TEST_F(Transfer, HttpsThroughAConnectProxyWithTheGivenTrust) {
  // The system's trust does not know the test server's certificate. This goes first: a TLS session
  // the process has cached for the server would be resumed without a second look at it.
  SoupTransfer system_trust{options(server.proxy_url())};
  Collect refused;
  const ExchangeOutcome untrusted = system_trust.get(server.tls_url("/file/10/x.bin"), {}, refused);
  // The certificate is rejected during the handshake, before any HTTP response, so this is a
  // transport failure without a head.
  EXPECT_EQ(untrusted.kind, ExchangeOutcome::Kind::TransportError);
  EXPECT_FALSE(refused.head);
  (void)requests();

  // With the certificate trusted, the body comes through the proxy's tunnel.
  SoupTransfer proxied{options(server.proxy_url(), std::chrono::seconds(30), VIMO_TEST_TRUST)};
  Collect collect;
  const ExchangeOutcome outcome =
      proxied.get(server.tls_url("/file/100000/x.bin"), {{"Cookie", "a=b"}}, collect);
  ASSERT_EQ(outcome.kind, ExchangeOutcome::Kind::Complete) << outcome.error;
  ASSERT_TRUE(collect.head);
  EXPECT_EQ(collect.head->status, 200);  // the origin's head, not the proxy's
  // The bodies are compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes of
  // binary data.
  EXPECT_TRUE(collect.body == expected_body(100000));
  const auto seen = requests();
  // One entry is the CONNECT to the proxy and the other is the GET inside the tunnel. The log was
  // emptied after the refused attempt, so nothing from that one is counted.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "CONNECT");
  EXPECT_EQ(header(seen[1], "Cookie"), "a=b");
}

TEST_F(Transfer, WithoutAConfiguredProxyTheSystemsSettingsApply) {
  // The system's proxy settings as GLib reads them from the environment (the web engine's
  // resolver too), for this test only.
  struct Environment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // The old value is saved before the change, and no value means the variable was unset.
    // Restoring runs in the order of saving, so each name should be set only once.
    void set(const char* name, const std::optional<std::string>& value) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~Environment() {
      for (const auto& [name, value] : saved)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  } environment;
  // The variables are set before the transfer is built, so they are in place whenever the settings
  // are read.
  environment.set("https_proxy", server.proxy_url());
  // An inherited exception list could name the local address and bypass the proxy. Both spellings
  // are cleared because either may be in use.
  environment.set("no_proxy", std::nullopt);
  environment.set("NO_PROXY", std::nullopt);
  SoupTransfer system{options(std::nullopt, std::chrono::seconds(30), VIMO_TEST_TRUST)};
  Collect collect;
  const ExchangeOutcome outcome = system.get(server.tls_url("/file/10/x.bin"), {}, collect);
  ASSERT_EQ(outcome.kind, ExchangeOutcome::Kind::Complete) << outcome.error;
  EXPECT_TRUE(collect.body == expected_body(10));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  // Only a proxied exchange begins with CONNECT, so this shows that the environment's proxy was
  // used although none was configured.
  EXPECT_EQ(seen[0]["method"], "CONNECT");
}

// The same command as in the scripted tests runs here with worker threads, real sockets and real
// files. Tests go through download(), which waits for the reply and the workers, or call
// download_file directly to have several running at once.
class RealRoad : public Transfer {
 protected:
  TempDir home;
  LastDownload last;
  ThreadExecutor executor;
  std::shared_ptr<vimo::testing::FakeWindow> window;

  RealRoad() {
    shell::WindowSpec spec;
    spec.label = "vimo";
    window = std::make_shared<vimo::testing::FakeWindow>(spec);
  }

  std::string folder() const { return home / "dl"; }

  // The transfer is a parameter so that a test can bring one with a shorter idle limit while the
  // executor, folder and record stay the same.
  DownloadServices services(shell::HttpTransfer& with) {
    FolderPaths folders;
    folders.home = home.path();
    return DownloadServices{&executor, &with, folders, folder(), &last};
  }

  Status download(DownloadFileParams params, shell::HttpTransfer& with) {
    std::promise<Status> replied;
    download_file(services(with), window, std::move(params),
                  [&replied](Status outcome) { replied.set_value(std::move(outcome)); });
    // The future may be taken after the download has started, because the promise keeps a result
    // that was set earlier.
    auto future = replied.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The reply can arrive while a worker is still finishing. Joining first means that nothing
    // touches the folder or the fixture while the test checks them.
    executor.join_workers();
    return future.get();
  }

  DownloadFileParams params(const std::string& path, const std::string& filename = "out.bin") {
    DownloadFileParams p;
    p.url = server.url(path);
    p.filename = filename;
    p.language = "en-US";
    return p;
  }
};

TEST_F(RealRoad, SendsCookiesUserAgentAndRefererOnEveryHop) {
  window->view.cookies = {Cookie{"session", "abc", "127.0.0.1", "/", false, std::nullopt},
                          Cookie{"elsewhere", "y", "example.com", "/", false, std::nullopt}};
  window->view.current_url = server.url("/app");
  // The path asks for one redirect to /file/10/x.bin, so two requests and a ten-byte file are
  // expected.
  auto p = params("/redirect/1/file/10/x.bin");
  p.user_agent = "VimoTest/1.0";
  p.page_url = server.url("/page?id=7#frag");
  ASSERT_TRUE(download(p, transfer));
  EXPECT_EQ(read_file(folder() + "/out.bin"), expected_body(10));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(header(request, "Cookie"), "session=abc");
    EXPECT_EQ(header(request, "User-Agent"), "VimoTest/1.0");
    EXPECT_EQ(header(request, "Referer"), server.url("/page?id=7"));
    EXPECT_EQ(header(request, "Accept"), "*/*");
    EXPECT_EQ(header(request, "Accept-Encoding"), std::nullopt);
  }
}

TEST_F(RealRoad, StalledDownloadFailsAndLeavesNothing) {
  // One second instead of 30 keeps the test short, as the server sends nothing after its headers.
  SoupTransfer limited{options(std::nullopt, std::chrono::seconds(1))};
  const Status outcome = download(params("/stall/4000000"), limited);
  ASSERT_FALSE(outcome);
  // The headers arrived, so the failure is reported as one of the body. The text after the prefix
  // comes from the network stack and is not fixed here.
  EXPECT_EQ(outcome.error().rfind("Failed to get chunk: ", 0), 0u) << outcome.error();
  EXPECT_TRUE(files_in(folder()).empty());
}

TEST_F(RealRoad, TwentyAtOnceGetTwentyFiles) {
  constexpr int kCount = 20;
  constexpr size_t kSize = 1 << 20;
  std::vector<std::future<Status>> replies;
  for (int i = 0; i < kCount; ++i) {
    // The promise has to outlive its turn of the loop, since the reply comes later on. The
    // callback holds a share of it for that reason.
    auto promise = std::make_shared<std::promise<Status>>();
    replies.push_back(promise->get_future());
    // All downloads ask for out.bin, each with a body of 1048576 bytes, so they overlap while
    // competing for one name.
    download_file(services(transfer), window, params("/file/" + std::to_string(kSize) + "/same"),
                  [promise](Status outcome) { promise->set_value(std::move(outcome)); });
  }
  for (auto& reply : replies) {
    // Waiting with a limit first keeps get() from blocking forever if a reply never comes.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Status outcome = reply.get();
    EXPECT_TRUE(outcome) << outcome.error();
  }
  executor.join_workers();
  const auto names = files_in(folder());
  // If two downloads settled on the same name, there would be fewer files than downloads. One
  // keeps out.bin and the others get numbered names.
  ASSERT_EQ(names.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count("out.bin"), 1u);
  const std::string expected = expected_body(kSize);
  for (const auto& name : names)
    EXPECT_TRUE(read_file(folder() + "/" + name) == expected) << name;
}

// A transfer whose every exchange waits until the test lets it go.
class HeldTransfer final : public shell::HttpTransfer {
 public:
  ExchangeOutcome get(const std::string&, const shell::HeaderSet&, ResponseSink&) override {
    std::unique_lock lock(m_mutex);
    // The exchange is counted before it waits, so started() tells how many have reached the
    // transfer even while all of them are held.
    ++m_started;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_released; });
    // After release() the flag stays set, so waiting exchanges and later ones alike return this
    // failure and the download ends without a response.
    return {ExchangeOutcome::Kind::TransportError, "let go"};
  }
  void cancel_all() override { release(); }
  void release() {
    // The flag changes under the mutex that the waiting exchanges check it with, so none can miss
    // the notification and sleep on.
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  int started() {
    std::lock_guard lock(m_mutex);
    return m_started;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_started = 0;
  bool m_released = false;
};

// Runs the main loop until `done` or a minute has passed (then the test has failed).
template <typename Done>
bool iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE makes this call return at once when nothing is pending. A blocking call could sleep
    // past the deadline without looking at done() again.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(LongWork, SixStalledDownloadsStartAndAKeyOperationStillCompletes) {
  shell::gtk::GtkExecutor executor;
  HeldTransfer held;
  TempDir home;
  FolderPaths folders;
  folders.home = home.path();
  shell::WindowSpec spec;
  spec.label = "vimo";
  auto window = std::make_shared<vimo::testing::FakeWindow>(spec);
  // A plain int is enough only because the replies are delivered by the main loop, which this same
  // thread runs in iterate_until.
  int replies = 0;
  for (int i = 0; i < 6; ++i) {
    DownloadFileParams p;
    // HeldTransfer ignores the address, so nothing is contacted and the number only makes each URL
    // different.
    p.url = "http://127.0.0.1:9/x" + std::to_string(i);
    p.filename = "x";
    download_file(DownloadServices{&executor, &held, folders, home / "dl", nullptr}, window, p,
                  [&replies](Status) { ++replies; });
  }
  bool key_done = false;
  // The first function runs away from the main thread and its result goes to the second one. If
  // the held downloads took up the same workers, this could not finish before the release.
  passkey::off_main(
      executor, [] { return 1; }, [&key_done](int) { key_done = true; });

  // All six are on the wire and the key operation has answered, while none of them has ended.
  EXPECT_TRUE(iterate_until([&] { return key_done && held.started() == 6; }))
      << "started " << held.started() << ", key operation " << (key_done ? "done" : "waiting");
  // This has to be checked before release(). It shows that the key operation finished while every
  // download was still waiting, not after one had made room.
  EXPECT_EQ(replies, 0);
  held.release();
  EXPECT_TRUE(iterate_until([&] { return replies == 6; }));
  // The downloads use held and executor through pointers to locals of this test, so it must not
  // return while one is still running.
  EXPECT_TRUE(wait_for_downloads(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace vimo::download
