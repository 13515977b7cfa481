// The Huffman tables against the standard's data, every codeword decoded through the lookups,
// and the granule decoder's bounds on hostile side information.
#include "codecs/mp3/mp3_huffman.h"
#include "codecs/mp3/mp3_layer3_bits.h"
#include "codecs/mp3/mpeg_table_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

using namespace bv::mp3;
using bvtest::mp3::cell;
using bvtest::mp3::integer;
using bvtest::mp3::load_table;

// MSB-first bit writer into a buffer with the decoder's zero padding after it.
struct bit_writer {
    std::vector<uint8_t> bytes;
    // Bits written so far. The granule tests also pass it to the decoder as the end of the data,
    // which the byte count could not give exactly.
    uint32_t bits = 0;
    // Writes the low n bits of value, so put(5, 3) into an empty writer gives 101 and the byte
    // 0xA0. With n = 0 nothing is written, which suits codes without extra bits.
    void put(uint32_t value, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            if (bits / 8 >= bytes.size()) bytes.push_back(0);
            if ((value >> i) & 1) bytes[bits / 8] |= static_cast<uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void put_string(const std::string& s) {
        for (char c : s)
            put(c == '1' ? 1 : 0, 1);
    }
    // Returns a copy, so the writer's own bytes and bit count stay as they are. The added zeros
    // lie outside the count in bits.
    std::vector<uint8_t> padded() const {
        std::vector<uint8_t> out = bytes;
        out.resize(bytes.size() + kMainDataPadding, 0);
        return out;
    }
};

// Leading zeros vanish in the number: "0101" and "101" both give 5. The tests therefore compare
// the code length separately.
uint32_t code_value(const std::string& bits) {
    uint32_t v = 0;
    for (char c : bits)
        v = v * 2 + (c == '1' ? 1u : 0u);
    return v;
}

TEST(Mp3HuffmanTables, TableInfoMatchesTheData) {
    const bvtest::tsv_table t = load_table("l3_huffman_tables.tsv");
    ASSERT_EQ(t.rows.size(), 32u);
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const long table = integer(t, i, "table");
        ASSERT_GE(table, 0);
        // The two range checks must stop the test, since the number from the file is used as an
        // array index next.
        ASSERT_LT(table, 32);
        const huffman_table_info& info = kHuffmanTables[table];
        EXPECT_EQ(info.values, integer(t, i, "values")) << "table " << table;
        EXPECT_EQ(info.linbits, integer(t, i, "linbits")) << "table " << table;
        EXPECT_EQ(info.codesOf, integer(t, i, "codes_of")) << "table " << table;
        EXPECT_EQ(info.maxLength, integer(t, i, "max_len")) << "table " << table;
    }
}

TEST(Mp3HuffmanTables, EveryBigValuesCodewordMatchesAndDecodes) {
    const bvtest::tsv_table t = load_table("l3_huffman_bigvalues.tsv");
    ASSERT_EQ(t.rows.size(), 1378u);
    std::map<long, size_t> seen;
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const long table = integer(t, i, "table");
        const long x = integer(t, i, "x"), y = integer(t, i, "y");
        const huffman_code* codes = huffman_codes(static_cast<int>(table));
        ASSERT_NE(codes, nullptr) << "table " << table;
        const unsigned values = kHuffmanTables[table].values;
        // The code array is a square with values entries per row, while a decoded symbol is x * 16
        // + y whatever the table's size. With values = 2, the pair x = 1, y = 0 is entry 2 but
        // decodes to 16.
        const huffman_code& c = codes[x * values + y];
        EXPECT_EQ(c.length, integer(t, i, "len")) << "table " << table << " x " << x << " y " << y;
        EXPECT_EQ(c.code, code_value(cell(t, i, "codeword")))
            << "table " << table << " x " << x << " y " << y;
        ++seen[table];
        // Every table that uses these codewords decodes them, followed by noise bits.
        for (int user = 1; user < 32; ++user) {
            // Several tables can share one set of codewords and differ in linbits, so each row is
            // decoded through every table whose codesOf names it. Table 0 is left out.
            if (kHuffmanTables[user].codesOf != table) continue;
            bit_writer w;
            w.put_string(cell(t, i, "codeword"));
            // The bits after the codeword must not affect the symbol, and the position must stop
            // right after the code. This holds for tables with linbits too: reading those and the
            // signs is not part of decoding a symbol.
            w.put(0x2D5A5, 20);
            const std::vector<uint8_t> buf = w.padded();
            uint32_t pos = 0;
            const uint32_t s = huffman_decode_symbol(buf.data(), &pos, user);
            EXPECT_EQ(s, static_cast<uint32_t>(x * 16 + y)) << "table " << user;
            EXPECT_EQ(pos, integer(t, i, "len")) << "table " << user;
        }
    }
    // Each table must have supplied values * values rows. Together with the 15 tables and the 1378
    // rows this shows that the data file is complete, so a table cannot pass by being absent.
    for (const auto& [table, count] : seen)
        EXPECT_EQ(count, size_t{kHuffmanTables[table].values} * kHuffmanTables[table].values);
    EXPECT_EQ(seen.size(), 15u);
}

