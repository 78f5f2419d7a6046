// Test fixtures for the field program: map scripts, map entries (graphics and zone data, script and texts,
// sprite packs, marker sections), the field, overlay and title program images, the system graphics and whole
// field discs.
//
// Typical use:
//   kv::test::ScriptBuilder s;
//   const int hello = s.message("Hello");
//   s.ext(0x66, {0, kv::test::ScriptArg::wide(hello)});  // open window 0 at the default place with `hello`
//   s.trigger(kv::test::SquareTrigger(0, 0, 10, 10), "door");
//   s.ret();                                             // the first frame ends; the entry word idles
//   s.label("door").door(12, 0, 100, 0, 200, 90).ret();
//   kv::test::FieldDiscOptions options;
//   options.maps[7] = kv::test::MapEntryBuilder().script(s).bytes();
//   auto files = kv::test::MakeFieldDisc(options, dir.path());  // files.cue is what the game opens
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disc/file_image.h"
#include "tests/support/disc_builder.h"
#include "tests/support/shell.h"
#include "tests/support/tracker_builder.h"

namespace kv::test {

// ---------------------------------------------------------------------------------------------------------------
// Map scripts

/// Variable types of typed code words (bits 16-19); bit 3 marks the unsigned types.
enum class ScriptType : std::uint8_t {
  kS32 = 0,
  kS16 = 1,
  kU8 = 2,  // unsigned value, signed arithmetic
  kFlag = 3,
  kU32 = 8,
  kU16 = 9,
  kU8Unsigned = 10,
};

/// Operands of operations 0x09 and 0x11, which multiply the index by the operand's bits 0-22 and hand the
/// whole operand to the next indexed load as its element kind: 1, 2 and 4 are 8-bit unsigned, 16-bit signed and
/// 32-bit elements (the multiplier is the width), any other value a flag (kFlag multiplies by 1).
enum class ScriptElement : std::uint32_t { kU8 = 1, kS16 = 2, kS32 = 4, kFlag = 0x800001 };

/// A variable (byte offset) or a flag (flag number), global or local.
struct ScriptVar {
  std::uint32_t offset = 0;
  bool local = false;
};

/// A global variable or flag: the script globals at this byte offset, or global flag n.
[[nodiscard]] constexpr ScriptVar ScriptGlobal(std::uint32_t offset) noexcept { return {offset, false}; }
/// A local variable or flag (below the current local pointer).
[[nodiscard]] constexpr ScriptVar ScriptLocal(std::uint32_t offset) noexcept { return {offset, true}; }

/// The 24-bit operand naming a variable or flag: bits 0-22 the offset, bit 23 the local bit. Throws
/// std::invalid_argument for an offset above 23 bits.
[[nodiscard]] std::uint32_t VarOperand(ScriptVar var);

/// The operand of a typed word: the type in bits 16-19, the offset in bits 0-15, the local bit 23. Throws
/// std::invalid_argument for an offset above 16 bits. A global at offset 0 is the indexed form (IndexedOperand).
[[nodiscard]] std::uint32_t TypedOperand(ScriptType type, ScriptVar var);

/// The indexed form of a typed word: the type only (bit 23 and bits 0-15 clear), naming the address of the
/// last indexed load.
[[nodiscard]] std::uint32_t IndexedOperand(ScriptType type);

/// A code word: operation code in bits 24-31, the operand in bits 0-23. Throws std::invalid_argument for an
/// operand above 24 bits.
[[nodiscard]] std::uint32_t ScriptWord(std::uint8_t code, std::uint32_t operand = 0);

/// One argument of an extended operation in the immediate form. A plain number is one 16-bit argument
/// (-32768 to 65535); a 32-bit value fills one whole code word (two arguments, low half first), so it must
/// stand at an odd argument position (1, 3, ...): the builder throws std::invalid_argument otherwise.
class ScriptArg {
 public:
  // A plain number converts implicitly, so argument lists read {x, y, ScriptArg::wide(v)}.
  ScriptArg(std::int32_t value);  // NOLINT(google-explicit-constructor)

  /// A 32-bit value taking one whole code word (a message index, a mask, an amount of money).
  [[nodiscard]] static ScriptArg wide(std::uint32_t value);
  /// A label's code word index as a 32-bit value (one whole code word), patched at build().
  [[nodiscard]] static ScriptArg code(std::string_view label);
  /// A label's code word index as one 16-bit argument, patched at build().
  [[nodiscard]] static ScriptArg code16(std::string_view label);

 private:
  friend class ScriptBuilder;
  enum class Kind { kHalf, kWide, kCode, kCode16 };
  ScriptArg(Kind kind, std::uint32_t value, std::string_view label);

