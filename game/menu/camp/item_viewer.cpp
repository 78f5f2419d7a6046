// The item model viewer and the creation viewer: model files, the model check, spin, rendering and the morph.
//
// Index: Model data / Console tables / ItemViewer / Rendering / Creation blends / Creation dump / CreationViewer
#include "game/menu/camp/item_viewer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "disc/file_image.h"
#include "disc/slz.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_graphics.h"
#include "game/menu/framework/menu_vram.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/runtime.h"

namespace kv::game::menu {

namespace {

using runtime::ByteSpan;
using runtime::load_s16le;
using runtime::load_u16le;
using runtime::load_u32le;
using runtime::range_fits;

// Field program file and the console address of its square-root table (16-bit entries).
constexpr std::int32_t kSqrtTableFile = 3100;
constexpr std::uint32_t kSqrtTable = 0x80077b2c;
// The menu program image that holds the viewer's two matrices, and where it is placed.
constexpr std::int32_t kMatrixFile = 3001;
constexpr std::uint32_t kMatrixFileBase = 0x80088000;
constexpr std::uint32_t kColourMatrix = 0x8008d298;
constexpr std::uint32_t kLightMatrix = 0x8008d2b8;

// Where a shown model's texture goes: colours at (0, 480), 8-bit pixels at (512, 256).
constexpr int kClutX = 0;
constexpr int kClutY = 480;
constexpr int kPixelX = 512;
constexpr int kPixelY = 256;
// Step in 16-bit video-memory columns between the pixel areas of the four creation models, which
// therefore start at x 512, 576, 640 and 704. A column holds two 8-bit pixels, so a step gives
// each area 128 pixels of width.
constexpr int kCreationPixelStep = 64;
// The texture of an item model: an 8-byte TIM header, then a colour-table block of 12 bytes + 512 bytes of
// colours, then a pixel block of 12 bytes + 16,384 bytes of pixels.
constexpr std::size_t kTimHeaderBytes = 8;
constexpr std::size_t kTimBlockHeaderBytes = 12;
constexpr std::size_t kTextureColourBytes = 512;
constexpr std::size_t kTexturePixelBytes = 16384;
constexpr std::size_t kTextureFirstBytes = kTimHeaderBytes + kTimBlockHeaderBytes + kTextureColourBytes;  // 532

// Draw-mode packet of the viewer's table: texture page 0x36, dithering on, drawing to the display off.
constexpr int kModeTpage = 0x36;
// GPU commands of the viewer's triangles: shaded, and shaded textured; +2 for semi-transparency.
constexpr std::uint32_t kCmdShadedTriangle = 0x30;
constexpr std::uint32_t kCmdShadedTexturedTriangle = 0x34;
// The grey that lit polygons without colours of their own take.
constexpr std::uint32_t kDefaultLitColour = 0x404040;

// The pairs of creation models that the four blend records morph between.
constexpr std::array<std::pair<int, int>, 4> kBlendPairs = {{{0, 3}, {3, 0}, {2, 3}, {3, 2}}};

std::uint32_t sxy_word(std::int32_t sxy) { return static_cast<std::uint32_t>(sxy); }

// Saturates instead of wrapping, so a value just past the 16-bit range stays at the nearest end
// and does not flip its sign.
std::int16_t clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

void report(const std::string& key, const std::string& message) { runtime::runtime_instance().warn_once(key, message); }

// The model table's entry for model n (from 1): start sector (signed) and sector count.
struct ModelTableEntry {
  std::int16_t start = 0;
  std::uint16_t sectors = 0;
};

// Entry n takes 4 bytes at (n - 1) * 4: model 3 has its start at byte 8 and its count at byte 10.
// The caller must pass n of 1 or more, because 0 would turn into a huge offset. An entry past the
// end of the table gives nullopt.
std::optional<ModelTableEntry> model_table_entry(std::span<const std::uint8_t> table, int n) {
  const std::size_t at = static_cast<std::size_t>(n - 1) * 4;
  const auto start = load_s16le(table, at);
  const auto sectors = load_u16le(table, at + 2);
  if (!start || !sectors) return std::nullopt;
  return ModelTableEntry{*start, *sectors};
}

// Queues the texture of a model to video memory: colours at (clut_x, clut_y) and pixels at (pixel_x, pixel_y), each
// with the TIM's own width and height but never more than the bytes the model holds.
void upload_texture(const ItemModel& model, int clut_x, int clut_y, int pixel_x, int pixel_y) {
  const std::optional<ItemTexture> texture = model.texture();
  if (!texture) return;
  // Widths count 16-bit words, so a row takes w * 2 bytes. With the 16,384 pixel bytes (8192
  // words), a TIM that claims 64 by 200 is cut to 8192 / 64 = 128 rows. The test of w before the
  // division also keeps out a zero divisor, and a single row longer than the data queues nothing.
  const auto queue = [](int x, int y, int w, int h, std::span<const std::uint8_t> bytes) {
    if (w <= 0 || h <= 0) return;
    const std::size_t words = bytes.size() / 2;
    if (static_cast<std::size_t>(w) > words) return;
    // Only as many whole rows as the model's bytes hold.
    h = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(h), words / static_cast<std::size_t>(w)));
    const psyq::VramRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                              static_cast<std::int16_t>(h)};
    vram_upload_queue_copy(rect, bytes.first(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2));
  };
  queue(clut_x, clut_y, texture->clut_w, texture->clut_h, texture->colours);
  queue(pixel_x, pixel_y, texture->pixel_w, texture->pixel_h, texture->pixels);
}

}  // namespace

// ---- Model data ----

