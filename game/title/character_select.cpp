// The character select: the member texts, the member window and face panel, the face thumbnails and portraits
// loaded into video memory, and the screen's frame loop with its opening and closing reports.
//
// Index: Member texts · Select data and pictures · Windows · Screen
#include "game/title/character_select.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "disc/file_image.h"
#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/title/new_game_windows.h"
#include "game/title/title_program.h"
#include "game/title/title_text.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_context.h"
#include "runtime/host/texture_upload.h"

// ---- Member texts ----

namespace kv::game::charselect {
namespace {

// One member's texts: the full name, then up to four description lines (null where absent). Each line keeps to
// 34 characters so that it fits the member window's 216 pixels in the title font.
struct MemberText {
  const char* full_name;
  std::array<const char*, 4> lines;
};

constexpr std::array<MemberText, kMemberCount> kMemberTexts{{
    {"Taven Arlow", {nullptr, nullptr, nullptr, nullptr}},
    {"Mirra Sedane", {nullptr, nullptr, nullptr, nullptr}},
    {"Soline Varet",
     {"A healer from the river towns who", "walked away from her order to see", "what lies past the mountains.",
      nullptr}},
    {"Dufrey Holm",
     {"A retired guard with a long spear", "and longer stories. Slow to move,", "hard to knock down.", nullptr}},
    {"Kaelor Brisk",
     {"A courier who never lost a letter.", "Quick on his feet and quicker", "with a throwing knife.", nullptr}},
    {"Quenna Lisse", {"A scholar of old glyphs. Her", "spells are few but strike true.", nullptr, nullptr}},
    {"Brannoc Dell", {"A smith's son with a heavy hammer.", "He hits hard and laughs harder.", nullptr, nullptr}},
    {"Orrin Vael", {"A wandering archer who keeps to", "the edge of every fight.", nullptr, nullptr}},
    {"Velda Marr", {"A sailor with a cutlass and a map", "of every harbour on the coast.", nullptr, nullptr}},
    {"Halric Stone", {"A quiet monk whose fists move", "faster than most eyes can follow.", nullptr, nullptr}},
    {"Elwyn Faye", {"A young mage who learns each", "spell by getting it wrong once.", nullptr, nullptr}},
    {"Minari Oake", {"A hunter from the northern woods", "who talks to her falcon more", "than to people.", nullptr}},
}};

}  // namespace

const char* member_full_name(int member) {
  if (member < 1 || member > kMemberCount) return "";
  return kMemberTexts[static_cast<std::size_t>(member - 1)].full_name;
}

}  // namespace kv::game::charselect

// ---- Select data and pictures ----

