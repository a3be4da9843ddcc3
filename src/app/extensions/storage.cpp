#include "app/extensions/storage.h"

#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/extensions/catalogue.h"
#include "app/extensions/ordered_writes.h"
#include "base/fs/atomic_file.h"
#include "base/json/record.h"
#include "base/log.h"
#include "base/result.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

namespace fs = std::filesystem;
using json::Value;

Value without(const Value& object, const std::set<std::string, std::less<>>& keys) {
  Value out = Value::object();
  for (const json::Member& member : object.members()) {
    if (!keys.contains(member.key)) out.set(member.key, member.value);
  }
  return out;
}

// The keys a get, remove or getBytesInUse names: one, or a list (other entries ignored).
std::optional<std::set<std::string, std::less<>>> key_list(const Value& keys) {
  std::set<std::string, std::less<>> out;
  if (keys.kind() == Value::Kind::String) {
    out.insert(keys.as_string());
  } else if (keys.kind() == Value::Kind::Array) {
    for (const Value& key : keys.items()) {
      if (key.kind() == Value::Kind::String) out.insert(key.as_string());
    }
  } else {
    return std::nullopt;
  }
  return out;
}

std::size_t item_bytes(const json::Member& member) {
  return member.key.size() + compact(member.value).size();
}

// Whether `data` may be kept in `area`; the browser's words when not.
std::optional<std::string_view> over_quota(std::string_view area, const Value& data) {
  if (area != "sync") {
    if (compact(data).size() > kStorageQuota) return "QUOTA_BYTES quota exceeded";
    return std::nullopt;
  }
  if (data.members().size() > kSyncMaxItems) return "MAX_ITEMS quota exceeded";
  std::size_t total = 0;
  for (const json::Member& member : data.members()) {
    const std::size_t bytes = item_bytes(member);
    if (bytes > kSyncItemQuota) return "QUOTA_BYTES_PER_ITEM quota exceeded";
    total += bytes;
  }
  if (total > kSyncQuota) return "QUOTA_BYTES quota exceeded";
  return std::nullopt;
}

// What one area's file holds, or why it could not be read.
using AreaRead = Result<Value>;

struct Stored {
  AreaRead local = Value::object();
  AreaRead sync = Value::object();
};

// Above this many bytes an area, or what a request hands it, is worked on off the main thread.
constexpr std::size_t kLight = std::size_t{64} * 1024;
// An area read from its file, until a worker has measured it.
constexpr std::size_t kUnmeasured = std::numeric_limits<std::size_t>::max();

// Whether `value` as JSON may be longer than `budget` bytes; looks at no more of it than that.
bool heavier_than(const Value& value, std::size_t& budget) {
  const auto spend = [&budget](std::size_t bytes) {
    if (bytes >= budget) return true;
    budget -= bytes;
    return false;
  };
  switch (value.kind()) {
    case Value::Kind::String:
      return spend(value.as_string().size() + 2);
    case Value::Kind::Array:
      for (const Value& item : value.items()) {
        if (spend(1) || heavier_than(item, budget)) return true;
      }
      return false;
    case Value::Kind::Object:
      for (const json::Member& member : value.members()) {
        if (spend(member.key.size() + 4) || heavier_than(member.value, budget)) return true;
      }
      return false;
    default:
      return spend(24);
  }
}

// What one request does to an area, worked out from the area as it was: the answer, or the
// area's next data with its text and the changes as JSON. Touches nothing shared, so that a
// worker can do it for a large area.
struct Outcome {
  std::string reply;
  std::shared_ptr<const Value> next;
  std::string text;
  std::string changes;
  // The area's size as JSON, when this found it out.
  std::optional<std::size_t> bytes;
};