std::string check_item_model(std::span<const std::uint8_t> bytes, ItemModelLayout* layout_out) {
  // Returns the reason for a refusal, or an empty string when the model is accepted. A buffer
  // shorter than the header counts as accepted but leaves a zero layout, which is how an absent
  // model passes through without a message. The layout is handed out before the checks, so after a
  // refusal it still holds the untested values and the caller has to drop it.
  ItemModelLayout layout;
  if (bytes.size() < kItemModelHeaderBytes) {
    if (layout_out != nullptr) *layout_out = layout;
    return {};
  }
  layout.polygons = *load_u32le(bytes, 0);
  layout.vertices = *load_u32le(bytes, 4);
  layout.normals = *load_u32le(bytes, 12);
  layout.colours = *load_u32le(bytes, 16);
  layout.texcoords = *load_u32le(bytes, 20);
  layout.texture = *load_u32le(bytes, 24);
  layout.polygon_count = *load_u16le(bytes, 28);
  layout.vertex_count = *load_u16le(bytes, 30);
  layout.normal_count = *load_u16le(bytes, 34);
  if (layout_out != nullptr) *layout_out = layout;

  // The three tables with a count are tested first. The polygon test must come before the loop
  // below, since the loop dereferences its loads without looking at them.
  const std::size_t size = bytes.size();
  if (!range_fits(size, layout.polygons, std::size_t{layout.polygon_count} * kItemPolygonBytes))
    return "its polygons run past the end of the model";
  if (!range_fits(size, layout.vertices, std::size_t{layout.vertex_count} * 8))
    return "its vertices run past the end of the model";
  if (!range_fits(size, layout.normals, std::size_t{layout.normal_count} * 8))
    return "its normals run past the end of the model";

  // Every index that drawing will follow, by the polygon's flags: vertices always, normals when lit, colours when
  // coloured or lit with their own colours, texture coordinates when textured.
  for (int p = 0; p < layout.polygon_count; ++p) {
    const std::size_t at = layout.polygons + static_cast<std::size_t>(p) * kItemPolygonBytes;
    const auto u16 = [&](std::size_t offset) { return *load_u16le(bytes, at + offset); };
    const std::uint16_t flags = u16(0);
    const std::string where = "polygon " + std::to_string(p);
    for (int i = 0; i < 3; ++i) {
      if (u16(2 + 2 * i) >= layout.vertex_count)
        return where + " names vertex " + std::to_string(u16(2 + 2 * i)) + " of " + std::to_string(layout.vertex_count);
    }
    // This has to mirror the choice of normals in render(): a polygon marked for one normal still
    // uses three when it has vertex colours, because each corner is then lit with its own normal
    // and colour.
    int normals_used = 0;
    if ((flags & kPolyOneNormal) != 0)
      normals_used = (flags & kPolyVertexColours) != 0 ? 3 : 1;
    else if ((flags & kPolyThreeNormals) != 0)
      normals_used = 3;
    for (int i = 0; i < normals_used; ++i) {
      if (u16(14 + 2 * i) >= layout.normal_count)
        return where + " names normal " + std::to_string(u16(14 + 2 * i)) + " of " +
               std::to_string(layout.normal_count);
    }
    // Vertex colours take precedence, so with both colour bits set three indices are tested. That
    // also covers index 0, which render() reads for the single colour.
    int colours_used = 0;
    if ((flags & kPolyVertexColours) != 0)
      colours_used = 3;
    else if ((flags & kPolyOneColour) != 0)
      colours_used = 1;
    // The layout has no count for colours or texture coordinates, so their indices are tested
    // against the end of the bytes: colour 10 needs the 4 bytes from colours + 40.
    for (int i = 0; i < colours_used; ++i) {
      if (!range_fits(size, layout.colours + std::size_t{u16(20 + 2 * i)} * 4, 4))
        return where + " names colour " + std::to_string(u16(20 + 2 * i)) + " past the end of the model";
    }
    if ((flags & kPolyTextured) != 0) {
      for (int i = 0; i < 3; ++i) {
        if (!range_fits(size, layout.texcoords + std::size_t{u16(26 + 2 * i)} * 2, 2))
          return where + " names texture coordinate " + std::to_string(u16(26 + 2 * i)) + " past the end of the model";
      }
    }
  }
  return {};
}

// Takes over the bytes when the check passes. After a refusal the model is empty, with no bytes
// and a zero layout, and just the reason is kept for the caller to report. The check runs before
// the move because it reads the same buffer.
void ItemModel::assign(std::vector<std::uint8_t> bytes) {
  refusal_ = check_item_model(bytes, &layout_);
  if (refusal_.empty()) {
    bytes_ = std::move(bytes);
  } else {
    bytes_.clear();
    layout_ = {};
  }
}

void ItemModel::clear() {
  bytes_.clear();
  layout_ = {};
  refusal_.clear();
}

// Polygon records hold 16-bit fields: flags at byte 0, vertices from 2, normals from 14, colours
// from 20 and texture coordinates from 26; bytes 8 to 13 are not read. The fields are copied
// whatever the flags say, so an index that the flags do not call for has not been checked and must
// not be followed.
ItemPolygon ItemModel::polygon(int i) const {
  ItemPolygon p;
  const std::size_t at = layout_.polygons + static_cast<std::size_t>(i) * kItemPolygonBytes;
  p.flags = load_u16le(bytes_, at).value_or(0);
  for (int k = 0; k < 3; ++k) {
    p.vertex[k] = load_u16le(bytes_, at + 2 + 2 * k).value_or(0);
    p.normal[k] = load_u16le(bytes_, at + 14 + 2 * k).value_or(0);
    p.colour[k] = load_u16le(bytes_, at + 20 + 2 * k).value_or(0);
    p.texcoord[k] = load_u16le(bytes_, at + 26 + 2 * k).value_or(0);
  }
  return p;
}

namespace {
psyq::ShortVector read_short_vector(ByteSpan bytes, std::size_t at) {
  return {load_s16le(bytes, at).value_or(0), load_s16le(bytes, at + 2).value_or(0),
          load_s16le(bytes, at + 4).value_or(0), load_s16le(bytes, at + 6).value_or(0)};
}
// Writes into the model's own bytes, so a morph changes the model in place, and later reads by
// vertex(), normal() and bytes() see the new values.
void write_short_vector(std::vector<std::uint8_t>& bytes, std::size_t at, const psyq::ShortVector& v) {
  runtime::MutableByteSpan span(bytes);
  runtime::store_u16le(span, at, static_cast<std::uint16_t>(v.x));
  runtime::store_u16le(span, at + 2, static_cast<std::uint16_t>(v.y));
  runtime::store_u16le(span, at + 4, static_cast<std::uint16_t>(v.z));
  runtime::store_u16le(span, at + 6, static_cast<std::uint16_t>(v.pad));
}
}  // namespace

