// Tests of the formation page: the file 3018 tables and their bounds, the formation and leader choices in the game
// header, and the 3D preview's packets checked against a slow reference projection (the depth range, the
// leader marker's frames, empty slots).
#include "game/menu/camp/formation_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte_library.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// The fixture's view and places. Formation 0's places, floor lines and rectangle; formation 5 has other places.
struct View {
  // Angles count 4096 to a full turn, so 2048 is a half turn; they are applied as Rx Ry Rz.
  short angles[3] = {0, 0, 0};
  // The depth of 4096 is chosen to keep the sums whole: with the projection 256, one screen pixel
  // covers 4096 / 256 = 16 units.
  int translation[3] = {0, 0, 4096};
};

// Coordinates are multiples of 16, so at depth 4096 they land on whole pixels: x = 320 gives 160 +
// 320 / 16 = 180. Place 2 sits at the origin and is the one left without a member by default.
constexpr test::FormationPlaceValue kPlaces0[4] = {{320, 480}, {-160, 320}, {0, 0}, {640, -160}};
constexpr test::FormationPlaceValue kPlaces5[4] = {{-320, -480}, {160, 160}, {480, 0}, {0, 640}};
// Each entry is x0, y0, x1, y1. The set covers a 3 x 3 grid of lines and two longer axes through
// the origin.
constexpr std::array<std::array<short, 4>, 8> kLines = {{{-320, -320, 320, -320},
                                                         {-320, 0, 320, 0},
                                                         {-320, 320, 320, 320},
                                                         {-320, -320, -320, 320},
                                                         {0, -320, 0, 320},
                                                         {320, -320, 320, 320},
                                                         {-640, 0, 640, 0},
                                                         {0, -640, 0, 640}}};
// Two opposite corners, x0, y0, x1, y1; the other two are made by mixing their coordinates.
constexpr std::array<short, 4> kRect = {-640, -480, 640, 480};

// Builds the options for a disc whose formation file holds the fixture's tables. Only formations 0
// and 5 get places, so another formation inside the table, such as 1, reads as zeros.
test::MenuHarnessOptions formation_disc(const View& view) {
  auto program = test::MenuFileImage::Program(0x3000);
  test::SetFormationPlaces(program, 0, kPlaces0);
  test::SetFormationPlaces(program, 5, kPlaces5);
  for (int n = 0; n < 8; ++n) {
    const auto& l = kLines[static_cast<std::size_t>(n)];
    test::SetFormationFloorLine(program, n, l[0], l[1], l[2], l[3]);
  }
  test::SetFormationFloorRect(program, kRect[0], kRect[1], kRect[2], kRect[3]);
  test::SetFormationView(program, view.angles, view.translation);
  return test::MenuDiscOptions({{kFormationFile, program.entry()}});
}

// Members 1, 2 and 4 in front slots 0, 1 and 3 (slot 2 empty; only the status records are written, the stats
// records stay zero); the header's formation and leader.
void set_up_party(int formation, int leader, std::array<int, 4> ids = {1, 2, 0, 4}) {
  // The party is cleared first because the loop skips slots whose id is 0; without this a skipped
  // slot could keep an older member and no longer count as empty.
  test::ClearParty();
  for (int slot = 0; slot < 4; ++slot) {
    if (ids[static_cast<std::size_t>(slot)] == 0) continue;
    test::PartyRecordBuilder b;
    b.id(static_cast<std::int16_t>(ids[static_cast<std::size_t>(slot)])).hp(100, 100, 100).level(1);
    std::copy(b.status().begin(), b.status().end(), test::MemberStatus(slot).data());
  }
  fld::select_member(0);
  // Stored as a byte and not bounded here, so a test can put a value such as 200 in the header.
  // The page takes its first formation from this byte when it is constructed, so this must run
  // before the page is created.
  fld::game_header().set_u8(kHeaderFormation, static_cast<std::uint32_t>(formation));
  fld::game_header().set_u8(kHeaderLeader, static_cast<std::uint32_t>(leader));
}

// ---- A slow reference of the preview's projection ----

struct Projected {
  // Screen position in pixels, and the average depth that decides both the table cell and the
  // figure's scale.
  int x = 0;
  int y = 0;
  int otz = 0;
};