namespace kv::game::title {
namespace {

// Archive entries of the character select.
constexpr std::int32_t kEntryTextsA = 2995;        // text block A and font 1
constexpr std::int32_t kEntryTextsB = 3000;        // text block B and font 2
constexpr std::int32_t kEntryPortraitBase = 3027;  // portrait of member m: 3027 + m
constexpr std::int32_t kEntryFaceBase = 4464;      // face of member k: 4464 + k

// The program image (archive file 2994, loaded at 0x8007E000) with each member's label index.
constexpr std::int32_t kLabelImageFile = 2994;
constexpr std::uint32_t kLabelImageBase = 0x8007E000u;
constexpr std::uint32_t kLabelTableAddress = 0x80088012u;  // u16 per member number

// Portrait slots in video memory (16-bit pictures), and the thumbnails' place.
constexpr std::array<int, 2> kPortraitSlotX{320, 576};
constexpr int kPortraitSlotY = 256;
constexpr int kThumbX = 576;
constexpr int kThumbY = 0;

// Face entries: sectors of 2,048 bytes whose bytes 16 to 2,047 carry the picture.
constexpr std::size_t kSector = 2048;
constexpr std::size_t kSectorHeader = 16;
constexpr std::size_t kFaceHeader = 20;  // u32 at 4 is the kind (2: 16-bit), u16 width at 16, u16 height at 18
constexpr std::uint32_t kFaceKind16Bit = 2;

constexpr int kDepth16 = 2;

// The font's bytes of a text block: from the offset in its word at byte 4 to the end.
std::vector<std::uint8_t> font_of(const std::vector<std::uint8_t>& block) {
  if (block.size() < 8) return {};
  const std::uint32_t offset = runtime::load_u32le(block, 4).value_or(0);
  if (offset >= block.size()) return {};
  return {block.begin() + static_cast<std::ptrdiff_t>(offset), block.end()};
}

// The payload of a face entry: bytes 16 to 2,047 of every complete sector.
std::vector<std::uint8_t> face_payload(const std::vector<std::uint8_t>& entry) {
  std::vector<std::uint8_t> payload;
  for (std::size_t at = 0; at + kSector <= entry.size(); at += kSector) {
    payload.insert(payload.end(), entry.begin() + static_cast<std::ptrdiff_t>(at + kSectorHeader),
                   entry.begin() + static_cast<std::ptrdiff_t>(at + kSector));
  }
  return payload;
}

// Shrinks a face picture into its 22 x 22 cell of the thumbnails: each cell pixel is the per-channel mean of
// the source pixels of its box.
void shrink_face(const std::vector<std::uint8_t>& payload, std::vector<std::uint16_t>& thumbs, int cell_x, int cell_y) {
  if (payload.size() < kFaceHeader || runtime::load_u32le(payload, 4).value_or(0) != kFaceKind16Bit) return;
  const int w = runtime::load_u16le(payload, 16).value_or(0);
  const int h = runtime::load_u16le(payload, 18).value_or(0);
  if (w == 0 || h == 0) return;
  if ((payload.size() - kFaceHeader) / 2 < static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return;
  auto pixel = [&](int px, int py) {
    const std::size_t at =
        kFaceHeader + 2 * (static_cast<std::size_t>(py) * static_cast<std::size_t>(w) + static_cast<std::size_t>(px));
    return static_cast<std::uint16_t>(payload[at] | (payload[at + 1] << 8));
  };
  constexpr int kCell = kThumbCell;
  for (int r = 0; r < kCell; ++r) {
    const int y0 = r * h / kCell;
    const int y1 = (r + 1) * h / kCell;
    for (int c = 0; c < kCell; ++c) {
      const int x0 = c * w / kCell;
      const int x1 = (c + 1) * w / kCell;
      const long count = static_cast<long>(x1 - x0) * (y1 - y0);
      if (count <= 0) continue;  // a box without a source pixel leaves the cell pixel transparent
      long red = 0, green = 0, blue = 0;
      for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
          const std::uint16_t p = pixel(px, py);
          red += p & 0x1F;
          green += (p >> 5) & 0x1F;
          blue += (p >> 10) & 0x1F;
        }
      }
      auto mean = static_cast<std::uint16_t>((red / count) | ((green / count) << 5) | ((blue / count) << 10));
      // Colour 0 is transparent on the console: a black mean gets the mask bit so that it stays opaque.
      if (mean == 0) mean = 0x8000;
      thumbs[static_cast<std::size_t>(cell_y + r) * kThumbWidth + static_cast<std::size_t>(cell_x + c)] = mean;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> load_entry_block0(DiscLoader& loader, int entry) {
  const std::vector<std::uint8_t> bytes = load_entry_into(loader, entry);
  if (bytes.empty()) return {};
  std::optional<std::vector<std::uint8_t>> block = disc::slz_load_entry(bytes, 0, 0);
  return block ? std::move(*block) : std::vector<std::uint8_t>{};
}

int load_portrait(DiscLoader& loader, int slot, int member) {
  if (slot < 0 || slot > 1 || member < 1 || member > charselect::kMemberCount) return 0;
  const std::vector<std::uint8_t> block = load_entry_block0(loader, kEntryPortraitBase + member);
  const ImageBlockView image = parse_image_block(block);
  if (!image.valid || image.width_pixels <= 0 || image.height <= 0) return 0;
  const std::size_t count = static_cast<std::size_t>(image.width_units) * static_cast<std::size_t>(image.height);
  if (image.pixel_words < count) return 0;
  // The block's pixel words are little-endian bytes; copied into aligned words for the upload.
  std::vector<std::uint16_t> pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<std::uint16_t>(image.pixels[2 * i] | (image.pixels[2 * i + 1] << 8));
  }
  upload_texture(psyq::gpu_state(), pixels.data(), kDepth16, 1, kPortraitSlotX[static_cast<std::size_t>(slot)],
                 kPortraitSlotY, image.width_units, image.height);
  psyq::gpu_sync(0);
  return image.width_units;
}

std::vector<std::uint16_t> build_face_thumbnails(DiscLoader& loader) {
  std::vector<std::uint16_t> thumbs(static_cast<std::size_t>(kThumbWidth) * kThumbHeight, 0);
  for (int k = 1; k <= charselect::kMemberCount; ++k) {
    const std::int32_t entry = kEntryFaceBase + k;
    if (loader.entry_size(entry) < kSector) continue;
    const std::vector<std::uint8_t> payload = face_payload(load_entry_into(loader, entry));
    shrink_face(payload, thumbs, ((k - 1) % kThumbColumns) * kThumbCell, ((k - 1) / kThumbColumns) * kThumbCell);
  }
  return thumbs;
}

bool character_select_accepts(int member, int hero, int fixed_member, std::span<const int> allowed) {
  if (fixed_member != 0) return member == fixed_member;
  return member == hero || std::find(allowed.begin(), allowed.end(), member) != allowed.end();
}

int character_select_move(int cursor, std::uint16_t buttons) {
  int column = (cursor - 1) % kGridColumns;
  int row = (cursor - 1) / kGridColumns;
  // Each direction is applied in turn, horizontal first; opposite directions together cancel except at the
  // edge where the first one cannot move.
  if ((buttons & kPadLeft) != 0 && column > 0) --column;
  if ((buttons & kPadRight) != 0 && column < kGridColumns - 1) ++column;
  if ((buttons & kPadUpMask) != 0 && row > 0) --row;
  if ((buttons & kPadDownMask) != 0 && row < kGridRows - 1) ++row;
  return row * kGridColumns + column + 1;
}

}  // namespace kv::game::title

// ---- Windows ----

namespace kv::game::charselect {
namespace {

constexpr int kMemberPoolUnits = 384;
constexpr int kFacePoolUnits = 48;
constexpr int kLineHeight = 14;
constexpr int kWindowTextWidth = 216;  // the widest a line may be
constexpr std::size_t kMaxLines = 7;
constexpr int kHeroTextBase = 25;  // title text ids 7 m + 25 + i hold the heroes' seven lines
constexpr int kColourName = 4;
constexpr int kColourText = 0;

// Text lists of the blocks.
constexpr int kListKind = 11;
constexpr int kListKindDetail = 10;
constexpr int kListLabels = 7;
constexpr int kLabelString = 2;
constexpr int kListLabelValues = 3;

// Puts the run's font in place of the title font for as long as it lives.
class FontSwap {
 public:
  FontSwap(SelectData* data, int font) : font_(pick(data, font)) {
    if (font_ != nullptr) std::swap(*font_, title::title_text().font);
  }
  ~FontSwap() {
    if (font_ != nullptr) std::swap(*font_, title::title_text().font);
  }
  FontSwap(const FontSwap&) = delete;
  FontSwap& operator=(const FontSwap&) = delete;

