#pragma once

// The background of a hosted extension: the page named by `background.page`, or a page the app
// makes that loads `background.scripts` in order, or the `background.service_worker` (as a
// classic script or, with "type": "module", a module). It runs in a hidden web view of the
// extension's origin for as long as the app runs.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "shell/extensions.h"

namespace vimo::extensions {

// Reads the manifest's `background` into `extension` (nothing without one). `check` is asked for
// each file named (a path confined to the folder) and answers an error when it cannot be loaded.
Status read_background(const json::Value& manifest, shell::HostedExtension& extension,
                       const std::function<Status(const std::string& file)>& check);

// The generated page: the scripts in order, each by its address relative to the origin's root.
// A classic service worker gets importScripts, which pages lack.
std::string generated_background_page(const shell::HostedExtension& extension);

// Keeps one view per extension with a background, opened the first time the extension is seen
// loaded and held until the app ends. Main thread.
class Backgrounds {
 public:
  using Open = std::function<std::shared_ptr<shell::ExtensionView>(shell::ExtensionViewSpec)>;
  explicit Backgrounds(Open open) : m_open(std::move(open)) {}

  // `make_spec` fills in where the view's requests go.
  void loaded(const std::vector<shell::HostedExtension>& extensions, bool ephemeral,
              const std::function<void(shell::ExtensionViewSpec&)>& make_spec);

  // Asked to start (also when the shell could not open its view).
  [[nodiscard]] bool started(std::string_view id) const { return m_views.contains(id); }
  // Running in a view.
  [[nodiscard]] bool opened(std::string_view id) const {
    auto found = m_views.find(id);
    return found != m_views.end() && found->second != nullptr;
  }
  // Lets go of the extension's view (it ends) so that the next `loaded` opens it afresh; the
  // view, for its last goodbyes.
  std::shared_ptr<shell::ExtensionView> stop(std::string_view id) {
    auto found = m_views.find(id);
    if (found == m_views.end()) return nullptr;
    auto view = std::move(found->second);
    m_views.erase(found);
    return view;
  }
  // The held view that is `view`.
  [[nodiscard]] std::shared_ptr<shell::ExtensionView> view(const shell::ExtensionView& view) const;

 private:
  Open m_open;
  std::map<std::string, std::shared_ptr<shell::ExtensionView>, std::less<>> m_views;
};

}  // namespace vimo::extensions
