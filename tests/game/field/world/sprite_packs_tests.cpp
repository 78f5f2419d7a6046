// Tests of the sprite packs: the records read through packs built by SpritePackBuilder (both frame formats,
// attachments A/B/C, cel tables at +12 and +16), the set and animation lookups, the bounds on damaged packs, the
// sprite-animation services and the palette tint with its restore.
#include "game/field/world/sprite_packs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"
#include "tests/game/field/fixture_map.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/sprite_pack_builder.h"

namespace kv::game::field {
namespace {

using kv::test::Anim;
using kv::test::Colour15;
using kv::test::Entry;
using kv::test::Frame;
using kv::test::Header;
using kv::test::SpriteAttachmentSpec;
using kv::test::SpriteEntrySpec;
using kv::test::SpriteGraphicsSpec;
using kv::test::SpritePackBuilder;
using kv::test::SpritePackLayout;
using kv::test::SpriteSetHeaderSpec;
using kv::test::SpriteSetSpec;

// The packs sit in global slots that outlive a test, so the fixture clears them on both sides of
// each test. The helpers below write and read those slots directly, which lets a test compare a
// lookup's result with the byte offsets the builder's layout gives.
class SpritePacks : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    // A test may bind a FieldStateBlock that is a local of its body, and that block is gone by the
    // time TearDown runs, so the views must not keep referring to it.
    unbind_field_state_views();
  }
  // Static and callable in mid-test, because a loop over cases also uses it to start each case
  // with empty slots. It leaves the field state views bound.
  static void reset() {
    kv::runtime::warn_once_reset();
    field_map_globals_reset();
    sprite_packs_reset();
  }
  /// Puts unpacked pack bytes into a slot, as map loading does.
  static void load(int slot, std::vector<std::uint8_t> bytes, std::int32_t id = 1) {
    // The slot number is used as an index without a range check, so callers must pass an existing
    // slot. Loading again into the same slot replaces the earlier pack.
    SpritePackSlot& s = sprite_pack_slots()[static_cast<std::size_t>(slot)];
    s.data = std::move(bytes);
    s.id = id;
  }
  static std::vector<std::uint8_t>& slot_bytes(int slot) {
    return sprite_pack_slots()[static_cast<std::size_t>(slot)].data;
  }
  // A position is the slot's byte vector plus an offset from the pack's first byte. The layout's
  // offsets can therefore be used as they stand, and a position taken before a write reads the
  // changed bytes afterwards.
  static PackPtr at(int slot, std::size_t offset) { return PackPtr{&slot_bytes(slot), offset}; }
  // A key stays in the warned set until warn_once_reset, so a true result means the warning was
  // raised at some time since the last reset, not necessarily by the last call.
  static bool reported(const std::string& key) { return kv::runtime::warned_keys().count(key) != 0; }
};

/// A set with one entry per (sprite, first, last, ids), all sharing one format-0 header and one graphics block.
SpriteSetSpec RangeSet(const std::vector<std::tuple<int, int, int, std::vector<std::uint8_t>>>& entries) {
  // SimpleSpriteSet is called only for its header and graphics block; its placeholder entry is
  // cleared, so an empty list gives a set without entries.
  SpriteSetSpec set = kv::test::SimpleSpriteSet(0, 0, 0, {});
  set.entries.clear();
  for (const auto& [sprite, first, last, ids] : entries) {
    SpriteEntrySpec e = Entry(sprite, first, last, {});
    // Each listed id becomes an animation of one step: frame 0 with duration 4. The ids are
    // independent of the range first to last, which lets a test list an id outside its entry's
    // range.
    for (std::uint8_t id : ids) e.anims.push_back(Anim(id, {{0, 4}}));
    set.entries.push_back(e);
  }
  return set;
}

// ---- Records ----

