// The Layer III Huffman code tables (big values 1-24 and count-1 A and B) and the lookup tables
// built from them at compile time. Each code list is the table's codewords in x/y order; the
// lookups are multi-level: a root level indexed by the first bits, further levels for longer
// codewords.
#include "codecs/mp3/mp3_huffman_lookup.h"

#include <array>
#include <cstddef>

namespace bv::mp3 {

// Rows are {values, linbits, codesOf, maxLength} and are indexed by the same table number as
// kHuffmanLookups, so the two arrays must stay in step: the granule decoder takes linbits here and
// the codewords there. Rows 16-23 share one code list and 24-31 another, differing only in
// linbits. With 13 linbits a value reaches 15 + 8191 = 8206. Rows 13 and 15 have 16 values but no
// linbits, so 15 is an ordinary value there. Row 0 has one value, zero, and reads no bits; rows 4
// and 14 have none, which stops the granule decoder.
const huffman_table_info kHuffmanTables[32] = {
    {1, 0, -1, 0},    {2, 0, 1, 3},     {3, 0, 2, 6},     {3, 0, 3, 6},     {0, 0, -1, 0},
    {4, 0, 5, 8},     {4, 0, 6, 7},     {6, 0, 7, 10},    {6, 0, 8, 11},    {6, 0, 9, 9},
    {8, 0, 10, 11},   {8, 0, 11, 11},   {8, 0, 12, 10},   {16, 0, 13, 19},  {0, 0, -1, 0},
    {16, 0, 15, 13},  {16, 1, 16, 17},  {16, 2, 16, 17},  {16, 3, 16, 17},  {16, 4, 16, 17},
    {16, 6, 16, 17},  {16, 8, 16, 17},  {16, 10, 16, 17}, {16, 13, 16, 17}, {16, 4, 24, 12},
    {16, 5, 24, 12},  {16, 6, 24, 12},  {16, 7, 24, 12},  {16, 8, 24, 12},  {16, 9, 24, 12},
    {16, 11, 24, 12}, {16, 13, 24, 12},
};

namespace {

// Table 1: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes1[] = {
    {0x1, 1},
    {0x1, 3},
    {0x1, 2},
    {0x0, 3},
};
// Table 2: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes2[] = {
    {0x1, 1}, {0x2, 3}, {0x1, 6}, {0x3, 3}, {0x1, 3}, {0x1, 5}, {0x3, 5}, {0x2, 5}, {0x0, 6},
};
// Table 3: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes3[] = {
    {0x3, 2}, {0x2, 2}, {0x1, 6}, {0x1, 3}, {0x1, 2}, {0x1, 5}, {0x3, 5}, {0x2, 5}, {0x0, 6},
};
// Table 5: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes5[] = {
    {0x1, 1}, {0x2, 3}, {0x6, 6}, {0x5, 7}, {0x3, 3}, {0x1, 3}, {0x4, 6}, {0x4, 7},
    {0x7, 6}, {0x5, 6}, {0x7, 7}, {0x1, 8}, {0x6, 7}, {0x1, 6}, {0x1, 7}, {0x0, 8},
};
// Table 6: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes6[] = {
    {0x7, 3}, {0x3, 3}, {0x5, 5}, {0x1, 7}, {0x6, 3}, {0x2, 2}, {0x3, 4}, {0x2, 5},
    {0x5, 4}, {0x4, 4}, {0x4, 5}, {0x1, 6}, {0x3, 6}, {0x3, 5}, {0x2, 6}, {0x0, 7},
};
// Table 7: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes7[] = {
    {0x1, 1}, {0x2, 3}, {0xa, 6},  {0x13, 8}, {0x10, 8}, {0xa, 9}, {0x3, 3},  {0x3, 4},  {0x7, 6},
    {0xa, 7}, {0x5, 7}, {0x3, 8},  {0xb, 6},  {0x4, 5},  {0xd, 7}, {0x11, 8}, {0x8, 8},  {0x4, 9},
    {0xc, 7}, {0xb, 7}, {0x12, 8}, {0xf, 9},  {0xb, 9},  {0x2, 9}, {0x7, 7},  {0x6, 7},  {0x9, 8},
    {0xe, 9}, {0x3, 9}, {0x1, 10}, {0x6, 8},  {0x4, 8},  {0x5, 9}, {0x3, 10}, {0x2, 10}, {0x0, 10},
};
// Table 8: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes8[] = {
    {0x3, 2},  {0x4, 3},  {0x6, 6},  {0x12, 8}, {0xc, 8}, {0x5, 9},  {0x5, 3}, {0x1, 2},  {0x2, 4},
    {0x10, 8}, {0x9, 8},  {0x3, 8},  {0x7, 6},  {0x3, 4}, {0x5, 6},  {0xe, 8}, {0x7, 8},  {0x3, 9},
    {0x13, 8}, {0x11, 8}, {0xf, 8},  {0xd, 9},  {0xa, 9}, {0x4, 10}, {0xd, 8}, {0x5, 7},  {0x8, 8},
    {0xb, 9},  {0x5, 10}, {0x1, 10}, {0xc, 9},  {0x4, 8}, {0x4, 9},  {0x1, 9}, {0x1, 11}, {0x0, 11},
};
// Table 9: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes9[] = {
    {0x7, 3}, {0x5, 3}, {0x9, 5}, {0xe, 6}, {0xf, 8}, {0x7, 9}, {0x6, 3}, {0x4, 3}, {0x5, 4},
    {0x5, 5}, {0x6, 6}, {0x7, 8}, {0x7, 4}, {0x6, 4}, {0x8, 5}, {0x8, 6}, {0x8, 7}, {0x5, 8},
    {0xf, 6}, {0x6, 5}, {0x9, 6}, {0xa, 7}, {0x5, 7}, {0x1, 8}, {0xb, 7}, {0x7, 6}, {0x9, 7},
    {0x6, 7}, {0x4, 8}, {0x1, 9}, {0xe, 8}, {0x4, 7}, {0x6, 8}, {0x2, 8}, {0x6, 9}, {0x0, 9},
};
// Table 10: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes10[] = {
    {0x1, 1},  {0x2, 3},  {0xa, 6},   {0x17, 8},  {0x23, 9},  {0x1e, 9},  {0xc, 9},  {0x11, 10},
    {0x3, 3},  {0x3, 4},  {0x8, 6},   {0xc, 7},   {0x12, 8},  {0x15, 9},  {0xc, 8},  {0x7, 8},
    {0xb, 6},  {0x9, 6},  {0xf, 7},   {0x15, 8},  {0x20, 9},  {0x28, 10}, {0x13, 9}, {0x6, 9},
    {0xe, 7},  {0xd, 7},  {0x16, 8},  {0x22, 9},  {0x2e, 10}, {0x17, 10}, {0x12, 9}, {0x7, 10},
    {0x14, 8}, {0x13, 8}, {0x21, 9},  {0x2f, 10}, {0x1b, 10}, {0x16, 10}, {0x9, 10}, {0x3, 10},
    {0x1f, 9}, {0x16, 9}, {0x29, 10}, {0x1a, 10}, {0x15, 11}, {0x14, 11}, {0x5, 10}, {0x3, 11},
    {0xe, 8},  {0xd, 8},  {0xa, 9},   {0xb, 10},  {0x10, 10}, {0x6, 10},  {0x5, 11}, {0x1, 11},
    {0x9, 9},  {0x8, 8},  {0x7, 9},   {0x8, 10},  {0x4, 10},  {0x4, 11},  {0x2, 11}, {0x0, 11},
};
// Table 11: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes11[] = {
    {0x3, 2},  {0x4, 3},  {0xa, 5},  {0x18, 7},  {0x22, 8},  {0x21, 9},  {0x15, 8}, {0xf, 9},
    {0x5, 3},  {0x3, 3},  {0x4, 4},  {0xa, 6},   {0x20, 8},  {0x11, 8},  {0xb, 7},  {0xa, 8},
    {0xb, 5},  {0x7, 5},  {0xd, 6},  {0x12, 7},  {0x1e, 8},  {0x1f, 9},  {0x14, 8}, {0x5, 8},
    {0x19, 7}, {0xb, 6},  {0x13, 7}, {0x3b, 9},  {0x1b, 8},  {0x12, 10}, {0xc, 8},  {0x5, 9},
    {0x23, 8}, {0x21, 8}, {0x1f, 8}, {0x3a, 9},  {0x1e, 9},  {0x10, 10}, {0x7, 9},  {0x5, 10},
    {0x1c, 8}, {0x1a, 8}, {0x20, 9}, {0x13, 10}, {0x11, 10}, {0xf, 11},  {0x8, 10}, {0xe, 11},
    {0xe, 8},  {0xc, 7},  {0x9, 7},  {0xd, 8},   {0xe, 9},   {0x9, 10},  {0x4, 10}, {0x1, 10},
    {0xb, 8},  {0x4, 7},  {0x6, 8},  {0x6, 9},   {0x6, 10},  {0x3, 10},  {0x2, 10}, {0x0, 10},
};
// Table 12: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes12[] = {
    {0x9, 4},  {0x6, 3},  {0x10, 5}, {0x21, 7}, {0x29, 8}, {0x27, 9}, {0x26, 9}, {0x1a, 9},
    {0x7, 3},  {0x5, 3},  {0x6, 4},  {0x9, 5},  {0x17, 7}, {0x10, 7}, {0x1a, 8}, {0xb, 8},
    {0x11, 5}, {0x7, 4},  {0xb, 5},  {0xe, 6},  {0x15, 7}, {0x1e, 8}, {0xa, 7},  {0x7, 8},
    {0x11, 6}, {0xa, 5},  {0xf, 6},  {0xc, 6},  {0x12, 7}, {0x1c, 8}, {0xe, 8},  {0x5, 8},
    {0x20, 7}, {0xd, 6},  {0x16, 7}, {0x13, 7}, {0x12, 8}, {0x10, 8}, {0x9, 8},  {0x5, 9},
    {0x28, 8}, {0x11, 7}, {0x1f, 8}, {0x1d, 8}, {0x11, 8}, {0xd, 9},  {0x4, 8},  {0x2, 9},
    {0x1b, 8}, {0xc, 7},  {0xb, 7},  {0xf, 8},  {0xa, 8},  {0x7, 9},  {0x4, 9},  {0x1, 10},
    {0x1b, 9}, {0xc, 8},  {0x8, 8},  {0xc, 9},  {0x6, 9},  {0x3, 9},  {0x1, 9},  {0x0, 10},
};
// Table 13: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes13[] = {
    {0x1, 1},   {0x5, 4},   {0xe, 6},   {0x15, 7},  {0x22, 8},  {0x33, 9},  {0x2e, 9},  {0x47, 10},
    {0x2a, 9},  {0x34, 10}, {0x44, 11}, {0x34, 11}, {0x43, 12}, {0x2c, 12}, {0x2b, 13}, {0x13, 13},
    {0x3, 3},   {0x4, 4},   {0xc, 6},   {0x13, 7},  {0x1f, 8},  {0x1a, 8},  {0x2c, 9},  {0x21, 9},
    {0x1f, 9},  {0x18, 9},  {0x20, 10}, {0x18, 10}, {0x1f, 11}, {0x23, 12}, {0x16, 12}, {0xe, 12},
    {0xf, 6},   {0xd, 6},   {0x17, 7},  {0x24, 8},  {0x3b, 9},  {0x31, 9},  {0x4d, 10}, {0x41, 10},
    {0x1d, 9},  {0x28, 10}, {0x1e, 10}, {0x28, 11}, {0x1b, 11}, {0x21, 12}, {0x2a, 13}, {0x10, 13},
    {0x16, 7},  {0x14, 7},  {0x25, 8},  {0x3d, 9},  {0x38, 9},  {0x4f, 10}, {0x49, 10}, {0x40, 10},
    {0x2b, 10}, {0x4c, 11}, {0x38, 11}, {0x25, 11}, {0x1a, 11}, {0x1f, 12}, {0x19, 13}, {0xe, 13},
    {0x23, 8},  {0x10, 7},  {0x3c, 9},  {0x39, 9},  {0x61, 10}, {0x4b, 10}, {0x72, 11}, {0x5b, 11},
    {0x36, 10}, {0x49, 11}, {0x37, 11}, {0x29, 12}, {0x30, 12}, {0x35, 13}, {0x17, 13}, {0x18, 14},
    {0x3a, 9},  {0x1b, 8},  {0x32, 9},  {0x60, 10}, {0x4c, 10}, {0x46, 10}, {0x5d, 11}, {0x54, 11},
    {0x4d, 11}, {0x3a, 11}, {0x4f, 12}, {0x1d, 11}, {0x4a, 13}, {0x31, 13}, {0x29, 14}, {0x11, 14},
    {0x2f, 9},  {0x2d, 9},  {0x4e, 10}, {0x4a, 10}, {0x73, 11}, {0x5e, 11}, {0x5a, 11}, {0x4f, 11},
    {0x45, 11}, {0x53, 12}, {0x47, 12}, {0x32, 12}, {0x3b, 13}, {0x26, 13}, {0x24, 14}, {0xf, 14},
    {0x48, 10}, {0x22, 9},  {0x38, 10}, {0x5f, 11}, {0x5c, 11}, {0x55, 11}, {0x5b, 12}, {0x5a, 12},
    {0x56, 12}, {0x49, 12}, {0x4d, 13}, {0x41, 13}, {0x33, 13}, {0x2c, 14}, {0x2b, 16}, {0x2a, 16},
    {0x2b, 9},  {0x14, 8},  {0x1e, 9},  {0x2c, 10}, {0x37, 10}, {0x4e, 11}, {0x48, 11}, {0x57, 12},
    {0x4e, 12}, {0x3d, 12}, {0x2e, 12}, {0x36, 13}, {0x25, 13}, {0x1e, 14}, {0x14, 15}, {0x10, 15},
    {0x35, 10}, {0x19, 9},  {0x29, 10}, {0x25, 10}, {0x2c, 11}, {0x3b, 11}, {0x36, 11}, {0x51, 13},
    {0x42, 12}, {0x4c, 13}, {0x39, 13}, {0x36, 14}, {0x25, 14}, {0x12, 14}, {0x27, 16}, {0xb, 15},
    {0x23, 10}, {0x21, 10}, {0x1f, 10}, {0x39, 11}, {0x2a, 11}, {0x52, 12}, {0x48, 12}, {0x50, 13},
    {0x2f, 12}, {0x3a, 13}, {0x37, 14}, {0x15, 13}, {0x16, 14}, {0x1a, 15}, {0x26, 16}, {0x16, 17},
    {0x35, 11}, {0x19, 10}, {0x17, 10}, {0x26, 11}, {0x46, 12}, {0x3c, 12}, {0x33, 12}, {0x24, 12},
    {0x37, 13}, {0x1a, 13}, {0x22, 13}, {0x17, 14}, {0x1b, 15}, {0xe, 15},  {0x9, 15},  {0x7, 16},
    {0x22, 11}, {0x20, 11}, {0x1c, 11}, {0x27, 12}, {0x31, 12}, {0x4b, 13}, {0x1e, 12}, {0x34, 13},
    {0x30, 14}, {0x28, 14}, {0x34, 15}, {0x1c, 15}, {0x12, 15}, {0x11, 16}, {0x9, 16},  {0x5, 16},
    {0x2d, 12}, {0x15, 11}, {0x22, 12}, {0x40, 13}, {0x38, 13}, {0x32, 13}, {0x31, 14}, {0x2d, 14},
    {0x1f, 14}, {0x13, 14}, {0xc, 14},  {0xf, 15},  {0xa, 16},  {0x7, 15},  {0x6, 16},  {0x3, 16},
    {0x30, 13}, {0x17, 12}, {0x14, 12}, {0x27, 13}, {0x24, 13}, {0x23, 13}, {0x35, 15}, {0x15, 14},
    {0x10, 14}, {0x17, 17}, {0xd, 15},  {0xa, 15},  {0x6, 15},  {0x1, 17},  {0x4, 16},  {0x2, 16},
    {0x10, 12}, {0xf, 12},  {0x11, 13}, {0x1b, 14}, {0x19, 14}, {0x14, 14}, {0x1d, 15}, {0xb, 14},
    {0x11, 15}, {0xc, 15},  {0x10, 16}, {0x8, 16},  {0x1, 19},  {0x1, 18},  {0x0, 19},  {0x1, 16},
};
// Table 15: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes15[] = {
    {0x7, 3},   {0xc, 4},   {0x12, 5},  {0x35, 7},  {0x2f, 7},  {0x4c, 8},  {0x7c, 9},  {0x6c, 9},
    {0x59, 9},  {0x7b, 10}, {0x6c, 10}, {0x77, 11}, {0x6b, 11}, {0x51, 11}, {0x7a, 12}, {0x3f, 13},
    {0xd, 4},   {0x5, 3},   {0x10, 5},  {0x1b, 6},  {0x2e, 7},  {0x24, 7},  {0x3d, 8},  {0x33, 8},
    {0x2a, 8},  {0x46, 9},  {0x34, 9},  {0x53, 10}, {0x41, 10}, {0x29, 10}, {0x3b, 11}, {0x24, 11},
    {0x13, 5},  {0x11, 5},  {0xf, 5},   {0x18, 6},  {0x29, 7},  {0x22, 7},  {0x3b, 8},  {0x30, 8},
    {0x28, 8},  {0x40, 9},  {0x32, 9},  {0x4e, 10}, {0x3e, 10}, {0x50, 11}, {0x38, 11}, {0x21, 11},
    {0x1d, 6},  {0x1c, 6},  {0x19, 6},  {0x2b, 7},  {0x27, 7},  {0x3f, 8},  {0x37, 8},  {0x5d, 9},
    {0x4c, 9},  {0x3b, 9},  {0x5d, 10}, {0x48, 10}, {0x36, 10}, {0x4b, 11}, {0x32, 11}, {0x1d, 11},
    {0x34, 7},  {0x16, 6},  {0x2a, 7},  {0x28, 7},  {0x43, 8},  {0x39, 8},  {0x5f, 9},  {0x4f, 9},
    {0x48, 9},  {0x39, 9},  {0x59, 10}, {0x45, 10}, {0x31, 10}, {0x42, 11}, {0x2e, 11}, {0x1b, 11},
    {0x4d, 8},  {0x25, 7},  {0x23, 7},  {0x42, 8},  {0x3a, 8},  {0x34, 8},  {0x5b, 9},  {0x4a, 9},
    {0x3e, 9},  {0x30, 9},  {0x4f, 10}, {0x3f, 10}, {0x5a, 11}, {0x3e, 11}, {0x28, 11}, {0x26, 12},
    {0x7d, 9},  {0x20, 7},  {0x3c, 8},  {0x38, 8},  {0x32, 8},  {0x5c, 9},  {0x4e, 9},  {0x41, 9},
    {0x37, 9},  {0x57, 10}, {0x47, 10}, {0x33, 10}, {0x49, 11}, {0x33, 11}, {0x46, 12}, {0x1e, 12},
    {0x6d, 9},  {0x35, 8},  {0x31, 8},  {0x5e, 9},  {0x58, 9},  {0x4b, 9},  {0x42, 9},  {0x7a, 10},
    {0x5b, 10}, {0x49, 10}, {0x38, 10}, {0x2a, 10}, {0x40, 11}, {0x2c, 11}, {0x15, 11}, {0x19, 12},
    {0x5a, 9},  {0x2b, 8},  {0x29, 8},  {0x4d, 9},  {0x49, 9},  {0x3f, 9},  {0x38, 9},  {0x5c, 10},
    {0x4d, 10}, {0x42, 10}, {0x2f, 10}, {0x43, 11}, {0x30, 11}, {0x35, 12}, {0x24, 12}, {0x14, 12},
    {0x47, 9},  {0x22, 8},  {0x43, 9},  {0x3c, 9},  {0x3a, 9},  {0x31, 9},  {0x58, 10}, {0x4c, 10},
    {0x43, 10}, {0x6a, 11}, {0x47, 11}, {0x36, 11}, {0x26, 11}, {0x27, 12}, {0x17, 12}, {0xf, 12},
    {0x6d, 10}, {0x35, 9},  {0x33, 9},  {0x2f, 9},  {0x5a, 10}, {0x52, 10}, {0x3a, 10}, {0x39, 10},
    {0x30, 10}, {0x48, 11}, {0x39, 11}, {0x29, 11}, {0x17, 11}, {0x1b, 12}, {0x3e, 13}, {0x9, 12},
    {0x56, 10}, {0x2a, 9},  {0x28, 9},  {0x25, 9},  {0x46, 10}, {0x40, 10}, {0x34, 10}, {0x2b, 10},
    {0x46, 11}, {0x37, 11}, {0x2a, 11}, {0x19, 11}, {0x1d, 12}, {0x12, 12}, {0xb, 12},  {0xb, 13},
    {0x76, 11}, {0x44, 10}, {0x1e, 9},  {0x37, 10}, {0x32, 10}, {0x2e, 10}, {0x4a, 11}, {0x41, 11},
    {0x31, 11}, {0x27, 11}, {0x18, 11}, {0x10, 11}, {0x16, 12}, {0xd, 12},  {0xe, 13},  {0x7, 13},
    {0x5b, 11}, {0x2c, 10}, {0x27, 10}, {0x26, 10}, {0x22, 10}, {0x3f, 11}, {0x34, 11}, {0x2d, 11},
    {0x1f, 11}, {0x34, 12}, {0x1c, 12}, {0x13, 12}, {0xe, 12},  {0x8, 12},  {0x9, 13},  {0x3, 13},
    {0x7b, 12}, {0x3c, 11}, {0x3a, 11}, {0x35, 11}, {0x2f, 11}, {0x2b, 11}, {0x20, 11}, {0x16, 11},
    {0x25, 12}, {0x18, 12}, {0x11, 12}, {0xc, 12},  {0xf, 13},  {0xa, 13},  {0x2, 12},  {0x1, 13},
    {0x47, 12}, {0x25, 11}, {0x22, 11}, {0x1e, 11}, {0x1c, 11}, {0x14, 11}, {0x11, 11}, {0x1a, 12},
    {0x15, 12}, {0x10, 12}, {0xa, 12},  {0x6, 12},  {0x8, 13},  {0x6, 13},  {0x2, 13},  {0x0, 13},
};
// Table 16: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes16[] = {
    {0x1, 1},    {0x5, 4},    {0xe, 6},    {0x2c, 8},   {0x4a, 9},   {0x3f, 9},   {0x6e, 10},
    {0x5d, 10},  {0xac, 11},  {0x95, 11},  {0x8a, 11},  {0xf2, 12},  {0xe1, 12},  {0xc3, 12},
    {0x178, 13}, {0x11, 9},   {0x3, 3},    {0x4, 4},    {0xc, 6},    {0x14, 7},   {0x23, 8},
    {0x3e, 9},   {0x35, 9},   {0x2f, 9},   {0x53, 10},  {0x4b, 10},  {0x44, 10},  {0x77, 11},
    {0xc9, 12},  {0x6b, 11},  {0xcf, 12},  {0x9, 8},    {0xf, 6},    {0xd, 6},    {0x17, 7},
    {0x26, 8},   {0x43, 9},   {0x3a, 9},   {0x67, 10},  {0x5a, 10},  {0xa1, 11},  {0x48, 10},
    {0x7f, 11},  {0x75, 11},  {0x6e, 11},  {0xd1, 12},  {0xce, 12},  {0x10, 9},   {0x2d, 8},
    {0x15, 7},   {0x27, 8},   {0x45, 9},   {0x40, 9},   {0x72, 10},  {0x63, 10},  {0x57, 10},
    {0x9e, 11},  {0x8c, 11},  {0xfc, 12},  {0xd4, 12},  {0xc7, 12},  {0x183, 13}, {0x16d, 13},
    {0x1a, 10},  {0x4b, 9},   {0x24, 8},   {0x44, 9},   {0x41, 9},   {0x73, 10},  {0x65, 10},
    {0xb3, 11},  {0xa4, 11},  {0x9b, 11},  {0x108, 12}, {0xf6, 12},  {0xe2, 12},  {0x18b, 13},
    {0x17e, 13}, {0x16a, 13}, {0x9, 9},    {0x42, 9},   {0x1e, 8},   {0x3b, 9},   {0x38, 9},
    {0x66, 10},  {0xb9, 11},  {0xad, 11},  {0x109, 12}, {0x8e, 11},  {0xfd, 12},  {0xe8, 12},
    {0x190, 13}, {0x184, 13}, {0x17a, 13}, {0x1bd, 14}, {0x10, 10},  {0x6f, 10},  {0x36, 9},
    {0x34, 9},   {0x64, 10},  {0xb8, 11},  {0xb2, 11},  {0xa0, 11},  {0x85, 11},  {0x101, 12},
    {0xf4, 12},  {0xe4, 12},  {0xd9, 12},  {0x181, 13}, {0x16e, 13}, {0x2cb, 14}, {0xa, 10},
    {0x62, 10},  {0x30, 9},   {0x5b, 10},  {0x58, 10},  {0xa5, 11},  {0x9d, 11},  {0x94, 11},
    {0x105, 12}, {0xf8, 12},  {0x197, 13}, {0x18d, 13}, {0x174, 13}, {0x17c, 13}, {0x379, 15},
    {0x374, 15}, {0x8, 10},   {0x55, 10},  {0x54, 10},  {0x51, 10},  {0x9f, 11},  {0x9c, 11},
    {0x8f, 11},  {0x104, 12}, {0xf9, 12},  {0x1ab, 13}, {0x191, 13}, {0x188, 13}, {0x17f, 13},
    {0x2d7, 14}, {0x2c9, 14}, {0x2c4, 14}, {0x7, 10},   {0x9a, 11},  {0x4c, 10},  {0x49, 10},
    {0x8d, 11},  {0x83, 11},  {0x100, 12}, {0xf5, 12},  {0x1aa, 13}, {0x196, 13}, {0x18a, 13},
    {0x180, 13}, {0x2df, 14}, {0x167, 13}, {0x2c6, 14}, {0x160, 13}, {0xb, 11},   {0x8b, 11},
    {0x81, 11},  {0x43, 10},  {0x7d, 11},  {0xf7, 12},  {0xe9, 12},  {0xe5, 12},  {0xdb, 12},
    {0x189, 13}, {0x2e7, 14}, {0x2e1, 14}, {0x2d0, 14}, {0x375, 15}, {0x372, 15}, {0x1b7, 14},
    {0x4, 10},   {0xf3, 12},  {0x78, 11},  {0x76, 11},  {0x73, 11},  {0xe3, 12},  {0xdf, 12},
    {0x18c, 13}, {0x2ea, 14}, {0x2e6, 14}, {0x2e0, 14}, {0x2d1, 14}, {0x2c8, 14}, {0x2c2, 14},
    {0xdf, 13},  {0x1b4, 14}, {0x6, 11},   {0xca, 12},  {0xe0, 12},  {0xde, 12},  {0xda, 12},
    {0xd8, 12},  {0x185, 13}, {0x182, 13}, {0x17d, 13}, {0x16c, 13}, {0x378, 15}, {0x1bb, 14},
    {0x2c3, 14}, {0x1b8, 14}, {0x1b5, 14}, {0x6c0, 16}, {0x4, 11},   {0x2eb, 14}, {0xd3, 12},
    {0xd2, 12},  {0xd0, 12},  {0x172, 13}, {0x17b, 13}, {0x2de, 14}, {0x2d3, 14}, {0x2ca, 14},
    {0x6c7, 16}, {0x373, 15}, {0x36d, 15}, {0x36c, 15}, {0xd83, 17}, {0x361, 15}, {0x2, 11},
    {0x179, 13}, {0x171, 13}, {0x66, 11},  {0xbb, 12},  {0x2d6, 14}, {0x2d2, 14}, {0x166, 13},
    {0x2c7, 14}, {0x2c5, 14}, {0x362, 15}, {0x6c6, 16}, {0x367, 15}, {0xd82, 17}, {0x366, 15},
    {0x1b2, 14}, {0x0, 11},   {0xc, 9},    {0xa, 8},    {0x7, 8},    {0xb, 9},    {0xa, 9},
    {0x11, 10},  {0xb, 10},   {0x9, 10},   {0xd, 11},   {0xc, 11},   {0xa, 11},   {0x7, 11},
    {0x5, 11},   {0x3, 11},   {0x1, 11},   {0x3, 8},
};
// Table 24: {codeword, length} for x = 0.., y = 0.. (index x * values + y).
constexpr huffman_code kCodes24[] = {
    {0xf, 4},    {0xd, 4},    {0x2e, 6},   {0x50, 7},   {0x92, 8},   {0x106, 9},  {0xf8, 9},
    {0x1b2, 10}, {0x1aa, 10}, {0x29d, 11}, {0x28d, 11}, {0x289, 11}, {0x26d, 11}, {0x205, 11},
    {0x408, 12}, {0x58, 9},   {0xe, 4},    {0xc, 4},    {0x15, 5},   {0x26, 6},   {0x47, 7},
    {0x82, 8},   {0x7a, 8},   {0xd8, 9},   {0xd1, 9},   {0xc6, 9},   {0x147, 10}, {0x159, 10},
    {0x13f, 10}, {0x129, 10}, {0x117, 10}, {0x2a, 8},   {0x2f, 6},   {0x16, 5},   {0x29, 6},
    {0x4a, 7},   {0x44, 7},   {0x80, 8},   {0x78, 8},   {0xdd, 9},   {0xcf, 9},   {0xc2, 9},
    {0xb6, 9},   {0x154, 10}, {0x13b, 10}, {0x127, 10}, {0x21d, 11}, {0x12, 7},   {0x51, 7},
    {0x27, 6},   {0x4b, 7},   {0x46, 7},   {0x86, 8},   {0x7d, 8},   {0x74, 8},   {0xdc, 9},
    {0xcc, 9},   {0xbe, 9},   {0xb2, 9},   {0x145, 10}, {0x137, 10}, {0x125, 10}, {0x10f, 10},
    {0x10, 7},   {0x93, 8},   {0x48, 7},   {0x45, 7},   {0x87, 8},   {0x7f, 8},   {0x76, 8},
    {0x70, 8},   {0xd2, 9},   {0xc8, 9},   {0xbc, 9},   {0x160, 10}, {0x143, 10}, {0x132, 10},
    {0x11d, 10}, {0x21c, 11}, {0xe, 7},    {0x107, 9},  {0x42, 7},   {0x81, 8},   {0x7e, 8},
    {0x77, 8},   {0x72, 8},   {0xd6, 9},   {0xca, 9},   {0xc0, 9},   {0xb4, 9},   {0x155, 10},
    {0x13d, 10}, {0x12d, 10}, {0x119, 10}, {0x106, 10}, {0xc, 7},    {0xf9, 9},   {0x7b, 8},
    {0x79, 8},   {0x75, 8},   {0x71, 8},   {0xd7, 9},   {0xce, 9},   {0xc3, 9},   {0xb9, 9},
    {0x15b, 10}, {0x14a, 10}, {0x134, 10}, {0x123, 10}, {0x110, 10}, {0x208, 11}, {0xa, 7},
    {0x1b3, 10}, {0x73, 8},   {0x6f, 8},   {0x6d, 8},   {0xd3, 9},   {0xcb, 9},   {0xc4, 9},
    {0xbb, 9},   {0x161, 10}, {0x14c, 10}, {0x139, 10}, {0x12a, 10}, {0x11b, 10}, {0x213, 11},
    {0x17d, 11}, {0x11, 8},   {0x1ab, 10}, {0xd4, 9},   {0xd0, 9},   {0xcd, 9},   {0xc9, 9},
    {0xc1, 9},   {0xba, 9},   {0xb1, 9},   {0xa9, 9},   {0x140, 10}, {0x12f, 10}, {0x11e, 10},
    {0x10c, 10}, {0x202, 11}, {0x179, 11}, {0x10, 8},   {0x14f, 10}, {0xc7, 9},   {0xc5, 9},
    {0xbf, 9},   {0xbd, 9},   {0xb5, 9},   {0xae, 9},   {0x14d, 10}, {0x141, 10}, {0x131, 10},
    {0x121, 10}, {0x113, 10}, {0x209, 11}, {0x17b, 11}, {0x173, 11}, {0xb, 8},    {0x29c, 11},
    {0xb8, 9},   {0xb7, 9},   {0xb3, 9},   {0xaf, 9},   {0x158, 10}, {0x14b, 10}, {0x13a, 10},
    {0x130, 10}, {0x122, 10}, {0x115, 10}, {0x212, 11}, {0x17f, 11}, {0x175, 11}, {0x16e, 11},
    {0xa, 8},    {0x28c, 11}, {0x15a, 10}, {0xab, 9},   {0xa8, 9},   {0xa4, 9},   {0x13e, 10},
    {0x135, 10}, {0x12b, 10}, {0x11f, 10}, {0x114, 10}, {0x107, 10}, {0x201, 11}, {0x177, 11},
    {0x170, 11}, {0x16a, 11}, {0x6, 8},    {0x288, 11}, {0x142, 10}, {0x13c, 10}, {0x138, 10},
    {0x133, 10}, {0x12e, 10}, {0x124, 10}, {0x11c, 10}, {0x10d, 10}, {0x105, 10}, {0x200, 11},
    {0x178, 11}, {0x172, 11}, {0x16c, 11}, {0x167, 11}, {0x4, 8},    {0x26c, 11}, {0x12c, 10},
    {0x128, 10}, {0x126, 10}, {0x120, 10}, {0x11a, 10}, {0x111, 10}, {0x10a, 10}, {0x203, 11},
    {0x17c, 11}, {0x176, 11}, {0x171, 11}, {0x16d, 11}, {0x169, 11}, {0x165, 11}, {0x2, 8},
    {0x409, 12}, {0x118, 10}, {0x116, 10}, {0x112, 10}, {0x10b, 10}, {0x108, 10}, {0x103, 10},
    {0x17e, 11}, {0x17a, 11}, {0x174, 11}, {0x16f, 11}, {0x16b, 11}, {0x168, 11}, {0x166, 11},
    {0x164, 11}, {0x0, 8},    {0x2b, 8},   {0x14, 7},   {0x13, 7},   {0x11, 7},   {0xf, 7},
    {0xd, 7},    {0xb, 7},    {0x9, 7},    {0x7, 7},    {0x6, 7},    {0x4, 7},    {0x7, 8},
    {0x5, 8},    {0x3, 8},    {0x1, 8},    {0x3, 4},
};

