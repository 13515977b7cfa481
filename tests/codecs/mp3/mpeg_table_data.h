// The standard's MPEG audio tables as the project keeps them beside the repository
// (../shared/mpeg-audio-tables/*.tsv): read at test time, so that the tables transcribed into the
// decoder are compared with the data entry for entry. A missing file fails the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bvtest {

struct tsv_table {
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    const std::string& at(size_t row, const std::string& column) const {
        return rows.at(row).at(column);
    }
    long integer(size_t row, const std::string& column) const { return std::stol(at(row, column)); }
    double number(size_t row, const std::string& column) const {
        return std::stod(at(row, column));
    }
};

inline std::filesystem::path mpeg_table_dir() {
    // tests/codecs/mp3/ -> the repository root -> ../shared/mpeg-audio-tables
    return std::filesystem::path(__FILE__)
               .parent_path()
               .parent_path()
               .parent_path()
               .parent_path()
               .parent_path() /
           "shared" / "mpeg-audio-tables";
}

// Loads a table; an empty result (with a test failure) when the file cannot be read.
inline tsv_table load_mpeg_table(const std::string& name) {
    tsv_table t;
    const std::filesystem::path path = mpeg_table_dir() / name;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path.string();
        return t;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            cells.push_back(cell);
        if (t.header.empty()) {
            t.header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < cells.size() && i < t.header.size(); ++i)
            row[t.header[i]] = cells[i];
        t.rows.push_back(row);
    }
    return t;
}

} // namespace bvtest