// One set whose entries use a format-0 header (8-byte frames with attachments A/B/C), a format-1 header (4-byte
// frames, cel table at +12) and a format-2 header (8-byte frames whose attachment bytes are not used).
struct FormatFixture {
  SpritePackBuilder builder;
  // Valid only for the pack as built by the constructor; adding another set to the builder later
  // would require reading the layout again.
  SpritePackLayout layout;
  FormatFixture() {
    SpriteSetSpec set;
    // Frame 0 holds a different value in nearly every field, with negative and positive mirror
    // offsets, so a swapped or unsigned read shows up. Its attachment bytes 1, 2, 1 are one-based:
    // first record of A, second of B, first of C. Frame 1 is all zero.
    SpriteSetHeaderSpec attached = Header(0, {Frame(1, -3, 5, 3, {1, 2, 1}), Frame(0)});
    SpriteAttachmentSpec a;
    a.corners = {{{-1, -2}, {3, -4}, {5, 6}, {7, 8}}};
    a.origin_x = 10;
    a.origin_y = -11;
    a.cel = 2;
    a.flags = 0x84;
    a.colour = {200, 100, 50};
    a.rate = -3;
    SpriteAttachmentSpec b0;
    // Table B gets two records with different cels, so that attachment number 2 can be told apart
    // from number 1.
    b0.cel = 1;
    SpriteAttachmentSpec b1;
    b1.cel = 2;
    b1.flags = 0x68;
    SpriteAttachmentSpec c;
    c.behind = 1;
    // The order of the three lists fixes the table numbers used when reading: 0 is A, 1 is B, 2 is
    // C.
    attached.attachments = {{{a}, {b0, b1}, {c}}};
    const SpriteSetHeaderSpec short_frames = Header(1, {Frame(2, 4, -2, 1), Frame(1, 7, 0, 2)});
    // The attachment bytes are deliberately not zero: the decoded frame must still show zeros,
    // which proves that the format and not the content decides whether they count.
    const SpriteSetHeaderSpec unused_attach = Header(2, {Frame(1, 0, 0, 4, {1, 1, 1})});
    set.headers = {attached, short_frames, unused_attach};

    SpriteGraphicsSpec long_table;
    long_table.colours = kv::test::GreyPalette16();
    // Cel 1 is the one that uses palette 1; the others use palette 0. The three sizes differ so
    // that a wrong record index is noticed.
    long_table.cels = {kv::test::SolidCel(4, 2, 1), kv::test::SolidCel(8, 4, 2, 1), kv::test::SolidCel(6, 3, 3)};
    // The anchors are chosen for their type: -5 needs a sign and 300 does not fit in one byte.
    long_table.cels[2].anchor_x = -5;
    long_table.cels[2].anchor_y = 300;
    SpriteGraphicsSpec short_table;
    short_table.colours = kv::test::GreyPalette16();
    short_table.cels = {kv::test::SolidCel(2, 2, 1), kv::test::SolidCel(4, 4, 2), kv::test::SolidCel(2, 1, 3)};
    set.graphics = {long_table, short_table};

    // The last two numbers of an entry are its header and its graphics block. Sprite 10 uses
    // header 0 with block 0, sprite 11 header 1 with block 1, and sprite 12 header 2 with block 0
    // again. Animation 9 has kind 1 and loop start 1.
    set.entries = {Entry(10, 0, 20, {Anim(4, {{0, 2}}), Anim(9, {{1, 3}, {0, 5}}, 1, 1)}, 0, 0),
                   Entry(11, 0, 20, {Anim(4, {{1, 6}})}, 1, 1), Entry(12, 0, 20, {Anim(4, {{0, 1}})}, 2, 0)};
    builder.set(set);
    // The layout is read after the set has been added, since its offsets describe the finished
    // pack.
    layout = builder.layout();
  }
};

TEST_F(SpritePacks, LookupGivesTheEntrysRecordsForBothFrameFormats) {
  FormatFixture f;
  load(2, f.builder.bytes());
  const auto& set = f.layout.sets[0];
  // The argument order differs between the lookups: sprite_set_find takes the animation first and
  // then the sprite, while sprite_entry_lookup and sprite_anim_find take the sprite first. Both
  // are plain integers, so the compiler does not catch a swap.
  const PackPtr found = sprite_set_find(9, 10);
  ASSERT_EQ(found, at(2, set.set));

  SpriteRefs a;
  ASSERT_TRUE(sprite_entry_lookup(found, 10, 9, a));
  EXPECT_EQ(a.set_header, at(2, set.headers[0].header));
  EXPECT_EQ(a.frame_table, at(2, set.headers[0].frame_table));
  // The literal 16 pins the position in the pack format itself; the check after it ties the same
  // position to what the builder reports, so the two cannot drift apart together.
  EXPECT_EQ(a.cel_table, at(2, set.graphics[0].block + 16));
  EXPECT_EQ(a.cel_table, at(2, set.graphics[0].cel_table));
  EXPECT_EQ(a.pixel_base, at(2, set.graphics[0].pixels));
  EXPECT_EQ(a.palette_block, at(2, set.graphics[0].palette_block));
  EXPECT_EQ(a.anim_table, at(2, set.entries[0].anim_table));
  EXPECT_EQ(a.anim_record, at(2, set.entries[0].anims[1]));  // id 9 is second in the id list
  EXPECT_EQ(pack_anim_steps(a.anim_record), 2);
  // Step 0 shows frame 1 and step 1 lasts 5, as animation 9 was built from the steps {1, 3} and
  // {0, 5}. A mix-up of step and frame numbers would fail here.
  EXPECT_EQ(pack_anim_frame(a.anim_record, 0), 1);
  EXPECT_EQ(pack_anim_duration(a.anim_record, 1), 5);
  EXPECT_EQ(a.anim_record.u8(pack::kAnimKind), 1);
  EXPECT_EQ(a.anim_record.u8(pack::kAnimLoopStart), 1);

  SpriteRefs b;
  // Sprites 10 and 11 both list id 4, so this also shows that the sprite number selects the entry:
  // a search by id alone would stop at sprite 10's and give the cel table at +16.
  ASSERT_TRUE(sprite_entry_lookup(found, 11, 4, b));
  EXPECT_EQ(b.cel_table, at(2, set.graphics[1].block + 12));
  EXPECT_EQ(b.cel_table, at(2, set.graphics[1].cel_table));
  EXPECT_EQ(pack_frame_bytes(pack_frame_format(b.set_header)), 4u);
}