  Kind kind_ = Kind::kHalf;
  std::uint32_t value_ = 0;
  std::string label_;
};

/// Kinds of trigger regions that the adding operations create.
enum class TriggerKind {
  kWalk,    // ext 0x74 (0x75 with a height range): the leader's view coordinates
  kWorld,   // ext 0x76 (0x77): world coordinates >> 12
  kButton,  // ext 0xD9 (0xD8): fires while a button of the mask is pressed inside
};

/// A trigger region added by the script: the quadrilateral's corners x0, z0, ..., x3, z3 in order (clockwise
/// with x to the right and z up, as the region test wants), an optional height range and the button mask.
struct ScriptTrigger {
  TriggerKind kind = TriggerKind::kWalk;
  std::array<std::int16_t, 8> corners{};
  std::optional<std::pair<std::int16_t, std::int16_t>> heights;  // low, high
  std::uint32_t button_mask = 0;                                 // kButton only
  bool stack_form = false;  // push the values and use the stack form instead of the immediate form
};

/// A walk-in trigger over the box (x0, z0)-(x1, z1) with its corners in the order the region test wants.
[[nodiscard]] ScriptTrigger SquareTrigger(std::int16_t x0, std::int16_t z0, std::int16_t x1, std::int16_t z1);

/// Writes a map script block: the 7-word header, the message offset table and the texts, then the code words.
/// Positions of code words (labels, jump, call and trigger targets) are code word indexes from the code base.
/// Labels may be used before they are placed; build() patches them and throws std::invalid_argument for a
/// label that was never placed.
///
/// Layout of the block: the header (28 bytes), then the body: the message offset table at body offset 0, the
/// texts, zero padding to a whole word (plus code_padding words), then the code. build() ends the code with an
/// idle loop (sleep one frame, jump back); the header's entry word points at it unless entry_word() names a
/// label, so a first frame that returns, or code that runs off its end, settles in the loop.
class ScriptBuilder {
 public:
  // Operation codes that the named methods write.
  static constexpr std::uint8_t kOpPush = 0x12;
  static constexpr std::uint8_t kOpPushNext = 0x13;
  static constexpr std::uint8_t kOpCall = 0x14;
  static constexpr std::uint8_t kOpJump = 0x15;
  static constexpr std::uint8_t kOpJumpIfZero = 0x16;
  static constexpr std::uint8_t kOpReturn = 0x17;
  static constexpr std::uint8_t kOpStoreNext = 0x21;
  static constexpr std::uint8_t kOpDoor = 0x7D;
  static constexpr std::uint8_t kOpSleep = 0x7A;
  static constexpr std::uint8_t kPageFe = 0xFE;
  static constexpr std::uint8_t kPageFf = 0xFF;
  /// Bit 23: a local variable, or for extended operations the stack form of the arguments.
  static constexpr std::uint32_t kLocalBit = 0x800000u;

  /// Default header words 5 and 6: the local variables start at script-global byte 1,024 (among the general
  /// globals, between the leader record and the flag bits) and the local flags at flag byte 320.
  static constexpr std::uint32_t kDefaultLocalBase = 1024;
  static constexpr std::uint32_t kDefaultLocalFlagBase = 320;

  /// A raw code word.
  ScriptBuilder& word(std::uint32_t value);
  /// One code word: `code` with a 24-bit operand (see VarOperand, TypedOperand).
  ScriptBuilder& op(std::uint8_t code, std::uint32_t operand = 0);
  /// A code word followed by the word its operation consumes (0x10, 0x13, 0x18-0x1D, 0x21, odd binary codes).
  ScriptBuilder& op(std::uint8_t code, std::uint32_t operand, std::uint32_t next);

  /// An extended operation (0x00, 0x64-0xFD) in the immediate form: argument 0 in the word's low half, the
  /// others two to a following word.
  ScriptBuilder& ext(std::uint8_t code, std::initializer_list<ScriptArg> args = {});
  /// The same with the arguments in a container (for tables of cases).
  ScriptBuilder& ext(std::uint8_t code, std::span<const ScriptArg> args);
  /// An extended operation in the stack form (local bit set): its arguments must have been pushed, the first
  /// one deepest.
  ScriptBuilder& ext_stack(std::uint8_t code);
  /// Operation `number` (0-127, bits 16-22) of page 0xFE or 0xFF in the immediate form.
  ScriptBuilder& page(std::uint8_t page_code, std::uint8_t number, std::initializer_list<ScriptArg> args = {});
  ScriptBuilder& page(std::uint8_t page_code, std::uint8_t number, std::span<const ScriptArg> args);
  /// Operation `number` of page 0xFE or 0xFF in the stack form.
  ScriptBuilder& page_stack(std::uint8_t page_code, std::uint8_t number);

  /// Pushes a value: 0x12 with the value as operand when it fits 24 bits unsigned, else 0x13 and the value.
  ScriptBuilder& push(std::int32_t value);
  /// Pushes a label's code word index (0x12).
  ScriptBuilder& push_code(std::string_view label);
  /// Stores a value into a typed variable (0x21; the accumulator takes it too).
  ScriptBuilder& store(ScriptType type, ScriptVar var, std::int32_t value);

  /// Places a label at the next code word. Throws std::invalid_argument when the label is placed twice.
  ScriptBuilder& label(std::string_view name);
  /// Calls or jumps to the code at a label (0x14, 0x15).
  ScriptBuilder& call(std::string_view label);
  ScriptBuilder& jump(std::string_view label);
  /// Pops a value and jumps when it is 0.
  ScriptBuilder& jump_if_zero(std::string_view label);
  /// Returns from a call; the return that ends the first frame goes on at the entry word (0x17).
  ScriptBuilder& ret();
  /// Sleeps for the given frames (ext 0x7A).
  ScriptBuilder& sleep(std::int16_t frames);
  /// Adds a trigger region whose script starts at `label` (ext 0x74-0x77, 0xD8, 0xD9).
  ScriptBuilder& trigger(const ScriptTrigger& region, std::string_view label);
  /// A door (ext 0x7D): map change to `map` with the fade mode, the leader's position and angle in degrees.
  ScriptBuilder& door(std::int16_t map, std::int16_t mode, std::int16_t x, std::int16_t y, std::int16_t z,
                      std::int16_t angle);

  /// Adds a message text and returns its index. The bytes are stored as given with a zero terminator: plain
  /// ASCII stands in for the console's glyph codes.
  int message(std::string_view text);
  /// Adds a message of raw console text bytes (glyph codes and control codes); the terminator is added.
  int message_bytes(std::span<const std::uint8_t> bytes);