// Count-1 table A, indexed by the quadruple v*8 + w*4 + x*2 + y. The all-zero quadruple costs a
// single bit, while the longest codewords take 6. The list is a complete prefix code (1/2 + 4/16 +
// 5/32 + 6/64 = 1), so any bit pattern starts with exactly one of its codewords; quad_lookup
// relies on that to fill all its slots.
constexpr huffman_code kCount1Codes0[] = {
    {0x1, 1}, {0x5, 4}, {0x4, 4}, {0x5, 5}, {0x6, 4}, {0x5, 6}, {0x4, 5}, {0x4, 6},
    {0x7, 4}, {0x3, 5}, {0x6, 5}, {0x0, 6}, {0x7, 5}, {0x2, 6}, {0x3, 6}, {0x1, 6},
};
// Count-1 table B has a fixed length of 4 bits, and each codeword is 15 minus its index: quadruple
// 5 (w and y non-zero) is 0xa. All 16 patterns are used, so this code is complete as well.
constexpr huffman_code kCount1Codes1[] = {
    {0xf, 4}, {0xe, 4}, {0xd, 4}, {0xc, 4}, {0xb, 4}, {0xa, 4}, {0x9, 4}, {0x8, 4},
    {0x7, 4}, {0x6, 4}, {0x5, 4}, {0x4, 4}, {0x3, 4}, {0x2, 4}, {0x1, 4}, {0x0, 4},
};