// The view rotation Rx(ax) Ry(ay) Rz(az) in doubles (the tests use half turns, whose sines are exact), the
// translation added, then the perspective x = 160 + floor (256 cx / cz), y = 130 + floor (256 cy / cz) and the
// average of three equal depths 341 x 3 cz / 4096.
Projected reference_project(const View& view, double x, double y) {
  const auto rad = [](short a) { return a * 2.0 * std::numbers::pi / 4096.0; };
  const double ax = rad(view.angles[0]), ay = rad(view.angles[1]), az = rad(view.angles[2]);
  using M = std::array<std::array<double, 3>, 3>;
  const M rx{{{1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}}};
  const M ry{{{std::cos(ay), 0, std::sin(ay)}, {0, 1, 0}, {-std::sin(ay), 0, std::cos(ay)}}};
  const M rz{{{std::cos(az), -std::sin(az), 0}, {std::sin(az), std::cos(az), 0}, {0, 0, 1}}};
  const auto mul = [](const M& a, const M& b) {
    M out{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    return out;
  };
  // The product applies Rz to the point first, then Ry, then Rx. Swapping the factors would give
  // another view as soon as two angles are non-zero.
  const M r = mul(mul(rx, ry), rz);
  const double v[3] = {x, y, 0};
  double c[3];
  // Rounding removes the tiny remainder that sin(pi) leaves in doubles. Without it a coordinate
  // that should be 0 could come out just below 0, and the floor in the perspective step would move
  // it a whole pixel.
  for (int i = 0; i < 3; ++i) c[i] = std::round(r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2]) + view.translation[i];
  // Floor, not truncation, so negative offsets round the same way as positive ones. Example:
  // formation 5's leader (-320, -480) enters as (-320, 480); the half turn about y gives (320,
  // 480), the shift (160, -320) gives (480, 160), and the screen point is (160 + 30, 130 + 10) =
  // (190, 140).
  return {160 + static_cast<int>(std::floor(256.0 * c[0] / c[2])),
          130 + static_cast<int>(std::floor(256.0 * c[1] / c[2])),
          static_cast<int>(341 * 3 * static_cast<long long>(c[2]) / 4096)};
}

// Packs a vertex as the GPU takes it, y in the high half and x in the low. Both are masked to 16
// bits, or the sign bits of a negative x would overwrite y. Example: (172, 89) becomes 0x005900AC.
std::uint32_t xy(int x, int y) { return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | (x & 0xFFFF); }

// The marker quad a place projected to p shows in marker frame k (words worked out from the quad's layout).
std::vector<std::uint32_t> marker_words(const Projected& p, int k, std::uint32_t colour) {
  // The 16 x 16 quad starts 2 pixels right of the place and 36 above it. Its frames are stacked 16
  // texture rows apart, so frame 2 starts at v = 32.
  const int x0 = p.x + 2, y0 = p.y - 36, v = 16 * k;
  // After the command and colour word come four pairs of vertex and texture words, in the order
  // top left, top right, bottom left, bottom right. The first texture word also carries the
  // palette and the second the texture page.
  return {0x2C000000u | (colour & 0xFFFFFF),
          xy(x0, y0),
          (0x7813u << 16) | (v << 8) | 64u,
          xy(x0 + 16, y0),
          (5u << 16) | (v << 8) | 80u,
          xy(x0, y0 + 16),
          ((v + 16u) << 8) | 64u,
          xy(x0 + 16, y0 + 16),
          ((v + 16u) << 8) | 80u};
}

// The command byte alone is not enough, since other textured quads share 0x2C; the palette in the
// high half of word 2 tells the marker apart. The size is tested first so that word 2 exists.
bool is_marker(const test::DrawnPacket& p) { return p.words.size() == 9 && (p.words[2] >> 16) == 0x7813u; }

std::vector<test::DrawnPacket> markers(const test::MenuHarness& h) {
  std::vector<test::DrawnPacket> out;
  for (const auto& p : h.drawn_packets(0x2C)) {
    if (is_marker(p)) out.push_back(p);
  }
  return out;
}

// ---- Tables ----

