// The request handler of the site and the start of the server.
#pragma once

#include "listener.hpp"

namespace mivo {

// Maps request paths onto static files, on-demand builds of pages, batch
// builds of directories and not-found answers. With live reload on, every
// HTML answer carries the live-reload script, and the script's own paths
// (.mivo/live-reload.js, .mivo/wait) are answered.
class MivoRequestHandler final : public http::Handler {
  public:
    explicit MivoRequestHandler(bool live_reload = false) : live_reload_(live_reload) {}
    http::Response handle(const http::Request& request) override;
    void request_line_failed(const http::RequestLineFailure& failure) override;

  private:
    bool live_reload_;
};

// Makes the document root current, loads the dependency map, listens,
// prints the banner and serves. When it cannot listen (the port is taken,
// the address is not local, no permission), one line says so and the process
// ends with status 1; a start-up error (an unusable document root, unset
// configuration variables, an unreadable dependency file) ends it with
// status 2. Returns, having said why, only when accepting failed.
void start_server();

}  // namespace mivo
