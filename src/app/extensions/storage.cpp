#include "app/extensions/storage.h"

#include <utility>
#include <vector>

#include "base/fs/atomic_file.h"
#include "base/json/record.h"
#include "base/log.h"
#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

// Requests carry at most what the quota allows, and a little for the envelope.
constexpr std::size_t kRequestLimit = kStorageQuota + 4096;

std::string answer(json::Value value) {
  json::Value reply = json::Value::object();
  reply.set("value", std::move(value));
  return json::write_compact(reply, json::KeyOrder::Inserted);
}

std::string refusal(std::string_view text) {
  json::Value reply = json::Value::object();
  reply.set("error", std::string(text));
  return json::write_compact(reply, json::KeyOrder::Inserted);
}

json::Value without(const json::Value& object, const std::vector<std::string>& keys) {
  json::Value out = json::Value::object();
  for (const json::Member& member : object.members()) {
    bool removed = false;
    for (const std::string& key : keys)
      removed = removed || key == member.key;
    if (!removed) out.set(member.key, member.value);
  }
  return out;
}

}  // namespace

json::Value& Storage::area(const std::string& id) {
  auto found = m_areas.find(id);
  if (found != m_areas.end()) return found->second;
  json::Value loaded = json::Value::object();
  if (m_folder) {
    const auto file = *m_folder / (page_host(id) + ".json");
    auto text = read_small_file(file, kStorageQuota);
    if (!text) {
      log_line("Could not read the stored data of the extension " + id + ": " + text.error().text);
    } else if (*text) {
      auto parsed = json::read(**text, json::any());
      if (parsed && parsed->kind() == json::Value::Kind::Object) {
        loaded = std::move(*parsed);
      } else {
        log_line("Could not read the stored data of the extension " + id + ": not a JSON object");
      }
    }
  }
  return m_areas.emplace(id, std::move(loaded)).first->second;
}

std::optional<std::string> Storage::save(const std::string& id) {
  if (!m_folder) return std::nullopt;
  const std::string text = json::write_compact(area(id), json::KeyOrder::Inserted);
  auto written = write_file_atomically(*m_folder / (page_host(id) + ".json"), text);
  if (!written) return written.error().text;
  return std::nullopt;
}

std::string Storage::handle(std::string_view id_text, std::string_view request_text) {
  if (request_text.size() > kRequestLimit) return refusal("The request is too large");
  auto request = json::read(request_text, json::any());
  if (!request || request->kind() != json::Value::Kind::Object)
    return refusal("The request is not a JSON object");
  const json::Value* method = request->find("method");
  const json::Value* args = request->find("args");
  if (!method || method->kind() != json::Value::Kind::String || !args ||
      args->kind() != json::Value::Kind::Array) {
    return refusal("The request names no method");
  }
  const std::string id(id_text);
  const json::Value none;
  const json::Value& first = args->items().empty() ? none : args->items().front();
  json::Value& stored = area(id);
  const std::string& name = method->as_string();

  if (name == "storage.local.get") {
    json::Value out = json::Value::object();
    if (first.is_null()) return answer(stored);
    if (first.kind() == json::Value::Kind::String) {
      if (const json::Value* value = stored.find(first.as_string()))
        out.set(first.as_string(), *value);
    } else if (first.kind() == json::Value::Kind::Array) {
      for (const json::Value& key : first.items()) {
        if (key.kind() != json::Value::Kind::String) continue;
        if (const json::Value* value = stored.find(key.as_string()))
          out.set(key.as_string(), *value);
      }
    } else if (first.kind() == json::Value::Kind::Object) {
      // Keys with their defaults: the stored value wins.
      for (const json::Member& member : first.members()) {
        const json::Value* value = stored.find(member.key);
        out.set(member.key, value ? *value : member.value);
      }
    } else {
      return refusal("storage.local.get takes a key, a list of keys or an object");
    }
    return answer(std::move(out));
  }

  std::vector<std::string> keys;
  json::Value changed;
  if (name == "storage.local.set") {
    if (first.kind() != json::Value::Kind::Object)
      return refusal("storage.local.set takes an object");
    changed = stored;
    for (const json::Member& member : first.members())
      changed.set(member.key, member.value);
    if (json::write_compact(changed, json::KeyOrder::Inserted).size() > kStorageQuota)
      return refusal("QUOTA_BYTES quota exceeded");
  } else if (name == "storage.local.remove") {
    if (first.kind() == json::Value::Kind::String) {
      keys.push_back(first.as_string());
    } else if (first.kind() == json::Value::Kind::Array) {
      for (const json::Value& key : first.items()) {
        if (key.kind() == json::Value::Kind::String) keys.push_back(key.as_string());
      }
    } else {
      return refusal("storage.local.remove takes a key or a list of keys");
    }
    changed = without(stored, keys);
  } else if (name == "storage.local.clear") {
    changed = json::Value::object();
  } else {
    return refusal("Unknown method " + name);
  }
  json::Value before = std::exchange(stored, std::move(changed));
  if (auto failed = save(id)) {
    // Nothing is lost: the stored data stays as it was, and the extension hears why.
    stored = std::move(before);
    return refusal("The data could not be saved: " + *failed);
  }
  return answer(json::Value());
}

}  // namespace vimo::extensions