  /// The header's entry word: the code at `label` runs when the first frame returns.
  ScriptBuilder& entry_word(std::string_view label);
  /// Header words 5 and 6.
  ScriptBuilder& locals(std::uint32_t variable_base, std::uint32_t flag_base);
  /// Zero words between the texts and the code, so that the code base moves further into the body.
  ScriptBuilder& code_padding(std::uint32_t words);
  /// Whether build() appends the idle loop (on by default). Without it the entry word defaults to code word 0.
  ScriptBuilder& idle_tail(bool on);

  /// The code word index that the next word will get.
  [[nodiscard]] std::uint32_t here() const noexcept { return static_cast<std::uint32_t>(code_.size()); }
  /// The code word index of a placed label; throws std::invalid_argument when it is not placed.
  [[nodiscard]] std::uint32_t label_index(std::string_view name) const;
  /// The script block.
  [[nodiscard]] std::vector<std::uint8_t> build() const;

 private:
  enum class Fixup { kOperand24, kHalfLow, kHalfHigh, kWord };
  struct Patch {
    std::size_t word = 0;
    Fixup how = Fixup::kOperand24;
    std::string label;
  };

  void emit_args(std::uint32_t first_word, std::span<const ScriptArg> args);
  void reference(Fixup how, std::string_view label);
  int add_message(std::vector<std::uint8_t> text);

  std::vector<std::uint32_t> code_;
  std::vector<Patch> patches_;
  std::map<std::string, std::uint32_t, std::less<>> labels_;
  std::vector<std::vector<std::uint8_t>> messages_;
  std::optional<std::string> entry_label_;
  std::uint32_t local_base_ = kDefaultLocalBase;
  std::uint32_t local_flag_base_ = kDefaultLocalFlagBase;
  std::uint32_t padding_ = 0;
  bool idle_tail_ = true;
};

// ---------------------------------------------------------------------------------------------------------------
// Map entries

/// A walk region (zone list kind 14, 88 bytes): a triangle and its plane; the box is computed from the vertices.
struct WalkRegion {
  std::array<std::array<std::int16_t, 3>, 3> vertices{};  // A, B, C as x, y, z in whole map units
  std::int16_t y_min = -32768;
  std::int16_t y_max = 32767;
  std::uint8_t enabled = 1;
  std::uint8_t group = 0;  // 126 marks the region where a fresh leader is placed
  std::uint8_t own_headings = 0;
  std::uint8_t sets_layer = 0;
  std::array<std::int32_t, 3> normal{0, 128, 0};  // ny 128: a level region
  std::uint16_t step_height = 0;
  std::array<std::int16_t, 8> headings{};
  std::uint8_t layer = 0;
};

/// The 88-byte record of a walk region.
[[nodiscard]] std::vector<std::uint8_t> BuildWalkRegion(const WalkRegion& region);

/// An obstacle (zone list kind 15, 48 bytes): up to 4 vertices; the box is computed from them.
struct Obstacle {
  std::vector<std::array<std::int16_t, 3>> vertices;  // x, y, z
  std::int16_t y_min = -32768;
  std::int16_t y_max = 32767;
  std::uint8_t enabled = 1;
  std::uint8_t group = 0;
};

/// The 48-byte record of an obstacle; throws std::invalid_argument for more than 4 vertices.
[[nodiscard]] std::vector<std::uint8_t> BuildObstacle(const Obstacle& obstacle);

/// The zone data of a map: a 4-byte head (grid width and height in 128-unit cells), one 96-byte header per
/// cell (16 list counts, then 16 list offsets from the zone data's start), then the lists. Cell 0 holds the
/// map-wide lists (kind 14 walk regions, kind 15 obstacles); a point's cell is (z / 128 + 1) x width + x / 128
/// + 1 from the grid origin.
inline constexpr std::size_t kZoneHeadBytes = 4;
inline constexpr std::size_t kZoneCellBytes = 96;
inline constexpr int kWalkRegionList = 14;
inline constexpr int kObstacleList = 15;
struct ZoneGrid {
  std::uint8_t width = 1;
  std::uint8_t height = 1;
  /// Records by (cell, list kind), in order.
  std::map<std::pair<int, int>, std::vector<std::vector<std::uint8_t>>> lists;
};

[[nodiscard]] std::vector<std::uint8_t> BuildZoneData(const ZoneGrid& grid);

/// The map text block: a 32-bit offset whose value + 8 is where the texts start, the shadow rectangles at
/// bytes 354 and 450, then the texts, each zero-terminated.
struct MapTextBlock {
  std::array<std::uint8_t, 4> shadow{0, 0, 16, 16};  // u0, v0, u1, v1
  std::array<std::uint8_t, 4> second_shadow{0, 0, 16, 16};
  std::vector<std::string> texts;
};

[[nodiscard]] std::vector<std::uint8_t> BuildMapTextBlock(const MapTextBlock& block);

/// The smallest sprite pack: no sets.
[[nodiscard]] std::vector<std::uint8_t> MinimalSpritePack();

/// A field map entry (archive entry 3207 + map): the section table of BuildChunkContainer and SLZ-packed
/// sections, in this order: kind 0 (map data record, texture table, textures, palettes: BuildBackgroundSection),
/// kind 1 (block 0 the script block, block 1 the text block), the sprite packs (kind 2, block 0 each), then the
/// marker and raw sections in the order they were added.
///
/// The map data record is BuildBackgroundRecord of the background fields (320 x 240 by default) with the field
/// header values below written into it and the zone data appended; the 32-bit value at 0x80 gives the zone
/// data's offset. Without a script the map gets one whose first frame returns at once and then idles.
class MapEntryBuilder {
 public:
  // Offsets of the map header values in the map data record.
  static constexpr std::size_t kStartX = 0x14;       // s32
  static constexpr std::size_t kStartZ = 0x1C;       // s32
  static constexpr std::size_t kStartY = 0x58;       // s16
  static constexpr std::size_t kZoneOriginX = 0x28;  // s32
  static constexpr std::size_t kZoneOriginZ = 0x2C;  // s32
  static constexpr std::size_t kSteerA = 0x0C;       // u16: steering when the value at 0x18 is below it
  static constexpr std::size_t kSteerB = 0x18;       // u16
  static constexpr std::size_t kStepUnit = 0x68;     // u16
  static constexpr std::size_t kProjection = 0x6A;   // u16
  static constexpr std::size_t kZoneOffset = 0x80;   // s32
  static constexpr std::size_t kHeadings = 0xCC;     // 8 x s16
  static constexpr std::uint16_t kDefaultStepUnit = 100;
  static constexpr std::uint16_t kDefaultProjection = 256;

