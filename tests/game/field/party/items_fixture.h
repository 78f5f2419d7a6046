// The fixture shared by the item, stat-window and text-panel tests: party blocks installed as the field's, a
// fixture field program image (field flag table, glyph tables, packed item table) on a built disc, a render
// context with a current buffer, and a reader of the text-panel glyphs drawn into an ordering-table entry.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "mods/loaded_mods.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/game_blocks.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::field::items_test {

/// The field flag table of the console layout: field 1 has 32-bit elements, fields 9-17 lie in the stats record.
inline void PutFieldFlagTable(kv::test::ConsoleImageBuilder& image) {
  image.put_u8(kFieldFlagTable + 1, kFieldFlagWide);
  for (int field = 9; field <= 17; ++field)
    image.put_u8(kFieldFlagTable + static_cast<std::uint32_t>(field), kFieldFlagStats);
}

/// The text panels' glyph tables. The alternate table starts 56 bytes into the normal one, so normal codes 56
/// and above read it, as on the console; alternate code k is cell k + 56, which makes every normal code its own
/// cell and an alternate glyph 56 cells further on.
inline constexpr std::uint32_t kGlyphCells = 0x8007470Cu;
inline constexpr std::uint32_t kAltGlyphCells = 0x80074744u;
inline constexpr int kAltCellShift = 56;
inline void PutGlyphTables(kv::test::ConsoleImageBuilder& image) {
  for (int c = 0; c < kAltCellShift; ++c) {
    image.put_u8(kGlyphCells + static_cast<std::uint32_t>(c), static_cast<std::uint8_t>(c));
  }
  for (int c = 0; c < 256; ++c) {
    image.put_u8(kAltGlyphCells + static_cast<std::uint32_t>(c), static_cast<std::uint8_t>(c + kAltCellShift));
  }
}

/// One glyph sprite of a text panel as drawn: screen position, glyph cell and colour (CLUT - 0x7F80).
struct DrawnGlyph {
  int x = 0;
  int y = 0;
  int cell = 0;
  int colour = 0;
};

/// The 8 x 8 raw sprites (command 0x75) linked into entry `slot` of the current buffer, in drawing order.
inline std::vector<DrawnGlyph> DrawnGlyphs(const FieldRenderContext& render, int slot) {
  std::vector<DrawnGlyph> out;
  const psyq::GpuPacket* p = render.current_buffer->ot_main[static_cast<std::size_t>(slot)].next;
  const psyq::GpuPacket* end = static_cast<std::size_t>(slot) + 1 < render.current_buffer->ot_main.size()
                                   ? &render.current_buffer->ot_main[static_cast<std::size_t>(slot) + 1]
                                   : nullptr;
  for (; p != nullptr && p != end; p = p->next) {
    if (p->count != 3) continue;
    const std::uint32_t* w = psyq::packet_words(p);
    if ((w[0] >> 24) != 0x75) continue;
    const int u = static_cast<int>(w[2] & 0xFF);
    const int v = static_cast<int>((w[2] >> 8) & 0xFF);
    // Cell n lies at u = 8n mod 256, v = 8 (n / 32) - 56 mod 256.
    const int cell = ((((v + 56) & 0xFF) / 8) * 32) + u / 8;
    out.push_back({static_cast<std::int16_t>(w[1] & 0xFFFF), static_cast<std::int16_t>(w[1] >> 16), cell & 0xFF,
                   static_cast<int>((w[2] >> 16) - 0x7F80)});
  }
  return out;
}