TEST(Mp3HuffmanTables, EveryCount1CodewordMatchesAndDecodes) {
    const bvtest::tsv_table t = load_table("l3_huffman_count1.tsv");
    // Two tables with 16 quadruples each.
    ASSERT_EQ(t.rows.size(), 32u);
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const int table = static_cast<int>(integer(t, i, "table"));
        // The four flags form one number with v highest: v = 1, w = 0, x = 1, y = 1 is symbol 11.
        const uint32_t symbol =
            static_cast<uint32_t>(integer(t, i, "v") * 8 + integer(t, i, "w") * 4 +
                                  integer(t, i, "x") * 2 + integer(t, i, "y"));
        const huffman_code& c = count1_codes(table)[symbol];
        EXPECT_EQ(c.length, integer(t, i, "len"));
        EXPECT_EQ(c.code, code_value(cell(t, i, "codeword")));
        bit_writer w;
        w.put_string(cell(t, i, "codeword"));
        w.put(0x5A, 8);
        const std::vector<uint8_t> buf = w.padded();
        uint32_t pos = 0;
        // The lookups number the two count-1 tables 32 and 33, after the big-values tables 0 to
        // 31.
        EXPECT_EQ(huffman_decode_symbol(buf.data(), &pos, 32 + table), symbol);
        EXPECT_EQ(pos, integer(t, i, "len"));
    }
}

// Codewords of one table written with escapes and signs decode back to the same lines.
TEST(Mp3HuffmanGranule, PairsEscapesSignsAndQuadruplesRoundTrip) {
    struct table_case {
        uint8_t tables[3];
        // All three are line numbers, not pair counts. Region 0 ends before region1, region 1
        // before region2, and region 2 before bigLines.
        uint32_t region1, region2, bigLines;
        uint8_t count1Table;
    };
    const table_case cases[] = {
        {{1, 7, 13}, 10, 30, 60, 0}, {{15, 16, 23}, 4, 8, 200, 1}, {{24, 31, 0}, 100, 300, 576, 0},
        {{0, 5, 12}, 20, 40, 80, 1}, {{2, 3, 6}, 2, 4, 6, 0},
    };
    uint32_t seed = 1;
    for (const table_case& tc : cases) {
        std::vector<int32_t> expected(576, 0);
        bit_writer w;
        uint32_t line = 0;
        for (; line < tc.bigLines; line += 2) {
            const int r = line < tc.region1 ? 0 : line < tc.region2 ? 1 : 2;
            const int table = tc.tables[r];
            // Table 0 has no codewords: its lines are zero and take no bits, but they still count
            // as decoded lines.
            if (table == 0) continue;
            const huffman_table_info& info = kHuffmanTables[table];
            const huffman_code* codes = huffman_codes(info.codesOf);
            int32_t v[2];
            for (int k = 0; k < 2; ++k) {
                seed = seed * 1103515245u + 12345u;
                uint32_t mag = (seed >> 16) % info.values;
                // Only a table with linbits can exceed 15. There 15 marks an escape, and the
                // excess is kept below 2^linbits so that it fits the field.
                if (info.linbits && mag == 15) mag += (seed >> 3) % (1u << info.linbits);
                v[k] = (seed & 0x100) ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
            }
            const uint32_t mx = static_cast<uint32_t>(std::abs(v[0]));
            const uint32_t my = static_cast<uint32_t>(std::abs(v[1]));
            const uint32_t cx = mx > 15 ? 15 : mx, cy = my > 15 ? 15 : my;
            // The codeword is chosen by the clamped magnitudes, so any value of 15 or more shares
            // the row or column 15.
            const huffman_code& c = codes[cx * info.values + cy];
            w.put(c.code, c.length);
            // The extra bits follow the codeword, all of x before those of y. For (-18, 3) in a
            // linbits table: the code of (15, 3), the excess 3 in linbits bits, sign 1, then sign
            // 0 for y. A magnitude of exactly 15 still writes its linbits, as zero, and a zero
            // value has no sign bit.
            for (int k = 0; k < 2; ++k) {
                const uint32_t m = k == 0 ? mx : my;
                const uint32_t cm = k == 0 ? cx : cy;
                if (info.linbits && cm == 15) w.put(m - 15, info.linbits);
                if (m) w.put(v[k] < 0 ? 1 : 0, 1);
            }
            expected[line] = v[0];
            expected[line + 1] = v[1];
        }
        // Goes on from the line where the big values ended. The case with 576 big-value lines has
        // no room left, so it writes no quadruple.
        for (int q = 0; q < 20 && line + 4 <= 576; ++q, line += 4) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t s = (seed >> 12) & 15;
            const huffman_code& c = count1_codes(tc.count1Table)[s];
            w.put(c.code, c.length);
            for (int k = 0; k < 4; ++k) {
                if (!(s & (8u >> k))) continue;
                const bool neg = (seed >> (20 + k)) & 1;
                w.put(neg ? 1 : 0, 1);
                expected[line + k] = neg ? -1 : 1;
            }
        }
        const std::vector<uint8_t> buf = w.padded();
        // A filler that is not zero shows that the decoder itself clears the lines after the last
        // decoded one.
        std::vector<int32_t> is(576, 12345);
        huffman_regions regions{tc.bigLines,
                                tc.region1,
                                tc.region2,
                                {tc.tables[0], tc.tables[1], tc.tables[2]},
                                tc.count1Table};
        const uint32_t lines = huffman_decode_granule(buf.data(), 0, w.bits, regions, is.data());
        // The count includes trailing groups that decoded to zeros: it is where the data ended,
        // not the last nonzero line.
        EXPECT_EQ(lines, line);
        EXPECT_EQ(is, expected) << "tables " << int{tc.tables[0]} << "/" << int{tc.tables[1]} << "/"
                                << int{tc.tables[2]};
    }
}

