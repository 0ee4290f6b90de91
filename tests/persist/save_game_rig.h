#pragma once
// A headless engine running one script that saves and loads, with access to its
// variables, its layers and its save folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "kmc/compiler.h"
#include "persist/save_data.h"
#include "shell/engine.h"
#include "shell/engine_fixture.h"
#include "shell/subsystems.h"
#include "vm/vm.h"

namespace koromi::persist::testing {

class SaveGame {
 public:
  // `source` is the whole script; it starts at SYSTEM_START.
  explicit SaveGame(const std::string& source) {
    auto compiled = kmc::compile({{"start.kms", source}}, {});
    EXPECT_TRUE(compiled.ok()) << source;
    for (const auto& [name, bytes] : compiled.files) m_game.write("kmbin/" + name, bytes);
    m_engine = std::make_unique<koromi::testing::HeadlessEngine>(m_game.str());
    EXPECT_EQ((*m_engine)->enter(), -1);
    EXPECT_EQ((*m_engine)->initialize(), shell::StepResult::Continue);
  }
  ~SaveGame() { (*m_engine)->shutdown(); }

  // Runs frames until the script sets `done` (variable 1000) to at least `value`, the
  // run stops, or the frames run out.
  void run_until(int64_t value, int frames = 20) {
    for (int i = 0; i < frames && vars().read_int(1000, 0) < value; ++i)
      if ((*m_engine)->frame_step() != 0) break;
  }
  vm::Variables& vars() { return (*m_engine)->subsystems().vm->variables(); }
  int error() { return (*m_engine)->errors().last_code(); }
  bool stopped() { return (*m_engine)->run_state().quit; }
  graphics::Graphics& graphics() { return *(*m_engine)->subsystems().graphics; }
  persist::SaveData& saves() { return *(*m_engine)->subsystems().saves; }
  std::vector<platform::HeadlessMessageBoxes::Shown> boxes() const { return m_engine->boxes(); }
  std::string save_path(const std::string& name) const { return m_game.file("save/" + name); }
  const koromi::testing::GameFolder& game() const { return m_game; }

 private:
  koromi::testing::GameFolder m_game;
  std::unique_ptr<koromi::testing::HeadlessEngine> m_engine;
};

}  // namespace koromi::persist::testing
