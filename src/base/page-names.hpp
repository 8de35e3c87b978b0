// How a page source and its generated page name each other: NAME.lisp is
// built into NAME.html beside it.
#pragma once

#include <string>
#include <string_view>

namespace mivo {

// How a page source's name ends.
inline constexpr std::string_view page_source_ending = ".lisp";

// Whether NAME, a file's last name, is a page source's: a name before the
// type "lisp". ".lisp" alone is a name without a type.
inline bool is_page_source_name(std::string_view name) {
    return name.size() > page_source_ending.size() && name.ends_with(page_source_ending);
}

// The generated page of the page source SOURCE (a file name whose last name
// is_page_source_name): the same name with the type "html".
inline std::string generated_page_of(std::string_view source) {
    return std::string(source.substr(0, source.size() - 4)) + "html";
}

// The page source of the page PAGE, a file name whose type is "html" in any
// case of its letters: the same name with the type "lisp".
inline std::string page_source_of(std::string_view page) {
    return std::string(page.substr(0, page.size() - 4)) + "lisp";
}

}  // namespace mivo