// Lookup entries: a leaf holds the symbol in bits 0-7, the codeword's whole length in bits 8-12
// and the number of its non-zero values (the sign bits that follow it) in bits 13-15; a link
// (bit 31) holds the next level's width in bits 0-4 and its offset in bits 8-30.
constexpr uint32_t kLink = 0x80000000u;
// Widest index of one level, so a root has at most 1024 entries. The longest codeword of the lists
// here has 19 bits, which leaves 9 for a second level, so a lookup follows at most one link. The
// value also sizes the need array in build_level, and a level must not be wider than that.
constexpr unsigned kMaxLevelBits = 10;
// Fixed capacity of the working array during compile-time building, shared by the root and all
// further levels of one table. It must also stay small enough for an offset to fit bits 8-30 of a
// link; offsets below 16384 need only 14 of those 23 bits.
constexpr size_t kScratchEntries = 16384;

// Working storage for one table while it is built. Levels are laid out one after another in a
// single array, so a link needs only an offset from the start, and the whole can be copied out as
// one block once its final size is known.
struct lookup_scratch {
    // Starts as all zeros. A slot that no codeword reached would keep 0, which reads as a leaf
    // with symbol 0 and length 0 because bit 31 is clear.
    std::array<uint32_t, kScratchEntries> entries{};
    // Count of entries claimed so far, which is also the offset where the next level goes. It only
    // grows, and it ends as the length of the trimmed table.
    size_t size = 0;
    // Set when a further level would not fit. The build then stops adding levels, and the
    // static_assert in BV_MP3_LOOKUP turns the flag into a compile error, so a truncated table
    // cannot reach the decoder.
    bool overflow = false;
};