psyq::ShortVector ItemModel::vertex(int i) const {
  return read_short_vector(bytes_, layout_.vertices + static_cast<std::size_t>(i) * 8);
}
psyq::ShortVector ItemModel::normal(int i) const {
  return read_short_vector(bytes_, layout_.normals + static_cast<std::size_t>(i) * 8);
}
std::uint32_t ItemModel::colour(int i) const {
  return load_u32le(bytes_, layout_.colours + static_cast<std::size_t>(i) * 4).value_or(0);
}
std::uint16_t ItemModel::texcoord(int i) const {
  return load_u16le(bytes_, layout_.texcoords + static_cast<std::size_t>(i) * 2).value_or(0);
}
void ItemModel::set_vertex(int i, const psyq::ShortVector& v) {
  write_short_vector(bytes_, layout_.vertices + static_cast<std::size_t>(i) * 8, v);
}
void ItemModel::set_normal(int i, const psyq::ShortVector& n) {
  write_short_vector(bytes_, layout_.normals + static_cast<std::size_t>(i) * 8, n);
}

// The spans in the result point into the bytes of this model and hold until it is assigned,
// cleared or destroyed. A texture offset of 0 means that the model has none. The position stored
// in the TIM is not read, since callers choose where the texture goes.
std::optional<ItemTexture> ItemModel::texture() const {
  if (!has_header() || layout_.texture == 0) return std::nullopt;
  const std::size_t at = layout_.texture;
  // The first 532 bytes (TIM header, colour-table block) and the pixel block's 12 + 16,384 bytes, which follows
  // the colour-table block by that block's own length.
  if (!range_fits(bytes_.size(), at, kTextureFirstBytes)) return std::nullopt;
  // The block length counts its own 12-byte header. The usual 12 + 512 = 524 puts the pixel block
  // at 8 + 524 = 532 bytes from the texture start. The length is compared with the model size as
  // well, which refuses an absurd value before the pixel header is read.
  const std::uint32_t clut_length = *load_u32le(bytes_, at + kTimHeaderBytes);
  const std::size_t pixel_at = at + kTimHeaderBytes + clut_length;
  if (clut_length > bytes_.size() || !range_fits(bytes_.size(), pixel_at, kTimBlockHeaderBytes + kTexturePixelBytes))
    return std::nullopt;
  ItemTexture t;
  t.clut_w = *load_s16le(bytes_, at + kTimHeaderBytes + 8);
  t.clut_h = *load_s16le(bytes_, at + kTimHeaderBytes + 10);
  t.colours = ByteSpan(bytes_).subspan(at + kTimHeaderBytes + kTimBlockHeaderBytes, kTextureColourBytes);
  t.pixel_w = *load_s16le(bytes_, pixel_at + 8);
  t.pixel_h = *load_s16le(bytes_, pixel_at + 10);
  t.pixels = ByteSpan(bytes_).subspan(pixel_at + kTimBlockHeaderBytes, kTexturePixelBytes);
  return t;
}

// A model file holds two packed blocks, the details first and the model second. What cannot be
// unpacked stays empty, and a failure in the first block does not stop the second as long as the
// first header can be read, because the position of the second depends on that header alone.
ModelFileBlocks unpack_model_file(std::span<const std::uint8_t> file) {
  ModelFileBlocks blocks;
  // A buffer of 15 bytes or less holds no block header at all.
  if (file.size() <= 15) return blocks;
  if (auto block0 = disc::slz_load_entry(file, 0, 0)) blocks.details = std::move(*block0);
  const std::optional<disc::SlzBlockHeader> header0 = disc::slz_block_header(file, 0);
  if (!header0) return blocks;
  // The second block follows the 16-byte header and the packed data rounded up to 4 bytes: a
  // packed size of 1001 gives 16 + 1004 = 1020. The sum is made in 64 bits so that a size near the
  // 32-bit limit cannot wrap round to a small offset.
  const std::uint64_t block1_at = 16 + ((std::uint64_t{header0->packed_size} + 3) & ~std::uint64_t{3});
  if (block1_at >= file.size()) return blocks;
  if (auto block1 = disc::slz_load_entry(file, block1_at, 0)) blocks.model = std::move(*block1);
  return blocks;
}

// ---- Console tables ----

psyq::GteMatrix read_console_matrix(std::uint32_t address) {
  // The 32 bytes are nine 16-bit values row by row (bytes 0 to 17), two bytes of padding, then
  // three 32-bit translation values from byte 20. If the program image does not cover them, the
  // matrix is returned as it was constructed.
  psyq::GteMatrix m;
  const std::span<const std::uint8_t> bytes = disc::image_span(kMatrixFile, kMatrixFileBase, address);
  if (bytes.size() < 32) return m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] = *load_s16le(bytes, static_cast<std::size_t>(r * 3 + c) * 2);
  for (int i = 0; i < 3; ++i)
    m.t[i] = static_cast<std::int32_t>(*load_u32le(bytes, 20 + static_cast<std::size_t>(i) * 4));
  return m;
}

// Table-based root, exact to about the eight bits that are looked up. Rounding the leading zeros
// down to an even n makes x about index * 2^(24 - n), so its root scales by a whole power of two.
// For x = 10000 there are 18 leading zeros, the index is 10000 >> 6 = 156 and the last shift is 15
// - 9 = 6. Zero leaves early because n would be 32 and that shift negative.
std::int32_t menu_sqrt(std::uint32_t x) {
  if (x == 0) return 0;
  const int n = std::countl_zero(x) & ~1;
  // The top significant bits, as an index from 64 to 255.
  const std::uint32_t index = n / 2 < 12 ? x >> (24 - n) : x << (n - 24);
  const std::uint8_t* entry = disc::program_image_ptr(kSqrtTableFile, kSqrtTable + 2 * index);
  // The two bytes of an entry are looked up separately so that an entry cut by the end of the
  // image is noticed; the result is then 0, as it is when the image is not there.
  const std::uint8_t* entry_end = disc::program_image_ptr(kSqrtTableFile, kSqrtTable + 2 * index + 1);
  if (entry == nullptr || entry_end == nullptr) return 0;
  const std::uint32_t value = static_cast<std::uint32_t>(entry[0]) | (static_cast<std::uint32_t>(*entry_end) << 8);
  return static_cast<std::int32_t>((std::uint64_t{value} << (15 - n / 2)) / 4096);
}

// ---- ItemViewer ----

ItemViewer::ItemViewer(Widget* owner_widget) : owner(owner_widget) {
  // The child list is remembered on its own because detach() needs it when the owner's pointer is
  // already gone. Without an owner the viewer joins no list, and without draw state it takes no
  // packet pool.
  if (owner != nullptr) {
    list_ = owner->children.get();
    if (list_ != nullptr) list_->add(this, kWindowGroupWidget);
    if (owner->draw) packet_pool = owner->draw->pool;
  }
}