TEST_F(SpritePacks, FramesDecodeByFormat) {
  FormatFixture f;
  load(0, f.builder.bytes());
  const auto& set = f.layout.sets[0];
  struct Case {
    // Index into the layout's headers. In this fixture it equals the format number, because
    // headers 0, 1 and 2 were built with formats 0, 1 and 2.
    std::size_t header;
    int index;
    PackFrame expected;
  };
  const Case cases[] = {
      {0, 0, {1, -3, 5, 3, {1, 2, 1}}}, {0, 1, {0, 0, 0, 0, {0, 0, 0}}},
      {1, 0, {2, 4, -2, 1, {0, 0, 0}}}, {1, 1, {1, 7, 0, 2, {0, 0, 0}}},  // 4-byte frames: frame 1 at +4
      {2, 0, {1, 0, 0, 4, {0, 0, 0}}},                                    // 8 bytes, attachment bytes not used
  };
  for (const Case& c : cases) {
    const PackFrame got = pack_frame(at(0, set.headers[c.header].header), c.index);
    SCOPED_TRACE(testing::Message() << "header " << c.header << " frame " << c.index);
    EXPECT_EQ(got.cel, c.expected.cel);
    EXPECT_EQ(got.mirror_width, c.expected.mirror_width);
    EXPECT_EQ(got.mirror_height, c.expected.mirror_height);
    EXPECT_EQ(got.flags, c.expected.flags);
    EXPECT_EQ(got.attach, c.expected.attach);
  }
}

TEST_F(SpritePacks, AttachmentsAndCelsDecode) {
  FormatFixture f;
  load(0, f.builder.bytes());
  const auto& set = f.layout.sets[0];
  const PackPtr header = at(0, set.headers[0].header);

  PackAttachment a;
  // The arguments after the header are the table number and the one-based record number taken from
  // the frame, so 1 here reads the first record of table A.
  ASSERT_TRUE(pack_attachment(header, 0, 1, a));
  // The first and the last corner are enough to fix the order and the stride of the four
  // coordinate pairs.
  EXPECT_EQ(a.corners[0], (std::array<std::int16_t, 2>{-1, -2}));
  EXPECT_EQ(a.corners[3], (std::array<std::int16_t, 2>{7, 8}));
  EXPECT_EQ(a.origin_x, 10);
  EXPECT_EQ(a.origin_y, -11);
  EXPECT_EQ(a.cel, 2);
  EXPECT_EQ(a.flags, 0x84);
  EXPECT_EQ(a.colour, (std::array<std::uint8_t, 3>{200, 100, 50}));
  EXPECT_EQ(a.rate, -3);
  PackAttachment b;
  ASSERT_TRUE(pack_attachment(header, 1, 2, b));  // table B, second record
  EXPECT_EQ(b.cel, 2);
  EXPECT_EQ(b.flags, 0x68);
  PackAttachment c;
  ASSERT_TRUE(pack_attachment(header, 2, 1, c));
  EXPECT_EQ(c.behind, 1);
  EXPECT_FALSE(pack_attachment(header, 0, 0, c));  // 0: no attachment

  const PackCel cel = pack_cel(at(0, set.graphics[0].cel_table), 2);
  EXPECT_EQ(cel.width, 6);
  EXPECT_EQ(cel.height, 3);
  EXPECT_EQ(cel.anchor_x, -5);
  EXPECT_EQ(cel.anchor_y, 300);
  // A cel stores its pixels relative to the pixel base, whereas the layout counts from the pack's
  // start, hence the subtraction.
  EXPECT_EQ(cel.pixels, set.graphics[0].cel_pixels[2] - set.graphics[0].pixels);
  EXPECT_EQ(pack_cel(at(0, set.graphics[0].cel_table), 1).palette, 1);
  // Palette 1 starts 32 bytes after palette 0.
  EXPECT_EQ(pack_palette(at(0, set.graphics[0].palette_block), 1), at(0, set.graphics[0].palette_block + 36));
}

