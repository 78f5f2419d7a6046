// Party member record fixtures: named setters over the status and stats records' console layout.
#include "tests/support/field/party_record_builder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kv::test {
namespace {

// Status record offsets.
constexpr std::size_t kWord0 = 0;
constexpr std::size_t kConditions = 2;
constexpr std::size_t kExp = 16;
constexpr std::size_t kHp = 20;  // base max, max, current as i32
constexpr std::size_t kMp = 32;  // base max, max, current as i16
// The effective level lies before the plain level, the reverse of the argument order of level().
constexpr std::size_t kEffectiveLevel = 38;
constexpr std::size_t kLevel = 40;
/// Packed fields 3-8 in the status record (three i16 each).
constexpr std::size_t kStatusFields[] = {42, 48, 54, 60, 66, 72};
// Stats record offsets.
constexpr std::size_t kField9 = 6;
// Field 10 comes before field 9 in the stats record; the two triples fill bytes 0 to 11, right up
// to the equipment.
constexpr std::size_t kField10 = 0;
constexpr std::size_t kEquipment = 12;
constexpr int kEquipmentSlots = 7;
constexpr std::size_t kTalents = 32;
constexpr std::size_t kName = 36;
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kStatsFlagsByte = 58;
constexpr std::size_t kPartner = 59;
constexpr std::size_t kFlagBytes = 60;
constexpr int kFlagByteCount = 32;
// Indexed by skill number from 1, so skill 1 is byte 93. The range overlaps others: moves 1 to 32
// share bytes 140 to 203 with skills 48 to 111, and the two pairs share 204 to 207 with skills 112
// to 115. Where setters meet on a byte, the later call wins.
constexpr std::size_t kSkills = 92;
constexpr int kLastSkill = 115;  // 92 + 115 = 207, the record's last byte
constexpr std::size_t kPair = 204;
constexpr std::size_t kPending = 206;

// Writes the low 16 bits low byte first, for a record of either size. at() throws
// std::out_of_range past its end.
template <std::size_t N>
void put_record16(std::array<std::uint8_t, N>& r, std::size_t at, std::uint32_t v) {
  r.at(at) = static_cast<std::uint8_t>(v);
  r.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

template <std::size_t N>
void put_record32(std::array<std::uint8_t, N>& r, std::size_t at, std::uint32_t v) {
  // The low half goes first, and put_record16 drops the upper bits: 0x12345678 is stored as 78 56
  // 34 12.
  put_record16(r, at, v);
  put_record16(r, at + 2, v >> 16);
}

// Three signed words side by side, six bytes in all, the shape shared by MP and the packed fields.
template <std::size_t N>
void put_triple(std::array<std::uint8_t, N>& r, std::size_t at, std::int16_t a, std::int16_t b, std::int16_t c) {
  put_record16(r, at, static_cast<std::uint16_t>(a));
  put_record16(r, at + 2, static_cast<std::uint16_t>(b));
  put_record16(r, at + 4, static_cast<std::uint16_t>(c));
}

}  // namespace

PartyRecordBuilder::PartyRecordBuilder() = default;

PartyRecordBuilder& PartyRecordBuilder::id(std::int16_t value) {
  // A negative id keeps its sign in two's complement: -1 is stored as FF FF.
  put_record16(status_, kWord0, static_cast<std::uint16_t>(value));
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::conditions(std::uint8_t bits) {
  status_.at(kConditions) = bits;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::exp(std::int32_t total) {
  put_record32(status_, kExp, static_cast<std::uint32_t>(total));
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::hp(std::int32_t base_max, std::int32_t max, std::int32_t current) {
  // The three values fill bytes 20 to 31 and are stored as given: nothing checks that current
  // stays within max.
  put_record32(status_, kHp, static_cast<std::uint32_t>(base_max));
  put_record32(status_, kHp + 4, static_cast<std::uint32_t>(max));
  put_record32(status_, kHp + 8, static_cast<std::uint32_t>(current));
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::mp(std::int16_t base_max, std::int16_t max, std::int16_t current) {
  put_triple(status_, kMp, base_max, max, current);
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::level(std::int16_t level, std::int16_t effective) {
  put_record16(status_, kLevel, static_cast<std::uint16_t>(level));
  put_record16(status_, kEffectiveLevel, static_cast<std::uint16_t>(effective));
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::level(std::int16_t value) { return level(value, value); }

PartyRecordBuilder& PartyRecordBuilder::field(int field, std::int16_t base, std::int16_t effective,
                                              std::int16_t final_value) {
  // The table starts at field 3, hence the subtraction: field 5 is entry 2, at byte 54.
  if (field >= 3 && field <= 8) {
    put_triple(status_, kStatusFields[field - 3], base, effective, final_value);
  } else if (field == 9 || field == 10) {
    put_triple(stats_, field == 9 ? kField9 : kField10, base, effective, final_value);
  } else {
    throw std::invalid_argument("PartyRecordBuilder: packed field 3-10 expected, got " + std::to_string(field));
  }
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::status_byte(std::size_t offset, std::uint8_t value) {
  // Meant for raw access: the offset is only checked against the 96 bytes, so it can overwrite
  // what a named setter wrote.
  status_.at(offset) = value;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::equipment(int slot, std::uint16_t item) {
  // at() would not catch a wrong slot, as slot 7 would still fall inside the record, at byte 26.
  if (slot < 0 || slot >= kEquipmentSlots) {
    throw std::invalid_argument("PartyRecordBuilder: equipment slot 0-6 expected, got " + std::to_string(slot));
  }
  // Slot 5 lies at 12 + 10 = 22; item 436 (0x01B4) is stored there as B4 01.
  put_record16(stats_, kEquipment + 2 * static_cast<std::size_t>(slot), item);
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::talents(std::uint32_t bits) {
  put_record32(stats_, kTalents, bits);
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::name(std::string_view text) {
  // Checked before anything is written, so a refused name leaves the old one in place.
  if (text.size() > kNameBytes) throw std::invalid_argument("PartyRecordBuilder: a name holds at most 8 bytes");
  // Clearing first keeps the tail of a longer earlier name from showing behind a shorter one. A
  // name of exactly 8 bytes has no terminating zero.
  std::fill_n(stats_.begin() + kName, kNameBytes, 0);
  std::copy(text.begin(), text.end(), stats_.begin() + kName);
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::stats_flags(std::uint8_t bits) {
  stats_.at(kStatsFlagsByte) = bits;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::partner(std::uint8_t id) {
  stats_.at(kPartner) = id;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::flag_byte(int index, std::uint8_t value) {
  // Index 32 would be byte 92, past the flags but still inside the record, so the check cannot be
  // left to at().
  if (index < 0 || index >= kFlagByteCount) {
    throw std::invalid_argument("PartyRecordBuilder: flag byte 0-31 expected, got " + std::to_string(index));
  }
  stats_.at(kFlagBytes + static_cast<std::size_t>(index)) = value;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::skill(int s, std::int8_t level) {
  if (s < 1 || s > kLastSkill) {
    throw std::invalid_argument("PartyRecordBuilder: skill 1-115 expected, got " + std::to_string(s));
  }
  // The cast keeps the sign bits: level -1 is stored as 0xFF.
  stats_.at(kSkills + static_cast<std::size_t>(s)) = static_cast<std::uint8_t>(level);
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::pair(std::uint8_t a, std::uint8_t b) {
  stats_.at(kPair) = a;
  stats_.at(kPair + 1) = b;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::pending(std::uint8_t a, std::uint8_t b) {
  stats_.at(kPending) = a;
  stats_.at(kPending + 1) = b;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::stats_byte(std::size_t offset, std::uint8_t value) {
  stats_.at(offset) = value;
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::move_level(int move, std::int16_t level) {
  // Move 1 lies at byte 140 and move 32 at 202; a move 33 would overwrite the current pair at 204.
  if (move < 1 || move > 32) throw std::invalid_argument("PartyRecordBuilder::move_level: move outside 1-32");
  put_record16(stats_, 138 + 2 * static_cast<std::size_t>(move), static_cast<std::uint16_t>(level));
  return *this;
}

PartyRecordBuilder& PartyRecordBuilder::heal_bonus(std::int16_t value) {
  // Byte 70 is also the final value of packed field 7, whose triple starts at 66. Calling field(7,
  // ...) afterwards replaces the bonus, and this call replaces that final value.
  put_record16(status_, 70, static_cast<std::uint16_t>(value));
  return *this;
}

const PartyRecordBuilder& PartyRecordBuilder::write(game::MemberStatusBlock& status, game::MemberStatsBlock& stats,
                                                    int slot) const {
  // Checked before either copy, so a wrong slot leaves both blocks unchanged.
  if (slot < 0 || slot >= game::kPartySlots) {
    throw std::invalid_argument("PartyRecordBuilder: party slot 0-7 expected, got " + std::to_string(slot));
  }
  const auto s = static_cast<std::size_t>(slot);
  // The whole record is copied, so fields never set here overwrite the slot with zeros. Slot 2
  // starts at byte 192 of the status block and 416 of the stats block.
  std::copy(status_.begin(), status_.end(), status.bytes.begin() + s * kStatusBytes);
  std::copy(stats_.begin(), stats_.end(), stats.bytes.begin() + s * kStatsBytes);
  // The builder itself is not changed, so the same member can be written to further slots or
  // blocks.
  return *this;
}

}  // namespace kv::test