// Fills the level at `at` (2^width entries) for the codewords whose first `depth` bits are
// `prefix`; symbol i of the list is (i / values) * 16 + i % values, or i itself for count-1.
constexpr void build_level(lookup_scratch& s, const huffman_code* codes, size_t count,
                           unsigned values, unsigned depth, uint32_t prefix, unsigned width,
                           size_t at) {
    // For each index of this level, the most bits that any codeword through it still has after the
    // level; 0 means no codeword goes further and the slot needs no link. Only the first 2^width
    // elements are used.
    std::array<uint8_t, size_t{1} << kMaxLevelBits> need{};
    // First pass: the whole code list is scanned again for each level. Codewords that end here
    // become leaves, and longer ones only record how wide their next level has to be.
    for (size_t i = 0; i < count; ++i) {
        const unsigned len = codes[i].length;
        const uint32_t code = codes[i].code;
        // Skips codewords that ended in an earlier level and those on another branch. The length
        // test has to come first, since len - depth is unsigned and would wrap for a shorter
        // codeword. At the root, depth and prefix are 0, so the shift removes the whole codeword
        // and everything passes.
        if (len <= depth || (code >> (len - depth)) != prefix) continue;
        // Drops the prefix that earlier levels have already matched. The 11-bit codeword 0x1 of
        // table 8, seen at depth 10, leaves the single bit 1.
        const uint32_t rest = code & ((uint32_t{1} << (len - depth)) - 1);
        // Packs x into the high four bits and y into the low four whatever the table's width, so
        // the decoder can unpack any table the same way. With 6 values, list index 20 is x = 3, y
        // = 2 and becomes 0x32. A values of 0 marks a count-1 list, which keeps the index itself
        // and avoids the division.
        const uint32_t symbol = values == 0 ? static_cast<uint32_t>(i)
                                            : static_cast<uint32_t>((i / values) * 16 + i % values);
        // One sign bit follows the codeword for each non-zero value, so storing the count lets
        // plain_pair skip codeword and signs together. Pair 0x30 gives 1 and quadruple 13 (binary
        // 1101) gives 3. The largest count is 4, which fits the three bits reserved for it.
        const uint32_t nonzero = values == 0 ? ((symbol >> 3) & 1) + ((symbol >> 2) & 1) +
                                                   ((symbol >> 1) & 1) + (symbol & 1)
                                             : (symbol >> 4 != 0) + ((symbol & 15) != 0);
        if (len <= depth + width) {
            // Bits of this level's index that lie behind the codeword. They belong to whatever
            // comes next in the stream, so the codeword has to be found for all of their values.
            const unsigned spare = depth + width - len;
            // The slots of a codeword are adjacent because its bits lead the index. In table 1 the
            // root is 3 bits wide, so codeword 1 of length 1 has 2 spare bits and fills slots 4-7,
            // while codeword 01 fills slots 2 and 3.
            const size_t first = static_cast<size_t>(rest) << spare;
            // Every copy stores the full length from the first bit of the codeword, not just the
            // part matched in this level, so the decoder can skip by the leaf alone. Codeword 01
            // of table 1 (x = 1, y = 1) has 2 bits and 2 signs and is stored as 0x11 + 0x200 +
            // 0x4000 = 0x4211.
            for (size_t k = 0; k < (size_t{1} << spare); ++k)
                s.entries[at + first + k] = symbol | (uint32_t{len} << 8) | (nonzero << 13);
        } else {
            // The codeword runs past this level, so its next width bits choose the slot that will
            // hold a link. Several longer codewords may share that slot.
            const size_t index = rest >> (len - depth - width);
            const unsigned deeper = len - depth - width;
            // Keeps the maximum, because the next level must be wide enough for its longest
            // codeword; shorter ones there are repeated over their spare bits. In table 13 the
            // slot for ten zero bits leads to codewords of 16 to 19 bits, so its next level is 9
            // bits wide and the 16-bit one fills 8 entries of it.
            if (need[index] < deeper) need[index] = static_cast<uint8_t>(deeper);
        }
    }
    // Second pass: links are written only after the scan, since the width of a further level is
    // unknown until all codewords through its slot have been seen.
    for (size_t index = 0; index < (size_t{1} << width); ++index) {
        // Such a slot was settled by the first pass, and writing a link here would destroy its
        // leaf.
        if (need[index] == 0) continue;
        // A remainder longer than the limit is split: the new level takes the limit and recursion
        // adds another below it. The lists here leave at most 9 bits after a 10-bit root, so they
        // stay under the cap.
        const unsigned sub = need[index] < kMaxLevelBits ? need[index] : kMaxLevelBits;
        // The block is claimed before the recursive call, which may append levels of its own at
        // s.size. Claiming it afterwards would place those levels on top of this one.
        const size_t subAt = s.size;
        s.size += size_t{1} << sub;
        // Tested before anything is written into the new block, so no store goes past the array.
        // Because size is left above the limit, enclosing calls that try to add another level stop
        // in the same way.
        if (s.size > kScratchEntries) {
            s.overflow = true;
            return;
        }
        // Here sub is at most 10 and fits the width bits, and the shifted offset stays clear of
        // bit 31. In table 8 the first link sits in slot 0 with width 1 and offset 1024, which
        // gives 0x80040001.
        s.entries[at + index] = kLink | sub | static_cast<uint32_t>(subAt << 8);
        // The child sees the longer prefix made of the bits matched so far followed by this index.
        // For table 8 it runs with depth 10, prefix 0 and width 1, and puts the 11-bit codewords 0
        // and 1 (symbols 0x55 and 0x54) into entries 1024 and 1025.
        build_level(s, codes, count, values, depth + width,
                    (prefix << width) | static_cast<uint32_t>(index), sub, subAt);
    }
}

