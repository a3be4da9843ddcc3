#pragma once

// Atomic file writes on workers, the writes of one queue one after another in the order they were
// asked for, so that the UI thread never waits on the disk and an older text never lands after a
// newer one. Each write's outcome comes back on the main thread.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/executor.h"

namespace vimo::extensions {

class OrderedWrites {
 public:
  // None on success, else the failure in words. Main thread; not called once this is gone.
  using Done = std::function<void(std::optional<std::string> error)>;

  explicit OrderedWrites(Executor& executor)
      : m_executor(executor), m_state(std::make_shared<State>()) {}

  // Writes `text` to `file` (0600, folders 0700) after every earlier write of `queue`.
  void write(const std::string& queue, std::filesystem::path file, std::string text, Done done);

 private:
  struct Write {
    std::filesystem::path file;
    std::string text;
    Done done;
  };
  // Shared with the workers, which may outlive this.
  struct State {
    std::mutex mutex;
    std::map<std::string, std::deque<Write>> queues;
    std::set<std::string> running;
  };
  Executor& m_executor;
  std::shared_ptr<State> m_state;
  // Held only here: outcomes that come back after this is gone are dropped.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace vimo::extensions
