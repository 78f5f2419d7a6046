// Test fixtures: battle model data (objects of 20 polygon groups, each record in its group's word layout).
//
// Typical use:
//   kv::test::BattleModelObject object;
//   auto tri = kv::test::ModelRecord(0);                      // a 9-word group-0 record (flat triangle)
//   kv::test::PutModelVertex(tri, 3, {-100, 0, 0});
//   tri[2] = kv::test::ModelColour(0x40, 0x80, 0xC0);
//   object.groups[0].push_back(tri);
//   auto bytes = kv::test::BuildBattleModel({object});
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kv::test {

inline constexpr int kBattleModelGroups = 20;

/// One object: the records of groups 0..19 (each record its group's number of words) and the unused word.
struct BattleModelObject {
  std::uint32_t unused = 0;
  std::array<std::vector<std::vector<std::uint32_t>>, kBattleModelGroups> groups;
};

/// A model-space point (16-bit components).
struct ModelPoint {
  int x = 0;
  int y = 0;
  int z = 0;
};

/// Words of one record of group 0..19 (9, 13, 11, 15, 11, 15, 11, 17, 12, 20, 13, 19, 7, 9, 10, 12, 9, 12, 12, 15).
int BattleModelGroupWords(int group);

/// A zeroed record of the group's size.
std::vector<std::uint32_t> ModelRecord(int group);

/// Writes a vertex or normal pair at words (a, a + 1): x | y << 16, then z, with bit 16 of the z word set for a
/// semi-transparent polygon (first vertex only).
void PutModelVertex(std::vector<std::uint32_t>& record, int a, ModelPoint p, bool semi = false);

/// A colour word: R, G, B and the GPU code in the top byte.
std::uint32_t ModelColour(int r, int g, int b, int code = 0);

/// Texture word 0 (U0, V0, CLUT), word 1 (U1, V1, texture page) and word 2 (U2, V2 low; U3, V3 high).
std::uint32_t ModelTex0(int u, int v, std::uint16_t clut);
std::uint32_t ModelTex1(int u, int v, std::uint16_t tpage);
std::uint32_t ModelTex2(int u2, int v2, int u3 = 0, int v3 = 0);

/// The model bytes: object count, then per object its unused word and 20 groups (count, records). Throws
/// std::invalid_argument for a record of the wrong size.
std::vector<std::uint8_t> BuildBattleModel(const std::vector<BattleModelObject>& objects);

}  // namespace kv::test
