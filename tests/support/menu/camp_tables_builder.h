// Camp-menu page tables for fixtures: the specialty tables (file 3004), the formation tables and texts (3018),
// the creation tables, picture entries and the name-entry files, as named setters over the menu fixture images.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// ---- Specialty tables ----

class MenuFileImage;

/// Bytes of a file 3004 image from 0x8007e000 that holds every specialty table, and the area (free in the page's
/// layout) where SetKillerMoveBytes places move bytes by default.
inline constexpr unsigned long kSpecialtyFileBytes = 0x6400;
inline constexpr unsigned kSpecialtyMoveByteArea = 0x80084300u;
/// The page kind byte of a character (0x80084057 + id): 1 killer moves, 2 spells.
void SetSpecialtyPageKind(MenuFileImage& image, int character, unsigned char kind);
/// The killer-move name group (0x80084167 + id) and description group (0x80084173 + id) of a character.
void SetKillerMoveGroups(MenuFileImage& image, int character, unsigned char names, unsigned char texts);
/// The move bytes of a character (move m at address + m - 1) and its pointer (0x800841ac + 4 x id) to them.
void SetKillerMoveBytes(MenuFileImage& image, int character, unsigned address, const std::vector<unsigned char>& bytes);
/// Only the pointer of a character's move bytes (for pointers that lead outside the image).
void SetKillerMovePointer(MenuFileImage& image, int character, unsigned address);
/// The spell byte of a spell (0x8008406f + id).
void SetSpellByte(MenuFileImage& image, int spell, unsigned char byte);
/// Raw bytes of the castable list (0x80084064) without its ending 0 (SetCastableSpells below writes the list
/// with its end).
void SetCastableSpellBytes(MenuFileImage& image, const std::vector<unsigned char>& bytes);
/// A caster's spell count (0x800840b0 + caster index) and list (0x800840b4 / cc / e0 / f8) for character 2, 8,
/// 3 or 11; `count` < 0 writes the list's length.
void SetCasterSpells(MenuFileImage& image, int character, const std::vector<unsigned char>& spells, int count = -1);
/// The talent mask of a specialty (u16 at 0x80084032 + 2 x specialty).
void SetSpecialtyTalentMask(MenuFileImage& image, int specialty, unsigned short mask);
/// The chance byte of talent 0-9 for a character (0x80083fb2 + talent + 10 x id).
void SetTalentChance(MenuFileImage& image, int character, int talent, unsigned char chance);
/// The disc file of a song's sequence (u16 at 0x800841de + 2 x song).
void SetSongFile(MenuFileImage& image, int song, unsigned short file);

// ---- Tactics and party order ----

class MenuFileImage;

/// Texts of the party order's member boxes in file 3018 (what a fixture writes at the addresses the page reads).
struct PartyOrderTexts {
  const char* lead = "";         // 0x80080488, before both lines
  const char* level = "Lv";      // 0x8008048c
  const char* level_format = "%2d";  // 0x80080494: the level's directive
  const char* second[4] = {"", "", "", ""};  // 0x80080498, 0x800804a0, 0x800804a4, 0x800804ac
};

/// File 3018's place table (0x800808e0): the party slot shown at each cursor position 0-7.
void SetPartyPlaceTable(MenuFileImage& image, const unsigned char (&slots)[8]);
/// File 3018's order-name set of a character (the byte at 0x800808e7 + id).
void SetOrderNameSet(MenuFileImage& image, int character_id, unsigned char set);
/// File 3018's party order texts.
void SetPartyOrderTexts(MenuFileImage& image, const PartyOrderTexts& texts);

// ---- Formation and killer moves ----