  MapEntryBuilder();

  /// The background fields of the map data record (size, colour, pieces, cells, layers).
  MapEntryBuilder& background(const BackgroundSpec& recipe);
  /// Where a fresh leader is placed on a map without walk regions (whole units).
  MapEntryBuilder& start(std::int32_t x, std::int16_t y, std::int32_t z);
  /// The step unit (encounter distances, poison steps); 100 by default.
  MapEntryBuilder& step_unit(std::uint16_t value);
  /// The projection distance of the map's 3D view; 256 by default.
  MapEntryBuilder& projection(std::uint16_t value);
  /// The zone grid's origin (whole units); 0, 0 by default.
  MapEntryBuilder& zone_origin(std::int32_t x, std::int32_t z);
  /// The walking heading of each pad direction (up, up-right, right, ...); 512 k for direction k by default.
  MapEntryBuilder& headings(const std::array<std::int16_t, 8>& angles);
  /// Any other 16-bit or 32-bit header value, written after the named ones.
  MapEntryBuilder& header_u16(std::size_t offset, std::uint16_t value);
  MapEntryBuilder& header_u32(std::size_t offset, std::uint32_t value);

  /// The zone grid's size; lists added below go into it.
  MapEntryBuilder& zone_grid(std::uint8_t width, std::uint8_t height);
  /// A walk region or an obstacle appended to cell 0's list.
  MapEntryBuilder& walk_region(const WalkRegion& region);
  MapEntryBuilder& obstacle(const Obstacle& obstacle);
  /// Any record appended to list `kind` (0-15) of `cell` (a bad cell or kind throws at bytes()).
  MapEntryBuilder& zone_record(int cell, int kind, std::vector<std::uint8_t> record);
  /// Replaces the whole map data record (header and zone data are then the caller's).
  MapEntryBuilder& map_data(std::vector<std::uint8_t> record);

  /// A texture (block 2 + i of section 0) and a palette record (the last block).
  MapEntryBuilder& texture(const TexturePage& page);
  MapEntryBuilder& palette(const ColourTableRecord& record);

  /// The script block (built now from the builder, or given) and the text block of section 1.
  MapEntryBuilder& script(const ScriptBuilder& builder);
  MapEntryBuilder& script_block(std::vector<std::uint8_t> block);
  MapEntryBuilder& text_block(const MapTextBlock& block);
  MapEntryBuilder& text_block(std::vector<std::uint8_t> block);

  /// A kind-2 section holding a sprite pack.
  MapEntryBuilder& sprite_pack(std::vector<std::uint8_t> pack = MinimalSpritePack());
  /// A marker section of kind 5-12 whose block 0 holds `bytes` (kind 6: the section-6 program; kind 11: the
  /// 48-byte item records that the item patches see). Throws std::invalid_argument for another kind.
  MapEntryBuilder& marker(int kind, std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(16, 0));
  /// A section stored as given (not packed), for damaged or unusual entries.
  MapEntryBuilder& raw_section(std::int32_t kind, std::vector<std::uint8_t> bytes);
  /// Leaves out section 0 or 1.
  MapEntryBuilder& omit_section(int kind);
  /// SLZ packing of the script, text, sprite-pack and marker blocks (default 1, LZ).
  MapEntryBuilder& slz_type(std::uint8_t type);

  /// The unpacked map data record, script block and text block that the sections hold.
  [[nodiscard]] std::vector<std::uint8_t> map_data_bytes() const;
  [[nodiscard]] std::vector<std::uint8_t> script_bytes() const;
  [[nodiscard]] std::vector<std::uint8_t> text_bytes() const;
  /// The map entry.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;

