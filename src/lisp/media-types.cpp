// The media-type natives (mivo::natives::media_types): the server's media-type
// table as Lisp sees it, from which the module makes +MIME-TYPE-MAP+, the
// server's own lookup for MIME-TYPE, and its rule for the type of a file name.
#include <stdexcept>
#include <string>

#include "http/media-types.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// (%mime-type-entries) => a list of (extension type subtype) strings, one
// per entry of the server's media-type table.
cl_object native_mime_type_entries() {
    const cl_env_ptr env = ecl_process_env();
    cl_object entries = ECL_NIL;
    for (const auto& [extension, type] : mime_type_table()) {
        const std::string_view whole = type;
        const auto slash = whole.find('/');
        entries = ecl_cons(cl_list(3, lisp::from_utf8(extension), lisp::from_utf8(whole.substr(0, slash)),
                                   lisp::from_utf8(whole.substr(slash + 1))),
                           entries);
    }
    ecl_return1(env, entries);
}

struct MediaType {
    char text[128];
};

// The media type for the Lisp value TYPE; reading it cannot signal.
MediaType media_type_of(cl_object type) {
    MediaType result{};
    std::string text;
    lisp::to_utf8(type, text);  // NIL, or a wild type, reads as "": no entry
    std::snprintf(result.text, sizeof result.text, "%s", media_type_of_type(text).c_str());
    return result;
}

// (%mime-type-of-type type) => the media type for the pathname type TYPE (a
// string, or NIL for none), by the server's own lookup.
cl_object native_mime_type_of_type(cl_object type) {
    const cl_env_ptr env = ecl_process_env();
    const MediaType media_type = lisp::without_interrupts([&] { return media_type_of(type); });
    ecl_return1(env, lisp::from_utf8(media_type.text));
}

// (%file-name-type-start name) => the index in the string NAME where its
// type begins, by the server's rule, or NIL when it has none.
cl_object native_file_name_type_start(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    if (!lisp::is_string(name)) throw std::invalid_argument("a file name must be a string");
    const lisp::StringCharacters characters(name);
    const std::size_t start =
        file_name_type_start(characters.length(), [&](std::size_t i) { return characters.at(i); });
    ecl_return1(env, start == std::string_view::npos ? ECL_NIL : ecl_make_fixnum(static_cast<cl_fixnum>(start)));
}

const lisp::Native media_types_natives[] = {
    lisp::native<"%MIME-TYPE-ENTRIES", native_mime_type_entries>(),
    lisp::native<"%MIME-TYPE-OF-TYPE", native_mime_type_of_type>(),
    lisp::native<"%FILE-NAME-TYPE-START", native_file_name_type_start>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable media_types;
const lisp::NativeTable media_types = media_types_natives;

}  // namespace natives

}  // namespace mivo
