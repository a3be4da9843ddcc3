/*
 * Carries out a download asked for by a page, from choosing the file name to the final message.
 * download_file counts the download and runs run_download as a long task; run_download makes one
 * blocking request per hop and follows redirects itself, with cookies and Referer worked out anew
 * each time. A single FileSink serves all hops and creates the file only for a 2xx answer, so its
 * stored head and errors, together with the exchange's outcome, decide what happens next.
 * wait_for_downloads waits for the shared count to fall to zero.
 */
#include "app/download/download_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "app/download/file_names.h"
#include "app/download/http_status.h"
#include "app/download/messages.h"
#include "base/log.h"
#include "base/system_error.h"
#include "base/text/utf8.h"

namespace vimo::download {
namespace {

using shell::ExchangeOutcome;
using shell::ResponseHead;
using shell::ResponseSink;

// Ten redirects are followed, so a download makes at most eleven requests. The error text in
// run_download spells out the number and has to change with it.
constexpr int kMaxRedirects = 10;
// Counts calls to open, including those repeated after EINTR, so create_free_file cannot loop
// forever.
constexpr int kMaxCreateAttempts = 100;

// Other 3xx answers, such as 304, are not followed and end as a failed HTTP status.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Accepts tab and the bytes 0x20 to 0x7E; empty text passes. A Location with a raw UTF-8 letter
// fails, since its bytes are 0x80 or higher.
bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte < 0x7F))) return false;
  }
  return true;
}

// Creates a file that did not exist, trying the next free name when another writer takes one
// between the check and the creation.
Result<std::pair<int, std::string>> create_free_file(const std::string& target) {
  std::string candidate = check_file_or_append(target);
  for (int attempts = 0;; ++attempts) {
    if (attempts == kMaxCreateAttempts) return fail(std::string("no free download filename"));
    // open takes a C string and would stop at the NUL, creating a file under a shortened name.
    if (candidate.find('\0') != std::string::npos) {
      return fail(std::string("file name contains a NUL byte"));
    }
    // O_EXCL makes check and creation one step: if the name is taken by now, even by a symbolic
    // link, open fails with EEXIST and nothing is overwritten. The umask narrows the 0666.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_pair(fd, candidate);
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EEXIST) return fail(errno_text(error));
    candidate = check_file_or_append(candidate);
  }
}

// Receives each response of the road; for the final one, creates the file and writes the body.
class FileSink final : public ResponseSink {
 public:
  explicit FileSink(std::string target) : m_target(std::move(target)) {}
  // Only closes the descriptor; the file stays on disk. A path that gives up after the file was
  // created has to call discard itself.
  ~FileSink() override { close_file(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Stop is the answer for a redirect, a bad status and a failed creation alike, so the outcome
  // kind does not tell them apart. run_download repeats the same tests on the stored head and then
  // looks at create_error.
  Next on_head(const ResponseHead& head) override {
    m_head = head;
    if (is_redirect_status(head.status) && head.location) return Next::Stop;
    if (head.status < 200 || head.status > 299) return Next::Stop;
    auto created = create_free_file(m_target);
    if (!created) {
      m_create_error = std::move(created.error());
      return Next::Stop;
    }
    m_fd = created->first;
    m_path = std::move(created->second);
    return Next::ReadBody;
  }

  // write may take fewer bytes than offered: if 6 of 10 are written, the loop goes on with the
  // remaining 4. Returning after one call would leave a gap in the file.
  Next on_chunk(std::string_view chunk) override {
    while (!chunk.empty()) {
      const ssize_t written = ::write(m_fd, chunk.data(), chunk.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        m_write_error = errno_text(errno);
        return Next::Stop;
      }
      chunk.remove_prefix(static_cast<size_t>(written));
    }
    return Next::ReadBody;
  }

  [[nodiscard]] const ResponseHead& head() const { return m_head; }
  [[nodiscard]] const std::optional<std::string>& create_error() const { return m_create_error; }
  [[nodiscard]] const std::optional<std::string>& write_error() const { return m_write_error; }
  [[nodiscard]] const std::string& path() const { return m_path; }

  // Hands the written data to the system. Every write already went straight to the kernel, so
  // what is left to report is what close() reports (delayed errors of network file systems).
  Status finish() {
    // The member is cleared before close, so that neither discard nor the destructor closes the
    // same number again, when it may already belong to another file. EINTR counts as success
    // because Linux has released the descriptor by then.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR) return fail(errno_text(errno));
    return {};
  }

  // Closes the file and removes what was written of it.
  void discard() {
    // Does nothing after finish, which has already given up the descriptor; then only the removal
    // is left.
    close_file();
    if (::unlink(m_path.c_str()) != 0) {
      log_line("Failed to remove partial download " + m_path + ": " + errno_text(errno));
    }
  }

 private:
  void close_file() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  }

  std::string m_target;
  ResponseHead m_head;
  std::optional<std::string> m_create_error;
  std::optional<std::string> m_write_error;
  int m_fd = -1;
  // Empty until a file has been created; the cancel branch of run_download uses this to tell
  // whether there is something to remove.
  std::string m_path;
};

// The downloads download_file started and that have not ended. Process-wide because the one
// wait for them comes at the app's end, from whoever ends it.
struct RunningDownloads {
  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by mutex. Raised before the task is queued and lowered once its reply has been posted.
  int count = 0;
};

RunningDownloads& running_downloads() {
  static RunningDownloads running;
  return running;
}

// Asks the calling window's cookie store on the main thread; a closed window answers an error.
void ask_cookies(const std::weak_ptr<shell::Window>& window,
                 const std::optional<std::string>& address, shell::WebView::CookiesDone reply) {
  // The locked pointer keeps the window alive during the call; is_closed is still needed, since a
  // closed window may be held by someone else.
  auto alive = window.lock();
  if (!alive || alive->is_closed()) {
    reply(fail(std::string("the window is closed")));
    return;
  }
  if (address) {
    alive->webview().cookies_for_url(*address, std::move(reply));
  } else {
    alive->webview().all_cookies(std::move(reply));
  }
}

}  // namespace