Outcome work_out(const std::string& name, std::string_view area, std::string_view operation,
                 const Value& first, const Value& stored) {
  Outcome outcome;
  const auto answer = [&outcome](std::string text) {
    outcome.reply = std::move(text);
    return std::move(outcome);
  };
  if (operation == "get") {
    if (first.is_null()) {
      std::string text = compact(stored);
      outcome.bytes = text.size();
      return answer("{\"value\":" + text + "}");
    }
    Value out = Value::object();
    if (first.kind() == Value::Kind::Object) {
      // Keys with their defaults: the stored value wins.
      for (const json::Member& member : first.members()) {
        const Value* value = stored.find(member.key);
        out.set(member.key, value ? *value : member.value);
      }
      return answer(value_reply(std::move(out)));
    }
    auto keys = key_list(first);
    if (!keys) return answer(error_reply(name + " takes a key, a list of keys or an object"));
    for (const json::Member& member : stored.members()) {
      if (keys->contains(member.key)) out.set(member.key, member.value);
    }
    return answer(value_reply(std::move(out)));
  }
  if (operation == "getBytesInUse") {
    std::optional<std::set<std::string, std::less<>>> keys;
    if (!first.is_null()) {
      keys = key_list(first);
      if (!keys) return answer(error_reply(name + " takes a key or a list of keys"));
    }
    std::size_t bytes = 0;
    for (const json::Member& member : stored.members()) {
      if (!keys || keys->contains(member.key)) bytes += item_bytes(member);
    }
    return answer(value_reply(Value(static_cast<unsigned long long>(bytes))));
  }

  Value next;
  Value changes = Value::object();
  if (operation == "set") {
    if (first.kind() != Value::Kind::Object) return answer(error_reply(name + " takes an object"));
    next = stored;
    for (const json::Member& member : first.members()) {
      const Value* old = stored.find(member.key);
      if (old && *old == member.value) continue;
      Value change = Value::object();
      if (old) change.set("oldValue", *old);
      change.set("newValue", member.value);
      changes.set(member.key, std::move(change));
      next.set(member.key, member.value);
    }
  } else if (operation == "remove" || operation == "clear") {
    std::optional<std::set<std::string, std::less<>>> keys;
    if (operation == "remove") {
      keys = key_list(first);
      if (!keys) return answer(error_reply(name + " takes a key or a list of keys"));
    }
    for (const json::Member& member : stored.members()) {
      if (!keys || keys->contains(member.key))
        changes.set(member.key, Value::object().set("oldValue", member.value));
    }
    next = keys ? without(stored, *keys) : Value::object();
  } else {
    return answer(unknown_method(name));
  }
  if (changes.members().empty()) return answer(value_reply(Value()));
  std::string text = compact(next);
  if (area == "sync") {
    if (auto over = over_quota(area, next)) return answer(error_reply(*over));
  } else if (text.size() > kStorageQuota) {
    return answer(error_reply("QUOTA_BYTES quota exceeded"));
  }
  outcome.bytes = text.size();
  outcome.text = std::move(text);
  outcome.changes = compact(changes);
  outcome.next = std::make_shared<const Value>(std::move(next));
  return outcome;
}

// Reads one area's file; a missing file is an empty area. Worker.
AreaRead read_area(const fs::path& file) {
  auto text = read_small_file(file, kStorageQuota);
  if (!text) return fail(text.error().text);
  if (!*text) return Value::object();
  auto parsed = json::read(**text, json::any());
  if (!parsed || parsed->kind() != Value::Kind::Object)
    return fail(std::string("not a JSON object"));
  return std::move(*parsed);
}

// "local" or "sync": the areas kept in a file; empty for any other request.
std::string_view file_area(std::string_view method) {
  for (std::string_view area : {"local", "sync"}) {
    const std::string prefix = "storage." + std::string(area) + ".";
    if (method.starts_with(prefix)) return area;
  }
  return {};
}

// Written once the files of the folder are named by each extension's own page host.
constexpr std::string_view kNamedByHost = "named-by-host";
// The former page hosts no extension may be given, one a line.
constexpr std::string_view kRetiredHosts = "retired-hosts";

