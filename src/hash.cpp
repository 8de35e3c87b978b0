// The media-type table as Lisp sees it: the server's table, handed to the
// hash module, which makes +MIME-TYPE-MAP+ from it.
#include <string_view>

#include "bridge.hpp"
#include "mime-types.hpp"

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

const lisp::Native hash_natives[] = {
    lisp::native<"%MIME-TYPE-ENTRIES", native_mime_type_entries>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable hash;
const lisp::NativeTable hash = hash_natives;

}  // namespace natives

}  // namespace mivo
