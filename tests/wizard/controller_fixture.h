#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "platform/serial_port.h"
#include "tests/wizard/fake_view.h"

using TPage = TWizardPage;
using TButtons = TMessage::TButtons;
using TIcon = TMessage::TIcon;

// Every test starts from the serial layer's own devices and ends there again: the devices
// behind COM1:..COM4: are the process's.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir = (std::filesystem::temp_directory_path() /
           ("brevant-controller-" + std::to_string(random())))
              .string();
    ASSERT_TRUE(std::filesystem::create_directory(dir));
  }
  void TearDown() override {
    wizard.reset();
    for (int n = 1; n <= 4; ++n) SetComPortDevice(n, DefaultComPortDevice(n));
    std::filesystem::remove_all(dir);
  }

  // The window as the program starts it; the tests walk the simulated download unless they
  // ask for the box's methods.
  TWizardHarness& Open(std::optional<std::string> commandLineFile = {}, bool simulate = true) {
    wizard.reset();
    wizard = std::make_unique<TWizardHarness>(TStartOptions{commandLineFile, simulate}, stored);
    return *wizard;
  }
  std::string MakeFile(const std::string& name, const std::string& content = "image") {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  TFakeView& View() { return wizard->view; }
  TWizardController& Controller() { return wizard->controller; }
  std::string Shown(TControl control) { return View().ShownText(control); }

  std::string dir;
  std::shared_ptr<TMemoryStore::TValues> stored = std::make_shared<TMemoryStore::TValues>();
  std::unique_ptr<TWizardHarness> wizard;
};
