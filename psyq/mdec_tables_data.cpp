// The movie decoder's tables: the MPEG-1 variable-length codes (dct_dc_size_luminance,
// dct_dc_size_chrominance, dct_coeff_next) transcribed from the published standard, and the inverse-DCT
// matrix. Generated; do not edit.
#include "psyq/mdec_tables.h"

namespace kv::psyq {

const std::array<MdecDcSizeCode, kMdecDcSizeCodes> kMdecDcSizeLuminance = {{
    {0x0004, 3, 0},  // 100
    {0x0000, 2, 1},  // 00
    {0x0001, 2, 2},  // 01
    {0x0005, 3, 3},  // 101
    {0x0006, 3, 4},  // 110
    {0x000E, 4, 5},  // 1110
    {0x001E, 5, 6},  // 11110
    {0x003E, 6, 7},  // 111110
    {0x007E, 7, 8},  // 1111110
}};

const std::array<MdecDcSizeCode, kMdecDcSizeCodes> kMdecDcSizeChrominance = {{
    {0x0000, 2, 0},  // 00
    {0x0001, 2, 1},  // 01
    {0x0002, 2, 2},  // 10
    {0x0006, 3, 3},  // 110
    {0x000E, 4, 4},  // 1110
    {0x001E, 5, 5},  // 11110
    {0x003E, 6, 6},  // 111110
    {0x007E, 7, 7},  // 1111110
    {0x00FE, 8, 8},  // 11111110
}};

const std::array<MdecAcCode, kMdecAcCodeCount> kMdecAcCodes = {{
    {0x0002, 2, MdecAcKind::kEndOfBlock, 0, 0},  // 10
    {0x0001, 6, MdecAcKind::kEscape, 0, 0},      // 000001
    {0x0003, 2, MdecAcKind::kRunLevel, 0, 1},    // 11
    {0x0003, 3, MdecAcKind::kRunLevel, 1, 1},    // 011
    {0x0004, 4, MdecAcKind::kRunLevel, 0, 2},    // 0100
    {0x0005, 4, MdecAcKind::kRunLevel, 2, 1},    // 0101
    {0x0005, 5, MdecAcKind::kRunLevel, 0, 3},    // 00101
    {0x0006, 5, MdecAcKind::kRunLevel, 4, 1},    // 00110
    {0x0007, 5, MdecAcKind::kRunLevel, 3, 1},    // 00111
    {0x0004, 6, MdecAcKind::kRunLevel, 7, 1},    // 000100
    {0x0005, 6, MdecAcKind::kRunLevel, 6, 1},    // 000101
    {0x0006, 6, MdecAcKind::kRunLevel, 1, 2},    // 000110
    {0x0007, 6, MdecAcKind::kRunLevel, 5, 1},    // 000111
    {0x0004, 7, MdecAcKind::kRunLevel, 2, 2},    // 0000100
    {0x0005, 7, MdecAcKind::kRunLevel, 9, 1},    // 0000101
    {0x0006, 7, MdecAcKind::kRunLevel, 0, 4},    // 0000110
    {0x0007, 7, MdecAcKind::kRunLevel, 8, 1},    // 0000111
    {0x0020, 8, MdecAcKind::kRunLevel, 13, 1},   // 00100000
    {0x0021, 8, MdecAcKind::kRunLevel, 0, 6},    // 00100001
    {0x0022, 8, MdecAcKind::kRunLevel, 12, 1},   // 00100010
    {0x0023, 8, MdecAcKind::kRunLevel, 11, 1},   // 00100011
    {0x0024, 8, MdecAcKind::kRunLevel, 3, 2},    // 00100100
    {0x0025, 8, MdecAcKind::kRunLevel, 1, 3},    // 00100101
    {0x0026, 8, MdecAcKind::kRunLevel, 0, 5},    // 00100110
    {0x0027, 8, MdecAcKind::kRunLevel, 10, 1},   // 00100111
    {0x0008, 10, MdecAcKind::kRunLevel, 16, 1},  // 0000001000
    {0x0009, 10, MdecAcKind::kRunLevel, 5, 2},   // 0000001001
    {0x000A, 10, MdecAcKind::kRunLevel, 0, 7},   // 0000001010
    {0x000B, 10, MdecAcKind::kRunLevel, 2, 3},   // 0000001011
    {0x000C, 10, MdecAcKind::kRunLevel, 1, 4},   // 0000001100
    {0x000D, 10, MdecAcKind::kRunLevel, 15, 1},  // 0000001101
    {0x000E, 10, MdecAcKind::kRunLevel, 14, 1},  // 0000001110
    {0x000F, 10, MdecAcKind::kRunLevel, 4, 2},   // 0000001111
    {0x0010, 12, MdecAcKind::kRunLevel, 0, 11},  // 000000010000
    {0x0011, 12, MdecAcKind::kRunLevel, 8, 2},   // 000000010001
    {0x0012, 12, MdecAcKind::kRunLevel, 4, 3},   // 000000010010
    {0x0013, 12, MdecAcKind::kRunLevel, 0, 10},  // 000000010011
    {0x0014, 12, MdecAcKind::kRunLevel, 2, 4},   // 000000010100
    {0x0015, 12, MdecAcKind::kRunLevel, 7, 2},   // 000000010101
    {0x0016, 12, MdecAcKind::kRunLevel, 21, 1},  // 000000010110
    {0x0017, 12, MdecAcKind::kRunLevel, 20, 1},  // 000000010111
    {0x0018, 12, MdecAcKind::kRunLevel, 0, 9},   // 000000011000
    {0x0019, 12, MdecAcKind::kRunLevel, 19, 1},  // 000000011001
    {0x001A, 12, MdecAcKind::kRunLevel, 18, 1},  // 000000011010
    {0x001B, 12, MdecAcKind::kRunLevel, 1, 5},   // 000000011011
    {0x001C, 12, MdecAcKind::kRunLevel, 3, 3},   // 000000011100
    {0x001D, 12, MdecAcKind::kRunLevel, 0, 8},   // 000000011101
    {0x001E, 12, MdecAcKind::kRunLevel, 6, 2},   // 000000011110
    {0x001F, 12, MdecAcKind::kRunLevel, 17, 1},  // 000000011111
    {0x0010, 13, MdecAcKind::kRunLevel, 10, 2},  // 0000000010000
    {0x0011, 13, MdecAcKind::kRunLevel, 9, 2},   // 0000000010001
    {0x0012, 13, MdecAcKind::kRunLevel, 5, 3},   // 0000000010010
    {0x0013, 13, MdecAcKind::kRunLevel, 3, 4},   // 0000000010011
    {0x0014, 13, MdecAcKind::kRunLevel, 2, 5},   // 0000000010100
    {0x0015, 13, MdecAcKind::kRunLevel, 1, 7},   // 0000000010101
    {0x0016, 13, MdecAcKind::kRunLevel, 1, 6},   // 0000000010110
    {0x0017, 13, MdecAcKind::kRunLevel, 0, 15},  // 0000000010111
    {0x0018, 13, MdecAcKind::kRunLevel, 0, 14},  // 0000000011000
    {0x0019, 13, MdecAcKind::kRunLevel, 0, 13},  // 0000000011001
    {0x001A, 13, MdecAcKind::kRunLevel, 0, 12},  // 0000000011010
    {0x001B, 13, MdecAcKind::kRunLevel, 26, 1},  // 0000000011011
    {0x001C, 13, MdecAcKind::kRunLevel, 25, 1},  // 0000000011100
    {0x001D, 13, MdecAcKind::kRunLevel, 24, 1},  // 0000000011101
    {0x001E, 13, MdecAcKind::kRunLevel, 23, 1},  // 0000000011110
    {0x001F, 13, MdecAcKind::kRunLevel, 22, 1},  // 0000000011111
    {0x0010, 14, MdecAcKind::kRunLevel, 0, 31},  // 00000000010000
    {0x0011, 14, MdecAcKind::kRunLevel, 0, 30},  // 00000000010001
    {0x0012, 14, MdecAcKind::kRunLevel, 0, 29},  // 00000000010010
    {0x0013, 14, MdecAcKind::kRunLevel, 0, 28},  // 00000000010011
    {0x0014, 14, MdecAcKind::kRunLevel, 0, 27},  // 00000000010100
    {0x0015, 14, MdecAcKind::kRunLevel, 0, 26},  // 00000000010101
    {0x0016, 14, MdecAcKind::kRunLevel, 0, 25},  // 00000000010110
    {0x0017, 14, MdecAcKind::kRunLevel, 0, 24},  // 00000000010111
    {0x0018, 14, MdecAcKind::kRunLevel, 0, 23},  // 00000000011000
    {0x0019, 14, MdecAcKind::kRunLevel, 0, 22},  // 00000000011001
    {0x001A, 14, MdecAcKind::kRunLevel, 0, 21},  // 00000000011010
    {0x001B, 14, MdecAcKind::kRunLevel, 0, 20},  // 00000000011011
    {0x001C, 14, MdecAcKind::kRunLevel, 0, 19},  // 00000000011100
    {0x001D, 14, MdecAcKind::kRunLevel, 0, 18},  // 00000000011101
    {0x001E, 14, MdecAcKind::kRunLevel, 0, 17},  // 00000000011110
    {0x001F, 14, MdecAcKind::kRunLevel, 0, 16},  // 00000000011111
    {0x0010, 15, MdecAcKind::kRunLevel, 0, 40},  // 000000000010000
    {0x0011, 15, MdecAcKind::kRunLevel, 0, 39},  // 000000000010001
    {0x0012, 15, MdecAcKind::kRunLevel, 0, 38},  // 000000000010010
    {0x0013, 15, MdecAcKind::kRunLevel, 0, 37},  // 000000000010011
    {0x0014, 15, MdecAcKind::kRunLevel, 0, 36},  // 000000000010100
    {0x0015, 15, MdecAcKind::kRunLevel, 0, 35},  // 000000000010101
    {0x0016, 15, MdecAcKind::kRunLevel, 0, 34},  // 000000000010110
    {0x0017, 15, MdecAcKind::kRunLevel, 0, 33},  // 000000000010111
    {0x0018, 15, MdecAcKind::kRunLevel, 0, 32},  // 000000000011000
    {0x0019, 15, MdecAcKind::kRunLevel, 1, 14},  // 000000000011001
    {0x001A, 15, MdecAcKind::kRunLevel, 1, 13},  // 000000000011010
    {0x001B, 15, MdecAcKind::kRunLevel, 1, 12},  // 000000000011011
    {0x001C, 15, MdecAcKind::kRunLevel, 1, 11},  // 000000000011100
    {0x001D, 15, MdecAcKind::kRunLevel, 1, 10},  // 000000000011101
    {0x001E, 15, MdecAcKind::kRunLevel, 1, 9},   // 000000000011110
    {0x001F, 15, MdecAcKind::kRunLevel, 1, 8},   // 000000000011111
    {0x0010, 16, MdecAcKind::kRunLevel, 1, 18},  // 0000000000010000
    {0x0011, 16, MdecAcKind::kRunLevel, 1, 17},  // 0000000000010001
    {0x0012, 16, MdecAcKind::kRunLevel, 1, 16},  // 0000000000010010
    {0x0013, 16, MdecAcKind::kRunLevel, 1, 15},  // 0000000000010011
    {0x0014, 16, MdecAcKind::kRunLevel, 6, 3},   // 0000000000010100
    {0x0015, 16, MdecAcKind::kRunLevel, 16, 2},  // 0000000000010101
    {0x0016, 16, MdecAcKind::kRunLevel, 15, 2},  // 0000000000010110
    {0x0017, 16, MdecAcKind::kRunLevel, 14, 2},  // 0000000000010111
    {0x0018, 16, MdecAcKind::kRunLevel, 13, 2},  // 0000000000011000
    {0x0019, 16, MdecAcKind::kRunLevel, 12, 2},  // 0000000000011001
    {0x001A, 16, MdecAcKind::kRunLevel, 11, 2},  // 0000000000011010
    {0x001B, 16, MdecAcKind::kRunLevel, 31, 1},  // 0000000000011011
    {0x001C, 16, MdecAcKind::kRunLevel, 30, 1},  // 0000000000011100
    {0x001D, 16, MdecAcKind::kRunLevel, 29, 1},  // 0000000000011101
    {0x001E, 16, MdecAcKind::kRunLevel, 28, 1},  // 0000000000011110
    {0x001F, 16, MdecAcKind::kRunLevel, 27, 1},  // 0000000000011111
}};

// T[0][x] = 23170 (32768 / sqrt 2); T[u][x] = floor(32768 * cos((2x + 1) u pi / 16)) for u = 1..7.
const std::array<std::array<std::int32_t, 8>, 8> kMdecIdctMatrix = {{
    {{23170, 23170, 23170, 23170, 23170, 23170, 23170, 23170}},
    {{32138, 27245, 18204, 6392, -6393, -18205, -27246, -32139}},
    {{30273, 12539, -12540, -30274, -30274, -12540, 12539, 30273}},
    {{27245, -6393, -32139, -18205, 18204, 32138, 6392, -27246}},
    {{23170, -23171, -23171, 23170, 23170, -23171, -23171, 23170}},
    {{18204, -32139, 6392, 27245, -27246, -6393, 32138, -18205}},
    {{12539, -30274, 30273, -12540, -12540, 30273, -30274, 12539}},
    {{6392, -18205, 27245, -32139, 32138, -27246, 18204, -6393}},
}};

}  // namespace kv::psyq
