// The spell data commands: the command stream of a spell data block, one command per frame. The commands unpack
// the spell's sub-files out of the same block, move its bank images into video memory, bind them to the cast's
// sprite set, start sound records and store words for the handler. Each load pauses the stream for
// ceil(size / 8192) ticks.
//
// The cast's tables go onto the anchor's SpriteSet as:
//   sprite_data (animation table)      -> animations
//   sprite_frames (sequence table)     -> sequences
//   anim_files[b] (frame table, bank b) -> layouts[b]
//   image_files[b] (bank image file b)  -> images[b]
//   texture page of bank b's first image -> tpage[b]
//   palette id of bank b                 -> palette[b]
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "disc/slz.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/party_loader.h"
#include "psyq/sound_driver.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"

namespace kv::game::battle {

namespace {

using runtime::ByteSpan;

constexpr std::int64_t kTransferPerTick = 8192;
constexpr int kPaletteRowOwn = 489;    // palette row of a cast whose slot equals its data flag
constexpr int kPaletteRowOther = 491;  // palette row otherwise
constexpr int kImageColumnEven = 704;
constexpr int kImageColumnOdd4 = 768;
constexpr int kImageColumnOdd8 = 832;
constexpr int kImageRowStep = 256;
constexpr std::size_t kSmallestBankFile = 12;

// Little-endian reads that give 0 for bytes past the end.
using runtime::u16le_or_zero;
using runtime::u32le_or_zero;

// The SLZ block at `offset` of the data unpacked; empty when it does not unpack.
SpellBytes unpack_at(ByteSpan data, std::uint32_t offset) {
  std::optional<SpellBytes> out = disc::slz_load_entry(data, offset, 0);
  return out ? std::move(*out) : SpellBytes{};
}

// The byte count of a sub-file as a pause budget.
std::int32_t transfer_size(const SpellBytes& file) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(file.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
}

bool sound_driver_busy() {
  const psyq::SoundDriver* d = battle_globals().sound;
  return d != nullptr && psyq::snd_is_busy(*d);
}

// Moves bank b's image file into video memory: its palette, then its images, placed by the count of images
// this cast has uploaded so far; binds the palette id and the first image's texture page to the sprite set.
void upload_bank(SpellCast& cast, std::size_t b) {
  SpriteSet* set = cast.anchor.sprite_set;
  const SpellBytes& file = cast.image_files[b & 7u];
  if (set == nullptr || file.size() < kSmallestBankFile) return;
  const ByteSpan f(file);
  const std::uint32_t palette_at = u32le_or_zero(f, 0);
  const std::uint16_t flags = u16le_or_zero(f, palette_at);
  const bool eight_bit = (flags & 0x8000u) != 0;

  set->palette[b] = static_cast<std::uint16_t>(span_upload_clut(
      f, std::size_t{palette_at} + 4, 0, cast.slot == cast.data_flag ? kPaletteRowOwn : kPaletteRowOther));

  std::uint64_t at = u32le_or_zero(f, 4);
  const int count = f[9] + 1;
  for (int i = 0; i < count && at + 4 <= f.size(); ++i) {
    const std::uint16_t w = u16le_or_zero(f, at);
    const std::uint16_t h = u16le_or_zero(f, at + 2);
    const int n = cast.uploaded_images;
    const int x = n % 2 == 0 ? kImageColumnEven : (eight_bit ? kImageColumnOdd8 : kImageColumnOdd4);
    const int y = kImageRowStep * (n / 2 + (cast.slot == 1 ? 1 : 0));
    const std::int32_t page = span_upload_image(f, static_cast<std::size_t>(at + 4), eight_bit ? 1 : 0, 0, x, y, w, h);
    cast.uploaded_images = static_cast<std::int16_t>(cast.uploaded_images + 1);
    if (i == 0) set->tpage[b] = static_cast<std::uint16_t>(page);
    const std::uint64_t area = std::uint64_t{w} * h;
    at += 4 + (eight_bit ? area : area / 2);
    if (at % 4 != 0) at += 2;
  }
}

}  // namespace

namespace {

// Unknown commands from this number up share one one-time report.
constexpr std::uint64_t kReportedOps = 256;

}  // namespace

void SpellCast::run_data_commands() {
  if (!data_commands) return;

  // A pause after a load: count the frame's ticks off the transfer, then upload the bank that was loaded.
  if (data_wait != 0) {
    const std::int64_t left =
        static_cast<std::int64_t>(transfer_left) - static_cast<std::int64_t>(battle_globals().ticks) * kTransferPerTick;
    transfer_left = static_cast<std::int32_t>(std::clamp<std::int64_t>(left, std::numeric_limits<std::int32_t>::min(),
                                                                       std::numeric_limits<std::int32_t>::max()));
    if (transfer_left > 0) return;
    if (data_wait == 1 && data_count_b <= 7) upload_bank(*this, data_count_b);
    data_wait = 0;
    return;
  }

  const ByteSpan data(*data_commands);
  const std::uint32_t op = u32le_or_zero(data, data_pos);
  if (data_pos >= data.size() || data.size() - data_pos < 4 || op == 0) {
    signal = 1;
    if (!sound_driver_busy()) {
      data_extra = std::move(data_commands);
      data_commands.reset();
    }
    return;
  }
  data_pos += 4;
  auto arg = [&]() {
    const std::uint32_t v = u32le_or_zero(data, data_pos);
    data_pos += 4;
    return v;
  };
  SpriteSet* set = anchor.sprite_set;

  switch (op) {
    case 3: {  // a model sub-file into the next model slot
      const std::uint32_t m = arg();
      const std::int32_t k = data_count_a;
      transfer_left = 0;
      if (k >= 0 && k <= 7) {
        model_files[static_cast<std::size_t>(k)] = unpack_at(data, m);
        transfer_left = transfer_size(model_files[static_cast<std::size_t>(k)]);
      }
      data_wait = 2;
      data_count_a = static_cast<std::int16_t>(data_count_a + 1);
      break;
    }
    case 4: {  // the sprite set's tables and bank 0
      const std::uint32_t s = arg();
      const std::uint32_t e = arg();
      const std::uint32_t f = arg();
      const std::uint32_t i = arg();
      if (e >= s && e <= data.size()) sprite_data.assign(data.begin() + s, data.begin() + e);
      anchor.draw_list = battle_globals().scene_list;
      sprite_frames = unpack_at(data, e);
      anim_files[0] = unpack_at(data, f);
      image_files[0] = unpack_at(data, i);
      if (set != nullptr) {
        set->animations = sprite_data;
        set->sequences = sprite_frames;
        set->layouts[0] = anim_files[0];
        set->images[0] = image_files[0];
      }
      transfer_left = transfer_size(image_files[0]);
      anchor.reset_animation();
      data_wait = 1;
      break;
    }
    case 5: {  // a sound record, now and then the alternative one
      const std::uint32_t a = arg();
      const std::uint32_t b = arg();
      std::uint32_t at = a;
      if (b != 0 && (runtime::rng_next() >> 8 & 0x7Fu) == 0) at = b;
      if (at < data.size()) play_battle_se(0, data.subspan(at), caster, kSeClip);
      break;
    }
    case 6:  // a word that only the head reads
      static_cast<void>(arg());
      break;
    case 7:
    case 9: {  // the next bank's frame table and image file
      const std::uint32_t a = arg();
      const std::uint32_t i = arg();
      if (op == 9) data_flag = 1;
      data_count_b = static_cast<std::uint16_t>(data_count_b + 1);
      const std::size_t b = data_count_b & 7u;
      if (a != 0) {
        anim_files[b] = unpack_at(data, a);
        if (set != nullptr) set->layouts[b] = anim_files[b];
      }
      image_files[b] = unpack_at(data, i);
      if (set != nullptr) set->images[b] = image_files[b];
      transfer_left = transfer_size(image_files[b]);
      anchor.reset_animation();
      data_wait = 1;
      break;
    }
    case 8: {  // words kept for the handler
      const std::uint64_t length = arg();
      const std::uint64_t from = arg();
      // The length comes from the data: a length beyond the data itself cannot be a stored stream, so it is
      // refused before anything is allocated.
      if (length > data.size()) {
        stored_commands.clear();
        runtime::warn_once("battle-spell-data-store", [&] {
          return "battle: spell data command 8 stores " + std::to_string(length) + " bytes, more than its " +
                 std::to_string(data.size()) + " bytes of data; nothing stored";
        });
        break;
      }
      stored_commands.assign(static_cast<std::size_t>(length), 0);
      const std::uint64_t copy = length / 4 * 4;
      if (from + copy <= data.size())
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), static_cast<std::ptrdiff_t>(copy),
                    stored_commands.begin());
      break;
    }
    default: {
      // One report for each unknown command below 256, and one for all above: damaged data can name any of four
      // billion, and a line for each would flood the log.
      runtime::warn_once("battle-spell-data-op-", std::min<std::uint64_t>(op, kReportedOps),
                         [op] { return "battle: spell data command " + std::to_string(op) + " unknown"; });
      signal = 1;
      break;
    }
  }
}

}  // namespace kv::game::battle
