#include "wizard/start_options.h"

TStartOptions ParseStartArguments(const std::vector<std::string>& arguments) {
  TStartOptions options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--simulate") {
      options.simulate = true;
    } else if (!options.file) {
      options.file = argument;
    }
  }
  return options;
}