// Either kind of failure, no answer from the main thread or an error from the store, gives none.
// The download then goes on without cookies instead of failing.
std::optional<std::string> cookie_header_for_url(Executor& executor,
                                                 const std::weak_ptr<shell::Window>& window,
                                                 const url::Url& request) {
  using Cookies = Result<std::vector<Cookie>>;
  if (has_ip_host(request)) {
    // The store is asked for every cookie and filtered here: it offers none for an IP address.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative time, which is no use for judging expiry, so no
    // cookies are chosen.
    if (since_epoch.count() < 0) return std::nullopt;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    auto all = ask_main_thread<Cookies>(executor, kCookieQueryLimit, [window](auto reply) {
      ask_cookies(window, std::nullopt, std::move(reply));
    });
    if (!all || !*all) return std::nullopt;
    return cookie_header_value(cookies_for_ip_host(**all, request, now));
  }
  // The address is copied into the closure, so the closure does not depend on `request` still
  // being alive when it runs.
  auto cookies = ask_main_thread<Cookies>(
      executor, kCookieQueryLimit, [window, address = std::string(request.href())](auto reply) {
        ask_cookies(window, address, std::move(reply));
      });
  if (!cookies || !*cookies) return std::nullopt;
  return cookie_header_value(**cookies);
}

