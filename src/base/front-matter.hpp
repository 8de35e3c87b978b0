// The one rule for whether a Markdown file begins with front matter, and of
// which kind: its first line (after an optional byte order mark) is "---"
// (YAML, up to the next "---" line) or "+++" (TOML, up to the next "+++").
#pragma once

#include <string_view>

namespace mivo {

enum class FrontMatter { none, yaml, toml };

// How many bytes of a file front_matter_of needs to see.
inline constexpr std::size_t front_matter_head_size = 3 + 3 + 2;

// The kind of front matter that a file beginning with HEAD (its first
// front_matter_head_size bytes, or the whole file when shorter) has.
inline FrontMatter front_matter_of(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    const auto fence_line = [&](std::string_view fence) {
        if (!head.starts_with(fence)) return false;
        const std::string_view rest = head.substr(fence.size());
        return rest.starts_with("\n") || rest.starts_with("\r\n");
    };
    if (fence_line("---")) return FrontMatter::yaml;
    if (fence_line("+++")) return FrontMatter::toml;
    return FrontMatter::none;
}

}  // namespace mivo