ItemViewer::~ItemViewer() {
  for (int i = 0; i < kModelSlots; ++i) {
    if (slots[i].state == 2) model_slot_free(i);
  }
  // The table must leave the owner's chain before its slot is released, or the chain would still
  // run through packets that may belong to someone else.
  unlink_from_owner();
  if (ot_claimed) psyq::ot_slot_release(ot_slot);
  // The load client member goes last and cancels whatever it still owns.
}

bool ItemViewer::detach() {
  // The list itself, not the owner's pointer to it: while the owner dies, its pointer is already cleared when
  // the list detaches its tasks.
  return list_ != nullptr && list_->remove(this);
}

// The sorting range is centred on a quarter of the model's distance. A depth of 10 puts the model
// at 2560, with near_z 320 and far_z 960, which makes 640 cells. Render() draws nothing until this
// has claimed a table.
void ItemViewer::set_view(int x, int y, int depth) {
  psyq::gte_set_screen_offset(x, y);
  translation = {0, 0, depth * 256};
  near_z = static_cast<std::int16_t>(64 * depth - 320);
  far_z = static_cast<std::int16_t>(64 * depth + 320);
  psyq::gte_set_projection(256);
  psyq::gte_set_back_colour(64, 64, 64);
  psyq::gte_set_colour_matrix(read_console_matrix(kColourMatrix));
  if (ot_claimed) {
    unlink_from_owner();
    psyq::ot_slot_release(ot_slot);
    ot_claimed = false;
    ot_slot = -1;
  }
  const int cells = far_z - near_z;
  // The range is 640 cells for ordinary depths, but the limits are cut to 16 bits. From a depth of
  // 507 far_z wraps to a negative value, the count is no longer positive and no table is claimed.
  if (cells > 0) ot_claimed = psyq::ot_slot_claim_into(ot_slot, cells);
}

// The pending load is cancelled before the buffer goes, because the loader was given that buffer
// to fill. State 1 marks a free slot and state 2 a taken one; the old model number stays behind,
// so it means something only together with state 2.
void ItemViewer::model_slot_free(int i) {
  ModelSlot& slot = slots[i];
  if (slot.load_handle != 0) bgload_cancel(slot.load_handle);
  slot.load_handle = 0;
  slot.buffer.clear();
  slot.buffer.shrink_to_fit();
  slot.state = 1;
}

// Requests a model, which run() unpacks and shows once its load is done. A model already in a slot
// is reused, even while it is still loading. Passing 0 hides the model but keeps the slots, so
// that asking for it again needs no new load.
void ItemViewer::set_model(int n) {
  if (n == 0) {
    requested = 0;
    ready = 0;
    return;
  }
  int taken = -1;
  for (int i = 0; i < kModelSlots; ++i) {
    if (slots[i].state == 2 && slots[i].model == n) taken = i;
  }
  if (taken < 0) {
    // The table entry must lie in the table and the sectors inside entry 4489; otherwise nothing is requested.
    const std::optional<ModelTableEntry> entry = n > 0 ? model_table_entry(model_table_, n) : std::nullopt;
    const std::uint32_t entry_sectors = menu_runtime_files().entry_size(kItemModelEntry) / 2048;
    if (!entry || entry->start < 0 || std::uint32_t(entry->start) + entry->sectors > entry_sectors) {
      report("item_model_table" + std::to_string(n),
             "menu: item model " + std::to_string(n) + " is not in the model table or not on the disc");
      requested = 0;
      ready = 0;
      return;
    }
    for (int i = 0; i < kModelSlots && taken < 0; ++i) {
      if (slots[i].state == 1) taken = i;
    }
    if (taken < 0) {
      // Evict the least recently requested model.
      taken = 0;
      for (int i = 1; i < kModelSlots; ++i) {
        if (slots[i].age < slots[taken].age) taken = i;
      }
      model_slot_free(taken);
    }
    ModelSlot& slot = slots[taken];
    slot.state = 2;
    slot.model = static_cast<std::uint16_t>(n);
    // The buffer gets its full size before the load is queued and must not be resized until the
    // load is finished or cancelled, since the loader writes into it.
    slot.buffer.assign(std::size_t{entry->sectors} * 2048, 0);
    slot.load_handle =
        static_cast<std::int16_t>(bgload_queue(&loader, kItemModelEntry, 0, slot.buffer, entry->start, entry->sectors));
  }
  // The stamp is renewed for a reused slot too, which makes the eviction above go by the last
  // request and not by the load. Clearing ready makes even a cached model go through ready_model()
  // again, so its spin restarts.
  slots[taken].age = age_counter;
  age_counter = runtime::wrap_add(age_counter, 1);
  requested = static_cast<std::uint16_t>(n);
  ready = 0;
}

// Finds a taken slot whose load has been collected. Handle 0 stands for no pending load, and run()
// is what sets it after the load is done, so a finished load does not count until run() has seen
// it.
int ItemViewer::retired_slot_of(int n) const {
  for (int i = 0; i < kModelSlots; ++i) {
    if (slots[i].state == 2 && slots[i].model == n && slots[i].load_handle == 0) return i;
  }
  return -1;
}

void ItemViewer::reset_spin() {
  angles = {};
  spin_phase = 0;
  speed_x = speed_y = speed_z = 0;
}

// Unpacks from the slot's buffer and leaves the buffer as it is, so the same model can be shown
// again without loading.
void ItemViewer::ready_model(int slot) {
  ModelFileBlocks blocks = unpack_model_file(slots[slot].buffer);
  details = std::move(blocks.details);
  shown.assign(std::move(blocks.model));
  if (!shown.refusal().empty()) {
    report("item_model" + std::to_string(requested),
           "menu: item model " + std::to_string(requested) + " refused: " + shown.refusal());
  }
  // Set even when the model was refused. Otherwise run() would unpack the same file again on the
  // next frame; a refused model has no header, so render() skips it and the upload below finds no
  // texture.
  ready = 1;
  upload_texture(shown, kClutX, kClutY, kPixelX, kPixelY);
  clut_word = psyq::clut_word(kClutX, kClutY);
  tpage_word = psyq::tpage_word(1, 0, kPixelX, kPixelY);
  reset_spin();
}

// Shows the requested model at once instead of at the next run(). It returns false when nothing is
// requested or when run() has not yet collected the load.
bool ItemViewer::show_ready_model() {
  if (requested == 0) return false;
  const int slot = retired_slot_of(requested);
  if (slot < 0) return false;
  ready_model(slot);
  return true;
}

