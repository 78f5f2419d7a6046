// A console host for the title tests whose vblanks feed scripted buttons to pad port 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "psyq/console_host.h"
#include "runtime/host/controller.h"

namespace kv::game::title {

/// Feeds one scripted button mask a vblank to port 0 (none once the script is used up) and runs `each_vblank`
/// after it when given; a run that outlasts its script by more than 600 vblanks throws instead of hanging.
class ScriptedPadHost final : public psyq::ConsoleHost {
 public:
  explicit ScriptedPadHost(std::vector<std::uint16_t> script, std::function<void()> each_vblank = {})
      : script_(std::move(script)), each_vblank_(std::move(each_vblank)) {}
  std::uint64_t vblank_count() const override { return vblanks_; }
  void step_vblank() override {
    if (vblanks_ > script_.size() + kSpareVblanks) throw std::runtime_error("the screen did not end");
    const std::uint16_t buttons = vblanks_ < script_.size() ? script_[vblanks_] : 0;
    ++vblanks_;
    pad_vblank(buttons, nullptr);
    if (each_vblank_) each_vblank_();
  }
  void set_vblank_callback(void (*)()) override {}
  void set_audio_hooks(void (*)(), void (*)(bool)) override {}

 private:
  static constexpr std::size_t kSpareVblanks = 600;
  std::vector<std::uint16_t> script_;
  std::function<void()> each_vblank_;
  std::uint64_t vblanks_ = 0;
};

}  // namespace kv::game::title