TEST_F(SpritePacks, PackedForAnArchiveEntryUnpacksIntoASlot) {
  FormatFixture f;
  ASSERT_TRUE(sprite_pack_unpack(f.builder.packed(), 3111, 0));
  // The unpacked bytes must equal the builder's plain bytes exactly; otherwise none of the
  // layout's offsets would hold for the slot.
  EXPECT_EQ(slot_bytes(0), f.builder.bytes());
  SpriteRefs refs;
  EXPECT_TRUE(sprite_entry_lookup(sprite_set_find(4, 11), 11, 4, refs));
}

TEST_F(SpritePacks, AMapSectionPackIsFoundAfterTheMapLoads) {
  FormatFixture f;
  kv::test::FieldHarness h;
  // The pack goes in through the whole map loading path instead of the load helper, so this covers
  // the choice of slot as well as the content.
  h.load_map_entry(kv::test::MapEntryBuilder().sprite_pack(f.builder.bytes()).bytes(), 10);
  // Map sections fill the slots from 2 on.
  EXPECT_EQ(sprite_set_find(9, 10), at(2, f.layout.sets[0].set));
}

// ---- Lookups ----

TEST_F(SpritePacks, SetLookupVisitsSlotsSetsAndEntriesInOrder) {
  // Slot 0 empty; slot 1: set A (sprite 5, 10-19), set B (sprite 5, 0-9); slot 3: set C (sprite 5, 0-30), set D
  // (sprite 6, 0-5).
  SpritePackBuilder first;
  // The set with the higher range is put first on purpose: a lookup that sorted by range instead
  // of following pack order would give different answers.
  first.set(RangeSet({{5, 10, 19, {10}}})).set(RangeSet({{5, 0, 9, {5}}}));
  SpritePackBuilder second;
  // Set D begins with an entry for sprite 7 that lists no ids, so sprite 6 is found only if the
  // search goes on past a set's first entry.
  second.set(RangeSet({{5, 0, 30, {5}}})).set(RangeSet({{7, 0, 0, {}}, {6, 0, 5, {5}}}));
  load(1, first.bytes());
  load(3, second.bytes());
  const SpritePackLayout l1 = first.layout();
  const SpritePackLayout l3 = second.layout();
  const PackPtr a = at(1, l1.sets[0].set);
  const PackPtr b = at(1, l1.sets[1].set);
  const PackPtr c = at(3, l3.sets[0].set);
  const PackPtr d = at(3, l3.sets[1].set);
  // The first and the last matching set in visiting order. Both are the empty position when
  // nothing matches, and both are the same set when just one does.
  struct Case {
    int anim;
    int sprite;
    PackPtr first;
    PackPtr last;
  };
  // Only ranges count here, not id lists. Animation 10 of sprite 5 lies in A (10-19) and C (0-30),
  // so the first is A and the last is C. Animation 20 lies in C alone and is found although no
  // entry lists it.
  const Case cases[] = {
      {5, 5, b, c},  {10, 5, a, c},   {19, 5, a, c},   {9, 5, b, c},  // first and last ids belong to the range
      {20, 5, c, c}, {31, 5, {}, {}}, {-1, 5, {}, {}},                // outside every range
      {5, 6, d, d},  {6, 6, {}, {}},  {0, 8, {}, {}},                 // another sprite
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "anim " << k.anim << " sprite " << k.sprite);
    EXPECT_EQ(sprite_set_find(k.anim, k.sprite), k.first);
    EXPECT_EQ(sprite_set_find_last(k.anim, k.sprite), k.last);
  }
}

TEST_F(SpritePacks, AnimationLookupTakesTheFirstEntryListingTheIdWithoutTestingItsRange) {
  // The set is found through entry 2's range; entry 1 lists id 25 too and comes first.
  SpritePackBuilder pack;
  // Entry 1 covers 0-9 but lists 3 and 25; entry 2 covers 20-29 and lists 25. Looking up 25 must
  // therefore return the second animation of entry 1, even though 25 is outside that entry's
  // range.
  pack.set(RangeSet({{5, 0, 9, {3, 25}}, {5, 20, 29, {25}}}));
  load(0, pack.bytes());
  const auto set = pack.layout().sets[0];
  PackPtr table;
  PackPtr anim;
  ASSERT_TRUE(sprite_anim_find(5, 25, &table, &anim));
  EXPECT_EQ(table, at(0, set.entries[0].anim_table));
  EXPECT_EQ(anim, at(0, set.entries[0].anims[1]));
  EXPECT_FALSE(sprite_anim_find(5, 26, &table, &anim));  // in entry 2's range, in no id list
  EXPECT_FALSE(sprite_anim_find(6, 25, &table, &anim));
}

// ---- Bounds ----