// The details block starts with three 32-bit offsets to its sub-blocks. The offsets are tested
// before a pointer is handed out, so on false the caller's pointers are untouched. The pointers
// lead into details and go stale when another model is made ready. A model whose shape was refused
// can still have usable details.
bool ItemViewer::model_ready(const std::uint8_t** a, const std::uint8_t** b, const std::uint8_t** c) const {
  if (requested == 0 || ready == 0 || details.size() < 12) return false;
  std::array<std::uint32_t, 3> offsets{};
  for (int i = 0; i < 3; ++i) {
    offsets[i] = *load_u32le(details, static_cast<std::size_t>(i) * 4);
    // Pages read the sub-blocks; an offset that leaves block 0 would send them outside it.
    if (offsets[i] >= details.size()) {
      report("item_details" + std::to_string(requested),
             "menu: item model " + std::to_string(requested) + " has a details offset past its block");
      return false;
    }
  }
  if (a != nullptr) *a = details.data() + offsets[0];
  if (b != nullptr) *b = details.data() + offsets[1];
  if (c != nullptr) *c = details.data() + offsets[2];
  return true;
}

// From rest the y speed rises to 65, then x to 64, then z to 128. After that phases 4 and 5
// alternate for good: y swings between 257 and 127 while x and z move the opposite way, x between
// -128 and 2 and z between -64 and 66. A full swing takes 130 + 130 = 260 frames.
void ItemViewer::spin() {
  switch (spin_phase) {
    case 0:
      spin_phase = 1;
      break;
    case 1:
      if (++speed_y > 64) spin_phase = 2;
      break;
    case 2:
      if (++speed_x >= 64) spin_phase = 3;
      break;
    case 3:
      if (++speed_z >= 128) spin_phase = 4;
      break;
    case 4:
      ++speed_y;
      --speed_x;
      --speed_z;
      if (speed_y > 256) spin_phase = 5;
      break;
    case 5:
      --speed_y;
      ++speed_x;
      ++speed_z;
      if (speed_y < 128) spin_phase = 4;
      break;
    default:
      break;
  }
  // Speeds are in eighths of an angle unit, with 4096 units to a turn: speed 64 turns the model by
  // 8 units a frame, and speeds from -7 to 7 do not move it. The 16-bit wrap causes no jump, since
  // 65536 is a whole number of turns.
  angles.x = static_cast<std::int16_t>(angles.x + speed_x / 8);
  angles.y = static_cast<std::int16_t>(angles.y + speed_y / 8);
  angles.z = static_cast<std::int16_t>(angles.z + speed_z / 8);
}

// Finished loads are collected first, so a model whose load has just ended is unpacked and drawn
// in the same call.
void ItemViewer::run() {
  for (ModelSlot& slot : slots) {
    if (slot.state == 2 && slot.load_handle != 0 && bgload_done(slot.load_handle)) {
      bgload_cancel(slot.load_handle);
      slot.load_handle = 0;
    }
  }
  if (ready == 0 && requested != 0) {
    const int slot = retired_slot_of(requested);
    if (slot >= 0) ready_model(slot);
  }
  if (ready != 0) {
    spin();
    render(shown, clut_word, tpage_word);
  }
}

// ---- Rendering ----