/// The text a list of glyphs spells, line by line ("|" between lines, by screen y), assuming cell = code.
inline std::string GlyphText(std::vector<DrawnGlyph> glyphs) {
  std::sort(glyphs.begin(), glyphs.end(),
            [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::string text;
  int line_y = glyphs.empty() ? 0 : glyphs.front().y;
  for (const DrawnGlyph& g : glyphs) {
    if (g.y != line_y) {
      text += '|';
      line_y = g.y;
    }
    text += static_cast<char>(g.cell);
  }
  return text;
}

/// Party blocks installed as the field context's and as the party accessors', a fixture field program image
/// and a render context with a current buffer; everything game-wide back to its start at both ends.
class ItemsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    FieldContext& c = field_context();
    c.header_block = BlockView{header_.span()};
    c.inventory_block = BlockView{inventory_.span()};
    c.member_status = BlockView{status_.span()};
    c.member_stats = BlockView{stats_.span()};
    c.state_block = BlockView{state_.span()};
    c.script_globals = c.state_block.sub(kScriptGlobalsOffset, kScriptGlobalsBytes);
    c.field_state = c.script_globals;
    c.leader = c.state_block.sub(kLeaderRecordOffset, kLeaderRecordBytes);
    InstallParty();
  }
  void TearDown() override { Reset(); }

  void Reset() {
    items_reset_for_tests();
    party_access_reset_for_tests();
    field_context_reset_for_tests();
    field_tasks_reset();
    field_render_context_destroy();
    mods::reset_loaded_mods();
    disc::file_image_reset();
    disc::set_current_archive_source(nullptr);
    CurrentDisc() = nullptr;
    runtime::warn_once_reset();
  }

  void InstallParty() {
    const FieldContext& c = field_context();
    install_party_data(c.header_block, c.inventory_block, c.member_status, c.member_stats);
  }

  /// Writes a member into party slot 0-7.
  void Member(int slot, const kv::test::PartyRecordBuilder& member) { member.write(status_, stats_, slot); }

  /// Installs the image as the field program (archive file 3100) of the current disc.
  void InstallImage(const kv::test::FieldProgramImage& image) {
    kv::test::DiscRecipe layout;
    layout.entries[3100] = image.entry();
    for (const auto& [id, bytes] : extra_entries_) layout.entries[id] = bytes;
    disc_ = kv::test::OpenBuiltDisc(layout);
    CurrentDisc() = disc_.get();
    loader_.archive = &disc_->archive;
    field_context().disc = &loader_;
    disc::set_current_archive_source(+[] {
      return disc::CurrentArchive{CurrentDisc() != nullptr ? &CurrentDisc()->archive : nullptr, 1};
    });
  }

  /// The field program image with the field flag table and the glyph tables, and the items' packed table
  /// when given.
  static kv::test::FieldProgramImage Image(const kv::test::ItemRecordBuilder* items = nullptr) {
    kv::test::FieldProgramImage image;
    PutFieldFlagTable(image);
    PutGlyphTables(image);
    if (items != nullptr) image.put(kItemViewSource, items->packed_table());
    return image;
  }

  /// A render context with a current buffer and cleared ordering tables.
  static FieldRenderContext& Render() {
    FieldRenderContext& render = field_render_context_create();
    render.init();
    render.flip();
    render.clear_ordering_tables();
    return render;
  }

  static kv::test::BuiltDisc*& CurrentDisc() {
    static kv::test::BuiltDisc* disc = nullptr;
    return disc;
  }

  /// Inventory entry `index`: id, count and the new-item flag.
  void InventoryEntry(int index, int id, int count, bool is_new) {
    const std::uint16_t entry = static_cast<std::uint16_t>(id | (count << 10) | (is_new ? 0x8000 : 0));
    field_context().inventory_block.set_u16(2 * static_cast<std::size_t>(index), entry);
  }
  std::uint16_t Inventory(int index) const {
    return field_context().inventory_block.u16(2 * static_cast<std::size_t>(index));
  }

  kv::game::GameHeaderBlock header_;
  kv::game::InventoryBlock inventory_;
  kv::game::MemberStatusBlock status_;
  kv::game::MemberStatsBlock stats_;
  kv::game::FieldStateBlockBytes state_;
  std::map<std::int32_t, std::vector<std::uint8_t>> extra_entries_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
  kv::game::DiscLoader loader_;
};

}  // namespace kv::game::field::items_test
