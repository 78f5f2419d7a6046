// Test fixtures: battle model data in the renderer's group layout.
#include "tests/support/battle/battle_model_builder.h"

#include <stdexcept>
#include <string>

#include "tests/support/byte_writer.h"

namespace kv::test {
namespace {

// Indexed by group number. The model bytes store only record counts, not record sizes, so a wrong
// number here would shift everything that follows the record.
constexpr std::array<int, kBattleModelGroups> kGroupWords{9,  13, 11, 15, 11, 15, 11, 17, 12, 20,
                                                          13, 19, 7,  9,  10, 12, 9,  12, 12, 15};

using bytes::append32;

}  // namespace

// A group outside 0..19 gives 0, so ModelRecord returns an empty record for it and
// BuildBattleModel never reads past the table.
int BattleModelGroupWords(int group) {
  return group >= 0 && group < kBattleModelGroups ? kGroupWords[static_cast<std::size_t>(group)] : 0;
}

std::vector<std::uint32_t> ModelRecord(int group) {
  return std::vector<std::uint32_t>(static_cast<std::size_t>(BattleModelGroupWords(group)), 0);
}

void PutModelVertex(std::vector<std::uint32_t>& record, int a, ModelPoint p, bool semi) {
  const auto i = static_cast<std::size_t>(a);
  // Both words of the pair must fit: in a 9-word record a = 7 is the last valid start, and a = 8
  // throws.
  if (i + 1 >= record.size()) throw std::invalid_argument("model vertex pair past the record");
  // x is masked so that the sign bits of a negative value do not spill into y; the shift drops y's
  // own upper bits. The point (-100, 2) packs to 0x0002FF9C.
  record[i] = (static_cast<std::uint32_t>(p.x) & 0xFFFFu) | (static_cast<std::uint32_t>(p.y) << 16);
  record[i + 1] = (static_cast<std::uint32_t>(p.z) & 0xFFFFu) | (semi ? 0x10000u : 0u);
}

// Each channel is cut to its low byte, so 256 becomes 0. The code needs no mask because the shift
// by 24 pushes its upper bits out of the word.
std::uint32_t ModelColour(int r, int g, int b, int code) {
  return (static_cast<std::uint32_t>(r) & 0xFF) | ((static_cast<std::uint32_t>(g) & 0xFF) << 8) |
         ((static_cast<std::uint32_t>(b) & 0xFF) << 16) | (static_cast<std::uint32_t>(code) << 24);
}

std::uint32_t ModelTex0(int u, int v, std::uint16_t clut) {
  return (static_cast<std::uint32_t>(u) & 0xFF) | ((static_cast<std::uint32_t>(v) & 0xFF) << 8) |
         (std::uint32_t{clut} << 16);
}

std::uint32_t ModelTex1(int u, int v, std::uint16_t tpage) { return ModelTex0(u, v, tpage); }

// With a zero upper half, each ModelTex0 result fits in 16 bits, so the two pairs join without
// overlap: (1, 2, 3, 4) gives 0x04030201.
std::uint32_t ModelTex2(int u2, int v2, int u3, int v3) { return ModelTex0(u2, v2, 0) | (ModelTex0(u3, v3, 0) << 16); }

std::vector<std::uint8_t> BuildBattleModel(const std::vector<BattleModelObject>& objects) {
  std::vector<std::uint8_t> out;
  append32(out, static_cast<std::uint32_t>(objects.size()));
  for (const BattleModelObject& object : objects) {
    append32(out, object.unused);
    for (int group = 0; group < kBattleModelGroups; ++group) {
      const auto& records = object.groups[static_cast<std::size_t>(group)];
      // The count is written for an empty group too, since a group is found only by its position.
      // An object without polygons therefore takes 21 words: its unused word and 20 zero counts.
      append32(out, static_cast<std::uint32_t>(records.size()));
      for (const auto& record : records) {
        if (record.size() != static_cast<std::size_t>(BattleModelGroupWords(group))) {
          throw std::invalid_argument("group " + std::to_string(group) + " record of " + std::to_string(record.size()) +
                                      " words");
        }
        for (std::uint32_t word : record) append32(out, word);
      }
    }
  }
  return out;
}

}  // namespace kv::test
