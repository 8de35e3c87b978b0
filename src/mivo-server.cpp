#include "mivo-server.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "file.hpp"
#include "mime-types.hpp"
#include "prologue.hpp"

namespace mivo {

namespace {

// Devices, sockets and FIFOs are Other: nothing to send or evaluate.
enum class Kind { Missing, Other, Directory, File, LinkToDirectory, LinkToFile };

Kind kind_from(const struct stat& info, bool link) {
    if (S_ISDIR(info.st_mode)) return link ? Kind::LinkToDirectory : Kind::Directory;
    if (S_ISREG(info.st_mode)) return link ? Kind::LinkToFile : Kind::File;
    return Kind::Other;
}

// What PATH names, following a symbolic link that leads inside the root.
Kind kind_of(const std::string& path) {
    constexpr int flags = O_PATH | O_CLOEXEC;
    struct stat info {};
    bool link = false;
    UniqueFd entry(open_confined(path, flags | O_NOFOLLOW));
    if (entry && ::fstat(entry.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
        link = true;
        entry.reset(open_confined(path, flags));
    }
    if (!entry || ::fstat(entry.get(), &info) != 0) return Kind::Missing;
    return kind_from(info, link);
}

bool is_directory(Kind kind) { return kind == Kind::Directory || kind == Kind::LinkToDirectory; }

// A requested entry, opened once: its kind, and for a file the descriptor
// it is sent from.  Opening without following a link tells a link apart in
// the same call.
struct Entry {
    Kind kind = Kind::Missing;
    UniqueFd file;
    struct stat info {};
    int error = 0;  // why a file that exists could not be opened
};

Entry open_entry(const std::string& path) {
    // Non-blocking, so that a FIFO in the tree cannot hold the server.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    Entry entry;
    bool link = false;
    entry.file.reset(open_confined(path, flags | O_NOFOLLOW));
    if (!entry.file && errno == ELOOP) {
        link = true;
        entry.file.reset(open_confined(path, flags));
    }
    if (entry.file && ::fstat(entry.file.get(), &entry.info) == 0) {
        entry.kind = kind_from(entry.info, link);
        return entry;
    }
    entry.error = errno;
    entry.file.reset();
    if (entry.error == ENOENT || entry.error == ENOTDIR) return entry;
    entry.kind = kind_of(path);  // it exists, but cannot be read
    return entry;
}

bool is_file(Kind kind) { return kind == Kind::File || kind == Kind::LinkToFile; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The page source beside PATH: same directory and name, type "lisp".
std::string sibling_page_source(const std::string& path, std::string_view type) {
    return path.substr(0, path.size() - type.size()) + "lisp";
}

// The last component of PATH, or the whole path when it has no slash.
std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file's name as the media type should see it: a symbolic link is seen
// by its target's name.
std::string media_type_of(const std::string& path, Kind kind) {
    if (kind == Kind::LinkToFile) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) return media_type_of_file_name(resolved);
    }
    return media_type_of_file_name(path);
}

struct Failure {
    std::string report;
};

// A Lisp build result: the page text, or the report of its failure.
struct Built {
    bool ok = false;
    std::string text;
};

// The X-Mivo-Location header's value for a page failure: CONDITION's, or
// with none given that of the last failed build; empty for other failures.
std::string failure_location_header(cl_object condition) {
    const lisp::Outcome located = condition == ECL_NIL
                                      ? lisp::call_mivo("FAILURE-LOCATION-HEADER")
                                      : lisp::call_mivo("FAILURE-LOCATION-HEADER", {lisp::object(condition)});
    std::string location;
    if (located.ok) lisp::to_utf8(located.value, location);
    return location;
}

http::Response handler_failure(const http::Request& request, const lisp::Outcome& outcome) {
    const lisp::Outcome reported = lisp::call_mivo(
        "REPORT-REQUEST-FAILURE", {lisp::text(http::printable(request.path)), lisp::object(outcome.condition)});
    std::string report;
    if (!reported.ok || !lisp::to_utf8(reported.value, report)) report = lisp::report(outcome.condition);
    const std::string location =
        outcome.condition == ECL_NIL ? std::string() : failure_location_header(outcome.condition);
    return http::located_server_error_response(std::move(report), location);
}

// Answers with the text of a build: (values text nil) or (values nil report).
http::Response build_response(const http::Request& request, const lisp::Outcome& outcome,
                              std::string_view content_type) {
    if (!outcome.ok) return handler_failure(request, outcome);
    std::string text;
    if (lisp::to_utf8(outcome.value, text)) {
        return http::ok_response(request.is_head, content_type, std::move(text));
    }
    std::string report;
    lisp::to_utf8(outcome.second_value, report);
    return http::located_server_error_response(std::move(report), failure_location_header(ECL_NIL));
}

// The batch build of a directory, answered with its report page.
http::Response convert_directory_and_report(const http::Request& request) {
    return build_response(request, lisp::call_mivo("BUILD-DIRECTORY-AT", {lisp::bytes(request.path)}), "text/html");
}

http::Response serve_file(const http::Request& request, const std::string& path, Entry entry) {
    if (!entry.file) {
        const cl_object failure =
            lisp::call_mivo("MAKE-FILE-FAILURE", {lisp::bytes(path), lisp::text(std::strerror(entry.error))}).value;
        lisp::Outcome outcome;
        outcome.condition = failure;
        return handler_failure(request, outcome);
    }
    const std::int64_t size = entry.info.st_size;
    return http::ok_response(request.is_head, media_type_of(path, entry.kind), std::move(entry.file), size);
}

// The on-demand build: Lisp evaluates and writes the page and saves the
// dependency map; the answer is the new text or the failure report.
http::Response convert_and_serve_file(const http::Request& request, const std::string& source,
                                      const std::string& target) {
    return build_response(request, lisp::call_mivo("BUILD-PAGE", {lisp::bytes(source), lisp::bytes(target)}),
                          media_type_of_file_name(target));
}

}  // namespace

namespace {

// What the generated page PAGE needs from its page source SOURCE.
enum class PageState { Data, Stale, Fresh };

// Asks the rebuild rule; a failure is answered at once.
std::optional<PageState> page_state(const http::Request& request, const std::string& source,
                                    const std::string& page, http::Response& failure) {
    const lisp::Outcome state = lisp::call_mivo("PAGE-STATE", {lisp::bytes(source), lisp::bytes(page)});
    std::string name;
    if (!state.ok || !lisp::to_utf8(state.value, name)) {
        failure = handler_failure(request, state);
        return std::nullopt;
    }
    if (name == "data") return PageState::Data;
    return name == "stale" ? PageState::Stale : PageState::Fresh;
}

// The URL space: the first row whose condition holds.  The dependency file
// and the exclusion files are data: no page is built from them.
http::Response dispatch(const http::Request& request) {
    const std::string path = request.path.empty() ? std::string(".") : request.path;
    Entry entry = open_entry(path);
    const Kind kind = entry.kind;
    if (is_directory(kind)) return convert_directory_and_report(request);
    const std::string_view type = file_name_type(path);
    const bool html_type = equals_ignoring_case(type, "html");
    if (is_file(kind)) {
        if (!html_type) return serve_file(request, path, std::move(entry));
        const std::string source = sibling_page_source(path, type);
        if (!is_file(kind_of(source))) return serve_file(request, path, std::move(entry));
        http::Response failure;
        const std::optional<PageState> state = page_state(request, source, path, failure);
        if (!state) return failure;
        if (*state != PageState::Stale) return serve_file(request, path, std::move(entry));
        return convert_and_serve_file(request, source, path);
    }
    if (kind == Kind::Other) return http::not_found_response(request.is_head, request.path);
    const bool has_name = !path.ends_with('/') && !last_component(path).empty();
    if (has_name && type == "html") {
        const std::string source = sibling_page_source(path, type);
        if (is_file(kind_of(source))) {
            http::Response failure;
            const std::optional<PageState> state = page_state(request, source, path, failure);
            if (!state) return failure;
            if (*state != PageState::Data) return convert_and_serve_file(request, source, path);
        }
    }
    return http::not_found_response(request.is_head, request.path);
}

}  // namespace

http::Response MivoRequestHandler::handle(const http::Request& request) { return dispatch(request); }

void MivoRequestHandler::request_line_failed(const http::RequestLineFailure& failure) {
    using K = http::RequestLineFailure::Kind;
    const char* condition_class =
        failure.kind == K::ClosedBeforeLine ? "CLIENT-CLOSED-CONNECTION" : "MALFORMED-REQUEST";
    const lisp::Outcome made = lisp::call_mivo(
        "MAKE-FAILURE", {lisp::mivo_symbol(condition_class), lisp::text(http::printable(failure.message))});
    if (!made.ok) return;
    lisp::call_mivo("REPORT-REQUEST-LINE-FAILURE", {lisp::object(made.value)});
}

namespace {

void report_setup_failure(cl_object condition) {
    lisp::call_mivo("REPORT-SETUP-FAILURE", {lisp::object(condition)});
}

void report_setup_failure(const std::string& message) {
    const lisp::Outcome made =
        lisp::call_mivo("MAKE-FAILURE", {lisp::mivo_symbol("SERVER-SETUP-FAILURE"), lisp::text(message)});
    if (made.ok) report_setup_failure(made.value);
}

}  // namespace

void start_server() {
    const lisp::Outcome prepared = lisp::call_mivo("PREPARE-SERVER");
    if (!prepared.ok) fail_startup("the server cannot start", prepared);

    // The banner is printed once the socket listens, so that a browser sent
    // to the address finds it; when setting up fails, it still comes first.
    bool banner_printed = false;
    const auto print_banner = [&banner_printed] {
        if (banner_printed) return;
        banner_printed = true;
        lisp::call_mivo("PRINT-BANNER");
        lisp::flush_console();
    };
    const lisp::Outcome settings = lisp::call_mivo("LISTEN-SETTINGS");
    std::vector<std::int64_t> numbers;
    if (!settings.ok || !lisp::to_integers(settings.value, numbers) || numbers.size() != 6) {
        print_banner();
        report_setup_failure(settings.condition);
        return;
    }
    http::ListenOptions options;
    for (int i = 0; i < 4; ++i) options.address[i] = static_cast<std::uint8_t>(numbers[i]);
    options.port = static_cast<int>(numbers[4]);
    options.backlog = static_cast<int>(numbers[5]);
    options.on_listening = [&print_banner](int) { print_banner(); };
    MivoRequestHandler handler;
    const std::string failure = http::serve(options, handler);
    print_banner();
    report_setup_failure(failure);
}

}  // namespace mivo
