// Camp menu page 14, the name-entry page: loads the member's portrait, then leaves the menu's drawing and runs a
// name-entry screen of its own (portrait, name box, on-screen keyboard) that renames the current member.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/menu/camp/name_entry_windows.h"
#include "game/menu/framework/dialog.h"
#include "game/menu/framework/window_list.h"

namespace kv::game::menu {

struct MenuPages;

/// The page's number.
inline constexpr int kNameEntryPageNumber = 14;
/// The portrait of character c is archive entry 3027 + c.
inline constexpr std::int32_t kNamePortraitEntryBase = 3027;
/// The member's name field in the stats record and in the field state's name table.
inline constexpr std::size_t kNameFieldOffset = 36;
inline constexpr std::size_t kNameFieldBytes = 20;
/// Game header bytes set when character 1 or 2 has a name other than the default.
inline constexpr std::size_t kHeaderRenamed1 = 66;
inline constexpr std::size_t kHeaderRenamed2 = 67;

/// Page states.
inline constexpr std::uint16_t kNameStateLoading = 0;
inline constexpr std::uint16_t kNameStateEntry = 1;
inline constexpr std::uint16_t kNameStateDone = 2;

/// Sounds of the screen.
inline constexpr int kNameSoundMove = 1;
inline constexpr int kNameSoundCommit = 2;
inline constexpr int kNameSoundKey = 3;
inline constexpr int kNameSoundDelete = 6;
inline constexpr int kNameSoundRefused = 7;

/// The fade: start level, step per frame.
inline constexpr int kNameFadeStart = 240;
inline constexpr int kNameFadeStep = 32;

/// One frame's pad reading of the name-entry screen.
struct NameEntryInput {
  std::uint16_t pressed = 0;               // newly pressed since the last clear (pad_pressed_latched)
  std::uint16_t repeat = 0;                // newly pressed or repeating (pad_pressed_repeat)
  std::array<std::uint16_t, 8> buttons{};  // the game header's button words H0 to H7
};

/// One frame's input step of the screen while `done` is 0: Start, confirm, cancel, keyboard pages, Select and
/// the d-pad, as the screen's input rules say. `name` is the member's 20-byte name field. Returns the new done
/// value (1 after a commit or the cancel command).
int name_entry_input(Keyboard& keyboard, NameBox& box, std::span<std::uint8_t> name, const NameEntryInput& input);

/// Page 14: an empty panel (input off) that owns the portrait load and runs the name-entry screen in its tick.
class RenamePage : public Panel {
 public:
  /// The panel with input off, state loading.
  RenamePage();
  /// Cancels every load of the client, then the panel's destruction.
  ~RenamePage() override;

  /// Slot 9: the panel tick, then the states: loading until the portrait is read, the screen, done.
  void tick() override;

  /// Runs the name-entry screen to its end (portrait taken from the load, menu frame ended, video memory and
  /// buffers saved, own frame loop, name table updated, menu drawing restored, the page closed). Everything it
  /// saves or claims is held by owners, so a QuitRequested from its vblank waits leaves video memory, the frame
  /// buffers and the pads as they were.
  void run_entry();

  // Fields after the Panel part, in order.
  BgLoadClient client;
  std::int16_t load = 0;
  std::uint16_t state = kNameStateLoading;
};

/// Page handler of page 14: phase 1 notes the page, builds it, installs the page graphics as the offset table,
/// queues the portrait (entry 3027 + the member's character id) and pushes it; phases 2 and 3 go back.
void name_entry_page_handler(MenuPages& pages);

}  // namespace kv::game::menu
