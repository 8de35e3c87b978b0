// The names of the temporary files that whole-file writes rename over their
// targets: one rule for generated pages, the dependency file and published
// copies.
#pragma once

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

namespace mivo {

// The name of a temporary file beside the file named NAME: ".NAME.mivo-SUFFIX",
// with NAME cut short where the whole would pass the file system's limit on
// a name, so that it fits whenever NAME fits.
inline std::string temporary_name(std::string_view name, const std::string& suffix) {
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    return "." + std::string(name.substr(0, std::min(name.size(), room))) + suffix;
}

// The suffix of the temporary file number N of the process PID: ".mivo-PID-N".
inline std::string temporary_suffix(long pid, unsigned long n) {
    return ".mivo-" + std::to_string(pid) + "-" + std::to_string(n);
}

// Whether NAME is such a temporary file's (one a killed process may leave).
inline bool is_temporary_name(std::string_view name) {
    const auto mark = name.rfind(".mivo-");
    if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark == 0) return false;
    const std::string_view tail = name.substr(mark + 6);
    const auto dash = tail.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size()) return false;
    const auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

}  // namespace mivo
