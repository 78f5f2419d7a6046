// The item model viewer: item model files loaded in the background, the spinning lit 3D model drawn through the
// geometry coprocessor into the viewer's own ordering table, and the creation viewer's morph between two models.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/window_list.h"
#include "psyq/gte_library.h"

namespace kv::game::menu {

class Widget;

/// Archive entry that holds every item model file.
inline constexpr std::int32_t kItemModelEntry = 4489;
/// Slots of model files one viewer keeps.
inline constexpr int kModelSlots = 5;
/// Bytes of an item model's header.
inline constexpr std::size_t kItemModelHeaderBytes = 44;
/// Bytes of one polygon record.
inline constexpr std::size_t kItemPolygonBytes = 32;
/// Cell of the owner widget's ordering table where the viewer's table is spliced in.
inline constexpr int kItemViewerOwnerCell = 9;
/// Morph frames of a creation view: frames 0 to 300 are drawn.
inline constexpr int kCreationLastFrame = 300;

// Polygon flag bits of an item model.
inline constexpr std::uint16_t kPolyOneColour = 0x0001;
inline constexpr std::uint16_t kPolyVertexColours = 0x0002;
inline constexpr std::uint16_t kPolyOneNormal = 0x0004;
inline constexpr std::uint16_t kPolyThreeNormals = 0x0008;
inline constexpr std::uint16_t kPolyTextured = 0x0010;
inline constexpr std::uint16_t kPolySemiModeMask = 0x0060;
inline constexpr std::uint16_t kPolySemiTransparent = 0x0080;

/// The header offsets and counts of an item model (block 1 of a model file).
struct ItemModelLayout {
  std::uint32_t polygons = 0;
  std::uint32_t vertices = 0;
  std::uint32_t normals = 0;
  std::uint32_t colours = 0;
  std::uint32_t texcoords = 0;
  std::uint32_t texture = 0;  // 0: no texture
  std::uint16_t polygon_count = 0;
  std::uint16_t vertex_count = 0;
  std::uint16_t normal_count = 0;
};

/// One polygon record of an item model.
struct ItemPolygon {
  std::uint16_t flags = 0;
  std::array<std::uint16_t, 3> vertex{};
  std::array<std::uint16_t, 3> normal{};
  std::array<std::uint16_t, 3> colour{};
  std::array<std::uint16_t, 3> texcoord{};
};

/// The texture of an item model as the viewer uploads it: colour-table and pixel rectangles' sizes and bytes.
struct ItemTexture {
  std::int16_t clut_w = 0;
  std::int16_t clut_h = 0;
  std::int16_t pixel_w = 0;
  std::int16_t pixel_h = 0;
  std::span<const std::uint8_t> colours;  // 512 bytes
  std::span<const std::uint8_t> pixels;   // 16,384 bytes
};

/// An item model: the unpacked block 1 bytes, checked once so that drawing and blending never read outside them.
class ItemModel {
 public:
  ItemModel() = default;

  /// Takes block 1's bytes and checks them; a model that fails the check is emptied and the reason is kept.
  void assign(std::vector<std::uint8_t> bytes);
  /// Forgets the model.
  void clear();

  /// The model's bytes (empty for a missing or refused model).
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  /// True when the bytes hold at least the 44-byte header.
  [[nodiscard]] bool has_header() const { return bytes_.size() >= kItemModelHeaderBytes; }
  /// Blend "missing": shorter than the header or without polygons.
  [[nodiscard]] bool missing() const { return !has_header() || layout_.polygon_count == 0; }
  /// Why the last assign refused the model; empty when it was accepted.
  [[nodiscard]] const std::string& refusal() const { return refusal_; }
  [[nodiscard]] const ItemModelLayout& layout() const { return layout_; }

  /// Polygon i (i below the polygon count).
  [[nodiscard]] ItemPolygon polygon(int i) const;
  /// Vertex i (i below the vertex count).
  [[nodiscard]] psyq::ShortVector vertex(int i) const;
  /// Normal i (i below the normal count).
  [[nodiscard]] psyq::ShortVector normal(int i) const;
  /// Colour i as a console colour word; i is one the check has seen in a polygon.
  [[nodiscard]] std::uint32_t colour(int i) const;
  /// Texture coordinate i (u low byte, v high byte).
  [[nodiscard]] std::uint16_t texcoord(int i) const;
  /// Rewrites vertex i (x, y, z, pad).
  void set_vertex(int i, const psyq::ShortVector& v);
  /// Rewrites normal i.
  void set_normal(int i, const psyq::ShortVector& n);
  /// The texture when the block holds all of it, else nothing.
  [[nodiscard]] std::optional<ItemTexture> texture() const;

