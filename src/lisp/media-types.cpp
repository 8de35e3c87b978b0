// The media-type natives (mivo::natives::media_types): the server's media-type
// table as Lisp sees it, from which the module makes +MIME-TYPE-MAP+, and the
// server's own lookup for MIME-TYPE.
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

const lisp::Native media_types_natives[] = {
    lisp::native<"%MIME-TYPE-ENTRIES", native_mime_type_entries>(),
    lisp::native<"%MIME-TYPE-OF-TYPE", native_mime_type_of_type>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable media_types;
const lisp::NativeTable media_types = media_types_natives;

}  // namespace natives

}  // namespace mivo
