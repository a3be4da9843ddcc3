#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vimo::bridge {

// Delivers one reply text to the calling page. The GTK side's sink may be called on
// any thread and hands the reply to the main loop; it must cope with a web view that is gone.
using ReplySink = std::function<void(std::string reply)>;

// Answers one page call exactly once: with a JSON value, or with an error text that the page's
// promise rejects with unchanged. A responder that is destroyed unanswered rejects the call, so a
// page never waits forever on a command that lost its call. Movable, not copyable; one thread
// at a time.
class Responder {
 public:
  Responder(std::string command, ReplySink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // `value_json`: one JSON value as text, e.g. "null". Later answers are ignored.
  void resolve(std::string_view value_json);
  void reject(std::string_view text);

  [[nodiscard]] bool answered() const { return !m_sink; }
  [[nodiscard]] const std::string& command() const { return m_command; }

 private:
  void send(std::string reply);

  std::string m_command;
  ReplySink m_sink;  // empty once answered or moved from
};

}  // namespace vimo::bridge