// Earlier versions named an extension's files by a page host that several folder names could
// share ("A" and "x41"), so that a folder added beside another read what the other had kept.
// Once, the files of each extension whose host has changed move to its own host's name, when no
// other folder of the extensions folder had that host too; a file that more than one of them
// could have written is set aside, for none of them to take. Worker.
void adopt_former_names(const fs::path& storage, const fs::path& extensions) {
  std::error_code ec;
  if (fs::exists(storage / kNamedByHost, ec) || !fs::is_directory(extensions, ec)) return;
  std::vector<std::string> ids;
  std::map<std::string, int, std::less<>> claims;
  for (const fs::path& folder : unpacked(extensions)) {
    ids.push_back(folder_name(folder));
    ++claims[former_page_host(ids.back())];
  }
  for (const std::string& id : ids) {
    const std::string former = former_page_host(id);
    const std::string now = page_host(id);
    if (former == now) continue;
    for (const std::string_view suffix : {".json", ".sync.json"}) {
      const fs::path from = storage / (former + std::string(suffix));
      const fs::path to = storage / (now + std::string(suffix));
      if (!fs::exists(from, ec)) continue;
      const bool own = claims[former] == 1 && !fs::exists(to, ec);
      const fs::path target = own ? to : fs::path(from.string() + ".unclaimed");
      if (!own && fs::exists(target, ec)) continue;
      fs::rename(from, target, ec);
      if (ec) {
        log_line("Could not move the stored data of the extension " + id + ": " + ec.message());
      } else if (!own) {
        log_line("The stored data " + from.filename().string() +
                 " may be of any of several extensions, and is set aside as " +
                 target.filename().string());
      }
    }
  }
  if (auto written = write_file_atomically(storage / kNamedByHost, "2\n"); !written) {
    log_line("Could not note the names of the stored data: " + written.error().text);
  }
}

}  // namespace

Result<std::set<std::string>> retired_hosts(const fs::path& storage,
                                            const std::vector<std::string>& names) {
  const fs::path file = storage / kRetiredHosts;
  auto text = read_small_file(file, kStorageQuota);
  if (!text) return fail("Could not read " + file.string() + ": " + text.error().text);
  std::set<std::string> hosts;
  if (*text) {
    std::size_t at = 0;
    while (at < (*text)->size()) {
      std::size_t end = (*text)->find('\n', at);
      if (end == std::string::npos) end = (*text)->size();
      if (end > at) hosts.emplace((*text)->substr(at, end - at));
      at = end + 1;
    }
    return hosts;
  }
  hosts = retired_page_hosts(names);
  std::string noted;
  for (const std::string& host : hosts)
    noted += host + "\n";
  if (auto written = write_file_atomically(file, noted); !written) {
    return fail("Could not note the page hosts no extension may take: " + written.error().text);
  }
  return hosts;
}

struct Storage::State : std::enable_shared_from_this<Storage::State> {
  struct Request {
    ApiRequest request;
    shell::ExtensionReply reply;
    std::shared_ptr<void> hold;
  };
  // One area's data, which a worker may read while the main thread goes on, and its size as JSON.
  struct Area {
    std::shared_ptr<const Value> data = std::make_shared<const Value>(Value::object());
    std::size_t bytes = 2;
  };
  struct Extension {
    // False while its files are read, or a worker works out a request on a large area: later
    // requests wait, in order, so that each sees what came before it.
    bool ready = false;
    std::deque<Request> waiting;
    Area local;
    Area sync;
    Area session;
    // Why an area's file could not be read. Such an area is neither read nor written: its file
    // stays as it is, and the next request for it reads the file again.
    std::map<std::string, std::string, std::less<>> unreadable;
    bool read_once = false;
  };

  Executor& executor;
  std::optional<fs::path> folder;
  // The folder the extensions are in, whose names the files' former names are judged by; and
  // whether that has been done, before any file is read.
  struct Names {
    std::optional<fs::path> extensions;
    std::mutex turn;
    bool done = false;
  };
  std::shared_ptr<Names> names = std::make_shared<Names>();
  Changed changed;
  std::map<std::string, Extension, std::less<>> extensions;
  OrderedWrites writes;