// Blocks its thread for the whole transfer and waits for answers from the main thread, so it
// belongs on a worker, where download_file puts it.
Status run_download(const DownloadServices& services, const std::weak_ptr<shell::Window>& window,
                    const DownloadFileParams& params) {
  Executor& executor = *services.executor;
  const auto toast = [&](DownloadMessage message) {
    show_toast(executor, window, get_download_message_with_lang(message, params.language));
  };

  toast(DownloadMessage::Started);
  auto folder = get_download_dir(services.download_dir, services.folders);
  if (!folder) {
    toast(DownloadMessage::CannotSave);
    return fail(std::move(folder.error()));
  }
  const std::string target = join_path(*folder, sanitize_download_filename(params.filename));
  if (!text::is_valid_utf8(target)) return fail(std::string("Invalid output path"));

  auto first = url::Url::parse(params.url);
  if (!first) return fail("Invalid URL: " + first.error());

  // The page may name its own address as Referer base only when it is on the origin the web view
  // itself shows.
  const auto shown =
      ask_main_thread<std::optional<std::string>>(executor, kPageUrlLimit, [window](auto reply) {
        auto alive = window.lock();
        reply(alive && !alive->is_closed() ? alive->webview().url() : std::nullopt);
      });
  // Stays empty when no answer came, the window is closed or its address does not parse;
  // trusted_page_url then has no shown page to compare with.
  std::optional<url::Url> shown_url;
  if (shown && *shown) {
    if (auto parsed = url::Url::parse(**shown)) shown_url = std::move(*parsed);
  }
  std::optional<std::string> referer_base = trusted_page_url(params.page_url, shown_url);

  url::Url current = std::move(*first);
  int redirects = 0;
  FileSink sink(target);
  for (;;) {
    // Checked on every hop, before the request, so a redirect to another scheme such as file: is
    // refused as well.
    if (current.scheme() != "http" && current.scheme() != "https") {
      toast(DownloadMessage::Failed);
      return fail(std::string("Downloads require an HTTP(S) URL"));
    }
    const HeaderSet headers = build_download_headers(
        cookie_header_for_url(executor, window, current), params.user_agent, referer_base, current);
    // Taken from the headers of this request, so the next hop starts from the Referer sent here
    // and not from the page's address again. It is used only if a redirect is followed.
    std::optional<std::string> next_referer_base = referer_of(headers);

    // The fragment is for the client alone: /file#top is requested as /file.
    const ExchangeOutcome outcome = services.transfer->get(
        std::string(current.serialize(url::FragmentMode::Exclude)), headers, sink);
    if (outcome.kind == ExchangeOutcome::Kind::Cancelled) {
      // The app is ending: nothing written stays, and nobody is left to read a toast.
      if (!sink.path().empty()) sink.discard();
      return fail(std::string("Download cancelled"));
    }
    // Has to come before head() is read: no head reached the sink, so it would still hold the
    // previous hop's answer, or status 0 on the first.
    if (outcome.kind == ExchangeOutcome::Kind::TransportError) {
      toast(DownloadMessage::Failed);
      return fail(outcome.error);
    }
    const ResponseHead& head = sink.head();
    if (is_redirect_status(head.status) && head.location) {
      // Tested before the count goes up: with ten redirects followed, the eleventh redirect answer
      // ends the download.
      if (redirects == kMaxRedirects) {
        toast(DownloadMessage::Failed);
        return fail(std::string("Download exceeded 10 redirects"));
      }
      if (!is_visible_ascii(*head.location)) {
        toast(DownloadMessage::Failed);
        return fail(std::string("Invalid download redirect: failed to convert header to a str"));
      }
      // A relative Location is resolved against the address just requested: "c" received from /a/b
      // leads to /a/c. `current` may therefore be replaced only afterwards.
      auto next = url::Url::parse(*head.location, &current);
      if (!next) {
        toast(DownloadMessage::Failed);
        return fail("Invalid download redirect: " + next.error());
      }
      current = std::move(*next);
      referer_base = std::move(next_referer_base);
      ++redirects;
      continue;
    }
    if (head.status < 200 || head.status > 299) {
      toast(DownloadMessage::Failed);
      return fail("Download failed with HTTP status " + http_status_line(head.status));
    }
    if (sink.create_error()) {
      toast(DownloadMessage::CannotSave);
      return fail("Failed to create file: " + *sink.create_error());
    }
    if (sink.write_error()) {
      sink.discard();
      toast(DownloadMessage::CannotSave);
      return fail("Failed to write chunk: " + *sink.write_error());
    }
    if (outcome.kind == ExchangeOutcome::Kind::BodyError) {
      // The connection broke, not the disk: no failure toast, the page reports it.
      sink.discard();
      return fail("Failed to get chunk: " + outcome.error);
    }
    // What is left is a 2xx answer whose body was written whole, since the sink stops only for the
    // cases handled above.
    break;
  }

  // Closing comes before the success message, because a delayed write error may show up only here.
  if (auto finished = sink.finish(); !finished) {
    sink.discard();
    toast(DownloadMessage::CannotSave);
    return fail("Failed to finish writing file: " + finished.error());
  }
  show_download_finished(executor, window, sink.path(), params.language, services.last_download);
  return {};
}

void download_file(DownloadServices services, std::weak_ptr<shell::Window> window,
                   DownloadFileParams params, DownloadReply reply) {
  // Taken before `services` is moved into the task below; the reference is to the executor itself,
  // so the move does not affect it.
  Executor& executor = *services.executor;
  {
    RunningDownloads& running = running_downloads();
    std::lock_guard lock(running.mutex);
    // Counted before the task is queued; otherwise wait_for_downloads could see zero while a
    // download is about to start.
    ++running.count;
  }
  executor.spawn_long([services = std::move(services), window = std::move(window),
                       params = std::move(params), reply = std::move(reply)]() mutable {
    Status outcome = run_download(services, window, params);
    // Posted before the count goes down, so once wait_for_downloads returns true each reply has
    // been handed to the executor, though it may not have run yet.
    services.executor->post(
        [reply = std::move(reply), outcome = std::move(outcome)]() mutable { reply(outcome); });
    RunningDownloads& running = running_downloads();
    std::lock_guard lock(running.mutex);
    --running.count;
    running.ended.notify_all();
  });
}

// Returns true at once when nothing is running, and false when the limit passes first; it cancels
// nothing itself. Each ending download wakes the wait, and the condition is tested again: with two
// running, the first one leaves the count at 1 and the wait goes on.
bool wait_for_downloads(std::chrono::milliseconds limit) {
  RunningDownloads& running = running_downloads();
  std::unique_lock lock(running.mutex);
  return running.ended.wait_for(lock, limit, [&] { return running.count == 0; });
}

}  // namespace vimo::download
