#include "hash.hpp"

#include "bridge.hpp"
#include "mime-types.hpp"

namespace mivo {

bool install_mime_type_map() {
    cl_object entries = ECL_NIL;
    for (const auto& [extension, type] : mime_type_table()) {
        const auto slash = type.find('/');
        entries = ecl_cons(cl_list(3, lisp::from_utf8(extension), lisp::from_utf8(type.substr(0, slash)),
                                   lisp::from_utf8(type.substr(slash + 1))),
                           entries);
    }
    const cl_object arguments[] = {entries};
    return lisp::call_mivo("INSTALL-MIME-TYPE-MAP", arguments).ok;
}

}  // namespace mivo
