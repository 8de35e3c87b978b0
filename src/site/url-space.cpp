#include "site/url-space.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file-system.hpp"
#include "base/markdown-pages.hpp"
#include "base/page-names.hpp"
#include "base/text.hpp"
#include "http/media-types.hpp"
#include "lisp/bridge.hpp"
#include "lisp/outputs.hpp"
#include "site/live-reload.hpp"

namespace mivo {

namespace {

// What PATH names, following a symbolic link that leads inside the root,
// with what it is in INFO.
EntryKind kind_of(const std::string& path, struct stat& info) {
    constexpr int flags = O_PATH | O_CLOEXEC;
    UniqueFd entry(open_confined(path, flags | O_NOFOLLOW));
    if (entry && ::fstat(entry.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
        entry.reset(open_confined(path, flags));
    }
    if (!entry || ::fstat(entry.get(), &info) != 0) return EntryKind::Missing;
    return kind_of_status(info);
}

bool is_directory(EntryKind kind) { return kind == EntryKind::Directory; }

// A requested entry, opened once: its kind, and for a file the descriptor
// it is sent from.  Opening without following a link tells a link apart in
// the same call.
struct Entry {
    EntryKind kind = EntryKind::Missing;
    bool link = false;  // reached through a symbolic link
    UniqueFd file;
    struct stat info {};
    int error = 0;  // why a file that exists could not be opened
};

Entry open_entry(const std::string& path) {
    // Non-blocking, so that a FIFO in the tree cannot hold the server.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    Entry entry;
    entry.file.reset(open_confined(path, flags | O_NOFOLLOW));
    if (!entry.file && errno == ELOOP) {
        entry.link = true;
        entry.file.reset(open_confined(path, flags));
    }
    if (entry.file && ::fstat(entry.file.get(), &entry.info) == 0) {
        entry.kind = kind_of_status(entry.info);
        return entry;
    }
    entry.error = errno;
    entry.file.reset();
    if (entry.error == ENOENT || entry.error == ENOTDIR) return entry;
    struct stat info {};
    entry.kind = kind_of(path, info);  // it exists, but cannot be read
    return entry;
}

bool is_file(EntryKind kind) { return kind == EntryKind::File; }

// Whether a NAME.md with front matter is the page source of NAME.html, as
// conf.lisp's *markdown-pages* says; set once, as the server starts.
bool markdown_pages_on = false;

// The page source of the page PATH (a name of type "html"), with what it is
// in INFO: NAME.lisp, else with Markdown pages on a NAME.md that begins with
// front matter; empty when there is none.
std::string page_source_for(const std::string& path, struct stat& info) {
    std::string source = page_source_of(path);
    if (is_file(kind_of(source, info))) return source;
    if (!markdown_pages_on) return {};
    source = markdown_source_of(path);
    const UniqueFd file(open_confined(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || !begins_with_front_matter(file.get()))
        return {};
    return source;
}

// The last component of PATH, or the whole path when it has no slash.
std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file's name as the media type should see it: a symbolic link is seen
// by its target's name.
std::string media_type_of(const std::string& path, bool link) {
    if (link) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) return media_type_of_file_name(resolved);
    }
    return media_type_of_file_name(path);
}

// The answer to a request that a Lisp call failed for.
http::Response failure_response(const lisp::Failure& failure) {
    return http::located_server_error_response(failure.report, failure.location);
}

// A request for the file FILE_NAME that cannot be opened for the reason ERROR.
http::Response file_failure_response(const http::Request& request, const std::string& file_name, int error) {
    const char* reason = std::strerror(error);
    const auto reported = lisp::call_text("REPORT-REQUEST-FAILURE",
                                          {lisp::text(http::printable(request.path)), lisp::mivo_symbol("FILE-FAILURE"),
                                           lisp::text(reason), lisp::bytes(file_name)},
                                          {.fallback = reason});
    return http::located_server_error_response(reported.ok ? reported.value : reason, std::string());
}

// A call of the request handler's entry points, whose failure Lisp reports
// on the console as one of the request for PATH.
class RequestCall {
  public:
    explicit RequestCall(const http::Request& request) : path_(http::printable(request.path)) {}
    lisp::Result<lisp::Texts> operator()(const char* name, std::initializer_list<lisp::Arg> arguments) const {
        const lisp::Arg leading[] = {lisp::text(path_)};
        return lisp::call_texts(name, arguments, {.describer = "REQUEST-FAILURE", .leading = leading});
    }