 private:
  static std::vector<std::uint8_t>* pick(SelectData* data, int font) {
    if (data == nullptr) return font == 0 ? nullptr : &empty_font();
    if (font == 1) return &data->font_1;
    if (font == 2) return &data->font_2;
    return nullptr;
  }
  // Without select data fonts 1 and 2 are empty: their runs measure and draw nothing.
  static std::vector<std::uint8_t>& empty_font() {
    static std::vector<std::uint8_t> none;
    none.clear();
    return none;
  }
  std::vector<std::uint8_t>* font_;
};

MemberRun run_of(std::vector<std::uint8_t> codes, int font) { return MemberRun{std::move(codes), font}; }

MemberRun title_run(std::string_view text) { return run_of(title::encode_title_string(text), 0); }

// A title text table entry as codes (up to its terminator); empty when the id is missing.
std::vector<std::uint8_t> title_entry_codes(int id) {
  std::vector<std::uint8_t> codes;
  if (const auto found = title::title_text_find(id)) {
    const std::span<const std::uint8_t> text = *found;
    for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
      codes.push_back(text[i]);
      // A two-byte code keeps its second byte even when it is zero.
      if ((text[i] & 0x80) != 0 && i + 1 < text.size()) codes.push_back(text[++i]);
    }
  }
  codes.push_back(0);
  return codes;
}

// The label index of a member from the program image of file 2994; 0 when it does not hold the address.
int label_index(int member) {
  const std::span<const std::uint8_t> at =
      disc::image_span(title::kLabelImageFile, title::kLabelImageBase,
                       title::kLabelTableAddress + 2u * static_cast<std::uint32_t>(member));
  return runtime::load_u16le(at, 0).value_or(0);
}

}  // namespace

int member_lines_width(std::span<const MemberRun> runs, SelectData* data) {
  int width = 0;
  for (const MemberRun& run : runs) {
    const FontSwap swap(data, run.font);
    width += title::title_text_width(run.codes);
  }
  return width;
}

MemberWindow::MemberWindow(SelectData* data) : Window(kMemberPoolUnits), data_(data) {}

void MemberWindow::set_member(int member) {
  lines_.clear();
  if (member < 1 || member > kMemberCount) return;
  if (member <= 2) {
    for (int i = 0; i < 7; ++i) {
      lines_.push_back(MemberLine{{run_of(title_entry_codes(7 * member + kHeroTextBase + i), 0)},
                                  i == 0 ? kColourName : kColourText});
    }
    return;
  }
  const int row = member - 1;
  const MemberText& text = kMemberTexts[static_cast<std::size_t>(row)];
  static const std::vector<std::uint8_t> kNoBlock;
  const std::vector<std::uint8_t>& block_a = data_ != nullptr ? data_->block_a : kNoBlock;
  const std::vector<std::uint8_t>& block_b = data_ != nullptr ? data_->block_b : kNoBlock;

  lines_.push_back(MemberLine{{title_run(text.full_name)}, kColourName});

  std::vector<std::uint8_t> kind = title::text_block_string(block_a, kListKind, row);
  std::vector<std::uint8_t> detail = title::text_block_string(block_a, kListKindDetail, row);
  MemberLine kind_line{{run_of(kind, 1), title_run(". "), run_of(detail, 1)}, kColourText};
  if (member_lines_width(kind_line.runs, data_) > kWindowTextWidth) {
    // Too wide for one line: the two strings go on lines of their own.
    lines_.push_back(MemberLine{{run_of(std::move(kind), 1)}, kColourText});
    lines_.push_back(MemberLine{{run_of(std::move(detail), 1)}, kColourText});
  } else {
    lines_.push_back(std::move(kind_line));
  }

  lines_.push_back(MemberLine{{run_of(title::text_block_string(block_a, kListLabels, kLabelString), 1), title_run(": "),
                               run_of(title::text_block_string(block_b, kListLabelValues, label_index(member)), 2)},
                              kColourText});

  for (const char* line : text.lines) {
    if (line == nullptr || lines_.size() >= kMaxLines) continue;
    MemberLine description{{title_run(line)}, kColourText};
    if (member_lines_width(description.runs, data_) > kWindowTextWidth) {
      runtime::warn_once(std::string("charselect-wide-") + line,
                         std::string("[ap] character select: a line wider than the window: ") + line);
    }
    lines_.push_back(std::move(description));
  }
}

void MemberWindow::update() {
  push_screen_area();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    int at = 0;
    for (const MemberRun& run : lines_[i].runs) {
      const FontSwap swap(data_, run.font);
      const std::uint32_t end = draw_text(at, kLineHeight * static_cast<int>(i), run.codes, lines_[i].colour);
      at = static_cast<std::int16_t>(end & 0xFFFF);
    }
  }
  push_clip();
  draw_shade();
}

FacePanel::FacePanel() : Window(kFacePoolUnits) {}

void FacePanel::update() { draw_shade(); }

}  // namespace kv::game::charselect

