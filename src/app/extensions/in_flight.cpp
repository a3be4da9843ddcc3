#include "app/extensions/in_flight.h"

#include <set>
#include <utility>

#include "base/result.h"

namespace vimo::extensions {

struct InFlight::State : std::enable_shared_from_this<InFlight::State> {
  struct Totals {
    std::size_t bytes = 0;
    std::size_t requests = 0;
    // What is out of what the extension's requests made (a part of `bytes`).
    std::size_t made = 0;
  };
  // Made work waiting for room in its extension's share.
  struct Making {
    std::size_t bytes;
    std::function<void(Hold)> go;
  };
  // A request waiting for its parse, or behind one that does.
  struct Waiting {
    std::shared_ptr<const std::string> text;
    std::optional<ApiRequest> parsed;
    bool ready = false;
    shell::ExtensionReply reply;
    Hold hold;
    Run run;
  };
  // Gives a request's share back when the last copy of its hold goes.
  struct Share {
    std::weak_ptr<State> state;
    std::string extension;
    std::size_t bytes;
    bool made;
    Share(std::weak_ptr<State> owner, std::string id, std::size_t size, bool making)
        : state(std::move(owner)), extension(std::move(id)), bytes(size), made(making) {}
    ~Share() {
      auto owner = state.lock();
      if (!owner) return;
      auto found = owner->totals.find(extension);
      if (found == owner->totals.end()) return;
      found->second.bytes -= bytes;
      if (made) {
        found->second.made -= bytes;
      } else {
        --found->second.requests;
      }
      if (found->second.requests == 0 && found->second.bytes == 0) owner->totals.erase(found);
      // What waited for room goes on, from the main loop rather than inside whatever let go.
      if (owner->making.contains(extension)) owner->schedule(extension);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
  };

  explicit State(Executor& runner) : executor(runner) {}

  Result<Hold> admit(const std::string& extension, std::size_t bytes) {
    Totals& totals_now = totals[extension];
    if (totals_now.requests >= kInFlightRequests) return fail(std::string(kTooManyInFlight));
    if (totals_now.bytes > 0 && totals_now.bytes + bytes > kInFlightBytes) {
      return fail(std::string(kTooMuchInFlight));
    }
    totals_now.bytes += bytes;
    ++totals_now.requests;
    return Hold(std::make_shared<Share>(weak_from_this(), extension, bytes, false));
  }

  // Starts, in order, what `extension` made while its share has room for it.
  void make_next(const std::string& extension) {
    for (;;) {
      auto queue = making.find(extension);
      if (queue == making.end()) return;
      Totals& totals_now = totals[extension];
      const std::size_t bytes = queue->second.front().bytes;
      if (totals_now.made > 0 && totals_now.bytes + bytes > kInFlightBytes) return;
      Making next = std::move(queue->second.front());
      queue->second.pop_front();
      if (queue->second.empty()) making.erase(queue);
      totals_now.bytes += bytes;
      totals_now.made += bytes;
      next.go(Hold(std::make_shared<Share>(weak_from_this(), extension, bytes, true)));
    }
  }

  void schedule(const std::string& extension) {
    if (!scheduled.insert(extension).second) return;
    std::weak_ptr<State> weak = weak_from_this();
    executor.post([weak, extension] {
      auto owner = weak.lock();
      if (!owner) return;
      owner->scheduled.erase(extension);
      owner->make_next(extension);
    });
  }

  // Hands on, in order, every request of `extension` that is ready up to the first that is not.
  void drain(const std::string& extension) {
    for (;;) {
      auto queue = waiting.find(extension);
      if (queue == waiting.end() || !queue->second.front()->ready) return;
      std::shared_ptr<Waiting> next = std::move(queue->second.front());
      queue->second.pop_front();
      if (queue->second.empty()) waiting.erase(queue);
      run(*next, next->parsed ? &*next->parsed : nullptr);
    }
  }

  static void run(Waiting& request, ApiRequest* parsed) {
    request.run(*request.text, parsed, std::move(request.reply), request.hold);
  }

  Executor& executor;
  std::map<std::string, Totals, std::less<>> totals;
  // Never holds an empty queue.
  std::map<std::string, std::deque<std::shared_ptr<Waiting>>, std::less<>> waiting;
  // Neither.
  std::map<std::string, std::deque<Making>, std::less<>> making;
  // Extensions whose made work is to be looked at again from the main loop.
  std::set<std::string, std::less<>> scheduled;
};

InFlight::InFlight(Executor& executor) : m_state(std::make_shared<State>(executor)) {}
InFlight::~InFlight() = default;

void InFlight::request(const std::string& extension_id, std::string_view text,
                       shell::ExtensionReply reply, Run run) {
  auto hold = m_state->admit(extension_id, text.size());
  if (!hold) return reply(error_reply(hold.error()));
  // The share stays taken until the answer has gone, also when the reply travels on.
  shell::ExtensionReply held = [reply = std::move(reply), hold = *hold](std::string answer) {
    reply(std::move(answer));
  };
  const bool large = text.size() > kParsedOnMainThread;
  if (!large && !m_state->waiting.contains(extension_id)) {
    return run(text, nullptr, std::move(held), *hold);
  }
  auto waiting = std::make_shared<State::Waiting>(
      State::Waiting{std::make_shared<const std::string>(text), std::nullopt, !large,
                     std::move(held), std::move(*hold), std::move(run)});
  m_state->waiting[extension_id].push_back(waiting);
  if (!large) return;
  // The worker sees the text only; what it parsed comes back to the main thread, where the
  // request still waits unless the runtime has gone.
  std::weak_ptr<State> state = m_state;
  std::weak_ptr<State::Waiting> weak = waiting;
  Executor& executor = m_state->executor;
  executor.spawn([&executor, state, weak, text = waiting->text, extension_id] {
    std::optional<ApiRequest> parsed = read_api_request(*text);
    if (parsed) {
      const auto at = message_arg(parsed->method);
      const json::Value* message = at ? arg_at(parsed->args, *at) : nullptr;
      if (message) parsed->message = std::make_shared<const std::string>(compact(*message));
    }
    executor.post([state, weak, extension_id, parsed = std::move(parsed)]() mutable {
      auto owner = state.lock();
      auto request = weak.lock();
      if (!owner || !request) return;
      request->parsed = std::move(parsed);
      request->ready = true;
      owner->drain(extension_id);
    });
  });
}

void InFlight::make(const std::string& extension_id, std::size_t bytes,
                    std::function<void(Hold)> go) {
  m_state->making[extension_id].push_back(State::Making{bytes, std::move(go)});
  m_state->make_next(extension_id);
}

}  // namespace vimo::extensions