TEST_F(SpritePacks, OffsetsAndCountsOutsideThePackAreBounded) {
  SpritePackBuilder base;
  base.set(RangeSet({{5, 0, 9, {3}}}));
  const SpritePackLayout l = base.layout();
  // Start of the only entry's record. The id list and animation table fields are patched relative
  // to it.
  const std::size_t entry = l.sets[0].entries[0].record;
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
    bool set_found;
    bool anim_found;
    // Key of the warning the damage must raise; null where the test makes no statement about
    // warnings.
    const char* report;
  };
  // An oversized count still finds the set, because the real entry comes before the point where
  // the walk is cut off. A broken set offset loses everything. A broken id list loses only the
  // animation, while a broken animation table leaves the id match intact, so the lookup still
  // reports success.
  const Case cases[] = {
      {"set count", 0, 0xFFFFFFFFu, true, true, "sprite_pack:set_count"},
      {"entry count", l.sets[0].set, 0xFFFFFFFFu, true, true, "sprite_pack:entry_count"},
      {"set offset", 4, 0x7FFFFFF0u, false, false, nullptr},
      {"id list", entry + pack::kEntryIdList, 0xFFFFFF00u, true, false, nullptr},
      {"anim table", entry + pack::kEntryAnimTable, 0xFFFFFFFFu, true, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Warnings are recorded once per key, so without this an earlier case could satisfy the check
    // of a later one.
    kv::runtime::warn_once_reset();
    // Each case damages a fresh copy in one 32-bit word, so effects do not add up.
    SpritePackBuilder damaged = base;
    damaged.patch_u32(c.offset, c.value);
    load(0, damaged.bytes());
    const std::vector<std::uint8_t> before = slot_bytes(0);
    EXPECT_EQ(static_cast<bool>(sprite_set_find(3, 5)), c.set_found);
    PackPtr anim;
    // A null pointer may be passed for a result the caller does not want, here the animation
    // table.
    EXPECT_EQ(sprite_anim_find(5, 3, nullptr, &anim), c.anim_found);
    // The writers touch nothing outside the pack.
    sprite_anim_write_frame_bytes(5, 3, std::vector<std::int32_t>(16, 9));
    sprite_anim_write_loop_frame(5, 3, -1);
    // Just the size is compared: where the record is still reached, the durations inside the pack
    // do change.
    EXPECT_EQ(slot_bytes(0).size(), before.size());
    if (c.report) {
      EXPECT_TRUE(reported(c.report));
    }
  }
}

TEST_F(SpritePacks, ARecordAtThePackEndWritesNothingPastIt) {
  // The last animation claims 40 steps but holds 2, and its record ends the pack: the writes past it are dropped.
  SpriteSetSpec set = RangeSet({{5, 0, 9, {3}}});
  set.graphics.clear();
  set.headers.clear();
  // The set keeps one empty header and one empty graphics block for its entry to refer to.
  set.headers.push_back({});
  set.graphics.push_back({});
  set.entries[0].anims[0] = Anim(3, {{0, 1}, {0, 2}});
  set.entries[0].anims[0].step_count = 40;
  SpritePackBuilder pack;
  pack.set(set);
  std::vector<std::uint8_t> bytes = pack.bytes();
  // The record has 4 bytes before its steps, and each step takes 4 bytes with the duration in the
  // last. Two steps therefore end at +12, with durations at +7 and +11.
  const std::size_t anim = pack.layout().sets[0].entries[0].anims[0];
  bytes.resize(anim + 12);  // the record's two steps, nothing after
  load(0, bytes);
  // Sixteen values are fewer than the 40 claimed steps, so the step count alone would let all of
  // them through. The third would land at +15, beyond the pack's end, and only a check against the
  // pack's size stops it.
  sprite_anim_write_frame_bytes(5, 3, std::vector<std::int32_t>(16, 7));
  ASSERT_EQ(slot_bytes(0).size(), anim + 12);
  EXPECT_EQ(slot_bytes(0)[anim + 7], 7);
  EXPECT_EQ(slot_bytes(0)[anim + 11], 7);
}

// ---- Script services ----