 private:
  BackgroundSpec background_;
  std::map<std::size_t, std::pair<int, std::uint32_t>> header_;  // offset -> (width, value)
  ZoneGrid zones_;
  std::optional<std::vector<std::uint8_t>> map_data_;
  std::vector<TexturePage> textures_;
  std::vector<ColourTableRecord> palettes_;
  std::vector<std::uint8_t> script_;
  std::vector<std::uint8_t> text_;
  struct Section {
    std::int32_t kind = 0;
    std::vector<std::uint8_t> bytes;
    bool raw = false;  // stored as given instead of packed
  };
  std::vector<Section> extra_;
  bool with_graphics_ = true;
  bool with_script_ = true;
  std::uint8_t slz_type_ = 1;
};

// ---------------------------------------------------------------------------------------------------------------
// Program images and the system graphics

/// The field program image (archive entry 3100) laid out by North American console address from
/// kv::disc::kProgramImageBase up to the overlay images at 0x8007E000, with setters for the console tables
/// that the field reads. The constructor leaves every table zero; defaults() fills them all.
class FieldProgramImage : public ConsoleImageBuilder {
 public:
  static constexpr std::uint32_t kEnd = 0x8007E000u;
  static constexpr std::uint32_t kSqrtTable = 0x80077B2Cu;          // i16 per index 64-255
  static constexpr std::uint32_t kViewBaseMatrix = 0x80072E2Cu;     // 3 x 3 i16, 1.12, row by row
  static constexpr std::uint32_t kAtanTable = 0x8007803Cu;          // 1,025 x i16
  static constexpr std::uint32_t kMusicTable = 0x800750CCu;         // u16 per map-music index
  static constexpr std::uint32_t kSpritePackTable = 0x80077384u;    // u16 per index
  static constexpr std::uint32_t kResampleWeights = 0x80076384u;    // 32 x 32 u32, four sprite weights each
  static constexpr std::uint32_t kMessageSpeeds = 0x800751CCu;      // s32 per speed option; option 3 the fallback
  static constexpr std::uint32_t kWipeKinds = 0x8007448Cu;          // u32 per (mode - 5) / 2
  static constexpr std::uint32_t kRestorePositions = 0x800744CCu;   // s32 per battle list position 0-5
  static constexpr std::uint32_t kNameTexts = 0x800734C8u;          // 12 texts, 8 bytes apart
  static constexpr std::uint32_t kSymbolWidths = 0x80076318u;       // u8 per window symbol
  static constexpr std::uint32_t kSymbolY = 0x80076324u;            // u8 per window symbol
  static constexpr std::uint32_t kSymbolDescriptors = 0x80076330u;  // u8 per window symbol
  static constexpr std::uint32_t kSymbolPalettes = 0x8007633Cu;     // u32 per window symbol
  static constexpr std::uint32_t kFrameCorners = 0x80076364u;       // 4 x u32 descriptor numbers
  static constexpr std::uint32_t kFrameEdges = 0x80076374u;         // 4 x u32 descriptor numbers
  static constexpr std::uint32_t kEncounterTables = 0x80074FE0u;    // u32 address of a list per table
  static constexpr std::uint32_t kCalledEncounters = 0x800717A0u;   // u16 encounter numbers
  static constexpr std::uint32_t kExcludeListA = 0x80074CF0u;       // 0-terminated i16 list positions
  static constexpr std::uint32_t kExcludeListB = 0x80074D70u;       // 0-terminated i16 list positions
  static constexpr std::uint32_t kShortFormations = 0x80074534u;    // 10 u16 formations (two kinds fewer)
  static constexpr std::uint32_t kKind0Alternates = 0x8007B91Cu;    // 31 u16 formations (kind 0 is 1969)
  static constexpr std::uint32_t kKind0Pairs = 0x8007B95Cu;         // 15 x (u16 formation, u16 kind-0 entry)
  static constexpr std::uint32_t kFormationLevels = 0x8007B998u;    // u16 per formation
  static constexpr std::uint32_t kBattleVoices = 0x8007BDE8u;       // 12 u16 clip entries per character 1-12
  static constexpr std::uint32_t kCourierSprites = 0x800744EAu;     // i16 sprite id per courier kind
  static constexpr std::uint32_t kCourierAnimLists = 0x8007451Cu;   // u32 address of 4 i16 animations per kind
  /// The party records' tables.
  static constexpr std::uint32_t kFieldFlagTable = 0x80071968u;       // u8 per packed field index 0-31
  static constexpr std::uint32_t kSpecialtyTable = 0x8007197Cu;       // 3 x u8 skill ids per row, row 1 first
  static constexpr std::uint32_t kSuperSpecialtyTable = 0x800719AEu;  // 2 x u8 specialty ids per row, row 0 first
  static constexpr std::uint32_t kDefaultNames = 0x8007B6DCu;         // 8 bytes per character 1-12
  /// The talent rows of characters 1-12: ten pairs of u16 bit mask and u16 chance each.
  static constexpr std::array<std::uint32_t, 12> kTalentRows{0x8007B73Cu, 0x8007B764u, 0x8007B854u, 0x8007B7DCu,
                                                             0x8007B8F4u, 0x8007B7B4u, 0x8007B78Cu, 0x8007B87Cu,
                                                             0x8007B804u, 0x8007B82Cu, 0x8007B8A4u, 0x8007B8CCu};
  /// Where place() puts lists that tables point at: a stretch that no table named here uses.
  static constexpr std::uint32_t kPlacementArea = 0x8007D000u;
  static constexpr int kWindowSymbols = 10;
  /// Bytes copied from each name text (index 0 at kNameTexts).
  static constexpr std::array<std::uint8_t, 12> kNameTextLengths{5, 7, 7, 7, 5, 7, 7, 5, 6, 7, 5, 8};

  FieldProgramImage();

  /// The square-root and arctangent tables computed by formula: sqrt entry d = round(sqrt(d) x 512), so that
  /// the field's square root gives floor-near roots; arctangent entry r = round(atan(r / 1024) x 2048 / pi),
  /// 12-bit angles with entry 1024 = 512 (45 degrees).
  FieldProgramImage& math_tables();
  /// math_tables() and plausible values in every other named table: music index m (1-90) = entry 2640 + m,
  /// sprite-pack index k (0-31) = 3111 + 2k, message speeds 2, 4, 8 and 2, wipe index i = kind (i / 2) mod 8,
  /// restore positions 0-5 unchanged, the twelve name texts "Name0" to "Name11" cut to their lengths, window
  /// symbols 0-9 (width 16, y 0, descriptor 19 + g, palette 0x7FC1), frame corners 0-3 and edges 4-7.
  FieldProgramImage& defaults();

