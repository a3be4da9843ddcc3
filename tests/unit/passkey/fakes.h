#pragma once

// Test doubles of the key store's ports: an in-memory wrapping-key store, a prompt that answers
// from a script and a verifier of the user.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "app/passkey/keystore.h"
#include "shell/user_verifier.h"

namespace vimo::passkey::testing {

class MemoryWrappingStore final : public shell::WrappingKeyStore {
 public:
  Result<void, Error> probe() override {
    ++probes;
    if (!is_reachable) return fail(Error{3, "no service"});
    return {};
  }
  Result<std::optional<SecretBytes>, Error> lookup() override {
    std::lock_guard lock(m_mutex);
    if (lookup_error) return fail(Error{*lookup_error, "lookup failed"});
    if (m_key.empty()) return std::optional<SecretBytes>{};
    return std::optional<SecretBytes>{SecretBytes(m_key.data(), m_key.size())};
  }
  Result<void, Error> store(const SecretBytes& key) override {
    std::lock_guard lock(m_mutex);
    ++stores;
    m_key.assign(key.data(), key.data() + key.size());
    return {};
  }
  void forget() {
    std::lock_guard lock(m_mutex);
    m_key.clear();
  }

  bool is_reachable = true;
  std::optional<long> lookup_error;
  int probes = 0;
  int stores = 0;

 private:
  std::mutex m_mutex;
  Bytes m_key;
};

class ScriptedPresence final : public UserPresence {
 public:
  explicit ScriptedPresence(std::deque<Presence> answers = {}) : m_answers(std::move(answers)) {}
  Presence confirm() override {
    ++asked;
    if (m_invalidated) return Presence::Cancelled;
    if (m_answers.empty()) return Presence::Confirmed;
    const Presence answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  void invalidate() override { m_invalidated = true; }

  std::atomic<int> asked = 0;

 private:
  std::deque<Presence> m_answers;
  std::atomic<bool> m_invalidated = false;
};

// The desktop's verification of the user, answering as the test says; `during` runs while it
// "shows". It says it is ready unless it has nothing to verify with, or as `ready_answer` says.
class FakeVerifier final : public shell::UserVerifier {
 public:
  explicit FakeVerifier(shell::Verification answer, std::optional<bool> ready_answer = {})
      : m_answer(answer),
        m_ready(ready_answer.value_or(answer != shell::Verification::Unavailable)) {}
  bool ready() override {
    ++probed;
    return !invalidated && m_ready;
  }
  shell::Verification verify() override {
    ++asked;
    if (during) during();
    return invalidated ? shell::Verification::Refused : m_answer;
  }
  void invalidate() override { invalidated = true; }

  std::atomic<int> probed = 0;
  std::atomic<int> asked = 0;
  std::atomic<bool> invalidated = false;
  std::function<void()> during;

 private:
  shell::Verification m_answer;
  bool m_ready;
};

}  // namespace vimo::passkey::testing