  private:
    std::string path_;
};

// Live reload, when it is on: when the request began, for the script
// element of an HTML answer.
struct LiveReload {
    std::int64_t since = 0;
};

bool is_html(std::string_view media_type) { return media_type.starts_with("text/html"); }

// The write date of FILE_NAME in microseconds, 0 when there is none; a link
// is followed only inside the document root. An absolute name comes from the
// dependency map, never from a request: a file a page was built from, which
// may lie outside the root (a layout beside conf.lisp), so it is read as named.
std::int64_t write_date_us(const std::string& file_name) {
    struct stat info {};
    if (file_name.starts_with('/'))
        return ::stat(file_name.c_str(), &info) == 0 ? live_reload::write_date_us(info.st_mtim) : 0;
    const UniqueFd file(open_confined(file_name, O_PATH | O_CLOEXEC));
    if (!file || ::fstat(file.get(), &info) != 0) return 0;
    return live_reload::write_date_us(info.st_mtim);
}

// Answers with the text of a build: (values text) or (values nil report location).
// The text is mivo's own, written as UTF-8. HTML_FILE is the page it was
// written to, or empty for a report page.
http::Response build_response(const http::Request& request, lisp::Result<lisp::Texts> built,
                              std::string_view media_type, const LiveReload* reload,
                              const std::string& html_file = std::string()) {
    if (!built.ok) return failure_response(built.failure);
    auto& [text, report, location] = built.value;
    if (text) {
        if (reload != nullptr && is_html(media_type)) {
            const std::int64_t html_date = html_file.empty() ? 0 : write_date_us(html_file);
            *text = live_reload::with_script(std::move(*text), reload->since, html_date);
        }
        return http::ok_response(request.is_head, http::utf8_text_type(media_type), std::move(*text));
    }
    return http::located_server_error_response(report.value_or(std::string()), location.value_or(std::string()));
}

// Who wrote a file's text: a generated page is mivo's own, always UTF-8.
enum class Author { SiteAuthor, Mivo };

// Reads the first SIZE bytes of the open FILE into TEXT (fewer when it is
// shorter); 0, or the errno of the failure.
int read_start(int file, off_t size, std::string& text) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::pread(file, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;  // shorter than it was a moment ago
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    return 0;
}

// An HTML file with the live-reload script, sent from the file: the bytes
// before the script's place, the script, then the rest of the file. Never a
// part of it, nor a "not modified", since the script differs from one answer
// to the next.
http::Response serve_html_with_script(const http::Request& request, const std::string& path, Entry entry,
                                      const std::string& content_type, const LiveReload& reload) {
    const off_t size = entry.info.st_size;
    std::string start;
    const int error = read_start(entry.file.get(), std::min<off_t>(size, live_reload::script_search_limit), start);
    if (error != 0) return file_failure_response(request, path, error);
    const std::size_t at = live_reload::script_position(start);
    start.resize(at);
    start += live_reload::script_element(reload.since, live_reload::write_date_us(entry.info.st_mtim));
    const auto rest = static_cast<std::int64_t>(at);
    return http::ok_response_then_file(request.is_head, content_type, std::move(start), std::move(entry.file), rest,
                                       size - rest);
}

// Sends a file, or the part of it or the answer that the request's
// conditional and range fields ask for.
http::Response serve_file(const http::Request& request, const std::string& path, Entry entry, const LiveReload* reload,
                          Author author = Author::SiteAuthor) {
    if (!entry.file) return file_failure_response(request, path, entry.error);
    const std::string media_type = media_type_of(path, entry.link);
    const std::string content_type = author == Author::Mivo ? http::utf8_text_type(media_type) : media_type;
    if (reload != nullptr && is_html(media_type)) {
        return serve_html_with_script(request, path, std::move(entry), content_type, *reload);
    }
    return http::file_response(request, {.content_type = content_type,
                                         .file = std::move(entry.file),
                                         .size = entry.info.st_size,
                                         .write_date_ns = write_date_ns(entry.info)});
}

// The generated page PATH of the page source SOURCE, whose type is TYPE:
// Lisp builds it when it is stale and answers with the new text.  Else the
// page is sent as it is, or when there is none (the source is a data file
// of the site, so no page) there is no such resource.
http::Response serve_page(const http::Request& request, const std::string& path, std::string_view type,
                          const std::string& source, const struct stat& source_info, Entry entry,
                          const LiveReload* reload) {
    const bool exists = is_file(entry.kind);
    auto built = RequestCall(request)(
        "SERVE-PAGE", {lisp::bytes(source), lisp::bytes(path), lisp::integer(write_date_ns(source_info)),
                       exists ? lisp::integer(write_date_ns(entry.info)) : lisp::nil()});
    if (built.ok && !built.value[0] && !built.value[1]) {
        if (exists) return serve_file(request, path, std::move(entry), reload, Author::Mivo);
        return http::not_found_response(request.is_head, request.path);
    }
    return build_response(request, std::move(built), media_type_of_type(type), reload, path);
}

// A file that is no page of a page source, PATH, which may be an output of
// one (lisp/outputs.hpp tells): Lisp builds that page first when the output
// is stale or missing.
// Then the file is sent as it is, or when there is none there is no such
// resource.
http::Response serve_file_or_output(const http::Request& request, const std::string& path, Entry entry,
                                    const LiveReload* reload) {
    const bool exists = is_file(entry.kind);
    if (!output_names::may_be_output(path)) {  // most files: no call into Lisp
        if (!exists) return http::not_found_response(request.is_head, request.path);
        return serve_file(request, path, std::move(entry), reload);
    }
    auto built = RequestCall(request)(
        "SERVE-OUTPUT", {lisp::bytes(path), exists ? lisp::integer(write_date_ns(entry.info)) : lisp::nil()});
    if (!built.ok) return failure_response(built.failure);
    auto& [outcome, report, location] = built.value;
    if (!outcome && report) return http::located_server_error_response(*report, location.value_or(std::string()));
    if (outcome == "built") entry = open_entry(path);
    if (!is_file(entry.kind)) return http::not_found_response(request.is_head, request.path);
    // An HTML output is mivo's own text, as a generated page is.
    const bool written_by_mivo = outcome && is_html(media_type_of(path, entry.link));
    return serve_file(request, path, std::move(entry), reload, written_by_mivo ? Author::Mivo : Author::SiteAuthor);
}

// The URL space: the first row whose condition holds.
http::Response route(const http::Request& request, const LiveReload* reload) {
    const std::string path = request.path.empty() ? std::string(".") : request.path;
    Entry entry = open_entry(path);
    const EntryKind kind = entry.kind;
    if (is_directory(kind)) {
        return build_response(request, RequestCall(request)("BUILD-DIRECTORY", {lisp::bytes(request.path)}),
                              "text/html", reload);
    }
    const std::string_view type = file_name_type(path);
    struct stat source_info {};
    if (is_file(kind)) {
        if (!text::ascii_iequal(type, "html")) return serve_file_or_output(request, path, std::move(entry), reload);
        const std::string source = page_source_for(path, source_info);
        if (source.empty()) return serve_file_or_output(request, path, std::move(entry), reload);
        return serve_page(request, path, type, source, source_info, std::move(entry), reload);
    }
    if (kind == EntryKind::Other) return http::not_found_response(request.is_head, request.path);
    const bool has_name = !path.ends_with('/') && !last_component(path).empty();
    if (has_name && type == "html") {
        const std::string source = page_source_for(path, source_info);
        if (!source.empty()) {
            return serve_page(request, path, type, source, source_info, std::move(entry), reload);
        }
    }
    if (has_name) return serve_file_or_output(request, path, std::move(entry), reload);
    return http::not_found_response(request.is_head, request.path);
}

}  // namespace

namespace {

// The names of the files and directories that the page source SOURCE depends
// on, as the rebuild rule sees them; none when that cannot be told, which
// Lisp reports on the console.
std::vector<std::string> page_dependencies(const std::string& source) {
    const lisp::Arg leading[] = {lisp::bytes(source)};
    const auto names = lisp::call_bytes("PAGE-DEPENDENCY-NAMES", {lisp::bytes(source)},
                                        {.describer = "PAGE-DEPENDENCIES-FAILURE", .leading = leading});
    std::vector<std::string> files;
    if (!names.ok) return files;
    for (std::size_t start = 0, end; (end = names.value.find('\0', start)) != std::string::npos; start = end + 1) {
        files.push_back(names.value.substr(start, end - start));
    }
    return files;
}

// The files that the page at URL PATH is made from: its source and every
// file and directory its last build depended on, and its HTML file.
live_reload::WatchedPage watched_page(const live_reload::Question::Page& page) {
    live_reload::WatchedPage watched{page.url, {}, {}, page.html_date};
    if (page.path.empty() || page.path.ends_with('/')) return watched;  // none, or a report page
    watched.html_file = page.path;
    const std::string_view type = file_name_type(page.path);
    if (!text::ascii_iequal(type, "html")) return watched;
    struct stat info {};
    std::string source = page_source_for(page.path, info);
    if (source.empty()) {
        if (!output_names::may_be_output(page.path)) return watched;
        // An output's page is made from the page source that wrote it.
        const auto writer = lisp::call_bytes("OUTPUT-SOURCE-NAME", {lisp::bytes(page.path)});
        if (!writer.ok || writer.value.empty()) return watched;
        source = writer.value;
    }
    watched.sources.push_back(source);
    for (std::string& file : page_dependencies(source)) watched.sources.push_back(std::move(file));
    return watched;
}

// The reserved paths of live reload, or nullopt for any other request.
std::optional<http::Response> live_reload_response(const http::Request& request,
                                                   const std::shared_ptr<live_reload::SharedWriteDates>& write_dates,
                                                   const std::shared_ptr<live_reload::WatchSet>& watches) {
    if (request.path == live_reload::script_path) {
        return http::ok_response(request.is_head, "text/javascript; charset=utf-8", std::string(live_reload::script()));
    }
    if (request.path != live_reload::wait_path) return std::nullopt;
    const auto question = live_reload::parse_question(request.query);
    if (!question) return http::not_found_response(request.is_head, request.path);
    std::vector<live_reload::WatchedPage> pages;
    for (const auto& page : question->pages) pages.push_back(watched_page(page));
    std::vector<live_reload::WatchedAsset> assets;
    for (const auto& asset : question->assets) assets.push_back({asset.url, asset.path});
    auto wait = std::make_unique<live_reload::Wait>(question->since, std::move(pages), std::move(assets), write_dates,
                                                    request.is_head ? nullptr : watches);
    if (request.is_head) {  // the head of the answer as it would be now
        http::Response answer = wait->expire();
        answer.body.clear();
        return answer;
    }
    http::Response parked;
    parked.pending = std::move(wait);
    return parked;
}

}  // namespace

MivoRequestHandler::MivoRequestHandler(bool live_reload, bool markdown_pages)
    : live_reload_(live_reload),
      write_dates_(live_reload ? std::make_shared<live_reload::SharedWriteDates>(write_date_us) : nullptr),
      watches_(live_reload ? live_reload::WatchSet::open() : nullptr) {
    markdown_pages_on = markdown_pages;
}

MivoRequestHandler::~MivoRequestHandler() = default;

void MivoRequestHandler::parked_poll_begins() {
    if (write_dates_) write_dates_->begin_round();
}

int MivoRequestHandler::parked_wakeup_fd() { return watches_ ? watches_->descriptor() : -1; }

bool MivoRequestHandler::parked_wakeup() { return watches_ && watches_->take_changes(); }

http::Response MivoRequestHandler::handle(const http::Request& request) {
    if (!live_reload_) return route(request, nullptr);
    if (auto reserved = live_reload_response(request, write_dates_, watches_)) return std::move(*reserved);
    const LiveReload reload{live_reload::now_us()};
    return route(request, &reload);
}

void MivoRequestHandler::request_line_failed(const http::RequestLineFailure& failure) {
    using K = http::RequestLineFailure::Kind;
    const char* condition_class =
        failure.kind == K::ClosedBeforeLine ? "CLIENT-CLOSED-CONNECTION" : "MALFORMED-REQUEST";
    lisp::call_bool("REPORT-REQUEST-LINE-FAILURE",
                    {lisp::mivo_symbol(condition_class), lisp::text(http::printable(failure.message))});
}

}  // namespace mivo