  /// One table entry each; an index outside the table throws std::invalid_argument. Square root: index
  /// 64-255; arctangent: 0-1024; map music: 0-97 (u16 entry numbers); sprite packs (ext 0xBB): u16 entry
  /// numbers; message speeds: option 0-3 (3 is read while no leader record is bound); wipe kinds: index
  /// (mode - 5) / 2 for modes 5-36; restore positions: battle list positions 0-5.
  FieldProgramImage& sqrt_entry(int index, std::int16_t value);
  FieldProgramImage& atan_entry(int index, std::int16_t value);
  FieldProgramImage& music(int index, std::uint16_t entry);
  FieldProgramImage& sprite_pack(int index, std::uint16_t entry);
  /// The matrix the field's view is built on (1.12, row by row); defaults() writes the identity.
  FieldProgramImage& view_base_matrix(const std::array<std::int16_t, 9>& rows);
  FieldProgramImage& message_speed(int option, std::int32_t value);
  FieldProgramImage& wipe_kind(int index, std::uint32_t kind);
  FieldProgramImage& restore_position(int position, std::int32_t value);
  /// Name text 0-11 (0 the second member's name on a normal start, 1 the first member's on a world start,
  /// 2-11 name slots 2-11); throws std::invalid_argument for a text longer than its copied length.
  FieldProgramImage& name_text(int index, std::string_view text);
  /// Window symbol 0-9: its width, y offset, sprite descriptor and 32-bit palette word.
  FieldProgramImage& window_symbol(int symbol, std::uint8_t width, std::uint8_t y, std::uint8_t descriptor,
                                   std::uint32_t palette);
  /// The message-window frame's descriptors: corners top-left, top-right, bottom-left, bottom-right; edges top,
  /// bottom, left, right.
  FieldProgramImage& window_frame(const std::array<std::uint32_t, 4>& corners,
                                  const std::array<std::uint32_t, 4>& edges);
  /// Encounter table `table`: a zero-terminated list of formation ids placed in the image, its address stored.
  FieldProgramImage& encounter_table(int table, const std::vector<std::int16_t>& formations);
  /// Entry of the called-encounter list (u16 encounter numbers).
  FieldProgramImage& called_encounter(int index, std::uint16_t encounter);
  /// Exclusion list 0 (at kExcludeListA, read while equipment flag bit 3 is set) or 1 (kExcludeListB, bit 4):
  /// the positions of an encounter list that are drawn again, written in place with their terminator. Throws
  /// std::invalid_argument for another list, a position of 0 (it would end the list) or a list too long for
  /// its place.
  FieldProgramImage& exclusion_list(int which, const std::vector<std::int16_t>& positions);
  /// Data-kind tables: short formation 0-9 (its battles load two kinds fewer), alternate kind-0 formation 0-30
  /// (its kind 0 is entry 1969) and kind-0 pair 0-14 (the formation's kind 0 is `entry`).
  FieldProgramImage& short_formation(int index, std::uint16_t formation);
  FieldProgramImage& alt_kind0_formation(int index, std::uint16_t formation);
  FieldProgramImage& kind0_pair(int index, std::uint16_t formation, std::uint16_t entry);
  /// The u16 level of formation 0-551 (bit 15: the top voice band).
  FieldProgramImage& formation_level(int formation, std::uint16_t level);
  /// The twelve battle voice-clip entries of character 1-12 (indexed by band + choice).
  FieldProgramImage& battle_voices(int character, const std::array<std::uint16_t, 12>& entries);

  // ---- Field movie tables ----
  static constexpr std::uint32_t kMovieTable = 0x800751ECu;     // u16 movie entry per movie number 0-31
  static constexpr std::uint32_t kSequenceTable = 0x8007522Cu;  // i16 cue-list entry per sequence number
  static constexpr int kSequenceNumbers = 64;                   // the numbers the fixtures fill
  /// The movie entry of movie number 0-31 and the cue-list entry of sequence number 0-63; another number
  /// throws std::invalid_argument. (The preload's second-entry table is the map-music table, music().)
  FieldProgramImage& movie(int number, std::uint16_t entry);
  FieldProgramImage& sequence(int number, std::uint16_t entry);

  /// The party records' field flag table as the records are laid out: fields 1-8 in the status record (field 1
  /// with 32-bit elements), fields 9-17 in the stats record; every other index 0.
  FieldProgramImage& party_field_flags();
  /// Field flag byte of packed field index 0-31 (bit 0: stats record, bit 1: 32-bit elements).
  FieldProgramImage& field_flag(int field, std::uint8_t flags);
  /// Specialty row 1-16: its three skill ids (0 = no skill).
  FieldProgramImage& specialty(int row, std::uint8_t a, std::uint8_t b, std::uint8_t c);
  /// Super specialty row 0-7: its specialties A and B.
  FieldProgramImage& super_specialty(int row, std::uint8_t a, std::uint8_t b);
  /// Character 1-12's default name slot (at most 8 bytes, zero-padded).
  FieldProgramImage& default_name(int character, std::string_view text);
  /// Pair 0-9 of character 1-12's talent row: the talent bits and the chance in percent.
  FieldProgramImage& talent(int character, int pair, std::uint16_t bits, std::uint16_t chance);
  /// Courier kind 0-5: its sprite id and its animations (departing, arriving, landing, standing), the list
  /// placed in the image and its address stored.
  FieldProgramImage& courier(int kind, std::int16_t sprite, const std::array<std::int16_t, 4>& anims);

