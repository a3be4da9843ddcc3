// Build step: reads the chosen documents exactly as start-up will and fails the build with
// start-up's message when one does not read, so a broken configuration never makes a program.
//
//   vimo_config_check WRAPPER.json SHELL.json CAPABILITY.json
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/config/app_context.h"
#include "app/config/embedded.h"
#include "app/config/shell_config.h"
#include "app/config/wrapper_config.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " WRAPPER.json SHELL.json CAPABILITY.json\n";
    return 2;
  }
  std::string texts[3];
  for (int i = 0; i < 3; ++i) {
    if (!read_file(argv[i + 1], texts[i])) {
      std::cerr << argv[i + 1] << ": cannot read\n";
      return 1;
    }
  }
  vimo::config::EmbeddedDocuments documents;
  documents.wrapper_config = texts[0];
  documents.shell_config = texts[1];
  documents.capability = texts[2];

  if (auto config = vimo::config::load_vimo_config(documents); !config) {
    std::cerr << argv[1] << ": " << config.error() << "\n";
    return 1;
  }
  if (auto shell = vimo::config::load_shell_config(documents); !shell) {
    std::cerr << argv[2] << ": " << shell.error() << "\n";
    return 1;
  }
  if (auto context = vimo::config::create_app_context(documents); !context) {
    std::cerr << argv[3] << ": " << context.error() << "\n";
    return 1;
  }
  return 0;
}
