// The constant tables behind disc/glyphs.h, kept apart from the logic.
#pragma once

#include <array>
#include <cstdint>

#include "disc/glyphs.h"

namespace kv::disc::glyph_data {

// Declares the constant tables that the functions of disc/glyphs.cpp choose between by language; a
// PunctuationGlyph pairs a character with its European glyph code and is found by linear search,
// first match winning.
struct PunctuationGlyph {
  std::uint8_t ch;
  std::uint8_t code;
};

extern const std::array<std::uint16_t, 8> kEuropeanGlyphTable;
extern const std::array<std::uint16_t, 8> kEnglishGlyphTable;
extern const std::array<PunctuationGlyph, 24> kEuropeanPunctuation;
extern const KeyboardLayout kEnglishKeyboard;
extern const KeyboardLayout kEuropeanKeyboard;
extern const LanguageUiTable kEnglishUi;
extern const LanguageUiTable kFrenchUi;
extern const LanguageUiTable kGermanUi;

}  // namespace kv::disc::glyph_data