// Root index width: the longest codeword's length, capped at the level limit, so table 1 gets 3
// bits and table 16 gets 10. Both build and the rootBits of kHuffmanLookups come from this
// function; if they differed, the decoder would index the root with the wrong number of bits. An
// empty list would give 0, and the lookups would then shift by the full word width, so lists must
// not be empty.
constexpr unsigned root_bits(const huffman_code* codes, size_t count) {
    unsigned longest = 0;
    for (size_t i = 0; i < count; ++i)
        if (codes[i].length > longest) longest = codes[i].length;
    return longest < kMaxLevelBits ? longest : kMaxLevelBits;
}

// Builds the complete lookup of one code list. The values argument is the number of values each of
// x and y can take, or 0 for a count-1 list. The result always has the full scratch capacity, and
// the macro below copies just the used part into the table that the decoder reads.
constexpr lookup_scratch build(const huffman_code* codes, size_t count, unsigned values) {
    lookup_scratch s;
    const unsigned root = root_bits(codes, count);
    // The root occupies entries 0 to 2^root - 1, and it must be claimed before build_level runs,
    // or the first further level would be placed over it.
    s.size = size_t{1} << root;
    // No bits have been matched at the root, hence depth 0 and prefix 0, and the root starts at
    // entry 0.
    build_level(s, codes, count, values, 0, 0, root, 0);
    return s;
}