TEST_F(SpritePacks, AnimationServicesRewriteTheRecord) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. That is why
    // the value list they use is static.
    void (*call)();
    std::array<std::uint8_t, 3> durations;
    std::uint8_t kind;
    std::uint8_t loop;
  };
  // The second value is wider than a byte: 0x1234 must be stored as 0x34. The list has five values
  // against the record's three steps, so the last two must be dropped.
  static const std::vector<std::int32_t> kFive{10, 0x1234, 30, 40, 50};
  const Case cases[] = {
      {"more values than steps", [] { sprite_anim_set_frame_bytes(5, 3, 5, kFive); }, {10, 0x34, 30}, 0, 0},
      {"no values", [] { sprite_anim_set_frame_bytes(5, 3, 0, kFive); }, {4, 5, 6}, 0, 0},
      {"one step", [] { sprite_anim_set_frame_byte(5, 3, 1, 9); }, {4, 9, 6}, 0, 0},
      {"step past the end", [] { sprite_anim_set_frame_byte(5, 3, 3, 9); }, {4, 5, 6}, 0, 0},
      {"negative step", [] { sprite_anim_set_frame_byte(5, 3, -1, 9); }, {4, 5, 6}, 0, 0},
      {"kind", [] { sprite_anim_set_byte2(5, 3, 1); }, {4, 5, 6}, 1, 0},
      {"loop start", [] { sprite_anim_set_loop_frame(5, 3, 1); }, {4, 5, 6}, 0, 1},
      {"loop start -1 is the last step", [] { sprite_anim_set_loop_frame(5, 3, -1); }, {4, 5, 6}, 0, 2},
      {"sprite not loaded", [] { sprite_anim_set_loop_frame(6, 3, 1); }, {4, 5, 6}, 0, 0},
      {"anim not listed", [] { sprite_anim_set_frame_byte(5, 4, 0, 1); }, {4, 5, 6}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteSetSpec set = RangeSet({{5, 0, 9, {3}}});
    set.entries[0].anims[0] = Anim(3, {{0, 4}, {1, 5}, {2, 6}});
    SpritePackBuilder pack;
    pack.set(set);
    // Every case starts from durations 4, 5, 6 with kind and loop start 0, so a case that expects
    // no change can be checked against these values.
    load(0, pack.bytes());
    const PackPtr anim = at(0, pack.layout().sets[0].entries[0].anims[0]);
    c.call();
    EXPECT_EQ(pack_anim_duration(anim, 0), c.durations[0]);
    EXPECT_EQ(pack_anim_duration(anim, 1), c.durations[1]);
    EXPECT_EQ(pack_anim_duration(anim, 2), c.durations[2]);
    EXPECT_EQ(anim.u8(pack::kAnimKind), c.kind);
    EXPECT_EQ(anim.u8(pack::kAnimLoopStart), c.loop);
  }
}

// ---- Tint and restore ----

/// A pack of one set whose entries' palettes hold `colours`; entries 0 and 1 share graphics block 0 when
/// `shared`.
SpritePackBuilder PalettePack(const std::vector<std::uint16_t>& colours, bool shared = false) {
  SpriteSetSpec set = RangeSet({{5, 0, 9, {1}}, {6, 0, 9, {1}}});
  set.graphics[0].colours = colours;
  set.graphics[0].cels.clear();
  // Without sharing, the second entry gets its own copy of the block and each palette is tinted
  // once. With sharing, both entries lead to the same palette.
  if (!shared) {
    set.graphics.push_back(set.graphics[0]);
    set.entries[1].graphics = 1;
  }
  SpritePackBuilder pack;
  pack.set(set);
  return pack;
}

TEST_F(SpritePacks, TintTurnsColoursIntoWeightedGreyLevels) {
  FieldStateBlock state{};
  bind_field_state_views(state);
  struct Case {
    int r, g, b;
    std::uint16_t colour;
    std::uint16_t expected;
  };
  // With L = 77 R + 151 G + 28 B, each channel is its tint times L / 65,536, rounded down. For
  // white and red tint 512 this gives 62, which does not fit in five bits: 30 stays in red and the
  // 32 becomes the lowest green bit, hence 0x003E.
  const Case cases[] = {
      {256, 256, 256, Colour15(31, 31, 31), Colour15(31, 31, 31)},         // full white keeps its brightness
      {256, 256, 256, Colour15(31, 0, 0, true), Colour15(9, 9, 9, true)},  // L = 77 x 31 = 2387; the semi bit stays
      {256, 256, 256, Colour15(0, 31, 0), Colour15(18, 18, 18)},           // L = 151 x 31 = 4681
      {256, 256, 256, Colour15(0, 0, 31), Colour15(3, 3, 3)},              // L = 28 x 31 = 868
      {128, 0, 0, Colour15(31, 31, 31), Colour15(15, 0, 0)},               // 128 x 7936 / 65536 = 15.5
      {512, 0, 0, Colour15(31, 31, 31), 0x003E},                           // 62 carries into the green bits
      {0, 0, 0, Colour15(31, 31, 31, true), 0x8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b << " on " << c.colour);
    reset();
    // Cleared for each case so that the 1 checked at the end must come from this tint.
    state.bytes[kScriptGlobalsOffset + kTintFlag] = 0;
    // The first colour is 0 and has to stay 0 under every tint; the colour under test is therefore
    // at index 1, two bytes further on.
    SpritePackBuilder pack = PalettePack({0, c.colour});
    load(4, pack.bytes());
    tint_sprite_packs(c.r, c.g, c.b);
    const PackPtr palette = at(4, pack.layout().sets[0].graphics[0].palette_block);
    EXPECT_EQ(palette.u16(pack::kPaletteColours + 2), c.expected);
    EXPECT_EQ(palette.u16(pack::kPaletteColours), 0);
    EXPECT_EQ(state.bytes[kScriptGlobalsOffset + kTintFlag], 1);
  }
}

