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

// Makes the document root current, loads the dependency map, listens,
// prints the banner and serves. When it cannot listen (the port is taken,
// the address is not local, no permission), one line says so and the process
// ends with status 1; a start-up error (an unusable document root, unset
// configuration variables, an unreadable dependency file) ends it with
// status 2. Returns, having said why, only when accepting failed.
void start_server();

}  // namespace mivo