// The lookup of one code list, trimmed to its size.
#define BV_MP3_LOOKUP(name, codes, values)                                                         \
    constexpr auto name##Scratch = build(codes, std::size(codes), values);                         \
    static_assert(!name##Scratch.overflow);                                                        \
    constexpr auto name = [] {                                                                     \
        std::array<uint32_t, name##Scratch.size> out{};                                            \
        for (size_t i = 0; i < out.size(); ++i)                                                    \
            out[i] = name##Scratch.entries[i];                                                     \
        return out;                                                                                \
    }();

// The last argument must equal the values column of the table's row in kHuffmanTables, and the
// list must hold its square: 4 entries for 2 values, 36 for 6, 256 for 16. A wrong number would
// still compile but assign codewords to the wrong x and y. The count-1 lists pass 0, so their
// symbol is the plain list index.
BV_MP3_LOOKUP(kLookup1, kCodes1, 2)
BV_MP3_LOOKUP(kLookup2, kCodes2, 3)
BV_MP3_LOOKUP(kLookup3, kCodes3, 3)
BV_MP3_LOOKUP(kLookup5, kCodes5, 4)
BV_MP3_LOOKUP(kLookup6, kCodes6, 4)
BV_MP3_LOOKUP(kLookup7, kCodes7, 6)
BV_MP3_LOOKUP(kLookup8, kCodes8, 6)
BV_MP3_LOOKUP(kLookup9, kCodes9, 6)
BV_MP3_LOOKUP(kLookup10, kCodes10, 8)
BV_MP3_LOOKUP(kLookup11, kCodes11, 8)
BV_MP3_LOOKUP(kLookup12, kCodes12, 8)
BV_MP3_LOOKUP(kLookup13, kCodes13, 16)
BV_MP3_LOOKUP(kLookup15, kCodes15, 16)
BV_MP3_LOOKUP(kLookup16, kCodes16, 16)
BV_MP3_LOOKUP(kLookup24, kCodes24, 16)
BV_MP3_LOOKUP(kLookupA, kCount1Codes0, 0)
BV_MP3_LOOKUP(kLookupB, kCount1Codes1, 0)

#undef BV_MP3_LOOKUP

} // namespace