  /// Copies bytes into the placement area (word-aligned) and returns their console address.
  std::uint32_t place(std::span<const std::uint8_t> bytes);

  /// The image as archive entry 3100 (one SLZ block; type 2 keeps the mostly empty image small).
  [[nodiscard]] std::vector<std::uint8_t> entry(std::uint8_t slz_type = 2) const {
    return ConsoleImageBuilder::entry(slz_type);
  }

 private:
  std::uint32_t next_free_ = kPlacementArea;
};

/// The field overlay image (archive entry 3101, based at 0x8007E000) with the hero's name and the twelve
/// default names that the party services copy.
class FieldOverlayImage : public ConsoleImageBuilder {
 public:
  static constexpr std::uint32_t kBase = 0x8007E000u;
  static constexpr std::uint32_t kHeroName = 0x8008EC40u;
  static constexpr std::uint32_t kNames = 0x8008EC48u;  // 8 bytes each

  /// Hero name "Taven" and names "Name1" to "Name12".
  FieldOverlayImage();
  /// Throws std::invalid_argument for a text of more than 7 bytes (its terminator ends the 8-byte slot).
  FieldOverlayImage& hero_name(std::string_view text);
  /// Name 0-11; throws std::invalid_argument for a text of more than 8 bytes.
  FieldOverlayImage& name(int index, std::string_view text);
  /// The textured effect rings' sprite records: four u16 texture words each, 8 bytes apart.
  static constexpr std::uint32_t kEffectSprites = 0x8008ED58u;
  static constexpr int kEffectSpriteCount = 64;
  /// Effect sprite record 0-63: its texture words t0 to t3; throws std::invalid_argument for another index.
  FieldOverlayImage& effect_sprite(int index, const std::array<std::uint16_t, 4>& words);

  [[nodiscard]] std::vector<std::uint8_t> entry(std::uint8_t slz_type = 2) const {
    return ConsoleImageBuilder::entry(slz_type);
  }
};

/// One entry of a hero's talent table: talent bits and the chance in percent.
struct TalentEntry {
  std::uint16_t bits = 0;
  std::uint16_t chance = 0;
};

/// The title program image (archive entry 1) with what a new game reads from it: the character list and the
/// two 12 x 12 tables of new_game_start, the two heroes' names and talent tables.
class TitleProgramImage : public ConsoleImageBuilder {
 public:
  static constexpr std::uint32_t kEnd = 0x80064000u;
  static constexpr std::uint32_t kCharacterList = 0x8004E32Cu;  // 12 bytes
  static constexpr std::uint32_t kTableA = 0x8004E338u;         // 144 bytes
  static constexpr std::uint32_t kTableB = 0x8004E3C8u;         // 144 bytes
  static constexpr std::uint32_t kHero1Name = 0x80063110u;      // 7 bytes copied
  static constexpr std::uint32_t kHero2Name = 0x80063118u;      // 5 bytes copied
  static constexpr std::uint32_t kHero1Talents = 0x80063170u;   // 10 x (u16 bits, u16 chance)
  static constexpr std::uint32_t kHero2Talents = 0x80063198u;

  /// Character list 0-11 in order; table A entry (i, j) = (i + j) mod 16, table B = (3i + 5j) mod 16; heroes
  /// "Taven" and "Mirra"; talent k = bit k with chance 100 for k = 0 and 25 otherwise.
  TitleProgramImage();
  /// The list of 12 character indexes (0-11) that orders the two tables.
  TitleProgramImage& character_list(const std::array<std::uint8_t, 12>& ids);
  /// Table 0 (A, header byte 75 on) or 1 (B, header byte 219 on), in list order.
  TitleProgramImage& table(int which, const std::array<std::uint8_t, 144>& values);
  /// Hero 1 or 2; throws std::invalid_argument for a name longer than its copied length.
  TitleProgramImage& hero_name(int hero, std::string_view text);
  /// Hero 1's or 2's talent table.
  TitleProgramImage& talents(int hero, const std::array<TalentEntry, 10>& entries);

  [[nodiscard]] std::vector<std::uint8_t> entry(std::uint8_t slz_type = 2) const {
    return ConsoleImageBuilder::entry(slz_type);
  }
};

/// The system graphics (archive entry 3110): one SLZ block U whose 32-bit values at 0, 12 and 16 give the
/// party window's text block, the record C (palette 1 at C + its value at 0, plus 4; texture 1 at C + its
/// value at 4: width, height, texels; the 8-byte sprite descriptors from C + 12) and the record D (palette 2
/// at D + 4, texture 2 of 256 x 48 at D + 0x208).
class SystemGraphicsBuilder {
 public:
  /// The descriptor whose rectangle is the game-over picture (bytes 0x1ba-0x1bd after the table's start).
  static constexpr int kGameOverDescriptor = 55;
  static constexpr int kDefaultDescriptors = 64;

  /// 64 descriptors of 16 x 16 on a grid (descriptor k at u 16 (k mod 16), v 16 (k / 16)), the game-over
  /// picture (0, 192)-(128, 224), grey palettes, a 64 x 64 texture 1 and zero texels.
  SystemGraphicsBuilder();
  /// Sprite descriptor 0-255: top-left and bottom-right texture coordinates (the table grows to hold it).
  SystemGraphicsBuilder& descriptor(int index, std::uint8_t u0, std::uint8_t v0, std::uint8_t u1, std::uint8_t v1);
  /// The text block that the party window reads (16 zero bytes by default).
  SystemGraphicsBuilder& party_texts(std::vector<std::uint8_t> text_block);

  /// The unpacked block U.
  [[nodiscard]] std::vector<std::uint8_t> bytes() const;
  /// Archive entry 3110.
  [[nodiscard]] std::vector<std::uint8_t> entry() const;

