// vimo-tavrix: the wrapped site as a desktop application.
#include <string>
#include <vector>

#include "app/application/startup.h"
#include "app/config/embedded.h"
#include "shell/gtk/run_application.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vimo::run_app(vimo::config::embedded_documents(), vimo::shell::gtk::run_application,
                       std::move(args));
}
