// Serves the files of one directory through the listener, for benchmarks.
// Usage: static_server ROOT PORT

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "listener.hpp"

namespace {

using namespace mivo;
using namespace mivo::http;

// Takes what follows the last dot of the whole path, compared with case, so "a.min.css" is
// text/css but "A.CSS" is not. A dot in a directory name does no harm: "v1.2/notes" yields
// "2/notes", which matches nothing and falls through to the general type, as does a path without a
// dot.
std::string_view content_type_of(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view type = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (type == "html") return "text/html";
  if (type == "txt") return "text/plain";
  if (type == "css") return "text/css";
  return "application/octet-stream";
}

class FileHandler : public Handler {
 public:
  explicit FileHandler(UniqueFd root) : root_(std::move(root)) {}

  Response handle(const Request& request) override {
    // An empty path opens the root directory itself, which the regular file test below turns into
    // a not-found response.
    UniqueFd file(::openat(root_.get(), request.path.empty() ? "." : request.path.c_str(),
                           O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // The order matters: fstat needs an open descriptor, and the mode means something only once
    // fstat has succeeded.
    if (!file || ::fstat(file.get(), &status) < 0 || !S_ISREG(status.st_mode)) {
      return not_found_response(request.is_head, request.path);
    }
    return ok_response(request.is_head, content_type_of(request.path), std::move(file),
                   status.st_size);
  }

  void request_line_failed(const RequestLineFailure& failure) override {
    std::fprintf(stderr, ";;; While handling request first line\n;;; %s\n",
                 failure.message.c_str());
  }

 private:
  UniqueFd root_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT PORT\n", argv[0]);
    return 2;
  }
  // O_DIRECTORY makes a ROOT that is a plain file fail here, before any request is taken.
  UniqueFd root(::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    std::perror(argv[1]);
    return 1;
  }
  FileHandler handler(std::move(root));
  ListenOptions options;
  // Listens on the loopback address, so only this machine can connect.
  options.address = {127, 0, 0, 1};
  options.port = std::atoi(argv[2]);
  options.backlog = 511;
  const std::string failure = serve(options, handler);
  std::fprintf(stderr, "%s\n", failure.c_str());
  return 1;
}