// Indexed by table_select (copies share their base table's lookup), then count-1 A and B.
const huffman_lookup kHuffmanLookups[34] = {
    {nullptr, 0},
    {kLookup1.data(), root_bits(kCodes1, std::size(kCodes1))},
    {kLookup2.data(), root_bits(kCodes2, std::size(kCodes2))},
    {kLookup3.data(), root_bits(kCodes3, std::size(kCodes3))},
    {nullptr, 0},
    {kLookup5.data(), root_bits(kCodes5, std::size(kCodes5))},
    {kLookup6.data(), root_bits(kCodes6, std::size(kCodes6))},
    {kLookup7.data(), root_bits(kCodes7, std::size(kCodes7))},
    {kLookup8.data(), root_bits(kCodes8, std::size(kCodes8))},
    {kLookup9.data(), root_bits(kCodes9, std::size(kCodes9))},
    {kLookup10.data(), root_bits(kCodes10, std::size(kCodes10))},
    {kLookup11.data(), root_bits(kCodes11, std::size(kCodes11))},
    {kLookup12.data(), root_bits(kCodes12, std::size(kCodes12))},
    {kLookup13.data(), root_bits(kCodes13, std::size(kCodes13))},
    {nullptr, 0},
    {kLookup15.data(), root_bits(kCodes15, std::size(kCodes15))},
#define BV_MP3_COPY16                                                                              \
    { kLookup16.data(), root_bits(kCodes16, std::size(kCodes16)) }
#define BV_MP3_COPY24                                                                              \
    { kLookup24.data(), root_bits(kCodes24, std::size(kCodes24)) }
    BV_MP3_COPY16,
    BV_MP3_COPY16,
    BV_MP3_COPY16,
    BV_MP3_COPY16,
    BV_MP3_COPY16,
    BV_MP3_COPY16,
    BV_MP3_COPY16,
    BV_MP3_COPY16,
    BV_MP3_COPY24,
    BV_MP3_COPY24,
    BV_MP3_COPY24,
    BV_MP3_COPY24,
    BV_MP3_COPY24,
    BV_MP3_COPY24,
    BV_MP3_COPY24,
    BV_MP3_COPY24,
#undef BV_MP3_COPY16
#undef BV_MP3_COPY24
    {kLookupA.data(), root_bits(kCount1Codes0, std::size(kCount1Codes0))},
    {kLookupB.data(), root_bits(kCount1Codes1, std::size(kCount1Codes1))},
};

