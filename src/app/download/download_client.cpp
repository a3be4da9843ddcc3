#include "app/download/download_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstring>

namespace vimo::download {
namespace {

// Larger reads than libcurl's default 16 KiB mean fewer callbacks and write calls per gigabyte;
// memory stays bounded by this size per running download.
constexpr long kReadBufferSize = 256 * 1024;
// Idle handles kept for reuse; each holds the connections it has open.
constexpr size_t kMaxIdleHandles = 8;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

struct DownloadClient::Handle {
  CURL* curl = nullptr;
  Handle() : curl(curl_easy_init()) {}
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

namespace {

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  CURL* curl;
  ResponseSink& sink;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped_by_sink = false;

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    // Trailers of a chunked body come here too, after the head; they change nothing.
    if (self.head_delivered) return length;
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(self.curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 100 && status < 200) {
        // An interim response (100 Continue, 103 Early Hints): the real one follows.
        self.head = ResponseHead{};
        return length;
      }
      self.head.status = status;
      self.head_delivered = true;
      if (self.sink.on_head(self.head) == ResponseSink::Next::Stop) {
        self.stopped_by_sink = true;
        return 0;
      }
      return length;
    }
    if (line.rfind("HTTP/", 0) == 0) {
      self.head = ResponseHead{};
      return length;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && !self.head.location && colon == 8 &&
        ::strncasecmp(line.data(), "location", 8) == 0) {
      self.head.location = std::string(trim_blanks(line.substr(colon + 1)));
    }
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    if (self.sink.on_chunk(std::string_view(data, length)) == ResponseSink::Next::Stop) {
      self.stopped_by_sink = true;
      return 0;
    }
    return length;
  }
};

}  // namespace

DownloadClient::DownloadClient() = default;
DownloadClient::~DownloadClient() = default;

std::unique_ptr<DownloadClient::Handle> DownloadClient::take_handle() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
      auto handle = std::move(m_idle.back());
      m_idle.pop_back();
      return handle;
    }
  }
  return std::make_unique<Handle>();
}

void DownloadClient::give_back(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(m_mutex);
  if (m_idle.size() < kMaxIdleHandles) m_idle.push_back(std::move(handle));
}

ExchangeOutcome DownloadClient::get(const std::string& url, const HeaderSet& headers,
                                    ResponseSink& sink) {
  auto handle = take_handle();
  if (handle->curl == nullptr) {
    return {ExchangeOutcome::Kind::TransportError, "cannot create a transfer handle"};
  }
  CURL* curl = handle->curl;
  // Reset clears every option but keeps the handle's open connections for the next request.
  curl_easy_reset(curl);

  CurlSlist header_list;
  for (const auto& [name, value] : headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return {ExchangeOutcome::Kind::TransportError, "out of memory"};
    (void)header_list.release();
    header_list.reset(grown);
  }

  Exchange exchange{curl, sink, {}};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by the caller, hop by hop, each with its own Cookie and Referer.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 0L);
  // The file is written exactly as the server sends it: no Accept-Encoding, no decoding.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBufferSize);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);

  const CURLcode code = curl_easy_perform(curl);
  // The handle keeps pointers to this call's header list and error buffer; drop them before
  // either goes away.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  ExchangeOutcome outcome;
  if (exchange.stopped_by_sink) {
    outcome.kind = ExchangeOutcome::Kind::StoppedBySink;
  } else if (code != CURLE_OK) {
    outcome.kind = exchange.head_delivered ? ExchangeOutcome::Kind::BodyError
                                           : ExchangeOutcome::Kind::TransportError;
    outcome.error = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
  } else if (!exchange.head_delivered) {
    // A transfer that ends well always ends its head; guard against a server that sends none.
    outcome.kind = ExchangeOutcome::Kind::TransportError;
    outcome.error = "no response head received";
  }
  give_back(std::move(handle));
  return outcome;
}

Result<DownloadClient*> download_client() {
  // Made once; every caller, also those arriving while it is being made, gets the same outcome.
  static const Result<DownloadClient*> client = []() -> Result<DownloadClient*> {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      return fail(std::string("Failed to build download HTTP client: ") + curl_easy_strerror(code));
    }
    CURL* probe = curl_easy_init();
    if (probe == nullptr) {
      return fail(std::string("Failed to build download HTTP client: cannot create a handle"));
    }
    curl_easy_cleanup(probe);
    return new DownloadClient();  // lives as long as the process
  }();
  return client;
}

}  // namespace vimo::download
