// The character select of an Archipelago game: a grid of member faces, the portrait of the member under the
// cursor and a window with the member's name and description; it returns the member the player settled on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "game/title/new_game_flow.h"
#include "game/title/window.h"
#include "runtime/host/disc_loader.h"

namespace kv::game::charselect {

/// Members 1 to 12; 1 and 2 are the heroes.
inline constexpr int kMemberCount = 12;

/// Text blocks and fonts the member window draws from: block A and font 1 from one archive entry, block B and
/// font 2 from another.
struct SelectData {
  std::vector<std::uint8_t> block_a;
  std::vector<std::uint8_t> font_1;
  std::vector<std::uint8_t> block_b;
  std::vector<std::uint8_t> font_2;
};

/// One piece of a member line: font codes and the font they are drawn with (0 title font, 1 font 1, 2 font 2).
struct MemberRun {
  std::vector<std::uint8_t> codes;
  int font = 0;
};

/// A member line: runs drawn one after the other, in text colour 0 or 4.
struct MemberLine {
  std::vector<MemberRun> runs;
  int colour = 0;
};

/// Width of a line: the sum of each run's width measured with the run's font (`data` may be null: fonts 1 and 2
/// then measure 0). The fonts are lent to the title text for the measure and given back.
[[nodiscard]] int member_lines_width(std::span<const MemberRun> runs, SelectData* data);

/// The full name of member 1 to 12 (empty for another number).
[[nodiscard]] const char* member_full_name(int member);

/// The window with the name and description of the member under the cursor.
class MemberWindow : public Window {
 public:
  /// `data` is not owned and must outlive the window (its fonts are lent to the title text while drawing).
  explicit MemberWindow(SelectData* data);

  /// The lines, each run with its font, then the clip and the shade.
  void update() override;

  /// Rebuilds the lines for member 1 to 12.
  void set_member(int member);

  [[nodiscard]] const std::vector<MemberLine>& lines() const { return lines_; }

 private:
  SelectData* data_;
  std::vector<MemberLine> lines_;
};

/// The shaded panel behind the faces; the screen draws the faces into its list.
class FacePanel : public Window {
 public:
  FacePanel();
  void update() override;
};

}  // namespace kv::game::charselect

namespace kv::game::title {

/// The face thumbnails: a 132 x 44 picture of twelve 22 x 22 cells, six a row.
inline constexpr int kThumbCell = 22;
inline constexpr int kThumbColumns = 6;
inline constexpr int kThumbWidth = kThumbCell * kThumbColumns;
inline constexpr int kThumbHeight = kThumbCell * 2;

/// The cursor's grid of members: four columns, three rows.
inline constexpr int kGridColumns = 4;
inline constexpr int kGridRows = 3;

/// Direction masks of the console pad.
inline constexpr std::uint16_t kPadUpMask = 0x1000;
inline constexpr std::uint16_t kPadDownMask = 0x4000;
inline constexpr std::uint16_t kPadDirections = 0xF000;

/// SLZ block 0 of a whole archive entry; empty when the entry is empty or has no such block.
[[nodiscard]] std::vector<std::uint8_t> load_entry_block0(DiscLoader& loader, int entry);

/// Loads the portrait of member 1 to 12 into portrait slot 0 or 1 of video memory; its width, 0 when the
/// picture is missing.
int load_portrait(DiscLoader& loader, int slot, int member);

/// The 132 x 44 face thumbnails (twelve 22 x 22 cells) from the members' face entries, before the upload.
[[nodiscard]] std::vector<std::uint16_t> build_face_thumbnails(DiscLoader& loader);

/// The character select: `hero` 1 or 2, `fixed_member` 0 or the member the seed fixes, `allowed` the members the
/// seed lets the player pick, `previous_pick` an earlier result (outside 1-12: none). Returns the member under
/// the cursor when the screen ends and sets the flow's backed-out flag.
int run_character_select(NewGameFlow& flow, int hero, int fixed_member, std::span<const int> allowed,
                         int previous_pick);

/// True when the member would be accepted: the fixed member when there is one, else the hero or an allowed one.
[[nodiscard]] bool character_select_accepts(int member, int hero, int fixed_member, std::span<const int> allowed);

/// The cursor after one repeat of the directions in `buttons` on the 4 x 3 grid of members (Left, Right, Up,
/// Down masks of the console pad).
[[nodiscard]] int character_select_move(int cursor, std::uint16_t buttons);

}  // namespace kv::game::title