/// A formation place as file 3018 holds it: an i16 x, then an i32 y four bytes in.
struct FormationPlaceValue {
  short x = 0;
  int y = 0;
};
/// File 3018's four places of formation f (0x800808f4 + 32 f + 8 place).
void SetFormationPlaces(MenuFileImage& image, int formation, const FormationPlaceValue (&places)[4]);
/// File 3018's floor line n (0x80080a94 + 8 n): x0, y0, x1, y1.
void SetFormationFloorLine(MenuFileImage& image, int n, short x0, short y0, short x1, short y1);
/// File 3018's floor rectangle (0x80080ad4): x0, y0, x1, y1.
void SetFormationFloorRect(MenuFileImage& image, short x0, short y0, short x1, short y1);
/// File 3018's view: the three i16 angles (0x80080adc) and the i32 translation (0x80080ae4).
void SetFormationView(MenuFileImage& image, const short (&angles)[3], const int (&translation)[3]);
/// File 3004's list of the spells castable from the menu (0x80084064, at most 10, zero-terminated).
void SetCastableSpells(MenuFileImage& image, const std::vector<unsigned char>& spells);

// ---- Item creation ----

/// The talent mask of specialty `specialty` in a creation page's menu file (u16 at `masks` + 2 x specialty).
void SetCreationTalentMask(MenuFileImage& image, unsigned masks, int specialty, unsigned short mask);
/// The ten talent-discovery chances (256ths) of a character (bytes at `chances` + 10 x character).
void SetCreationLearnChances(MenuFileImage& image, unsigned chances, int character, const unsigned char (&bytes)[10]);
/// A menu data block (entry 3000 unpacked) whose records 3, 4 and 5 are the creation variant lists A, B and C
/// (each zero-terminated u16 values); an empty list leaves its record out.
std::vector<unsigned char> BuildCreationMenuData(const std::vector<unsigned short>& list_a,
                                                 const std::vector<unsigned short>& list_b,
                                                 const std::vector<unsigned short>& list_c);

// ---- Creation variants and super specialties ----

/// Page-15 file 3008 image (0x8007e000 on) large enough for every creation-variant table; file 2990's for
/// Customize and Cooking; file 3010's for the super specialties.
inline constexpr unsigned long kCreationVariantFileBytes = 0x7000;
/// u16 values at a console address of a creation file image, as given (no terminator).
void SetCreationWords(MenuFileImage& image, unsigned address, const std::vector<unsigned short>& words);
/// A zero-terminated u16 list at a console address.
void SetCreationList(MenuFileImage& image, unsigned address, const std::vector<unsigned short>& list);
/// Bytes at a console address.
void SetCreationBytes(MenuFileImage& image, unsigned address, const std::vector<unsigned char>& bytes);
/// Creation6 (file 3008): the character's product mask (u16 at 0x80083c62 + 2 x id).
void SetCreation6CharacterMask(MenuFileImage& image, int character, unsigned short mask);
/// Creation6: material row r's eight products (u16 at 0x80083d60 + 16 r) and their character masks (u16 at
/// 0x80083c7c + 16 r).
void SetCreation6Row(MenuFileImage& image, int row, const std::vector<unsigned short>& products,
                     const std::vector<unsigned short>& masks);
/// Creation6: the eight chance divisors (0x80083d58) and the failure list (0x80083e20).
void SetCreation6Chances(MenuFileImage& image, const std::vector<unsigned char>& divisors,
                         const std::vector<unsigned short>& failures);
/// Cooking (file 2990): material row r's product list, flag bytes and failure list, placed at `area` (the
/// three pointers at 0x80082b64, 0x80082be4 and 0x80082ba4 + 4 r lead there).
void SetCookingRow(MenuFileImage& image, int row, unsigned area, const std::vector<unsigned short>& products,
                   const std::vector<unsigned char>& flags, const std::vector<unsigned short>& failures);
/// Super 8 (file 3010): the product list (0x80083e4c) and the chance divisors (0x80083e64).
void SetSuper8Tables(MenuFileImage& image, const std::vector<unsigned short>& products,
                     const std::vector<unsigned char>& divisors);
/// Super 1 (file 3010): for material pair a (6 x first row + second row) its chance divisor (0x80083cf4 + a)
/// and product kind k (0x80083c78 + a); kind k's product (u16 at 0x80083cc6 + 2k) and failure (0x80083c9a + 2k).
void SetSuper1Pair(MenuFileImage& image, int pair, unsigned char divisor, unsigned char kind);
void SetSuper1Kind(MenuFileImage& image, int kind, unsigned short product, unsigned short failure);

