#pragma once

#include <functional>
#include <optional>
#include <string>

// Runs `body` as a user without privileges and returns what it returned. Run as root (as CI
// runs the tests), it runs in a child process that has given up root for the user nobody,
// so that checks of access rights see what a technician's account sees; otherwise it runs
// here. Nothing when the child could not drop root or did not finish.
std::optional<std::string> RunUnprivileged(const std::function<std::string()>& body);