// ---- Screen ----

namespace kv::game::title {
namespace {

constexpr std::uint32_t kCmdRect = 0x60;  // monochrome rectangle, opaque
constexpr int kTpageThumbs = 265;         // 16-bit at VRAM (576, 0)
constexpr int kPortraitRight = 312;
constexpr int kLevelFull = 256;
constexpr int kLevelStep = 32;
constexpr std::uint32_t kFrameAccepted = 0x60E0F0u;
constexpr std::uint32_t kFrameRefused = 0x5050A0u;
constexpr int kFaceSize = 22;

struct PortraitSlot {
  int member = 0;
  int width = 0;
};

// The place of member k's face on the screen in pick mode (a 4 x 3 grid).
std::array<int, 2> face_place(int k) {
  return {((k - 1) % kGridColumns) * 28 + 14, ((k - 1) / kGridColumns) * 25 + 46};
}

void push_face(DrawList& list, int k, int x, int y, int grey, bool under, bool accepted) {
  const int u = ((k - 1) % kThumbColumns) * kThumbCell;
  const int v = ((k - 1) / kThumbColumns) * kThumbCell;
  push_sprite(list, kCmdSprite, grey, x, y, kFaceSize, kFaceSize, u, v, 0);
  draw_list_push_mode(list, 0, 0, kTpageThumbs);
  if (under) {
    draw_list_emit(list, std::array<std::uint32_t, 3>{gpu_command(kCmdRect, accepted ? kFrameAccepted : kFrameRefused),
                                                      gpu_xy(x - 2, y - 2), gpu_xy(kFaceSize + 4, kFaceSize + 4)});
  }
}

}  // namespace

int run_character_select(NewGameFlow& flow, int hero, int fixed_member, std::span<const int> allowed,
                         int previous_pick) {
  using charselect::member_full_name;
  TitleContext& context = title_context();
  DiscLoader& loader = context.loader != nullptr ? *context.loader : game_context()->loader;
  if (hero != 2) hero = 1;
  // A fixed member outside the members cannot be shown: the screen then lets the player pick.
  if (fixed_member < 1 || fixed_member > charselect::kMemberCount) fixed_member = 0;
  const bool pick_mode = fixed_member == 0;

  charselect::SelectData data;
  data.block_a = load_entry_block0(loader, kEntryTextsA);
  data.font_1 = font_of(data.block_a);
  data.block_b = load_entry_block0(loader, kEntryTextsB);
  data.font_2 = font_of(data.block_b);
  {
    const std::vector<std::uint16_t> thumbs = build_face_thumbnails(loader);
    upload_texture(psyq::gpu_state(), thumbs.data(), kDepth16, 0, kThumbX, kThumbY, kThumbWidth, kThumbHeight);
    psyq::gpu_sync(0);
  }

  int cursor = previous_pick >= 1 && previous_pick <= charselect::kMemberCount ? previous_pick : hero;
  if (!pick_mode) {
    cursor = fixed_member;
    runtime::log_printf("[ap] character select opens: %s\n",
                        (std::string(member_full_name(fixed_member)) + " to confirm").c_str());
  } else {
    int choices = 0;
    for (int k = 1; k <= charselect::kMemberCount; ++k) {
      if (character_select_accepts(k, hero, 0, allowed)) ++choices;
    }
    runtime::log_printf("[ap] character select opens: %s\n", (std::to_string(choices) + " of 12 to pick").c_str());
  }

  bool backed_out = false;
  {
    charselect::MemberWindow member(&data);
    member.set_rect(8, 120, 232, 114);
    member.set_member(cursor);
    charselect::FacePanel panel;
    if (pick_mode) {
      panel.set_rect(4, 38, 134, 82);
    } else {
      panel.set_rect(4, 38, 50, 48);
    }

    std::array<PortraitSlot, 2> slots{PortraitSlot{cursor, load_portrait(loader, 0, cursor)}, PortraitSlot{}};
    std::size_t current = 0;
    std::array<int, 2> levels{kLevelFull, 0};
    flow.backed_out = false;
    pad_clear_latched(0);
    ScreenFade fade{240, kLevelStep, false};
    const disc::LanguageUiTable& language = disc::language_sprite_table(disc::release_language());

    bool done = false;
    while (!done) {
      screen_frame_begin({&flow.list, &member.list, &panel.list});
      fade.push(member.list, 8);
      done = fade.advance();

      const std::uint16_t pressed = pad_pressed_latched(0);
      const std::uint16_t repeat = pad_pressed_repeat(0);
      pad_clear_latched(0);
      if (!fade.leaving) {
        const bool confirm = (pressed & kPadConfirm) != 0;
        const bool circle = (pressed & kPadCircle) != 0;
        if (confirm) {
          if (character_select_accepts(cursor, hero, fixed_member, allowed)) {
            flow.backed_out = false;
            play_title_sfx(kSfxConfirm);
            fade.leaving = true;
          } else {
            play_title_sfx(kSfxRefused);
            runtime::warn_once("charselect-refused",
                               "[ap] character select: this seed's party has no place for that member");
          }
        }
        if (circle) {
          flow.backed_out = true;
          play_title_sfx(kSfxBack);
          fade.leaving = true;
        }
        if (!confirm && !circle && pick_mode && (repeat & kPadDirections) != 0) {
          const int moved = character_select_move(cursor, repeat);
          if (moved != cursor) {
            cursor = moved;
            play_title_sfx(kSfxMove);
            member.set_member(cursor);
            current ^= 1;
            // The other slot may still hold this member's picture (the player came back): no reload then.
            if (slots[current].member != cursor)
              slots[current] = {cursor, load_portrait(loader, static_cast<int>(current), cursor)};
          }
        }
      }

      push_sprite(flow.list, kCmdSprite, kGreyPicture, 8, 192, 128, 32, 0, 160, 0x7801);
      draw_list_push_mode(flow.list, 0, 0, kTpagePictures);
      push_sprite(flow.list, kCmdSpriteSemi, kGreyHeading, language.fields[kLangHeroBannerX], 28, 216, 16, 0, 208,
                  0x7806);
      draw_list_push_mode(flow.list, 0, 0, kTpagePicturesAdd);

      levels[current] = std::min(levels[current] + kLevelStep, kLevelFull);
      levels[current ^ 1] = std::max(levels[current ^ 1] - kLevelStep, 0);
      for (std::size_t s : {current, current ^ 1}) {
        if (levels[s] == 0 || slots[s].width == 0) continue;
        push_sprite(flow.list, levels[s] == kLevelFull ? kCmdSprite : kCmdSpriteSemi, (levels[s] * 9) >> 4,
                    kPortraitRight - slots[s].width, 0, slots[s].width, kScreenHeight, 0, 0, 0);
        draw_list_push_mode(flow.list, 0, 0, (kPortraitSlotX[s] / 64) | 0x130);
      }

      for (int k = 1; k <= charselect::kMemberCount; ++k) {
        if (!pick_mode && k != fixed_member) continue;
        const std::array<int, 2> at = pick_mode ? face_place(k) : std::array<int, 2>{14, 46};
        const bool under = k == cursor;
        const bool accepted = character_select_accepts(k, hero, fixed_member, allowed);
        const int grey = under ? 128 : (!pick_mode || accepted) ? 88 : 32;
        push_face(panel.list, k, at[0], at[1], grey, under, accepted);
      }
      panel.update();
      member.update();

      push_backdrop(flow.list, BackdropKind::kB);
      title_music_step(flow.load_buffer, flow.sequence);
      screen_frame_end(flow, 2, {&flow.list, &panel.list, &member.list});
    }
    backed_out = flow.backed_out;
    psyq::wait_vblank(2);
  }
  // The hero select draws the heroes' portraits from the same slots: put them back.
  load_portrait(loader, 0, 1);
  load_portrait(loader, 1, 2);
  if (flow.display_count == 0) psyq::set_display_enabled(1);
  const char* note = backed_out ? " (backed out)" : cursor == hero ? " (the hero: nobody extra)" : "";
  runtime::log_printf("[ap] character select: %s%s\n", member_full_name(cursor), note);
  return cursor;
}

}  // namespace kv::game::title
