// The game the random-input soak plays: discs, memory cards and the code modules the program registers. One
// function gives all of it, so the soak can move to another game by changing this function alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "disc/code_module.h"

namespace kv::soak {

/// What soak_discs wrote and what the soak registers before the game starts.
struct SoakGame {
  std::filesystem::path disc1;  // the cue sheets the game opens
  std::filesystem::path disc2;
  std::filesystem::path card1;  // formatted memory cards without saves
  std::filesystem::path card2;
  /// The known-module rows of the code modules the discs carry (spell handlers and enemy kinds).
  std::vector<disc::KnownCodeModule> modules;
};

/// The spell handler row whose module the bolt's data carries in the soak's copy of the fixture game (the
/// fixture's own spells carry none), so that random play runs a handler module whenever the bolt is cast.
inline constexpr int kBoltModuleRow = 0;

/// The formation the soak's copy of the fixture game adds to the field map's encounter table beside the fixture's
/// own (so that random encounters draw either): one ogre, a kind whose code module its roster carries in code slot
/// 0 and whose row the soak registers, so that random play fights an enemy kind with a module too.
inline constexpr int kModuleFormation = 4;
/// The ogre: the registry kind, a monster type routed to the kind's routine, its HP (weak enough that random play
/// beats it well inside the battle bound, as it does the fixture's own enemies) and its attack value.
inline constexpr const char* kModuleKind = "ogre";
inline constexpr std::int16_t kModuleKindType = 119;
inline constexpr std::int32_t kModuleKindHp = 300;
inline constexpr std::uint16_t kModuleKindAttack = 5;

/// A formation the soak's copy adds to the encounter table twice beside eight draws of each of the others, so that
/// about one encounter in nine is it (a game over sends a run back to its last save; once in seventeen, a run fought
/// it once in 69 battles and never after its save): a knight whose blows fell
/// the party and whom no party fells within a fight (with 300 HP, a party grown by the encounter field's wins beat
/// it before it fell them, and a run met no game over for 300,000 vblanks), so that random play meets a lost fight,
/// the game over and the title after it (whose Load takes the save a run may have made). It can be fled.
inline constexpr int kDeadlyFormation = 5;
inline constexpr std::int32_t kDeadlyHp = 30000;
inline constexpr std::uint16_t kDeadlyAttack = 60000;

/// Writes the fixture game (town, encounter field, story map, world map, camp menu, battles, credits) into
/// `folder` (made when missing) with a second blank card, and returns the files with the modules to register.
SoakGame soak_discs(const std::filesystem::path& folder);

}  // namespace kv::soak