  State(Executor& exec, std::optional<fs::path> where, Changed on_changed)
      : executor(exec), folder(std::move(where)), changed(std::move(on_changed)), writes(exec) {}

  fs::path file_of(const std::string& id, std::string_view area) const {
    return *folder / (page_host(id) + (area == "sync" ? ".sync.json" : ".json"));
  }

  void request(const std::string& id, const ApiRequest& request, shell::ExtensionReply reply,
               const std::shared_ptr<void>& hold) {
    auto [place, added] = extensions.try_emplace(id);
    Extension& extension = place->second;
    if (added && !folder) extension.ready = true;
    const bool again = extension.ready && extension.unreadable.contains(file_area(request.method));
    if (extension.ready && !again) return run(id, extension, request, std::move(reply), hold);
    extension.waiting.push_back(Request{request, std::move(reply), hold});
    if (!added && !again) return;
    // The first request reads what the extension kept, and one for an area that could not be
    // read tries again; later ones wait for it, in order.
    extension.ready = false;
    std::weak_ptr<State> weak = weak_from_this();
    executor.spawn([weak, id, local = file_of(id, "local"), sync = file_of(id, "sync"),
                    names = names, storage = *folder, &exec = executor] {
      {
        std::lock_guard turn(names->turn);
        if (!names->done && names->extensions) adopt_former_names(storage, *names->extensions);
        names->done = true;
      }
      auto stored = std::make_shared<Stored>(Stored{read_area(local), read_area(sync)});
      exec.post([weak, id, stored] {
        if (auto state = weak.lock()) state->read(id, std::move(*stored));
      });
    });
  }

  // Takes an area's file as read, unless the area is already in memory: then the memory is newer.
  static void take(const std::string& id, Extension& extension, bool first, std::string_view area,
                   Area& data, AreaRead read) {
    const auto broken = extension.unreadable.find(area);
    if (!first && broken == extension.unreadable.end()) return;
    if (read) {
      data = {std::make_shared<const Value>(std::move(*read)), kUnmeasured};
      if (broken != extension.unreadable.end()) extension.unreadable.erase(broken);
      return;
    }
    // Said once, not at every request that finds the file still unreadable.
    if (broken == extension.unreadable.end()) {
      log_line("Could not read the stored data of the extension " + id + ": " + read.error() +
               "; the file is kept as it is, and storage." + std::string(area) +
               " is refused until it can be read");
    }
    extension.unreadable.insert_or_assign(std::string(area), read.error());
  }

  // The area a request names; none for a name that is no area.
  static Area* area_of(Extension& extension, std::string_view area) {
    return area == "local"     ? &extension.local
           : area == "sync"    ? &extension.sync
           : area == "session" ? &extension.session
                               : nullptr;
  }

  void read(const std::string& id, Stored stored) {
    auto found = extensions.find(id);
    if (found == extensions.end()) return;
    Extension& extension = found->second;
    const bool first = !extension.read_once;
    extension.read_once = true;
    take(id, extension, first, "local", extension.local, std::move(stored.local));
    take(id, extension, first, "sync", extension.sync, std::move(stored.sync));
    go_on(id, extension);
  }

  // Runs what waited, in order, until one of them goes to a worker.
  void go_on(const std::string& id, Extension& extension) {
    extension.ready = true;
    while (extension.ready && !extension.waiting.empty()) {
      Request next = std::move(extension.waiting.front());
      extension.waiting.pop_front();
      run(id, extension, next.request, std::move(next.reply), next.hold);
    }
  }

  // Hands the area's new text to the extension's writer; `reply` hears when it is on the disk.
  void save(const std::string& id, std::string_view area, std::string text,
            shell::ExtensionReply reply) {
    writes.write(
        id, file_of(id, area), std::move(text),
        [id, reply = std::move(reply)](const std::optional<std::string>& error) {
          if (!error) return reply(value_reply(Value()));
          log_line("Could not keep the stored data of the extension " + id + ": " + *error);
          reply(error_reply("The data could not be saved: " + *error));
        });
  }