TEST_F(SpritePacks, RestoreBringsBackTheColoursSavedByTheLastTint) {
  const std::vector<std::uint16_t> original{Colour15(31, 0, 0), Colour15(0, 31, 0), Colour15(1, 2, 3)};
  SpritePackBuilder pack = PalettePack(original);
  const auto graphics = pack.layout().sets[0].graphics;
  load(0, pack.bytes());
  // Reads the slot anew on each call, so the same lambda shows the palette before a tint, after it
  // and after the restore.
  const auto colours = [&](std::size_t g) {
    std::vector<std::uint16_t> out;
    for (std::size_t c = 0; c < original.size(); ++c)
      out.push_back(at(0, graphics[g].palette_block).u16(pack::kPaletteColours + 2 * c));
    return out;
  };

  tint_sprite_packs(256, 256, 256);
  ASSERT_EQ(saved_pack_palettes().size(), 2u);  // one per entry visited
  const std::vector<std::uint16_t> once = colours(0);
  EXPECT_NE(once, original);
  restore_sprite_pack_palettes();
  EXPECT_EQ(colours(0), original);
  EXPECT_EQ(colours(1), original);
  EXPECT_EQ(saved_pack_palettes().size(), 2u);  // the restore keeps the list

  // A second tint before a restore saves the tinted colours: the restore brings back the first tint's result.
  tint_sprite_packs(256, 256, 256);
  // This tint saves what it finds, which is already the first tint's grey; the original colours
  // are then no longer in the saved list.
  tint_sprite_packs(128, 128, 128);
  restore_sprite_pack_palettes();
  EXPECT_EQ(colours(0), once);
}

TEST_F(SpritePacks, RestoreSkipsAPaletteWhoseSizeChanged) {
  SpritePackBuilder pack = PalettePack({Colour15(31, 0, 0), Colour15(0, 31, 0)});
  const std::size_t block = pack.layout().sets[0].graphics[0].palette_block;
  load(0, pack.bytes());
  tint_sprite_packs(256, 256, 256);
  // The tint has turned red into grey level 9, so the value differs from the saved red and a
  // restore that went ahead would be visible.
  const std::uint16_t tinted = at(0, block).u16(pack::kPaletteColours);
  at(0, block).set_u16(pack::kPaletteWord, 1);  // now one colour: 2 bytes against the saved 4
  restore_sprite_pack_palettes();
  // The palette is skipped as a whole: even the one colour that still exists keeps its tinted
  // value.
  EXPECT_EQ(at(0, block).u16(pack::kPaletteColours), tinted);
}

TEST_F(SpritePacks, ASharedPaletteIsTintedPerEntryAndRestoredToItsOriginalColours) {
  const std::uint16_t red = Colour15(31, 0, 0);
  SpritePackBuilder pack = PalettePack({red}, true);
  const std::size_t block = pack.layout().sets[0].graphics[0].palette_block;
  load(0, pack.bytes());
  tint_sprite_packs(128, 128, 128);
  // Tinted twice: L = 2387 gives 4, then L = 256 x 4 = 1024 gives 2.
  EXPECT_EQ(at(0, block).u16(pack::kPaletteColours), Colour15(2, 2, 2));
  // The palette must return to the red from before both tints, not to the grey level 4 that stood
  // between them.
  restore_sprite_pack_palettes();
  EXPECT_EQ(at(0, block).u16(pack::kPaletteColours), red);
}


// ---- Tint and record services worked by hand ----

