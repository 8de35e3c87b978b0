// The request handler of the site: the URL space.
#pragma once

#include "http/listener.hpp"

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

}  // namespace mivo