TEST(FormationTables, ValuesAreReadAndBoundedBeforeUse) {
  // Two angles lie outside 12 bits on purpose: 0x1005 & 0xFFF is 5 and -1 & 0xFFF is 0xFFF. The
  // translation is not masked, so -8 must come back as -8.
  test::MenuHarness h(formation_disc(View{{0x1005, -1, 4095}, {7, -8, 9}}));
  struct PlaceCase {
    int formation, place;
    FormationPlace expected;
  };
  // Formation 1 is inside the table but was left unfilled; formations 13 and -1 and places 4 and
  // -1 are just outside it. Both kinds must read as (0, 0).
  const PlaceCase places[] = {{0, 0, {320, 480}}, {0, 3, {640, -160}}, {5, 1, {160, 160}}, {1, 0, {0, 0}},
                              {13, 0, {0, 0}},    {-1, 0, {0, 0}},     {0, 4, {0, 0}},     {0, -1, {0, 0}}};
  for (const PlaceCase& c : places) {
    const FormationPlace p = formation_place(c.formation, c.place);
    EXPECT_EQ(p.x, c.expected.x) << c.formation << "/" << c.place;
    EXPECT_EQ(p.y, c.expected.y) << c.formation << "/" << c.place;
  }
  EXPECT_EQ(formation_floor_line(6), (std::array<std::int16_t, 4>{-640, 0, 640, 0}));
  // Index 8 is one past the last of the eight lines.
  EXPECT_EQ(formation_floor_line(8), (std::array<std::int16_t, 4>{}));
  EXPECT_EQ(formation_floor_rect(), (std::array<std::int16_t, 4>{-640, -480, 640, 480}));
  EXPECT_EQ(formation_view_angles(), (std::array<std::int16_t, 3>{5, 0xFFF, 4095})) << "angles keep 12 bits";
  EXPECT_EQ(formation_view_translation(), (std::array<std::int32_t, 3>{7, -8, 9}));

  struct DepthCase {
    int z, cell;
  };
  // The cell is 1780 - z and must lie in 0 to 1023; -1 means the depth has no cell. So 757 gives
  // 1023, while 756 would give 1024 and 1781 would give -1, and both are refused.
  for (const DepthCase& c :
       {DepthCase{1780, 0}, DepthCase{757, 1023}, DepthCase{756, -1}, DepthCase{1781, -1}, DepthCase{1023, 757}}) {
    EXPECT_EQ(preview_depth_cell(c.z), c.cell) << "z " << c.z;
  }
  // The valid range is 0 to 12, and a value on either side falls back to 0 instead of being
  // clamped to the nearest end.
  for (const auto& [value, bounded] : std::map<int, int>{{0, 0}, {12, 12}, {13, 0}, {255, 0}, {-1, 0}}) {
    EXPECT_EQ(bounded_formation(value), bounded) << value;
  }
}

TEST(FormationTables, AMissingFileReadsAsZero) {
  test::MenuHarness h;
  EXPECT_EQ(formation_place(3, 2).x, 0);
  EXPECT_EQ(formation_floor_rect(), (std::array<std::int16_t, 4>{}));
  EXPECT_EQ(formation_view_translation(), (std::array<std::int32_t, 3>{}));
}

// ---- The page ----

TEST(FormationPage, TheCursorShowsAFormationAndConfirmStoresIt) {
  test::MenuHarness h(formation_disc(View{}));
  set_up_party(7, 0);
  auto* page = new FormationPage();
  EXPECT_EQ(page->page_cursor, 7);
  EXPECT_EQ(page->chosen, 7);
  EXPECT_EQ(page->preview->formation, 7);
  // The list visits both ends of the range, 12 and 0, and ends on 5, which is the value the
  // confirm below must store.
  for (int f : {8, 12, 0, 5}) {
    page->page_cursor = static_cast<std::int16_t>(f);
    page->cursor_moved(1);
    EXPECT_EQ(page->preview->formation, f);
    EXPECT_EQ(page->chosen, 7) << "the chosen formation stays highlighted until confirm";
    EXPECT_EQ(fld::game_header().u8(kHeaderFormation), 7);
  }
  page->on_confirm(1);
  EXPECT_EQ(page->chosen, 5);
  EXPECT_EQ(fld::game_header().u8(kHeaderFormation), 5);
  EXPECT_EQ(page->sound, kSoundConfirm);
  EXPECT_EQ(page->closing, 0) << "confirm only stores the formation";
}

TEST(FormationPage, AFormationOutsideTheThirteenInTheHeaderShowsFormationZero) {
  test::MenuHarness h(formation_disc(View{}));
  // 200 fits the header byte but is above 12, so both the cursor and the preview must start from
  // the bounded value 0.
  set_up_party(200, 0);
  auto* page = new FormationPage();
  EXPECT_EQ(page->page_cursor, 0);
  EXPECT_EQ(page->preview->formation, 0);
  EXPECT_EQ(fld::game_header().u8(kHeaderFormation), 200) << "the header is only changed by a confirm";
}