void ItemViewer::render(const ItemModel& model, std::uint16_t clut, std::uint16_t tpage) {
  if (!ot_claimed || !model.has_header()) return;
  // A second render in one frame must not splice the same table into the owner's chain twice (a loop).
  unlink_from_owner();
  psyq::gte_set_back_colour(32, 32, 32);
  psyq::gte_set_colour_matrix(read_console_matrix(kColourMatrix));
  psyq::GpuPacket* table = psyq::ot_clear(ot_slot);
  if (table == nullptr) return;
  const int cells = far_z - near_z;

  psyq::GteMatrix rotation;
  const psyq::ShortVector masked{static_cast<std::int16_t>(angles.x & 0xFFF),
                                 static_cast<std::int16_t>(angles.y & 0xFFF),
                                 static_cast<std::int16_t>(angles.z & 0xFFF), 0};
  psyq::rotation_from_angles(masked, rotation);
  psyq::GteMatrix light;
  // The light directions are combined with the model's rotation so that the lights stay fixed
  // while the model turns. This uses the rotation before the translation and scale are put in; the
  // scale of 4096 is 1.0 in this fixed-point format.
  psyq::matrix_multiply(read_console_matrix(kLightMatrix), rotation, light);
  psyq::gte_set_light_matrix(light);
  psyq::matrix_set_translation(rotation, psyq::LongVector{translation[0], translation[1], translation[2]});
  psyq::scale_matrix_columns(rotation, psyq::LongVector{4096, 4096, 4096});
  psyq::gte_set_rotation(rotation);
  psyq::gte_set_translation(rotation);

  const ItemModelLayout& layout = model.layout();
  for (int p = 0; p < layout.polygon_count; ++p) {
    const ItemPolygon poly = model.polygon(p);
    std::int32_t sxy[3] = {0, 0, 0};
    std::int32_t depth_cue = 0;
    std::int32_t flag = 0;
    psyq::gte_project_triangle(model.vertex(poly.vertex[0]), model.vertex(poly.vertex[1]), model.vertex(poly.vertex[2]),
                               sxy[0], sxy[1], sxy[2], depth_cue, flag);
    // Zero or negative means that the triangle faces away or has no area on screen. Dropping it
    // here saves the lighting and the packet.
    if (psyq::gte_normal_clip(sxy[0], sxy[1], sxy[2]) <= 0) continue;
    // Averages the three depths that the projection left in the GTE state, so it has to run before
    // the next triangle is projected.
    psyq::gte_execute(psyq::gte_state(), psyq::kCmdAvsz3);
    const int z = psyq::gte_state().ot_z;

    // Colours by the lighting and colour bits.
    std::uint32_t rgb[3] = {0, 0, 0};
    const bool vertex_colours = (poly.flags & kPolyVertexColours) != 0;
    const std::uint32_t one_colour =
        (poly.flags & kPolyOneColour) != 0 ? model.colour(poly.colour[0]) : kDefaultLitColour;
    if ((poly.flags & kPolyOneNormal) != 0) {
      if (vertex_colours) {
        for (int i = 0; i < 3; ++i)
          psyq::gte_normal_colour_col(model.normal(poly.normal[i]), model.colour(poly.colour[i]), rgb[i]);
      } else {
        psyq::gte_normal_colour_col(model.normal(poly.normal[0]), one_colour, rgb[0]);
        rgb[1] = rgb[2] = rgb[0];
      }
    } else if ((poly.flags & kPolyThreeNormals) != 0) {
      if (vertex_colours) {
        for (int i = 0; i < 3; ++i)
          psyq::gte_normal_colour_col(model.normal(poly.normal[i]), model.colour(poly.colour[i]), rgb[i]);
      } else {
        psyq::gte_normal_colour_col3(model.normal(poly.normal[0]), model.normal(poly.normal[1]),
                                     model.normal(poly.normal[2]), one_colour, rgb[0], rgb[1], rgb[2]);
      }
    } else if ((poly.flags & kPolyOneColour) != 0) {
      rgb[0] = rgb[1] = rgb[2] = model.colour(poly.colour[0]);
    } else if (vertex_colours) {
      for (int i = 0; i < 3; ++i) rgb[i] = model.colour(poly.colour[i]);
    }
    // The top byte of the first colour word carries the GPU command. Left-over bits there would be
    // mixed into the command when the two are combined below.
    for (std::uint32_t& c : rgb) c &= 0xFFFFFF;

    if (z <= near_z || z > far_z) continue;
    // Cell 0 is the farthest. With near_z 320 and far_z 960, a depth of 960 goes to cell 0 and 321
    // to cell 639, while 320 itself is already cut off.
    const int cell = far_z - z;
    if (cell < 0 || cell >= cells) continue;
    const bool semi = (poly.flags & kPolySemiTransparent) != 0;
    psyq::GpuPacket* packet = nullptr;
    if ((poly.flags & kPolyTextured) != 0) {
      auto* prim = static_cast<psyq::GpuPacketOf<9>*>(psyq::packet_alloc(packet_pool, sizeof(psyq::GpuPacketOf<9>)));
      if (prim == nullptr) break;  // the pool is full: the rest of the model is dropped this frame
      const std::uint32_t cmd = kCmdShadedTexturedTriangle | (semi ? kCmdSemiBit : 0);
      std::uint32_t page = tpage;
      // The page word was built with semi-transparency mode 0, so the polygon's own mode bits can
      // simply be added.
      if (semi) page |= poly.flags & kPolySemiModeMask;
      prim->head.count = 9;
      // Each corner gives a colour, a position and a texture coordinate. The GPU takes the
      // colour-table word from the upper half of the first coordinate word and the texture page
      // from the upper half of the second.
      prim->words = {(cmd << 24) | rgb[0],
                     sxy_word(sxy[0]),
                     (std::uint32_t{clut} << 16) | model.texcoord(poly.texcoord[0]),
                     rgb[1],
                     sxy_word(sxy[1]),
                     ((page & 0xFFFF) << 16) | model.texcoord(poly.texcoord[1]),
                     rgb[2],
                     sxy_word(sxy[2]),
                     model.texcoord(poly.texcoord[2])};
      packet = &prim->head;
    } else {
      auto* prim = static_cast<psyq::GpuPacketOf<6>*>(psyq::packet_alloc(packet_pool, sizeof(psyq::GpuPacketOf<6>)));
      if (prim == nullptr) break;
      const std::uint32_t cmd = kCmdShadedTriangle | (semi ? kCmdSemiBit : 0);
      prim->head.count = 6;
      prim->words = {(cmd << 24) | rgb[0], sxy_word(sxy[0]), rgb[1], sxy_word(sxy[1]), rgb[2], sxy_word(sxy[2])};
      packet = &prim->head;
    }
    // Packets go in at the head of their cell, so within one cell a later polygon is drawn before
    // an earlier one.
    packet->next = table[cell].next;
    table[cell].next = packet;
  }

  // Added after the polygons and at the head of cell 0, so the draw mode is set before the first
  // polygon of the model is drawn.
  if (auto* mode = static_cast<psyq::GpuPacket*>(psyq::packet_alloc(packet_pool, sizeof(psyq::GpuPacketOf<2>)))) {
    psyq::make_mode_packet(mode, 0, 1, kModeTpage, nullptr);
    mode->next = table[0].next;
    table[0].next = mode;
  }

  // Splice the whole table into the owner's cell 9, so the model is drawn far to near inside that cell.
  if (owner == nullptr || !owner->draw || owner->draw->ot == nullptr) return;
  spliced_next_ = ot_splice(table, cells, owner->draw->ot[kItemViewerOwnerCell]);
  spliced_first_ = &table[0];
}

// Undoes the splice of the last render(). The remembered start is cleared first, so a second call
// does nothing, and when the owner's draw state is gone the splice is merely forgotten. The table
// must not be cleared or released while it is still in the chain.
void ItemViewer::unlink_from_owner() {
  if (spliced_first_ == nullptr) return;
  psyq::GpuPacket* first = spliced_first_;
  spliced_first_ = nullptr;
  if (owner == nullptr || !owner->draw || owner->draw->ot == nullptr) return;
  // The owner's chain from its cell 9 to its cell 10 (packets that others put at the head of cell 9 come before
  // the viewer's table).
  ot_unsplice(&owner->draw->ot[kItemViewerOwnerCell], &owner->draw->ot[kItemViewerOwnerCell + 1], first, spliced_next_);
}

// ---- Creation blends ----

psyq::ShortVector vertex_key_point(const psyq::ShortVector& v, const psyq::ShortVector& n) {
  // The sum is unsigned because three squares of 16-bit values can pass the signed 32-bit limit
  // but not the unsigned one.
  const std::uint32_t squares = static_cast<std::uint32_t>(v.x * v.x) + static_cast<std::uint32_t>(v.y * v.y) +
                                static_cast<std::uint32_t>(v.z * v.z);
  // The shift g shrinks as the point lies farther from the origin. For (600, 800, 0) with a root
  // of 1000 and a zero normal, g is 1024 - 500 = 524 and the key is (76, 276, -524). The normal
  // adds an eighth, which keeps apart points that coincide but face different ways.
  const std::int32_t g = 1024 - menu_sqrt(squares) / 2;
  return {static_cast<std::int16_t>(v.x + n.x / 8 - g), static_cast<std::int16_t>(v.y + n.y / 8 - g),
          static_cast<std::int16_t>(v.z + n.z / 8 - g), 0};
}

