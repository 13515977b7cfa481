// Cell access for the standard's MPEG audio tables read by mpeg_tables_tsv.h; a table that cannot
// be read fails the test.
#pragma once

#include "codecs/mp3/mpeg_tables_tsv.h"

#include <gtest/gtest.h>

#include <string>

namespace bvtest::mp3 {

inline tsv_table load_table(const std::string& name) {
    tsv_table t = read_mpeg_table(name);
    EXPECT_TRUE(t.ok) << "cannot read " << name;
    return t;
}

inline const std::string& cell(const tsv_table& t, size_t row, const std::string& column) {
    return t.rows.at(row).at(column);
}
inline long integer(const tsv_table& t, size_t row, const std::string& column) {
    return std::stol(cell(t, row, column));
}
inline double number(const tsv_table& t, size_t row, const std::string& column) {
    return std::stod(cell(t, row, column));
}

} // namespace bvtest::mp3