TEST(LeaderDialog, OnlyAPresentFrontMemberBecomesLeader) {
  test::MenuHarness h(formation_disc(View{}));
  set_up_party(0, 3);
  auto* page = new FormationPage();
  page->on_third_button(1);
  // The cast gives null for a different kind of child, so the assertion after it must stop the
  // test before the dialog is used.
  auto* dialog = dynamic_cast<LeaderDialog*>(page->waiting_child);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->pick, 3) << "the cursor starts on the leader";

  dialog->pick = 2;  // empty
  // A known sound is set beforehand so that a refused confirm can be seen to leave it unchanged.
  dialog->sound = kSoundButton;
  dialog->on_confirm(1);
  EXPECT_EQ(dialog->sound, kSoundButton);
  EXPECT_EQ(dialog->closing, 0);
  EXPECT_EQ(fld::game_header().u8(kHeaderLeader), 3);

  // The refused confirm left the dialog open, so the same object can take a second choice.
  dialog->pick = 1;
  dialog->on_confirm(1);
  EXPECT_EQ(dialog->sound, kSoundConfirm);
  EXPECT_NE(dialog->closing, 0);
  EXPECT_EQ(fld::game_header().u8(kHeaderLeader), 1);
}

// ---- The preview ----

TEST(FormationPreview, PacketsMatchTheReferenceProjection) {
  struct Case {
    const char* name;
    View view;
    int formation;
  };
  // Both views keep depth 4096: the places have z = 0, and a half turn about y leaves it 0. The
  // average depth is therefore 1023 in each case, while x is mirrored and shifted in the second.
  const Case cases[] = {
      {"straight view", View{{0, 0, 0}, {0, 0, 4096}}, 0},
      {"half turn about y, shifted", View{{0, 2048, 0}, {160, -320, 4096}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(formation_disc(c.view));
    psyq::gte_reset_defaults();
    // The marker's frame count is kept outside the page, so it is reset to make the first drawn
    // frame show marker frame 0.
    formation_marker_reset();
    set_up_party(c.formation, 0);
    auto* page = new FormationPage();
    h.run_frames(1);

    const FormationPlace leader = formation_place(c.formation, 0);
    // A place's y grows upward and the screen's grows downward, hence the minus. Formation 0's
    // leader (320, 480) lands at (160 + 20, 130 - 30) = (180, 100).
    const Projected p = reference_project(c.view, leader.x, -leader.y);
    ASSERT_EQ(p.otz, 1023);
    const auto marks = markers(h);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].words, marker_words(p, 0, page->preview->colour));

    // Member 1 in slot 0: pattern 0, animation 9, at the projected place, scale 4096 - 1023.
    const AnimGraphic& g = page->preview->graphics[0];
    EXPECT_EQ(g.graphics_number, 0);
    EXPECT_EQ(g.animation, 9);
    EXPECT_EQ(g.x, p.x);
    EXPECT_EQ(g.y, p.y);
    EXPECT_EQ(g.scale, 3073);
    const FormationPlace fourth = formation_place(c.formation, 3);
    const Projected q = reference_project(c.view, fourth.x, -fourth.y);
    EXPECT_EQ(page->preview->graphics[3].graphics_number, 3);
    EXPECT_EQ(page->preview->graphics[3].x, q.x);
    EXPECT_EQ(page->preview->graphics[3].y, q.y);

    // The floor: eight white lines and the blue rectangle, drawn before the marker.
    std::vector<std::vector<std::uint32_t>> lines;
    for (const auto& l : h.drawn_packets(0x40)) lines.push_back(l.words);
    std::vector<std::vector<std::uint32_t>> expected_lines;
    for (const auto& l : kLines) {
      // Unlike the places, the floor's y values go in without a change of sign.
      const Projected a = reference_project(c.view, l[0], l[1]);
      const Projected b = reference_project(c.view, l[2], l[3]);
      expected_lines.push_back({0x40FFFFFFu, xy(a.x, a.y), xy(b.x, b.y)});
    }
    // Both lists are sorted because the order among the floor lines is not part of the check.
    std::sort(lines.begin(), lines.end());
    std::sort(expected_lines.begin(), expected_lines.end());
    EXPECT_EQ(lines, expected_lines);
    const Projected r0 = reference_project(c.view, kRect[0], kRect[1]);
    const Projected r1 = reference_project(c.view, kRect[2], kRect[1]);
    const Projected r2 = reference_project(c.view, kRect[0], kRect[3]);
    const Projected r3 = reference_project(c.view, kRect[2], kRect[3]);
    const std::vector<std::uint32_t> rect{0x28802010u, xy(r0.x, r0.y), xy(r1.x, r1.y), xy(r2.x, r2.y), xy(r3.x, r3.y)};
    const auto all = h.drawn_packets();
    // Gives a packet's index in drawing order, or the size of the whole list when it is not found,
    // which is why the rectangle's index is first compared with that size.
    const auto at = [&](const std::vector<std::uint32_t>& words) {
      return std::find_if(all.begin(), all.end(), [&](const test::DrawnPacket& d) { return d.words == words; }) -
             all.begin();
    };
    const auto rect_at = at(rect);
    ASSERT_LT(rect_at, static_cast<std::ptrdiff_t>(all.size())) << "the floor rectangle is drawn";
    // One line stands for the floor lines here: the rectangle must come first so that it does not
    // paint over it, and the marker last.
    EXPECT_LT(rect_at, at(expected_lines[0]));
    EXPECT_LT(at(expected_lines[0]), at(marks[0].words));
  }
}

