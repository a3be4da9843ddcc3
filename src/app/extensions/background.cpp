#include "app/extensions/background.h"

#include <functional>
#include <utility>

#include "base/webext/page_path.h"

namespace vimo::extensions {

namespace {

using json::Value;

Result<std::string> confined_file(const Value& value, const std::string& place,
                                  const std::function<Status(const std::string& file)>& check) {
  if (value.kind() != Value::Kind::String)
    return fail("manifest.json: " + place + " is not a string");
  auto confined = confine_page_path(value.as_string());
  if (!confined) return fail("manifest.json: " + place + ": " + confined.error());
  if (auto ok = check(*confined); !ok) return fail(place + ": " + ok.error());
  return *confined;
}

// A confined path as it stands in an address: every byte but the unreserved ones and "/" escaped,
// so it can go into an attribute as it is.
std::string address_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// importScripts for a classic service worker run as a page: each file fetched from the
// extension's origin at once and run in the global scope, in order, as a worker would.
constexpr std::string_view kImportScripts =
    "<script>self.importScripts = function (...urls) { for (const url of urls) {"
    " const request = new XMLHttpRequest(); request.open('GET', new URL(url, location.href).href, "
    "false);"
    " request.send(); if (request.status !== 200 && request.status !== 0)"
    " throw new TypeError('importScripts: cannot load ' + url);"
    " (0, eval)(request.responseText + '\\n//# sourceURL=' + url); } };</script>";

// The page is made here, once, and handed to the shell with the extension to serve.
void use_generated_page(shell::HostedExtension& extension) {
  extension.background_page = std::string(shell::kGeneratedBackgroundPage);
  if (!extension.background_scripts.empty()) {
    extension.generated_background = generated_background_page(extension);
  }
}

}  // namespace

Status read_background(const Value& manifest, shell::HostedExtension& extension,
                       const std::function<Status(const std::string& file)>& check) {
  const Value* background = manifest.find("background");
  if (!background) return {};
  if (background->kind() != Value::Kind::Object) {
    return fail(std::string("manifest.json: background is not an object"));
  }
  const Value* page = background->find("page");
  const Value* scripts = background->find("scripts");
  const Value* worker = background->find("service_worker");
  if ((page != nullptr) + (scripts != nullptr) + (worker != nullptr) > 1) {
    // A browser of manifest version 3 that knows both prefers the worker; one source only
    // keeps which code runs beyond doubt.
    if (!(scripts && worker && !page)) {
      return fail(std::string("manifest.json: background names more than one of page, scripts ") +
                  "and service_worker");
    }
  }
  if (page) {
    auto file = confined_file(*page, "background.page", check);
    if (!file) return fail(file.error());
    extension.background_page = std::move(*file);
    return {};
  }
  if (worker) {
    auto file = confined_file(*worker, "background.service_worker", check);
    if (!file) return fail(file.error());
    const Value* type = background->find("type");
    if (type && (type->kind() != Value::Kind::String ||
                 (type->as_string() != "module" && type->as_string() != "classic"))) {
      return fail(std::string("manifest.json: background.type is not module or classic"));
    }
    extension.background_worker = true;
    extension.background_module = type && type->as_string() == "module";
    extension.background_scripts = {std::move(*file)};
    use_generated_page(extension);
    return {};
  }
  if (scripts->kind() != Value::Kind::Array) {
    return fail(std::string("manifest.json: background.scripts is not a list"));
  }
  for (std::size_t i = 0; i < scripts->items().size(); ++i) {
    auto file =
        confined_file(scripts->items()[i], "background.scripts[" + std::to_string(i) + "]", check);
    if (!file) return fail(file.error());
    extension.background_scripts.push_back(std::move(*file));
  }
  use_generated_page(extension);
  return {};
}

std::string generated_background_page(const shell::HostedExtension& extension) {
  std::string out = "<!doctype html><meta charset=\"utf-8\">";
  if (extension.background_worker && !extension.background_module) out += kImportScripts;
  for (const std::string& script : extension.background_scripts) {
    out += extension.background_module ? "<script type=\"module\" src=\"" : "<script src=\"";
    out += address_path(script);
    out += "\"></script>";
  }
  return out;
}

void Backgrounds::loaded(const std::vector<shell::HostedExtension>& extensions, bool ephemeral,
                         const std::function<void(shell::ExtensionViewSpec&)>& make_spec) {
  for (const shell::HostedExtension& extension : extensions) {
    if (extension.background_page.empty() || m_views.contains(extension.id)) continue;
    shell::ExtensionViewSpec spec;
    spec.extension_id = extension.id;
    spec.url = "webkit-extension://" + extension.host + address_path(extension.background_page);
    spec.ephemeral = ephemeral;
    make_spec(spec);
    // A shell that cannot open one is remembered too: it would not open it later either.
    m_views.emplace(extension.id, m_open(std::move(spec)));
  }
}

std::shared_ptr<shell::ExtensionView> Backgrounds::view(const shell::ExtensionView& view) const {
  for (const auto& [id, held] : m_views) {
    if (held.get() == &view) return held;
  }
  return nullptr;
}

}  // namespace vimo::extensions