 private:
  std::vector<std::uint8_t> bytes_;
  ItemModelLayout layout_;
  std::string refusal_;
};

/// Checks an item model's header offsets and every polygon's indexes against its bytes; the reason it fails, or
/// an empty text. Bytes shorter than the header pass (they are an empty model).
std::string check_item_model(std::span<const std::uint8_t> bytes, ItemModelLayout* layout_out = nullptr);

/// One cached model file of a viewer.
struct ModelSlot {
  std::uint16_t state = 1;  // 1 free, 2 holds a model
  std::uint16_t model = 0;
  std::int16_t load_handle = 0;
  std::int32_t age = 0;
  std::vector<std::uint8_t> buffer;
};

/// The unpacked blocks of a model file: block 0 (details) and block 1 (the model); empty when missing.
struct ModelFileBlocks {
  std::vector<std::uint8_t> details;
  std::vector<std::uint8_t> model;
};

/// Unpacks a model file's two SLZ blocks (block 1 at 16 + block 0's packed size rounded up to 4).
ModelFileBlocks unpack_model_file(std::span<const std::uint8_t> file);

/// The 3 x 3 1.12 matrix and translation at a console address of file 3001's image (based at 0x80088000);
/// zero when missing.
psyq::GteMatrix read_console_matrix(std::uint32_t address);

/// Integer square root through the field program's square-root table; 0 for 0 or when the table is missing.
std::int32_t menu_sqrt(std::uint32_t x);

/// The item model viewer (kind 259): caches up to five model files and draws the requested one every frame.
class ItemViewer : public MenuTask {
 public:
  /// Adds the viewer to the owner's children at group 2 and takes the owner's packet pool.
  explicit ItemViewer(Widget* owner);
  ~ItemViewer() override;

  int kind() const override { return kKindItemViewer; }
  /// Removes the viewer from its owner's child list.
  bool detach() override;
  /// Retires finished loads, readies the requested model, spins and draws it.
  void run() override;

  /// The model table (entry 2 of the menu data block): 4 bytes per model number from 1.
  void set_model_table(std::span<const std::uint8_t> table) { model_table_ = table; }
  /// Screen offset, depth d (translation z = 256d, near 64d - 320, far 64d + 320), projection and lighting;
  /// claims an ordering table of far - near cells.
  void set_view(int x, int y, int depth);
  /// Requests model n (0: none), loading its file into a slot unless one holds it.
  void set_model(int n);
  /// Readies the requested model at once when its file is loaded and retired; true then.
  bool show_ready_model();
  /// When ready and block 0 holds 12 bytes: the addresses of block 0's three sub-blocks; true then.
  bool model_ready(const std::uint8_t** a, const std::uint8_t** b, const std::uint8_t** c) const;
  /// One spin step of the speeds and angles.
  void spin();
  /// Draws model M with the colour-table and texture-page words into the viewer's table and splices it into
  /// the owner's cell 9.
  void render(const ItemModel& model, std::uint16_t clut, std::uint16_t tpage);
  /// Frees the creation models and blends (a plain viewer has none).
  virtual void free_models() {}

  // State, public for the pages and for tests.
  Widget* owner = nullptr;
  std::int32_t packet_pool = -1;
  BgLoadClient loader;
  std::span<const std::uint8_t> model_table_;
  std::vector<std::uint8_t> details;  // block 0 of the shown model
  ItemModel shown;                    // block 1 of the shown model
  std::array<ModelSlot, kModelSlots> slots{};
  std::int32_t age_counter = 0;
  std::uint16_t requested = 0;
  std::uint8_t ready = 0;
  psyq::ShortVector angles{};
  std::uint16_t spin_phase = 0;
  std::int16_t speed_x = 0;
  std::int16_t speed_y = 0;
  std::int16_t speed_z = 0;
  std::array<std::int32_t, 3> translation{};
  std::int16_t near_z = 0;
  std::int16_t far_z = 0;
  std::int32_t ot_slot = -1;
  bool ot_claimed = false;
  std::uint16_t clut_word = 0;
  std::uint16_t tpage_word = 0;