// The console game draws members and markers only inside the preview table's depth range; a view that puts the
// party nearer or farther draws the floor alone.
TEST(FormationPreview, MembersAndMarkersOutsideTheDepthRangeAreNotDrawn) {
  struct Case {
    int z;  // the view's depth: average depth 341 x 3 x z / 4096
    bool drawn;
  };
  // Depths 756 and 1781 lie just outside the range (cells 1024 and -1), 757 and 1780 just inside (1023 and 0).
  const Case cases[] = {{2048, false}, {3027, false}, {3031, true}, {7127, true}, {7131, false}, {8192, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    test::MenuHarness h(formation_disc(View{{0, 0, 0}, {0, 0, c.z}}));
    psyq::gte_reset_defaults();
    formation_marker_reset();
    set_up_party(0, 0);
    auto* page = new FormationPage();
    h.run_frames(1);
    EXPECT_EQ(markers(h).size(), c.drawn ? 1u : 0u);
    // Drawing a member switches its figure to animation 9; 3 is the value it holds until then.
    EXPECT_EQ(page->preview->graphics[0].animation, c.drawn ? 9 : 3) << "an undrawn member is never set";
    EXPECT_EQ(h.drawn_packets(0x40).size(), 8u) << "the floor is drawn either way";
  }
}

TEST(FormationPreview, TheMarkerCyclesItsFramesAndMarksAnEmptyLeaderSlot) {
  test::MenuHarness h(formation_disc(View{}));
  psyq::gte_reset_defaults();
  formation_marker_reset();
  set_up_party(0, 2);  // slot 2 is empty
  auto* page = new FormationPage();
  // Place 2 is the origin, so the marker belongs at (160, 130) with its top left corner at (162,
  // 94), although no member stands there.
  const FormationPlace place = formation_place(0, 2);
  const Projected p = reference_project(View{}, place.x, -place.y);
  // Each frame shows for 8 drawn frames: frames 1-8 frame 0, 9-16 frame 1, 17-24 frame 2, then frame 0 again.
  for (int frame = 1; frame <= 25; ++frame) {
    h.run_frames(1);
    const auto marks = markers(h);
    ASSERT_EQ(marks.size(), 1u) << "frame " << frame;
    // Integer division groups the frames by eight: frame 8 gives 7 / 8 = 0, frame 9 gives 1, and
    // frame 25 gives 3, which wraps to 0.
    EXPECT_EQ(marks[0].words, marker_words(p, ((frame - 1) / 8) % 3, page->preview->colour)) << "frame " << frame;
  }
  EXPECT_EQ(page->preview->graphics[2].animation, 3) << "an empty slot shows no figure";
}

TEST(FormationPreview, DetachReleasesTheTableSlotAndUnlinksIt) {
  test::MenuHarness h(formation_disc(View{}));
  psyq::gte_reset_defaults();
  set_up_party(0, 0);
  auto* page = new FormationPage();
  h.run_frames(1);
  FormationPreview* preview = page->preview;
  // The slot number is copied before the detach, which sets the preview's own field to -1; the
  // copy is needed to look at the released table afterwards.
  const int slot = preview->ot_slot;
  ASSERT_GE(slot, 0);
  preview->detach();
  EXPECT_EQ(preview->ot_slot, -1);
  EXPECT_TRUE(psyq::frame_buffers().ot_slots[static_cast<std::size_t>(slot)].tables[0].empty());
  // The owner's table no longer leads into the freed table: walking this frame's packets stays in live memory.
  EXPECT_EQ(markers(h).size(), 0u);
  // The floor must vanish along with the marker, which shows that the preview's whole table was
  // unlinked and not just one packet.
  EXPECT_EQ(h.drawn_packets(0x40).size(), 0u);
}

}  // namespace
}  // namespace kv::game::menu