// Pairs each vertex of A with the vertex of B whose key is nearest. Several vertices of A may
// share one of B, and some of B may stay unpaired. Entries come in the order of A's vertices. The
// table is emptied first, so a record with a missing model ends up without entries.
void creation_match_table(BlendRecord& record, const ItemModel& a, const ItemModel& b) {
  record.table.clear();
  if (record.a_missing || record.b_missing) return;
  const auto key_of = [](const ItemModel& m, int i) {
    const psyq::ShortVector n = i < m.layout().normal_count ? m.normal(i) : psyq::ShortVector{};
    return vertex_key_point(m.vertex(i), n);
  };
  const int b_count = b.layout().vertex_count;
  std::vector<psyq::ShortVector> b_keys;
  b_keys.reserve(static_cast<std::size_t>(b_count));
  for (int k = 0; k < b_count; ++k) b_keys.push_back(key_of(b, k));
  for (int j = 0; j < a.layout().vertex_count; ++j) {
    MatchEntry entry{static_cast<std::int16_t>(j), -1, -1};
    const psyq::ShortVector ka = key_of(a, j);
    std::int32_t best = 0;
    for (int k = 0; k < b_count; ++k) {
      const std::int64_t dx = ka.x - b_keys[k].x, dy = ka.y - b_keys[k].y, dz = ka.z - b_keys[k].z;
      // Differences of 16-bit values reach 65535, so the sum of squares needs 64 bits; it is
      // capped because menu_sqrt() takes 32. The comparison uses best and not the stored distance,
      // which is cut to 16 bits.
      const std::uint64_t sum = static_cast<std::uint64_t>(dx * dx + dy * dy + dz * dz);
      const std::int32_t d = menu_sqrt(static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu)));
      if (entry.k < 0 || d <= best) {  // a later vertex wins ties
        best = d;
        entry.k = static_cast<std::int16_t>(k);
        entry.distance = static_cast<std::int16_t>(d);
      }
    }
    record.table.push_back(entry);
  }
}

// Mixes by d / 4095, with d from 0 to 4095. The weights add up to 4095 but the shift divides by
// 4096, so the ends are not exact: 1000 at d = 0 gives 4095000 >> 12 = 999. The pad takes the sign
// of z, as if z were stored in 32 bits.
psyq::ShortVector blend_vertex(const psyq::ShortVector& a, const psyq::ShortVector& b, int d) {
  const auto mix = [d](std::int16_t from, std::int16_t to) {
    return clamp16((std::int64_t{to} * d + std::int64_t{from} * (4095 - d)) >> 12);
  };
  psyq::ShortVector out{mix(a.x, b.x), mix(a.y, b.y), mix(a.z, b.z), 0};
  out.pad = static_cast<std::int16_t>(out.z < 0 ? -1 : 0);
  return out;
}

// Moves the vertices and normals of the blended copy; its polygons, colours and texture stay those
// of A. When either model is missing the copy is left as it is, so a record that lacks just B
// shows A unchanged.
void creation_blend_step(BlendRecord& record, const ItemModel& a, const ItemModel& b, int w) {
  if (record.a_missing || record.b_missing) return;
  const int d = std::min(w, 4095);
  for (const MatchEntry& e : record.table) {
    // A vertex and its normal are moved under the same index, so both must exist in A, B and the
    // copy. The first entry that fails ends the step, and the vertices after it keep their earlier
    // values.
    if (e.k < 0 || e.k >= b.layout().vertex_count || e.k >= b.layout().normal_count) break;
    if (e.j < 0 || e.j >= a.layout().normal_count || e.j >= record.blended.layout().normal_count) break;
    if (e.j >= a.layout().vertex_count || e.j >= record.blended.layout().vertex_count) break;
    record.blended.set_vertex(e.j, blend_vertex(a.vertex(e.j), b.vertex(e.k), d));
    record.blended.set_normal(e.j, blend_vertex(a.normal(e.j), b.normal(e.k), d));
  }
}

// The weight is the share of the record's second model. It climbs from 0 to 3042 over frames 0 to
// 78, falls from 3063 to 21 over 79 to 157, climbs from 18 to 3060 up to frame 236, then falls
// again. Frame 315 gives 3 and frame 316 would give -36, so f must stay at 315 or below.
MorphStep creation_morph_step(int f) {
  if (f < 79) return {0, 39 * f};
  if (f <= 157) return {1, 6144 - 39 * f};
  if (f <= 236) return {2, 39 * f - 6144};
  return {3, 12288 - 39 * f};
}

// ---- Creation dump ----

void write_dump_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(runtime::utf8_to_path(path), std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Splits at the last colon, so a path may contain colons itself: C:/out/morph:40 gives the prefix
// C:/out/morph and frame 40. The whole rest must be a number; an empty rest or 40x is refused.
std::optional<std::pair<std::string, int>> parse_creation_dump(std::string_view value) {
  const std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view number = value.substr(colon + 1);
  int frame = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), frame);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return std::make_pair(std::string(value.substr(0, colon)), frame);
}

// Does its work when KV_CREATION_DUMP names the current frame as prefix:frame. Run() calls it for
// record 0 alone, so frames 0 to 78 can match, and after the blend step, so the blend files hold
// the shape about to be drawn.
void creation_dump(const BlendRecord& record, const ItemModel& a, const ItemModel& b, int frame) {
  const std::optional<std::string> value = runtime::getenv_utf8("KV_CREATION_DUMP");
  if (!value) return;
  const auto parsed = parse_creation_dump(*value);
  if (!parsed || parsed->second != frame) return;
  const std::string& prefix = parsed->first;
  const auto table_of = [](const ItemModel& m, std::uint32_t offset, std::size_t count) {
    return ByteSpan(m.bytes()).subspan(offset, count * 8);
  };
  const auto model_files = [&](const ItemModel& m, const std::string& tag) {
    if (!m.has_header()) return;
    write_dump_file(prefix + "_" + tag + "_v.bin", table_of(m, m.layout().vertices, m.layout().vertex_count));
    write_dump_file(prefix + "_" + tag + "_n.bin", table_of(m, m.layout().normals, m.layout().normal_count));
  };
  model_files(a, "a");
  model_files(b, "b");
  model_files(record.blended, "blend");
  std::vector<std::uint8_t> table;
  table.reserve(record.table.size() * 6);
  // An entry becomes 6 bytes: j, k and distance, low byte first whatever the host's byte order.
  for (const MatchEntry& e : record.table) {
    for (const std::int16_t v : {e.j, e.k, e.distance}) {
      table.push_back(static_cast<std::uint8_t>(v & 0xFF));
      table.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF));
    }
  }
  write_dump_file(prefix + "_table.bin", table);
}

