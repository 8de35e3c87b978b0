// The natives of the server helpers (mivo::natives::server_helpers): the
// server's name lookup, for NSLOOKUP, and the version it sends.
#include <cstdint>
#include <cstdio>
#include <string>

#include "http/listener.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

struct Lookup {
    bool found = false;
    std::uint8_t address[4] = {};
    char error[256] = {};
};

Lookup lookup(cl_object name) {
    Lookup result;
    std::string text;
    std::string error;
    lisp::to_utf8(name, text);
    const auto address = http::lookup_host(text, error);
    if (!address) {
        std::snprintf(result.error, sizeof result.error, "%s", error.c_str());
        return result;
    }
    result.found = true;
    for (int i = 0; i < 4; ++i) result.address[i] = (*address)[i];
    return result;
}

// (%resolve-host name) => a vector of four octets, or the reason as a string.
cl_object native_resolve_host(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%RESOLVE-HOST", 1, name);
    const Lookup found = lisp::without_interrupts([&] { return lookup(name); });
    if (!found.found) ecl_return1(env, ecl_make_simple_base_string(found.error, -1));
    ecl_return1(env, cl_vector(4, ecl_make_fixnum(found.address[0]), ecl_make_fixnum(found.address[1]),
                               ecl_make_fixnum(found.address[2]), ecl_make_fixnum(found.address[3])));
}

// (%server-version) => the version the server sends in its headers.
cl_object native_server_version() {
    const cl_env_ptr env = ecl_process_env();
    ecl_return1(env, lisp::from_utf8(http::server_version));
}

const lisp::Native server_helpers_natives[] = {
    lisp::native<"%RESOLVE-HOST", native_resolve_host>(),
    lisp::native<"%SERVER-VERSION", native_server_version>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable server_helpers;
const lisp::NativeTable server_helpers = server_helpers_natives;

}  // namespace natives

}  // namespace mivo