 private:
  std::vector<std::array<std::uint8_t, 4>> descriptors_;
  std::vector<std::uint8_t> texts_;
};

// ---------------------------------------------------------------------------------------------------------------
// Whole field discs

/// What a field fixture disc holds. Entries left unset get the defaults named here; `entries` adds more and
/// replaces any of them.
struct FieldDiscOptions {
  int release = 0;  // the release table's index; the program images only resolve on other releases when
                    // the test injects their mapping rows
  int disc = 1;
  SectorFormat format = SectorFormat::kPlain2048;
  /// Field map number (not 1-3, at most 826) -> map entry, stored as archive entry 3207 + map.
  std::map<int, std::vector<std::uint8_t>> maps;
  std::optional<std::vector<std::uint8_t>> field_program;    // 3100: FieldProgramImage().defaults().entry()
  std::optional<std::vector<std::uint8_t>> field_overlay;    // 3101: FieldOverlayImage().entry()
  std::optional<std::vector<std::uint8_t>> system_graphics;  // 3110: SystemGraphicsBuilder().entry()
  std::optional<std::vector<std::uint8_t>> title_program;    // 1: TitleProgramImage().entry()
  /// The party sprite packs 3111 + 2k and 3175 + k (k = 0-31), each a minimal pack.
  bool party_sprite_packs = true;
  std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
  /// Entries of a disc cut short: each table row claims the given number of sectors from kCutShortLba, past the
  /// image's end, so the entry's size reads as listed while every read of it fails. Replaces `entries` there.
  std::map<std::uint32_t, std::uint32_t> cut_short;
};

/// The first sector the table rows of FieldDiscOptions::cut_short name (far past any fixture disc's end).
inline constexpr std::uint32_t kCutShortLba = 0x100000;

/// The first party sprite-pack entry and the second one's first entry.
inline constexpr std::uint32_t kPartyPackEntryA = 3111;
inline constexpr std::uint32_t kPartyPackEntryB = 3175;
/// Archive entry of field map m: kFieldMapEntryBase + m.
inline constexpr std::uint32_t kFieldMapEntryBase = 3207;

/// MakeGameDiscRecipe of the release and disc with the field's entries added. Throws std::invalid_argument for a
/// map number outside the field maps.
[[nodiscard]] DiscRecipe MakeFieldDiscRecipe(const FieldDiscOptions& options);

/// Writes the field disc into `folder` (`base`.iso or .bin, and `base`.cue, which is what the game opens).
CdImageFiles MakeFieldDisc(const FieldDiscOptions& options, const std::filesystem::path& folder,
                           std::string_view base = "Field");

/// The field disc opened in memory.
[[nodiscard]] std::unique_ptr<BuiltDisc> OpenFieldDisc(const FieldDiscOptions& options);

/// Archive entries opened as a disc in memory and installed as the current archive of disc 1, so that the program
/// images among them (the field's 3100, the title's 1) resolve through the file-image code as they do in the game.
/// The file images are reset when it is made and when it goes (unless a newer one has replaced it).
using InstalledDiscEntries = std::map<std::uint32_t, std::vector<std::uint8_t>>;
class InstalledDisc {
 public:
  explicit InstalledDisc(InstalledDiscEntries entries);
  ~InstalledDisc();
  InstalledDisc(const InstalledDisc&) = delete;
  InstalledDisc& operator=(const InstalledDisc&) = delete;
  [[nodiscard]] BuiltDisc& built() { return *disc_; }

 private:
  std::unique_ptr<BuiltDisc> disc_;
};

/// korvane run headless without sound on the fixture disc `cue` (disc 1), with HOME and the XDG folders under
/// `home` so that no player's configuration is read, and without the developer variables of the calling shell;
/// `env` (NAME=value ..., already quoted) goes before the program, `args` after it. Output and errors together.
ShellRun RunKorvaneOnDisc(const std::filesystem::path& home, const std::filesystem::path& cue, const std::string& args,
                          const std::string& env = "");

/// The two blocks a battle hands back to the field: `list` (block 12), the map's entry list as 16-bit words with
/// the count of positions in word 16, where a word below -1 names an entry the battle kept; `bytes` (block 10),
/// the kept entries' contents one after the other in list order. `words` are the list's words as the battle left
/// them (at most 16), `contents` the kept entries' bytes by entry id (an entry not given counts as empty).
struct BattleHandBack {
  std::vector<std::uint8_t> list, bytes;
};
[[nodiscard]] BattleHandBack MakeBattleHandBack(const std::vector<std::int16_t>& words,
                                                const std::map<std::int32_t, std::vector<std::uint8_t>>& contents);

/// The blocks of a state dump (KV_STATE_DUMP) in file order: block 9 (field state), 2 (game header), 3 (member
/// status), 4 (member stats) and 6 (inventory). All empty when the file is missing or not a dump's size.
struct StateDump {
  std::vector<std::uint8_t> field, header, status, stats, inventory;
};
inline constexpr std::size_t kStateDumpField = 2624;
inline constexpr std::size_t kStateDumpHeader = 672;
inline constexpr std::size_t kStateDumpStatus = 768;
inline constexpr std::size_t kStateDumpStats = 1664;
inline constexpr std::size_t kStateDumpInventory = 3112;
[[nodiscard]] StateDump ReadStateDump(const std::filesystem::path& path);
/// The count of an item over a dump's inventory entries (id in bits 0-9, count in bits 10-14).
[[nodiscard]] int ItemCount(const std::vector<std::uint8_t>& inventory, int item);

}  // namespace kv::test