TEST_F(SpritePacks, TintWeighsTheChannelsIntoAGreyLevelPerTintChannelAndRestoreUndoesIt) {
  // Colours: transparent, red, white, semi-transparent green, (10, 20, 5).
  const std::vector<std::uint16_t> colours = {0, Colour15(31, 0, 0), Colour15(31, 31, 31), Colour15(0, 31, 0, true),
                                              Colour15(10, 20, 5)};
  SpriteSetSpec set = kv::test::SimpleSpriteSet(5, 0, 9, {3});
  set.graphics[0].colours = colours;
  SpritePackBuilder pack;
  pack.set(set);
  // The colours begin 4 bytes into the palette block, after its leading word.
  const std::size_t palette = pack.layout().sets[0].graphics[0].palette_block + 4;
  struct Case {
    int r, g, b;
    std::vector<std::uint16_t> tinted;
  };
  // Semi-transparent green in the second case comes to 9 + 576 + 36,864 + 32,768 = 70,217, whose
  // low 16 bits are 4,681, or 0x1249: bit 15 ends up clear. White goes the other way, its blue 62
  // setting bit 15 although the colour had none.
  const Case cases[] = {
      // L = 77 R + 151 G + 28 B: 0; 2,387; 7,936; 4,681; 3,930. Channel = tint x L / 65,536:
      // 256: 0; 9; 31; 18 (+ the semi bit); 15.
      {256, 256, 256,
       {0, 9 | 9 << 5 | 9 << 10, 0x7FFF, 0x8000 | 18 | 18 << 5 | 18 << 10, 15 | 15 << 5 | 15 << 10}},
      // Red 128, green 256, blue 512 (which carries past bit 14): red 2,387 -> 4, 9, 18; white -> 15, 31, 62
      // (62 << 10 = 0xF800); green 4,681 -> 9, 18, 36 (36 << 10 = 0x9000; the semi bit is added to the sum,
      // which then passes 16 bits and keeps its low half); 3,930 -> 7, 15, 30.
      {128, 256, 512,
       {0, 4 | 9 << 5 | 18 << 10, static_cast<std::uint16_t>(15 | 31 << 5 | 62 << 10),
        static_cast<std::uint16_t>(9 + (18 << 5) + (36 << 10) + 0x8000), 7 | 15 << 5 | 30 << 10}},
  };
  for (const Case& c : cases) {
    load(0, pack.bytes());
    tint_sprite_packs(c.r, c.g, c.b);
    for (std::size_t k = 0; k < colours.size(); ++k) {
      EXPECT_EQ(at(0, palette).u16(2 * k), c.tinted[k]) << "tint " << c.r << " colour " << k;
    }
    // Nothing is reset between the two cases, so a count of 1 in the second shows that each tint
    // starts a new list instead of adding to the old one.
    ASSERT_EQ(saved_pack_palettes().size(), 1u);
    // The saved copy holds the full 16-bit words, including the semi-transparent bit, as they were
    // before the tint.
    EXPECT_EQ(saved_pack_palettes()[0], colours);
    restore_sprite_pack_palettes();
    for (std::size_t k = 0; k < colours.size(); ++k) {
      EXPECT_EQ(at(0, palette).u16(2 * k), colours[k]) << "restored, tint " << c.r << " colour " << k;
    }
  }
}

TEST_F(SpritePacks, StepDurationServicesWriteOnlyTheStepsTheRecordHas) {
  SpriteSetSpec set = kv::test::SimpleSpriteSet(5, 0, 9, {3});
  set.entries[0].anims[0] = Anim(3, {{0, 1}, {0, 2}, {0, 3}, {0, 4}});
  SpritePackBuilder pack;
  pack.set(set);
  load(0, pack.bytes());
  const std::size_t anim = pack.layout().sets[0].entries[0].anims[0];
  const auto durations = [&] {
    std::vector<int> d;
    // Duration k lies at byte 7 + 4k of the record, so the four steps are read at 7, 11, 15 and
    // 19.
    for (int k = 0; k < 4; ++k) d.push_back(at(0, anim).u8(7 + 4 * static_cast<std::size_t>(k)));
    return d;
  };
  // Six values for four steps: the first four land, each as its low byte.
  const std::vector<std::int32_t> values = {9, 0x1FF, 7, 6, 5, 4};
  sprite_anim_write_frame_bytes(5, 3, values);
  EXPECT_EQ(durations(), (std::vector<int>{9, 0xFF, 7, 6}));
  // One step; a step outside 0-3 is ignored.
  sprite_anim_write_frame_byte(5, 3, 2, 40);
  sprite_anim_write_frame_byte(5, 3, 4, 50);
  sprite_anim_write_frame_byte(5, 3, -1, 50);
  EXPECT_EQ(durations(), (std::vector<int>{9, 0xFF, 40, 6}));
  // The loop start: -1 means the last step.
  sprite_anim_write_loop_frame(5, 3, -1);
  // Byte 3 is the loop start; with four steps, -1 is stored as 3.
  EXPECT_EQ(at(0, anim).u8(3), 3);
  sprite_anim_write_loop_frame(5, 3, 1);
  EXPECT_EQ(at(0, anim).u8(3), 1);
  sprite_anim_write_byte2(5, 3, 1);
  // Byte 2 is the kind, directly before the loop start.
  EXPECT_EQ(at(0, anim).u8(2), 1);
  // An animation the packs do not hold changes nothing.
  sprite_anim_write_frame_byte(5, 4, 0, 77);
  sprite_anim_write_frame_byte(6, 3, 0, 77);
  // The first call has a loaded sprite but an unlisted id, the second a listed id but no such
  // sprite. Neither may fall back to the record of sprite 5, animation 3.
  EXPECT_EQ(durations(), (std::vector<int>{9, 0xFF, 40, 6}));
}

}  // namespace
}  // namespace kv::game::field
