#include "run/serve.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/address-text.hpp"
#include "http/listener.hpp"
#include "lisp/bridge.hpp"
#include "run/startup.hpp"
#include "site/url-space.hpp"

namespace mivo {

namespace {

std::string endpoint_text(const http::ListenOptions& options) {
    return http::endpoint_text(options.address, options.port);
}

// What may help when REASON keeps the server from listening.
std::string hint_for(const std::string& reason) {
    if (reason == std::strerror(EADDRINUSE)) return " (is another mivo running? try --port)";
    if (reason == std::strerror(EACCES)) return " (a port below 1024 needs privileges; try --port)";
    if (reason == std::strerror(EADDRNOTAVAIL)) return " (the address is not one of this machine's; try --address)";
    return {};
}

// Ends the process with one line: the server cannot listen on ENDPOINT.
[[noreturn]] void fail_to_listen(const std::string& endpoint, const std::string& reason) {
    lisp::flush_console();
    std::fprintf(stderr, "mivo: cannot listen on %s: %s%s\n", endpoint.c_str(), reason.c_str(),
                 hint_for(reason).c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// The cause in a message of the listener's set-up, "Cannot bind ENDPOINT: CAUSE".
std::string setup_cause(const std::string& message, const std::string& endpoint) {
    for (const std::string& prefix : {"Cannot bind " + endpoint + ": ", "Cannot listen on " + endpoint + ": "}) {
        if (message.starts_with(prefix)) return message.substr(prefix.size());
    }
    return message;
}

std::string condition_message(cl_object condition) {
    const lisp::Outcome outcome = lisp::call_mivo("CONDITION-MESSAGE", {lisp::object(condition)});
    std::string text;
    if (!outcome.ok || !lisp::to_utf8(outcome.value, text)) text = "a failure that cannot be printed";
    return text;
}

// The address and port as conf.lisp or the command line gave them.
std::string configured_endpoint() {
    const lisp::Outcome outcome = lisp::eval_text(
        "(format nil \"~a:~a\" (symbol-value 'mivo::*server-address*) (symbol-value 'mivo::*server-port*))");
    std::string text;
    if (!outcome.ok || !lisp::to_utf8(outcome.value, text)) text = "the configured address";
    return text;
}

}  // namespace

void start_server() {
    const lisp::Outcome prepared = lisp::call_mivo("PREPARE-SERVER", {lisp::symbol_named("KEYWORD", "SERVE")});
    if (!prepared.ok) fail_startup("the server cannot start", prepared);

    const lisp::Outcome settings = lisp::call_mivo("LISTEN-SETTINGS");
    std::vector<std::int64_t> numbers;
    if (!settings.ok) fail_to_listen(configured_endpoint(), condition_message(settings.condition));
    if (!lisp::to_integers(settings.value, numbers) || numbers.size() != 7) {
        fail_to_listen(configured_endpoint(), "the listen settings are not seven integers");
    }
    http::ListenOptions options;
    for (int i = 0; i < 4; ++i) options.address[i] = static_cast<std::uint8_t>(numbers[i]);
    options.port = static_cast<int>(numbers[4]);
    options.backlog = static_cast<int>(numbers[5]);
    options.max_connections_per_client = static_cast<std::size_t>(numbers[6]);
    // The banner is printed once the socket listens, so that a browser sent
    // to the address finds it.
    bool listening = false;
    options.on_listening = [&listening](int) {
        listening = true;
        lisp::call_mivo("PRINT-BANNER");
        lisp::flush_console();
    };
    const lisp::Outcome live_reload = lisp::call_mivo("LIVE-RELOAD-P");
    MivoRequestHandler handler(live_reload.ok && live_reload.value != ECL_NIL);
    const std::string failure = http::serve(options, handler);
    const std::string endpoint = endpoint_text(options);
    if (!listening) fail_to_listen(endpoint, setup_cause(failure, endpoint));
    lisp::flush_console();
    std::fprintf(stderr, "mivo: the server on %s stopped: %s\n", endpoint.c_str(), failure.c_str());
    std::fflush(stderr);
}

}  // namespace mivo
