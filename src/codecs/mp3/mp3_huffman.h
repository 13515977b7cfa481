// Layer III Huffman decoding: big-values pairs with their escape (linbits) and sign bits, then
// count-1 quadruples, bounded by the granule's bits and by the 576 spectral lines.
#pragma once

#include <cstdint>

namespace bv::mp3 {

// A codeword, first bit in bit (length - 1).
struct huffman_code {
    uint32_t code;
    uint8_t length;
};

// One table_select value: each of x and y runs over 0..values-1 (0 for tables that do not
// exist); codesOf names the table whose codewords it uses (-1: none).
struct huffman_table_info {
    uint8_t values;
    uint8_t linbits;
    int8_t codesOf;
    uint8_t maxLength;
};

extern const huffman_table_info kHuffmanTables[32];

// The codewords of a table that has its own (the codesOf values), values × values entries in the
// order x * values + y; null for any other table number.
const huffman_code* huffman_codes(int table);
// Count-1 table A (0) or B (1): 16 entries indexed by v*8 + w*4 + x*2 + y.
const huffman_code* count1_codes(int table);

// Decodes one codeword of table `table` (1..31 except 4 and 14) or count-1 table 32 + t from the
// padded buffer at *pPos, advancing it. Big values: returns x * 16 + y before escapes and signs;
// count-1: v*8 + w*4 + x*2 + y.
uint32_t huffman_decode_symbol(const uint8_t* pData, uint32_t* pPos, int table);

// What a granule's Huffman data is split into: region boundaries in lines (already clamped to the
// big-values lines and to 576), the three table selections and the count-1 table.
struct huffman_regions {
    uint32_t bigValueLines; // big_values × 2, at most 576
    uint32_t region1Start;
    uint32_t region2Start;
    uint8_t tableSelect[3];
    uint8_t count1Table;
};

// Decodes the spectral integers of one granule and channel from bits [pos, end) of the padded
// buffer into is[0..575]. Returns the number of lines written, counted from 0 (every later line is
// set to zero); the lines written may end in zeros. A table that does not exist ends the data
// there. Never writes past line 575, whatever the bits say.
uint32_t huffman_decode_granule(const uint8_t* pData, uint32_t pos, uint32_t end,
                                const huffman_regions& regions, int32_t* is);

} // namespace bv::mp3
