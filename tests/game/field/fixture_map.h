// What the field tests' fixture maps and their scripts share: the map the whole-program runs start on, the
// fixture sprite and its plain pose, the extended script operations the map scripts call, the script globals and
// flags they set, where the default view puts the screen's centre, the map's default colour and the colours of
// the solid test cels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/field/world/field_world_types.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/sprite_pack_builder.h"

namespace kv::game::field {

/// The map the whole-program runs put their script on.
inline constexpr int kMap = 5;
/// The sprite the fixture scripts make their actors of.
inline constexpr int kSprite = 5;
/// A fixed pose past the pose table: its animation id is the pose itself.
inline constexpr int kPlainPose = 40;

// Extended script operations: create an actor, OR into its flag word, walk it to a point, fix its pose, fade.
inline constexpr std::uint8_t kCreateActor = 0x70;
inline constexpr std::uint8_t kSetFlags = 0xC2;
inline constexpr std::uint8_t kMoveToXz = 0x94;
inline constexpr std::uint8_t kSetPose = 0xA0;
inline constexpr std::uint8_t kFade = 0x7C;
/// The prefixes of the page-FE and page-FF operations.
inline constexpr std::uint8_t kPageFe = kv::test::ScriptBuilder::kPageFe;
inline constexpr std::uint8_t kPageFf = kv::test::ScriptBuilder::kPageFf;

/// Page operation `number` in the stack form with its arguments pushed first to last (colours and other values
/// wider than the immediate form's 16 bits go through the stack).
inline void page_op(kv::test::ScriptBuilder& s, std::uint8_t page, std::uint8_t number,
                    const std::vector<std::int32_t>& args) {
  for (const std::int32_t v : args) s.push(v);
  s.page_stack(page, number);
}

/// The halves of a 32-bit operand that the flag operations take as two arguments.
inline int low_half(std::uint32_t v) { return static_cast<int>(v & 0xFFFF); }
inline int high_half(std::uint32_t v) { return static_cast<int>(v >> 16); }

/// The script's actor of sprite kSprite at whole-unit place (x, y, z), facing `degrees`, on layer 1, without a
/// talk entry.
inline kv::test::ScriptBuilder& create_actor(kv::test::ScriptBuilder& s, int slot, int x, int y, int z,
                                             int degrees = 0) {
  return s.ext(kCreateActor, {slot, kSprite, x, y, z, degrees, 1, 0, 0});
}

/// The actor slot of the leader the fixtures make.
inline constexpr int kLeaderSlot = 0;
// Script globals (beside fs::kControlSlot): the slot the camera follows, and the tint flag byte.
inline constexpr std::size_t kCameraSlot = 14;
inline constexpr std::size_t kTintFlag = 39;
/// The global flag that forces walking.
inline constexpr int kWalkForcedFlag = 10;
/// The vblank from which the whole-program runs hold the pad's up button.
inline constexpr long kPadVblank = 60;

/// The screen's centre, where the default view projects the point kCentre.
inline constexpr int kCentreX = 160;
inline constexpr int kCentreY = 120;
inline constexpr WholePoint kCentre{0, -1000, 0};
/// The map's default colour (r, g at 0x6C, b at 0x6E): at 1.0 lit texels are drawn as they are.
inline constexpr std::size_t kDefaultColour = 0x6C;
/// The colours the solid test cels are drawn in.
inline constexpr std::uint16_t kRed = kv::test::Colour15(31, 0, 0);
inline constexpr std::uint16_t kGreen = kv::test::Colour15(0, 31, 0);

}  // namespace kv::game::field