// ---- Options and pictures ----

/// The options page's fixture font: glyph 0 (code 1) is a solid block this wide (its advance) and 12 lines high.
inline constexpr int kOptionsFixtureAdvance = 4;
/// The options page's graphics (entry 3017 unpacked): offset-table entry 0 the string table (lists 0 to 16,
/// twelve strings each, string n being n + 1 codes 1, so a string's width tells which one it is), 1 the fixture
/// font, 2 the cut (the length before the picture record) and 3 the page picture `image` as one SLZ block.
std::vector<unsigned char> BuildOptionsPageGraphics(const std::vector<unsigned char>& image);
/// The 8,736-byte page picture of the options page: 16 colour tables of 16 words from byte 20 (word i =
/// seed + i) and 64 x 64 pixel words from byte 544 (word i = seed + 0x100 + i).
std::vector<unsigned char> BuildOptionsColourImage(unsigned short seed);

/// Pixel x of line y of the fixture picture: a colour per 16-line strip (red = strip mod 32, green = strip / 32,
/// blue = x / 16 mod 32), so a captured or uploaded strip tells its number.
unsigned short PictureFixturePixel(int line, int x);
/// A picture entry of `lines` lines (1,200 whole) of 320 PictureFixturePixel pixels, 640 bytes a line.
std::vector<unsigned char> BuildPictureEntry(int lines = 1200);

// ---- Name entry ----

/// File 3022's row count R of keyboard page p (i32 at 0x800824d8 + 4 p).
void SetNameKeyboardRows(MenuFileImage& image, int page, int rows);
/// File 3022's key texts of keyboard page p (0x800824e0, or 0x8008260c for page 1) from character row 1: each
/// string a 6-byte key slot, ten a row (shorter strings zero-padded, longer ones cut to 6 bytes).
void SetNameKeyTexts(MenuFileImage& image, int page, const std::vector<std::string>& keys);
/// File 3022's command column table T (ten i32 at 0x80082b70).
void SetNameColumnTable(MenuFileImage& image, const int (&columns)[10]);
/// File 3022's portrait width byte of character index K (0x800822fc + K).
void SetNamePortraitWidth(MenuFileImage& image, int character_index, unsigned char width);
/// File 3022's glyph byte table D (from 0x80082b78; the image's end ends it). Its first 32 bytes (characters below
/// 32, unused in names) lie under the column table's last eight entries: write it before SetNameColumnTable.
void SetNameGlyphTable(MenuFileImage& image, const std::vector<unsigned char>& table);
/// File 3022's underline colour word of palette P (0x800824c4 + 4 P).
void SetNameUnderlineColour(MenuFileImage& image, int palette, unsigned colour);

/// A name-entry font: u32 glyph count, u32 height, one advance per glyph, then (from a 4-byte boundary) each
/// glyph's `height` rows of one u16 (bit 15 the leftmost pixel).
struct NameEntryFontLayout {
  int height = 12;
  std::vector<unsigned char> advances;
  std::vector<std::vector<unsigned short>> rows;  // rows[glyph][row]; missing rows are 0
};
std::vector<unsigned char> BuildNameEntryFont(const NameEntryFontLayout& font);
/// A label text list: (u16 id, u16 offset) records ended by id 0xFFFF, then the zero-terminated texts.
std::vector<unsigned char> BuildNameLabelList(const std::vector<std::pair<int, std::string>>& labels);
/// The name-entry page's graphics (entry 3023 unpacked): offset-table record 0 the chain of SLZ blocks 0 labels,
/// 1 font and, when not empty, 2 the colour block and 3 the image block.
std::vector<unsigned char> BuildNameEntryGraphics(const std::vector<unsigned char>& labels,
                                                  const std::vector<unsigned char>& font,
                                                  const std::vector<unsigned char>& colours = {},
                                                  const std::vector<unsigned char>& image = {});

}  // namespace kv::test