// Only numbers that own a code list give a result. A table_select such as 17 or 30 gets null and
// has to be mapped through codesOf first, to 16 or 24. The number of entries is not returned; it
// is the square of that row's values in kHuffmanTables. The arrays are static, so the pointers
// stay valid and the caller must not free them.
const huffman_code* huffman_codes(int table) {
    switch (table) {
        case 1: return kCodes1;
        case 2: return kCodes2;
        case 3: return kCodes3;
        case 5: return kCodes5;
        case 6: return kCodes6;
        case 7: return kCodes7;
        case 8: return kCodes8;
        case 9: return kCodes9;
        case 10: return kCodes10;
        case 11: return kCodes11;
        case 12: return kCodes12;
        case 13: return kCodes13;
        case 15: return kCodes15;
        case 16: return kCodes16;
        case 24: return kCodes24;
        default: return nullptr;
    }
}

namespace {

// The quadruple at the front of the next 10 bits: its codeword and the sign bits of its non-zero
// values always fit in them.
constexpr std::array<uint16_t, 1024> quad_lookup(const huffman_code* codes) {
    // Each entry packs the four signed values into the low byte and the bits consumed above it, so
    // the decoder gets a whole quadruple from one load.
    std::array<uint16_t, 1024> out{};
    for (uint32_t index = 0; index < 1024; ++index) {
        // Tries all 16 codewords against the index. In a prefix code at most one can match, so the
        // order does not matter and the loop need not stop at a hit.
        for (uint32_t symbol = 0; symbol < 16; ++symbol) {
            const uint32_t length = codes[symbol].length;
            // The codeword is at the front of the index, so only the top length bits are compared.
            // The bits after it are its signs and then the start of the next codeword, and they
            // vary between the slots of one symbol.
            if ((index >> (10 - length)) != codes[symbol].code) continue;
            // Counts the bits consumed, starting behind the codeword and moving on by one for each
            // sign, so it doubles as the position of the next sign.
            uint32_t used = length;
            uint32_t values = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                // k = 0 is v, held in the symbol's highest bit, which matches the order of the
                // signs in the stream. A zero value has no sign bit, so it must leave used
                // unchanged.
                if (((symbol >> (3 - k)) & 1) == 0) continue;
                // Bit 9 of the index is the first bit of the stream, so the next unread bit is 9 -
                // used. The worst case is a 6-bit codeword with four signs: the last sign is read
                // with used at 9, which is a shift of 0.
                const uint32_t negative = (index >> (9 - used)) & 1;
                // 1 is stored as binary 01 and -1 as 11, so the decoder can recover the value by
                // moving the pair to the top of a word and shifting it back arithmetically. A zero
                // value keeps 00.
                values |= (negative ? 3u : 1u) << (2 * k);
                ++used;
            }
            // In table A, bits 0111 are the quadruple with only v set; a following 1 makes it
            // negative, so indices 480-511 all hold 0x0503: v = -1, 5 bits used. The longest case,
            // index 21 (000001 then signs 0, 1, 0, 1), gives 0x0ADD: 1, -1, 1, -1 in 10 bits.
            out[index] = static_cast<uint16_t>(values | (used << 8));
        }
    }
    return out;
}

// Evaluated at compile time, so decoding needs no set-up call. The arrays have static storage,
// which lets kCount1Quads keep pointers to them.
constexpr std::array<uint16_t, 1024> kQuadsA = quad_lookup(kCount1Codes0);
constexpr std::array<uint16_t, 1024> kQuadsB = quad_lookup(kCount1Codes1);

} // namespace

// Element 0 is table A and element 1 table B. The granule decoder masks its selector to one bit
// before indexing, so these two elements cover whatever it passes.
const uint16_t* const kCount1Quads[2] = {kQuadsA.data(), kQuadsB.data()};

// Gives the raw codewords without signs, unlike kCount1Quads, whose entries already include them.
// The tables are numbered 0 and 1 here but 32 and 33 in kHuffmanLookups and huffman_decode_symbol;
// any other number returns null.
const huffman_code* count1_codes(int table) {
    return table == 0 ? kCount1Codes0 : table == 1 ? kCount1Codes1 : nullptr;
}

} // namespace bv::mp3