 protected:
  /// Frees slot i: cancels its load, frees its buffer, state 1.
  void model_slot_free(int i);
  /// The slot holding model n with a retired load, or -1.
  [[nodiscard]] int retired_slot_of(int n) const;
  /// Readies the requested model from its slot.
  void ready_model(int slot);
  /// Resets the angles, spin phase and speeds.
  void reset_spin();

 private:
  /// Takes this frame's table back out of the owner's chain (before the table is freed).
  void unlink_from_owner();

  WindowList* list_ = nullptr;                // the owner's child list that holds the viewer
  psyq::GpuPacket* spliced_first_ = nullptr;  // the table spliced into the owner's cell 9 this frame
  psyq::GpuPacket* spliced_next_ = nullptr;   // what the owner's cell 9 led to before the splice
};

/// The matching of one vertex of model A to the nearest vertex of model B.
struct MatchEntry {
  std::int16_t j = 0;
  std::int16_t k = 0;
  std::int16_t distance = 0;
};

/// A blend between two of the creation viewer's models.
struct BlendRecord {
  std::int32_t a = 0;
  std::int32_t b = 0;
  ItemModel blended;  // a copy of A, vertices and normals rewritten every frame
  std::uint16_t clut = 0;
  std::uint16_t tpage = 0;
  std::vector<MatchEntry> table;
  bool a_missing = true;
  bool b_missing = true;
};

/// A creation model: block 1 and its texture words.
struct CreationModel {
  ItemModel model;
  std::uint16_t clut = 0;
  std::uint16_t tpage = 0;
};

/// Key point of vertex v with normal n: v + n / 8 - g per axis, g = 1024 - |v| / 2.
psyq::ShortVector vertex_key_point(const psyq::ShortVector& v, const psyq::ShortVector& n);
/// Builds the matching table of A against B (nothing when either is missing).
void creation_match_table(BlendRecord& record, const ItemModel& a, const ItemModel& b);
/// (b x d + a x (4095 - d)) >> 12 per component through the coprocessor's GPF and GPL.
psyq::ShortVector blend_vertex(const psyq::ShortVector& a, const psyq::ShortVector& b, int d);
/// Rewrites the blended model's vertices and normals for weight w (nothing when A or B is missing).
void creation_blend_step(BlendRecord& record, const ItemModel& a, const ItemModel& b, int w);

/// The record and weight of morph frame f.
struct MorphStep {
  int record = 0;
  int weight = 0;
};
/// The record (0 to 3) and weight of morph frame f.
MorphStep creation_morph_step(int frame);

/// Writes a dump file (binary); a file that cannot be opened is skipped.
void write_dump_file(const std::string& path, std::span<const std::uint8_t> bytes);
/// Writes the morph dump files for record 0 at frame f when KV_CREATION_DUMP names this frame.
void creation_dump(const BlendRecord& record, const ItemModel& a, const ItemModel& b, int frame);
/// Parses a KV_CREATION_DUMP value: the prefix and the frame number after the last ':', or nothing.
std::optional<std::pair<std::string, int>> parse_creation_dump(std::string_view value);

/// The item viewer of the creation pages: four models and a 300-frame morph between pairs of them.
class CreationViewer : public ItemViewer {
 public:
  explicit CreationViewer(Widget* owner);
  ~CreationViewer() override;

  /// ItemViewer::run, then the creation states.
  void run() override;
  /// Stores the mode and enters state 1 (loading).
  void start(int mode);
  /// The four wanted models (0 stored as -1; the fourth stored twice); the caller requests them with set_model.
  void set_models(int m0, int m1, int m2, int m3);
  /// Frees the four models and blend records; state 0.
  void free_models() override;

  std::int16_t mode = 0;
  std::array<std::int16_t, 4> wanted{};
  std::int16_t wanted_copy = 0;
  std::array<CreationModel, 4> models{};
  std::array<BlendRecord, 4> blends{};
  std::int16_t state = 0;  // 0 idle, 1 loading, 2 loaded, 3 morphing, 4 finished
  std::int16_t morph_frame = 0;
};

/// Builds the four blends of a loaded creation viewer and enters state 3.
void creation_viewer_blend(CreationViewer& viewer);

}  // namespace kv::game::menu
