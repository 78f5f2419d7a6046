// A battle set up for the command ring and the list menus: four members and two enemies, the fixture's button
// assignment in the game header, the sprite pool, a HUD, a sound probe and player control in free control.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "game/battle/commands/command_ring.h"
#include "game/battle/commands/list_menus.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/hud/battle_hud.h"
#include "game/battle/hud/battle_windows.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/player_control.h"
#include "game/battle/units/unit_base.h"
#include "psyq/frame_buffers.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"

namespace kv::game::battle::menu_test {

// The fixture's button assignment (button words 0..7 of the game header).
inline constexpr std::uint16_t kConfirm = 0x40;
inline constexpr std::uint16_t kCancel = 0x10;
inline constexpr std::uint16_t kMenu = 0x80;
inline constexpr std::uint16_t kLeave = 0x20;
inline constexpr std::uint16_t kPageUp = 0x04;
inline constexpr std::uint16_t kPageDown = 0x08;

class MenuTest : public ::testing::Test {
 protected:
  // The program image every test starts from; tests add their spell tables and install it again.
  static test::BattleProgramImage base_image() {
    test::BattleProgramImage image;
    image.math_tables();
    return image;
  }

  void SetUp() override {
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->set_up_party_and_math();
    BattleGlobals& g = battle_globals();
    harness_->put_button_words({kConfirm, kCancel, kMenu, kLeave, kPageUp, kPageDown, 0x01, 0x02});
    sprite_pool_create();
    sounds_ = std::make_unique<test::BattleSoundProbe>();
    units_ = test::MakeQuietCommandParty();
    create_battle_hud();
    g.state = kStateFight;
    g.controlled_slot = 0;
    g.previous_slot = 0;
    g.target_slot = 0;
    g.ticks = 1;
    destroy_battle_menus();
    player_control_reset();
    c_ = player_control_state();
  }
  void TearDown() override {
    destroy_battle_menus();
    player_control_reset();
    destroy_battle_hud();
    units_.reset();
    sounds_.reset();
    harness_.reset();
  }

  // One control step with these buttons newly pressed (and repeating).
  void step(std::uint32_t pressed) {
    c_->held = pressed;
    c_->repeat = pressed;
    c_->pressed = pressed;
    player_control_act(c_);
  }
  // One step of the open list menu with these buttons newly pressed.
  void menu_step(std::uint32_t pressed) {
    c_->held = pressed;
    c_->repeat = pressed;
    c_->pressed = pressed;
    ASSERT_NE(open_list_menu(), nullptr);
    open_list_menu()->update();
  }
  // Steps the open menu until it is active (phase 1).
  void slide_in() {
    for (int i = 0; i < 20 && open_list_menu() != nullptr && open_list_menu()->phase == 0; ++i) menu_step(0);
  }

  // A new frame for the window's packets: the other packet buffer, an empty ordering table and text buffer.
  static void fresh_frame(BWindow& w) {
    psyq::frame_flip();
    text_buffer_clear();
    w.list.ot = psyq::ot_clear(w.list.ot_slot);
  }

  PartyUnit& member(int slot) { return *units_->member(slot); }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleSoundProbe> sounds_;
  std::unique_ptr<test::BattleUnits> units_;
  PlayerControl* c_ = nullptr;
};

}  // namespace kv::game::battle::menu_test
