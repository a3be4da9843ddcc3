#pragma once

#include "base/executor.h"
#include "shell/desktop.h"

namespace vimo::shell::gtk {

// URIs go to GIO's default handler; files are shown by the freedesktop file manager interface
// (org.freedesktop.FileManager1) over the session bus, asked asynchronously.
class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(Executor& executor) : m_executor(executor) {}

  Status open_url(const std::string& url) override;
  void reveal_file(const std::string& path, std::function<void(Status)> done) override;

 private:
  Executor& m_executor;
};

}  // namespace vimo::shell::gtk
