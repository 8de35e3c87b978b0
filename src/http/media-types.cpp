/*
 * Finds the media type for a file name. The first lookup parses the table text into a map that
 * later lookups share. A name is reduced to its type part, which is lowercased and looked up; a
 * name without one, or with an unlisted one, gets the fallback type.
 */
#include "http/media-types.hpp"

#include "base/text.hpp"

namespace mivo {

namespace {

constexpr std::string_view fallback_type = "application/octet-stream";

// ---------------------------------------------------------------------------
// The table

std::unordered_map<std::string, std::string> parse_table(std::string_view text) {
    std::unordered_map<std::string, std::string> table;
    std::size_t line_no = 0;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        ++line_no;
        if (line.empty() || line.front() == '#') continue;
        std::size_t tab = line.find('\t');
        // Refuses an empty extension, an empty type, and a space, second tab or carriage return in
        // the type, so a table saved with CRLF line ends throws at its first entry.
        if (tab == 0 || tab == std::string_view::npos || tab + 1 == line.size() ||
            line.find_first_of("\t\r ", tab + 1) != std::string_view::npos) {
            throw std::runtime_error("mime-types.tsv line " + std::to_string(line_no) +
                                     ": expected extension<TAB>type");
        }
        auto [it, fresh] = table.emplace(line.substr(0, tab), line.substr(tab + 1));
        if (!fresh) {
            throw std::runtime_error("mime-types.tsv line " + std::to_string(line_no) + ": duplicate extension " +
                                     it->first);
        }
    }
    return table;
}

}  // namespace

const std::unordered_map<std::string, std::string>& mime_type_table() {
    // If parsing throws, the static stays uninitialised and the next call parses again.
    static const auto table = parse_table(mime_types_tsv);
    return table;
}

std::string_view file_name_type(std::string_view file_name) {
    const std::size_t start = file_name_type_start(file_name.size(), [&](std::size_t i) { return file_name[i]; });
    // The result points into file_name and must not outlive it.
    return start == std::string_view::npos ? std::string_view() : file_name.substr(start);
}

std::string media_type_of_file_name(std::string_view file_name) {
    return media_type_of_type(file_name_type(file_name));
}

std::string media_type_of_type(std::string_view type) {
    const auto& table = mime_type_table();
    // Only the looked-up type is lowercased, so an uppercase key in the table would never be
    // found.
    auto it = type.empty() ? table.end() : table.find(text::ascii_lower(type));
    return it == table.end() ? std::string(fallback_type) : it->second;
}

}  // namespace mivo
