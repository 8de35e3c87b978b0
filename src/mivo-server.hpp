// The request handler of the site and the start of the server.
#pragma once

#include "listener.hpp"

namespace mivo {

// Maps request paths onto static files, on-demand builds of pages, batch
// builds of directories and not-found answers.
class MivoRequestHandler final : public http::Handler {
  public:
    http::Response handle(const http::Request& request) override;
    void request_line_failed(const http::RequestLineFailure& failure) override;
};

// Makes the document root current, loads the dependency map, prints the
// banner and serves. Returns only when setting up or accepting failed; a
// start-up error (an unusable document root, an unset configuration variable,
// an unreadable dependency file) ends the process with status 1.
void start_server();

}  // namespace mivo
