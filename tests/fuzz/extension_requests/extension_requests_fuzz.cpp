// The requests extension code sends the app (storage, runtime and tabs messages, ports, the
// contexts' announcements) as the runtime receives them from app windows, an extension page
// window and two background views, interleaved with the contexts' answers to the events the
// runtime hands them and with endpoints that go away. The input is a sequence of lines: the first
// byte of each picks who acts and how, the rest is the request or answer text. Every request must
// be answered at most once, always with a JSON object.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/extensions/permissions.h"
#include "app/extensions/runtime.h"
#include "base/executor.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/webext/page_path.h"

namespace {

using namespace vimo;

void check(bool condition) {
  if (!condition) std::abort();
}

// Holds the events handed to it until the input answers them.
class Endpoint : public shell::ExtensionView {
 public:
  void deliver_extension_event(std::string_view, std::uint64_t, std::string event,
                               shell::ExtensionReply reply) override {
    auto parsed = json::read(event, json::any());
    check(parsed && parsed->kind() == json::Value::Kind::Object);
    pending.push_back(std::move(reply));
  }
  bool answer(const std::string& text) {
    if (pending.empty()) return false;
    auto reply = std::move(pending.front());
    pending.pop_front();
    reply(text);
    return true;
  }
  std::deque<shell::ExtensionReply> pending;
  shell::ExtensionViewSpec spec;
};

// Runs what the runtime posts, hands to workers or sets a timer for when the input says so, all
// on this thread, in order.
class QueueExecutor final : public Executor {
 public:
  void post(Task task) override { m_tasks.push_back(std::move(task)); }
  void post_after(std::chrono::milliseconds, Task task) override {
    m_tasks.push_back(std::move(task));
  }
  void spawn(Task task) override { m_tasks.push_back(std::move(task)); }
  [[nodiscard]] bool on_main_thread() const override { return true; }
  // A bounded number, since a periodic alarm sets its next timer each time.
  void run(int limit = 64) {
    for (int i = 0; i < limit && !m_tasks.empty(); ++i) {
      Task task = std::move(m_tasks.front());
      m_tasks.pop_front();
      task();
    }
  }

 private:
  std::deque<Task> m_tasks;
};

shell::ExtensionReply checked_reply() {
  auto calls = std::make_shared<int>(0);
  return [calls](std::string text) {
    check(++*calls == 1);
    auto parsed = json::read(text, json::any());
    check(parsed && parsed->kind() == json::Value::Kind::Object);
  };
}

shell::ExtensionSource source_of(std::uint8_t selector, bool page) {
  const std::string id = selector & 0x08 ? "b" : "a";
  shell::ExtensionSource source;
  source.extension_id = id;
  if (page) {
    // Now and then a page that claims another extension's origin.
    const std::string host = selector & 0x10 ? "x" + id : extensions::page_host(id);
    source.frame_url = "webkit-extension://" + host + "/page.html";
    source.top_url = source.frame_url;
    source.extension_page = true;
  } else {
    source.frame = selector & 0x10 ? 7 : 0;
    source.frame_url = source.frame ? "http://frame.test/" : "http://site.test/";
    source.top_url = "http://site.test/";
  }
  return source;
}

shell::HostedExtension with_background(const std::string& id) {
  shell::HostedExtension extension;
  extension.id = id;
  extension.host = extensions::page_host(id);
  extension.background_page = "_generated_background_page.html";
  return extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using extensions::Runtime;
  std::vector<std::shared_ptr<Endpoint>> views;
  QueueExecutor executor;
  const std::vector<shell::HostedExtension> hosted = {with_background("a"), with_background("b")};
  extensions::Permissions permissions;
  Runtime runtime(
      executor,
      [&views](shell::ExtensionViewSpec spec) -> std::shared_ptr<shell::ExtensionView> {
        auto view = std::make_shared<Endpoint>();
        view->spec = std::move(spec);
        views.push_back(view);
        return view;
      },
      [] { return std::optional<std::filesystem::path>(); },
      [&hosted](std::string_view id) -> const shell::HostedExtension* {
        for (const auto& extension : hosted) {
          if (extension.id == id) return &extension;
        }
        return nullptr;
      },
      permissions);
  // Two app windows and a page window, then the background views of "a" and "b".
  std::vector<std::shared_ptr<Endpoint>> endpoints = {
      std::make_shared<Endpoint>(), std::make_shared<Endpoint>(), std::make_shared<Endpoint>()};
  runtime.loaded(hosted, false);
  check(views.size() == 2);
  endpoints.insert(endpoints.end(), views.begin(), views.end());

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int lines = 0; !input.empty() && lines < 256; ++lines) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) continue;
    const auto selector = static_cast<std::uint8_t>(line[0]);
    const std::string text(line.substr(1));
    Endpoint& chosen = *endpoints[(selector >> 5) % endpoints.size()];
    switch (selector & 0x07) {
      case 0:
      case 1:
        runtime.request(endpoints[selector & 1], true, source_of(selector, false), text,
                        checked_reply(), false);
        break;
      case 2:
        runtime.request(endpoints[2], false, source_of(selector, true), text, checked_reply(),
                        false);
        break;
      case 3: {
        Endpoint& view = *views[(selector >> 3) & 1];
        view.spec.on_request(view, source_of(selector, true), text, checked_reply());
        break;
      }
      case 4:
        chosen.answer(text);
        break;
      case 5:
        // Its web process ended.
        if (chosen.spec.on_reset) {
          chosen.spec.on_reset(chosen);
        } else {
          runtime.forget(chosen);
        }
        break;
      case 6:
        // An app window closed: the runtime only sees its endpoint expire.
        endpoints[selector & 0x08 ? 1 : 0] = std::make_shared<Endpoint>();
        break;
      case 7:
        // An incognito window's request.
        runtime.request(endpoints[0], true, source_of(selector, false), text, checked_reply(),
                        true);
        break;
    }
    executor.run();
  }
  // Whatever still waits gets "nobody listened"; answers may hand out further events.
  for (int round = 0; round < 64; ++round) {
    bool any = false;
    for (auto& endpoint : endpoints)
      any = endpoint->answer(R"({"listeners":0})") || any;
    if (!any) break;
  }
  return 0;
}
