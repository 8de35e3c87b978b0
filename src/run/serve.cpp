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

// What may help when binding or listening fails with ERROR.
std::string hint_for(int error) {
    switch (error) {
        case EADDRINUSE: return " (is another mivo running? try --port)";
        case EACCES: return " (a port below 1024 needs privileges; try --port)";
        case EADDRNOTAVAIL: return " (the address is not one of this machine's; try --address)";
        default: return {};
    }
}

// Ends the process with one line: the server cannot listen on ENDPOINT for REASON.
[[noreturn]] void fail_to_listen(const std::string& endpoint, const std::string& reason, const std::string& hint = {}) {
    lisp::flush_console();
    std::fprintf(stderr, "mivo: cannot listen on %s: %s%s\n", endpoint.c_str(), reason.c_str(), hint.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// The same when setting up the listener failed: binding or listening says
// only its cause, another step the whole message.
[[noreturn]] void fail_to_listen(const std::string& endpoint, const http::ListenerFailure& failure) {
    using Step = http::ListenerFailure::Step;
    switch (failure.step) {
        case Step::PortRange: fail_to_listen(endpoint, "port out of range");
        case Step::Bind:
        case Step::Listen: fail_to_listen(endpoint, std::strerror(failure.error), hint_for(failure.error));
        default: fail_to_listen(endpoint, http::message(failure));
    }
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
    const auto markdown_pages = lisp::call_bool("MARKDOWN-PAGES-P");
    MivoRequestHandler handler(live_reload.ok && live_reload.value, markdown_pages.ok && markdown_pages.value);
    const std::optional<http::ListenerFailure> failure = http::serve(options, handler);
    const std::string endpoint = endpoint_text(options);
    if (!listening && failure) fail_to_listen(endpoint, *failure);
    lisp::flush_console();
    std::fprintf(stderr, "mivo: the server on %s stopped: %s\n", endpoint.c_str(),
                 failure ? http::message(*failure).c_str() : "");
    std::fflush(stderr);
}

}  // namespace mivo