  void run(const std::string& id, Extension& extension, const ApiRequest& request,
           shell::ExtensionReply reply, const std::shared_ptr<void>& hold) {
    const std::string& name = request.method;
    if (!name.starts_with("storage.")) return reply(unknown_method(name));
    const std::string_view rest =
        std::string_view(name).substr(std::string_view("storage.").size());
    const auto dot = rest.find('.');
    const std::string area(rest.substr(0, dot));
    const std::string operation(dot == std::string_view::npos ? "" : rest.substr(dot + 1));
    Area* stored = area_of(extension, area);
    if (!stored) return reply(unknown_method(name));
    // Answering from an empty area would tell the extension it kept nothing, and a write would
    // replace what it kept.
    if (auto broken = extension.unreadable.find(area); broken != extension.unreadable.end()) {
      return reply(error_reply("The stored data could not be read: " + broken->second));
    }
    const Value none;
    const Value& first = request.args.items().empty() ? none : request.args.items().front();
    std::size_t budget = kLight;
    if (stored->bytes <= kLight && !heavier_than(first, budget)) {
      return apply(id, *stored, area, work_out(name, area, operation, first, *stored->data),
                   std::move(reply), hold);
    }
    // A large area or a large argument: copied, written out and compared on a worker, while the
    // extension's later requests wait for the outcome.
    extension.ready = false;
    std::weak_ptr<State> weak = weak_from_this();
    executor.spawn([weak, &exec = executor, id, name, area, operation, request, data = stored->data,
                    unmeasured = stored->bytes == kUnmeasured, reply = std::move(reply),
                    hold]() mutable {
      const Value none;
      const Value& first = request.args.items().empty() ? none : request.args.items().front();
      auto outcome = std::make_shared<Outcome>(work_out(name, area, operation, first, *data));
      // An area just read is measured once, so that a small one is worked on in place after.
      if (unmeasured && !outcome->bytes) outcome->bytes = compact(*data).size();
      exec.post([weak, id, area, outcome, reply = std::move(reply), hold]() mutable {
        auto state = weak.lock();
        if (!state) return;
        auto found = state->extensions.find(id);
        if (found == state->extensions.end()) return;
        Extension& extension = found->second;
        state->apply(id, *area_of(extension, area), area, std::move(*outcome), std::move(reply),
                     hold);
        state->go_on(id, extension);
      });
    });
  }

  // What a request worked out takes effect: later reads see the new data at once; the file
  // follows on the extension's writer. A write that fails is reported to its caller, and the data
  // stays for the next write to keep.
  void apply(const std::string& id, Area& stored, std::string_view area, Outcome outcome,
             shell::ExtensionReply reply, const std::shared_ptr<void>& hold) {
    if (outcome.bytes) stored.bytes = *outcome.bytes;
    if (!outcome.next) return reply(std::move(outcome.reply));
    stored.data = std::move(outcome.next);
    if (changed) changed(id, area, outcome.changes, hold);
    if (area == "session" || !folder) return reply(value_reply(Value()));
    save(id, area, std::move(outcome.text), std::move(reply));
  }
};

Storage::Storage(Executor& executor, std::optional<fs::path> folder, Changed changed)
    : m_state(std::make_shared<State>(executor, std::move(folder), std::move(changed))) {}

Storage::~Storage() = default;

void Storage::name_files_by_host(std::filesystem::path extensions) {
  std::lock_guard turn(m_state->names->turn);
  m_state->names->extensions = std::move(extensions);
}

void Storage::handle(std::string_view id, const ApiRequest& request, shell::ExtensionReply reply,
                     const std::shared_ptr<void>& hold) {
  m_state->request(std::string(id), request, std::move(reply), hold);
}

}  // namespace vimo::extensions
