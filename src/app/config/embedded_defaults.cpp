// The no-argument forms: the documents this program was built with.
#include "app/config/app_context.h"
#include "app/config/embedded.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"

namespace vimo::config {

Result<VimoConfig, std::string> load_vimo_config() {
  return load_vimo_config(embedded_documents());
}

Result<ShellConfig, std::string> load_shell_config() {
  return load_shell_config(embedded_documents());
}

Result<AppContext> create_app_context() {
  return create_app_context(embedded_documents());
}

}  // namespace vimo::config
