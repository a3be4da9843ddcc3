/*
 * Works out whether an extension was installed, updated or merely started, by comparing its
 * manifest's version with the one remembered from before, and tells its background once.
 * Remembered versions are read from a file on a worker, and extensions loaded meanwhile wait
 * undecided until the result is back on the posting executor. An event and a ready background may
 * turn up in either order; flush() delivers when both are there. Browser and platform details for
 * the API are built here as well.
 */
#include "app/extensions/lifecycle.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/json/record.h"
#include "base/log.h"

#ifndef VIMO_VERSION_TEXT
#define VIMO_VERSION_TEXT "0"
#endif

namespace vimo::extensions {

namespace {

using json::Value;

// Far more than the ids and versions of any extensions folder.
constexpr std::size_t kVersionsLimit = std::size_t{1024} * 1024;

// Empty when the manifest cannot be read or its version is not text. The empty text is compared
// like any other version.
std::string version_of(const shell::HostedExtension& extension) {
  auto manifest = json::read(extension.manifest, json::any());
  if (!manifest || manifest->kind() != Value::Kind::Object) return {};
  const Value* version = manifest->find("version");
  return version && version->kind() == Value::Kind::String ? version->as_string() : std::string();
}

std::string installed_event(std::string_view reason, const std::string* previous) {
  Value event = Value::object();
  event.set("type", "runtime.installed");
  event.set("reason", std::string(reason));
  if (previous) event.set("previousVersion", *previous);
  return json::write_compact(event, json::KeyOrder::Inserted);
}

}  // namespace

Value browser_info() {
  return Value::object()
      .set("name", "Vimo")
      .set("vendor", "Vimo")
      .set("version", VIMO_VERSION_TEXT)
      .set("buildID", VIMO_VERSION_TEXT);
}

// The architecture is that of the build, not of the machine: a 32-bit x86 build reports "x86-32"
// on a 64-bit processor too.
Value platform_info() {
#if defined(__x86_64__)
  const char* arch = "x86-64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#elif defined(__arm__)
  const char* arch = "arm";
#elif defined(__i386__)
  const char* arch = "x86-32";
#else
  const char* arch = "unknown";
#endif
  return Value::object().set("os", "linux").set("arch", arch).set("nacl_arch", arch);
}

Lifecycle::Lifecycle(Executor& executor, std::optional<std::filesystem::path> file)
    : m_executor(executor), m_file(std::move(file)), m_writes(executor) {
  // Without a file the memory starts empty and known, so nothing is read or written and each
  // extension counts as installed when first loaded.
  if (!m_file) m_versions.emplace();
}

void Lifecycle::loaded(const std::vector<shell::HostedExtension>& extensions,
                       const std::set<std::string, std::less<>>& reloaded) {
  for (const shell::HostedExtension& extension : extensions) {
    const std::string version = version_of(extension);
    auto current = m_current.find(extension.id);
    if (current == m_current.end()) {
      m_current.emplace(extension.id, version);
      m_undecided.push_back(extension.id);
    } else if (reloaded.contains(extension.id)) {
      // Read again while the app runs: the background starts afresh and hears of the update.
      m_events[extension.id] = installed_event("update", &current->second);
      // The stored callback belongs to the background that is going away; the event has to wait
      // for the new one to report ready.
      m_ready.erase(extension.id);
      // Only now, since the event above takes its previous version from this entry.
      current->second = version;
      if (m_versions && (*m_versions)[extension.id] != version) {
        (*m_versions)[extension.id] = version;
        keep();
      }
    }
  }
  if (m_versions) {
    // The list is emptied before the loop, so a delivery that leads back into loaded() cannot
    // change what is being walked.
    for (const std::string& id : std::exchange(m_undecided, {}))
      decide(id);
    return;
  }
  // One read serves all: ids added while it runs are decided together in remembered().
  if (m_reading) return;
  m_reading = true;
  std::weak_ptr<bool> alive = m_alive;
  m_executor.spawn([this, alive, file = *m_file, &executor = m_executor] {
    // A damaged file counts as none: every extension is then new.
    auto versions = std::make_shared<IdTexts>(read_id_texts(
        file, kVersionsLimit, "the extension versions", [](std::string_view) { return true; }));
    executor.post([this, alive, versions] {
      if (alive.lock()) remembered(std::move(*versions));
    });
  });
}

void Lifecycle::remembered(IdTexts versions) {
  m_versions = std::move(versions);
  for (const std::string& id : std::exchange(m_undecided, {}))
    decide(id);
}

// Needs the remembered versions and an entry in m_current. With "1.0" remembered and "1.1" loaded,
// the event is an update whose previous version is "1.0"; any difference counts, a lower version
// included.
void Lifecycle::decide(const std::string& id) {
  const std::string& version = m_current.at(id);
  auto last = m_versions->find(id);
  if (last == m_versions->end()) {
    m_events[id] = installed_event("install", nullptr);
  } else if (last->second != version) {
    m_events[id] = installed_event("update", &last->second);
  } else {
    m_events[id] = R"({"type":"runtime.startup"})";
  }
  if (last == m_versions->end() || last->second != version) {
    (*m_versions)[id] = version;
    keep();
  }
  flush(id);
}

void Lifecycle::background_ready(const std::string& id, std::function<void(std::string)> deliver) {
  m_ready[id] = std::move(deliver);
  flush(id);
}

// Both entries are removed before the call, so each event goes out once and the callback may
// safely register again.
void Lifecycle::flush(const std::string& id) {
  auto event = m_events.find(id);
  auto ready = m_ready.find(id);
  if (event == m_events.end() || ready == m_ready.end()) return;
  std::string text = std::move(event->second);
  auto deliver = std::move(ready->second);
  m_events.erase(event);
  m_ready.erase(ready);
  deliver(std::move(text));
}

// A failed write is only logged; the versions in memory stay in use.
void Lifecycle::keep() {
  if (!m_file) return;
  m_writes.write("versions", *m_file, write_id_texts(*m_versions),
                 [](const std::optional<std::string>& error) {
                   if (error) log_line("Could not keep the extension versions: " + *error);
                 });
}

}  // namespace vimo::extensions
