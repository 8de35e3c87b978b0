// The request handler of the site: the URL space.
#pragma once

#include <memory>

#include "http/listener.hpp"

namespace mivo {

namespace live_reload {
class SharedWriteDates;
class WatchSet;
}  // namespace live_reload

// Maps request paths onto static files, on-demand builds of pages, batch
// builds of directories and not-found answers. With live reload on, every
// HTML answer carries the live-reload script, and the script's own paths
// (.mivo/live-reload.js, .mivo/wait) are answered. With Markdown pages on,
// a NAME.md with front matter is a page source as NAME.lisp is.
class MivoRequestHandler final : public http::Handler {
  public:
    explicit MivoRequestHandler(bool live_reload = false, bool markdown_pages = false);
    ~MivoRequestHandler() override;
    http::Response handle(const http::Request& request) override;
    void request_line_failed(const http::RequestLineFailure& failure) override;
    void parked_poll_begins() override;
    int parked_wakeup_fd() override;
    bool parked_wakeup() override;

  private:
    bool live_reload_;
    std::shared_ptr<live_reload::SharedWriteDates> write_dates_;  // of every parked wait
    std::shared_ptr<live_reload::WatchSet> watches_;              // of every parked wait; none when polled alone
};

}  // namespace mivo
