// Reads the published MPEG audio tables (TAB-separated, '#' comments, one header line) so that
// tests compare the decoder's transcriptions with them entry by entry.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef BVTEST_MPEG_TABLES_DIR
#error "BVTEST_MPEG_TABLES_DIR names the directory of the .tsv tables"
#endif

namespace bvtest {

struct tsv_table {
    std::vector<std::string> columns;
    std::vector<std::map<std::string, std::string>> rows;
    bool ok = false;
};

// A numbered column's name, "i" and 3 giving "i3" (built by appending: g++ 12 at -O3 misreports
// `"i" + std::to_string(3)` as an overlapping copy).
inline std::string column(const char* prefix, int index) {
    std::string name(prefix);
    name += std::to_string(index);
    return name;
}

inline uint32_t tsv_u32(const std::string& text) {
    return static_cast<uint32_t>(std::stoul(text));
}

inline tsv_table read_mpeg_table(const std::string& name) {
    tsv_table table;
    std::ifstream in(std::string(BVTEST_MPEG_TABLES_DIR) + "/" + name);
    if (!in) return table;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t'))
            fields.push_back(field);
        if (table.columns.empty()) {
            table.columns = fields;
            continue;
        }
        if (fields.size() != table.columns.size()) return table; // malformed: ok stays false
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < fields.size(); ++i)
            row[table.columns[i]] = fields[i];
        table.rows.push_back(row);
    }
    table.ok = !table.rows.empty();
    return table;
}

} // namespace bvtest