// Hostile lengths: thousands of bits of count-1 data, region counts past the band table and
// big values past 576 never write beyond line 575; a quadruple that runs past the granule's
// bits is dropped.
TEST(Mp3HuffmanGranule, BoundedByLinesAndBits) {
    struct hostile_case {
        const char* name;
        uint32_t bigLines, region1, region2;
        uint8_t count1Table;
        uint32_t bits;
        uint32_t expectedLines;
    };
    const hostile_case cases[] = {
        // 4095 bits of table B quadruples (all "1111" = (0,0,0,0)) would fill 4000 lines.
        {"count1 overflow", 0, 0, 0, 1, 4095, 576},
        {"big values past 576", 1000, 5000, 9000, 0, 4095, 576},
        {"quadruple past the end", 0, 0, 0, 1, 10, 8},
    };
    for (const hostile_case& hc : cases) {
        // The ones go on well past the short case's 10 bits, so only the bit limit passed to the
        // decoder can stop its third quadruple.
        std::vector<uint8_t> buf(4096 / 8 + 1 + kMainDataPadding, 0xFF);
        for (size_t i = buf.size() - kMainDataPadding; i < buf.size(); ++i)
            buf[i] = 0;
        std::vector<int32_t> is(576 + 64, 777);
        huffman_regions regions{hc.bigLines, hc.region1, hc.region2, {1, 1, 1}, hc.count1Table};
        const uint32_t lines = huffman_decode_granule(buf.data(), 0, hc.bits, regions, is.data());
        EXPECT_EQ(lines, hc.expectedLines) << hc.name;
        for (size_t i = 576; i < is.size(); ++i)
            ASSERT_EQ(is[i], 777) << hc.name;
    }
}

// Tables 4 and 14 have no codewords. Unlike table 0, which gives zeros and lets decoding go on,
// they end it at once: the result is 0 lines although the later regions name the usable table 1,
// and all 576 lines are cleared.
TEST(Mp3HuffmanGranule, MissingTablesEndTheData) {
    for (uint8_t table : {uint8_t{4}, uint8_t{14}}) {
        std::vector<uint8_t> buf(64 + kMainDataPadding, 0xFF);
        std::vector<int32_t> is(576, 5);
        huffman_regions regions{100, 50, 100, {table, 1, 1}, 0};
        EXPECT_EQ(huffman_decode_granule(buf.data(), 0, 500, regions, is.data()), 0u);
        for (int32_t v : is)
            ASSERT_EQ(v, 0);
    }
}

} // namespace
