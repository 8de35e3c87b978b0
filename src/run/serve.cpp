#include "run/serve.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/listener.hpp"
#include "lisp/bridge.hpp"
#include "run/startup.hpp"
#include "site/url-space.hpp"

namespace mivo {

namespace {

std::string endpoint_text(const http::ListenOptions& options) {
    return std::to_string(options.address[0]) + "." + std::to_string(options.address[1]) + "." +
           std::to_string(options.address[2]) + "." + std::to_string(options.address[3]) + ":" +
           std::to_string(options.port);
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

// The address and port as conf.lisp or the command line gave them.
std::string configured_endpoint() {
    const auto endpoint = lisp::call_text("CONFIGURED-ENDPOINT");
    return endpoint.ok ? endpoint.value : "the configured address";
}

// The listening socket's settings, as LISTEN-SETTINGS gives them; ends the
// process when there are none.
http::ListenOptions listen_options() {
    const auto settings = lisp::call_properties(
        "LISTEN-SETTINGS", {}, {.describer = "CONDITION-MESSAGE", .fallback = "a failure that cannot be printed"});
    if (!settings.ok) fail_to_listen(configured_endpoint(), settings.failure.report);
    const auto address = settings.value.integers("ADDRESS");
    const auto port = settings.value.integer("PORT");
    const auto backlog = settings.value.integer("BACKLOG");
    const auto per_client = settings.value.integer("CONNECTIONS-PER-CLIENT");
    if (!address || address->size() != 4 || !port || !backlog || !per_client) {
        fail_to_listen(configured_endpoint(), "the listen settings are incomplete");
    }
    http::ListenOptions options;
    for (int i = 0; i < 4; ++i) options.address[i] = static_cast<std::uint8_t>((*address)[i]);
    options.port = static_cast<int>(*port);
    options.backlog = static_cast<int>(*backlog);
    options.max_connections_per_client = static_cast<std::size_t>(*per_client);
    return options;
}

}  // namespace

void start_server() {
    const auto prepared = lisp::call_bool("PREPARE-SERVER", {lisp::symbol_named("KEYWORD", "SERVE")}, startup_failure);
    if (!prepared.ok) fail_startup("the server cannot start", prepared.failure);

    http::ListenOptions options = listen_options();
    // The banner is printed once the socket listens, so that a browser sent
    // to the address finds it.
    bool listening = false;
    options.on_listening = [&listening](int) {
        listening = true;
        lisp::call_bool("PRINT-BANNER");
        lisp::flush_console();
    };
    const auto live_reload = lisp::call_bool("LIVE-RELOAD-P");
    MivoRequestHandler handler(live_reload.ok && live_reload.value);
    const std::string failure = http::serve(options, handler);
    const std::string endpoint = endpoint_text(options);
    if (!listening) fail_to_listen(endpoint, setup_cause(failure, endpoint));
    lisp::flush_console();
    std::fprintf(stderr, "mivo: the server on %s stopped: %s\n", endpoint.c_str(), failure.c_str());
    std::fflush(stderr);
}

}  // namespace mivo