// ---- CreationViewer ----

CreationViewer::CreationViewer(Widget* owner_widget) : ItemViewer(owner_widget) {}

CreationViewer::~CreationViewer() { free_models(); }

// Makes run() gather the models named by set_models(). The numbers must be in place before the
// next run(), because with nothing wanted it goes straight on to state 2.
void CreationViewer::start(int new_mode) {
  mode = static_cast<std::int16_t>(new_mode);
  state = 1;
}

// In wanted, 0 means that a place is settled, so a model number of 0 is stored as -1, which tells
// run() to empty that place. No load is started here: run() waits for the models to appear in the
// slots, so each must also be requested through set_model().
void CreationViewer::set_models(int m0, int m1, int m2, int m3) {
  const std::array<int, 4> numbers = {m0, m1, m2, m3};
  for (int i = 0; i < 4; ++i) wanted[i] = static_cast<std::int16_t>(numbers[i] == 0 ? -1 : numbers[i]);
  wanted_copy = wanted[3];
}

void CreationViewer::free_models() {
  for (CreationModel& m : models) m = CreationModel{};
  for (BlendRecord& b : blends) b = BlendRecord{};
  state = 0;
}

// Control goes by state: 1 gathers the wanted models, 2 waits for creation_viewer_blend(), 3 plays
// the morph and 4 is the end, where the morph is no longer drawn. The base run comes first because
// it collects the finished loads that gathering looks for.
void CreationViewer::run() {
  ItemViewer::run();
  if (state == 1) {
    if (std::all_of(wanted.begin(), wanted.end(), [](std::int16_t w) { return w == 0; })) {
      // The spin begins at phase 1 with the speeds already at 64, so the model is turning from the
      // first morph frame instead of starting from rest.
      angles = {};
      spin_phase = 1;
      speed_x = speed_y = speed_z = 64;
      state = 2;
      morph_frame = 0;
      return;
    }
    for (int i = 0; i < 4; ++i) {
      if (wanted[i] == 0) continue;
      if (wanted[i] == -1) {
        models[i] = CreationModel{};
        wanted[i] = 0;
        continue;
      }
      const int slot = retired_slot_of(wanted[i]);
      if (slot < 0) continue;
      ModelFileBlocks blocks = unpack_model_file(slots[slot].buffer);
      models[i].model.assign(std::move(blocks.model));
      if (!models[i].model.refusal().empty()) {
        report("item_model" + std::to_string(wanted[i]),
               "menu: item model " + std::to_string(wanted[i]) + " refused: " + models[i].model.refusal());
      }
      const int pixel_x = kPixelX + kCreationPixelStep * i;
      // The four models stay in video memory together, so each has its own colour row, 480 to 483,
      // and its own pixel area.
      upload_texture(models[i].model, kClutX, kClutY + i, pixel_x, kPixelY);
      models[i].clut = psyq::clut_word(kClutX, kClutY + i);
      models[i].tpage = psyq::tpage_word(1, 0, pixel_x, kPixelY);
      wanted[i] = 0;
      // The place was settled just above, so the slot it came from is freed too, unless another
      // place still wants the same number. Other taken slots that no place is waiting for go as
      // well.
      for (int s = 0; s < kModelSlots; ++s) {
        if (slots[s].state != 2) continue;
        if (std::none_of(wanted.begin(), wanted.end(), [&](std::int16_t w) { return w == slots[s].model; }))
          model_slot_free(s);
      }
    }
    return;
  }
  if (state == 3) {
    spin();
    const MorphStep step = creation_morph_step(morph_frame);
    BlendRecord& record = blends[step.record];
    const ItemModel& a = models[kBlendPairs[step.record].first].model;
    const ItemModel& b = models[kBlendPairs[step.record].second].model;
    creation_blend_step(record, a, b, step.weight);
    if (step.record == 0) creation_dump(record, a, b, morph_frame);
    render(record.blended, record.clut, record.tpage);
    ++morph_frame;
    if (morph_frame > kCreationLastFrame) state = 4;
  }
}

// Prepares the four records once the models are gathered, then starts the morph by setting state
// 3. The blended model starts as its own copy of A's bytes, so the steps can overwrite its
// vertices while A stays intact as the source of each frame.
void creation_viewer_blend(CreationViewer& viewer) {
  for (int r = 0; r < 4; ++r) {
    BlendRecord& record = viewer.blends[r];
    const auto [ai, bi] = kBlendPairs[r];
    const CreationModel& a = viewer.models[ai];
    const CreationModel& b = viewer.models[bi];
    record.a = ai;
    record.b = bi;
    record.blended.assign(a.model.bytes());
    record.clut = a.clut;
    record.tpage = a.tpage;
    // These marks must be set before the match table is built, since creation_match_table() reads
    // them to decide whether there is anything to pair.
    record.a_missing = a.model.missing();
    record.b_missing = b.model.missing();
    creation_match_table(record, a.model, b.model);
  }
  for (BlendRecord& record : viewer.blends) {
    // A word of 0 marks a record whose first model was not loaded. A loaded one cannot give 0,
    // since its colour row is 480 or higher.
    if (record.clut == 0) continue;
    const std::optional<ItemTexture> texture = record.blended.texture();
    if (!texture) continue;
    // A's colours with the semi-transparency bit cleared, to the record's colour-table row.
    std::vector<std::uint16_t> colours(256);
    for (std::size_t i = 0; i < colours.size(); ++i)
      colours[i] = static_cast<std::uint16_t>(*load_u16le(texture->colours, i * 2) & 0x7FFF);
    // Undoes the packing of the colour-table word: the low six bits are x / 16 and the rest is y,
    // so 30720 gives x 0 and row 480. This replaces the row uploaded while gathering. Records 1
    // and 3 share a first model and write the same row with the same colours.
    const psyq::VramRect rect{static_cast<std::int16_t>((record.clut & 0x3F) * 16),
                              static_cast<std::int16_t>(record.clut >> 6), 256, 1};
    vram_upload_queue_copy(rect, std::span<const std::uint16_t>(colours));
  }
  viewer.state = 3;
}

}  // namespace kv::game::menu
