/*
 * Adds a script element to HTML and answers the waiting requests by which a browser learns that
 * files changed. with_script inserts the element, and parse_question turns a query string into a
 * Question. A Wait, given pages and assets with their files, compares write dates on each poll and
 * answers in JSON once something changed, or on expiry. Waits can share one SharedWriteDates,
 * whose round must be begun anew for fresh dates, and a WatchSet, which counts the watched names
 * per directory through inotify. Its notices only say that a poll is worth making; the write dates
 * decide the answer.
 */
#include "site/live-reload.hpp"

#include <sys/inotify.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace mivo {
extern const std::string_view live_reload_js;  // data/live-reload.js
}

namespace mivo::live_reload {
namespace {

constexpr std::size_t max_pages = 64;

// Rounds down to a whole microsecond: 2 s and 1999 ns give 2000001. The seconds are widened first
// so that the product is computed in 64 bits.
std::int64_t microseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1000000 + time.tv_nsec / 1000; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// PREFIX must be in lower case already, as only TEXT is folded.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (starts_with_ignoring_case(text.substr(at), needle)) return at;
    }
    return std::string_view::npos;
}

// Whether TEXT begins with the start tag "<NAME" (NAME in lower case), in any case.
bool is_start_tag(std::string_view text, std::string_view name) {
    if (text.size() < name.size() + 2 || text[0] != '<' || !starts_with_ignoring_case(text.substr(1), name)) {
        return false;
    }
    // The character after the name decides, so a header tag is not taken for head: there it is an
    // e. The size check above guarantees that it exists.
    const char after = text[name.size() + 1];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' || after == '\r' ||
           after == '\f';
}

// Where the tag starting at FROM ends (past its '>'), a quoted '>' being
// part of an attribute's value; npos when it does not end.
std::size_t tag_end(std::string_view html, std::size_t from) {
    char quote = 0;
    for (std::size_t at = from; at < html.size(); ++at) {
        const char c = html[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// The start of a page without a head: after a byte order mark and a leading
// doctype, so that the page keeps its encoding and its standards mode.
std::size_t page_start(std::string_view html) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    std::size_t at = html.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    std::size_t first = html.find_first_not_of(" \t\n\r\f", at);
    if (first != std::string_view::npos && starts_with_ignoring_case(html.substr(first), "<!doctype")) {
        const std::size_t end = html.find('>', first);
        // Without a closing > the position stays before the doctype. Leading blanks are skipped
        // only to find a doctype: a newline and then a 15-character doctype give position 16.
        if (end != std::string_view::npos) at = end + 1;
    }
    return at;
}

// Takes the whole text or nothing: 12x, an empty text and a number beyond 64 bits give nullopt,
// while a leading minus is accepted.
std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The file a URL of the question names: its decoded path without the '/',
// or empty when it is no path inside the document root.
std::string file_of_url(std::string_view url) {
    if (url.empty() || url.front() != '/') return {};
    const auto decoded = http::decode_url(url.substr(1));
    if (!decoded.ok() || !http::path_is_confined(decoded.value())) return {};
    return decoded.value();
}

void append_json_string(std::string& out, std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {  // the URLs a browser sends are ASCII
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Every watch asks for the same events, since two names may lead to one
// directory (one kernel watch). A file's own creation is not among the
// events that tell of a change: its content follows, with its close.
constexpr std::uint32_t entry_changed = IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A directory's entries: a new file counts once written, a new directory at once.
constexpr std::uint32_t entries_changed = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;
// IN_IGNORED is not asked for in watch_mask: the kernel sends it by itself when a watch ends.
constexpr std::uint32_t directory_gone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr std::uint32_t watch_mask =
    entry_changed | entries_changed | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// A file's directory and its name there: "a/b" is ("a", "b"), "b" is (".", "b").
std::pair<std::string, std::string> directory_and_entry(std::string_view file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(file)};
    return {slash == 0 ? "/" : std::string(file.substr(0, slash)), std::string(file.substr(slash + 1))};
}

}  // namespace

std::shared_ptr<WatchSet> WatchSet::open() {
    const char* poll_only = std::getenv(poll_only_variable);
    if (poll_only != nullptr && *poll_only != '\0') return nullptr;
    // Non-blocking, because take_changes reads until nothing is left and would otherwise hang
    // there.
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return nullptr;
    return std::make_shared<WatchSet>(std::move(inotify));
}

WatchSet::Watching WatchSet::watch(const std::vector<std::string>& names) {
    Watching watching;
    // Keeps the set alive as long as something watches through it. This requires that a shared_ptr
    // owns the set, as open arranges.
    watching.set_ = shared_from_this();
    for (const std::string& name : names) {
        if (name.ends_with('/')) {
            add(watching, name, "");
        } else if (!name.empty()) {
            auto [directory, entry] = directory_and_entry(name);
            add(watching, directory, std::move(entry));
        }
    }
    return watching;
}

void WatchSet::add(Watching& watching, const std::string& directory, std::string entry) {
    const int descriptor = ::inotify_add_watch(inotify_.get(), directory.c_str(), watch_mask);
    if (descriptor < 0) return;  // left to the polling
    // inotify returns the same descriptor for a directory it already watches, so this finds the
    // existing Watch or makes an empty one. Serials start at 1, which leaves 0 to mark a new one.
    Watch& watch = watches_[descriptor];
    if (watch.serial == 0) watch.serial = ++last_serial_;
    if (entry.empty()) {
        ++watch.whole;
    } else {
        ++watch.entries[entry];
    }
    watching.items_.push_back({descriptor, watch.serial, std::move(entry)});
}

// Undoes one add: lowers the count that it raised, and gives the kernel's watch back once no name
// and no whole-directory count is left.
void WatchSet::remove(const Watching::Item& item) {
    const auto found = watches_.find(item.descriptor);
    // A different serial means that the descriptor now stands for a later watch, whose counts this
    // item never raised.
    if (found == watches_.end() || found->second.serial != item.serial) return;  // the kernel's watch is gone
    Watch& watch = found->second;
    if (item.entry.empty()) {
        --watch.whole;
    } else if (const auto entry = watch.entries.find(item.entry); --entry->second == 0) {
        watch.entries.erase(entry);
    }
    if (watch.whole > 0 || !watch.entries.empty()) return;
    ::inotify_rm_watch(inotify_.get(), item.descriptor);
    watches_.erase(found);
}

bool WatchSet::concerns(const inotify_event& event) {
    // Tested before the lookup, since the overflow notice carries the descriptor -1 and belongs to
    // no watch.
    if (event.mask & IN_Q_OVERFLOW) return true;  // notices were lost
    const auto found = watches_.find(event.wd);
    if (found == watches_.end()) return false;  // a watch no wait holds any more
    const Watch& watch = found->second;
    // A deletion or move of the directory counts as a change but keeps the entry; only IN_IGNORED,
    // the last notice for a watch, drops it. remove then passes over the items that still name it.
    if (event.mask & directory_gone) {
        if (event.mask & IN_IGNORED) watches_.erase(found);
        return true;
    }
    // An event without a name is about the directory itself, and counts only where it is watched
    // whole and its attributes changed.
    if (event.len == 0) return watch.whole > 0 && (event.mask & IN_ATTRIB);
    const bool new_directory = (event.mask & IN_CREATE) && (event.mask & IN_ISDIR);
    if (watch.whole > 0 && ((event.mask & entries_changed) || new_directory)) return true;
    const std::string_view entry(event.name, ::strnlen(event.name, event.len));
    return ((event.mask & entry_changed) || new_directory) && watch.entries.contains(std::string(entry));
}

bool WatchSet::take_changes() {
    alignas(inotify_event) std::array<char, 16 << 10> buffer;
    bool changed = false;
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return changed;
        // The kernel pads each name so that the next event is aligned.
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // concerns goes first so that it runs for every event: it also erases ended watches,
            // which a short circuit on changed would skip.
            changed = concerns(*event) || changed;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

WatchSet::Watching& WatchSet::Watching::operator=(Watching&& other) noexcept {
    if (this != &other) {
        release();
        set_ = std::move(other.set_);
        items_ = std::move(other.items_);
    }
    return *this;
}

WatchSet::Watching::~Watching() { release(); }

// Does nothing when set_ is null, as after a move. The items are removed before set_ is reset,
// since that may destroy the set.
void WatchSet::Watching::release() {
    if (set_) {
        for (const Item& item : items_) set_->remove(item);
    }
    set_.reset();
    items_.clear();
}

// The finer realtime clock could run ahead of the file stamps: a SINCE of 1003500 would miss a
// write just after it that was stamped with the last tick, 1000000.
std::int64_t now_us() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return microseconds(now);
}

std::int64_t write_date_us(const timespec& write_date) { return microseconds(write_date); }

std::string_view script() { return live_reload_js; }

// Goes from one < to the next, jumping over comments, scripts and styles. With a plain html tag of
// 6 characters and a plain head tag after it, the result is 12.
std::size_t script_position(std::string_view html) {
    // Bounds the whole search: a tag, comment or script cut off here counts as unended, and
    // page_start gives the position.
    html = html.substr(0, std::min(html.size(), script_search_limit));
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        const std::string_view rest = html.substr(at);
        if (rest.starts_with("<!--")) {
            const std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos) break;
            at = end + 2;
        } else if (is_start_tag(rest, "head")) {
            const std::size_t end = tag_end(html, at);
            return end == std::string_view::npos ? page_start(html) : end;
        } else if (is_start_tag(rest, "body")) {
            break;
        } else if (is_start_tag(rest, "script") || is_start_tag(rest, "style")) {
            const std::string closing = is_start_tag(rest, "script") ? "</script" : "</style";
            const std::size_t end = find_ignoring_case(html, closing, at + 1);
            if (end == std::string_view::npos) break;
            at = end;
        }
    }
    return page_start(html);
}

std::string script_element(std::int64_t since, std::int64_t html_date) {
    return "<script src=\"/" + std::string(script_path) + "\" data-since=\"" + std::to_string(since) +
           "\" data-html=\"" + std::to_string(html_date) + "\"></script>";
}

std::string with_script(std::string html, std::int64_t since, std::int64_t html_date) {
    html.insert(script_position(html), script_element(since, html_date));
    return html;
}

// Takes the pairs one by one; an unknown name, a missing equals sign or a bad number rejects the
// whole question. since is required, and the last one counts if it is repeated; pages and assets
// may be absent.
std::optional<Question> parse_question(std::string_view query) {
    Question question;
    bool has_since = false;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view name = pair.substr(0, equals);
        const auto value = http::decode_url(pair.substr(equals + 1));
        if (!value.ok()) return std::nullopt;
        if (name == "since") {
            const auto since = integer(value.value());
            if (!since) return std::nullopt;
            question.since = *since;
            has_since = true;
        } else if (name == "page") {
            if (question.pages.size() == max_pages) return std::nullopt;
            if (question.pages.size() + question.assets.size() == max_question_names) return std::nullopt;
            // The value is decoded twice, as part of the query and then as a URL:
            // page=%2Fa%2520b.html keeps the URL /a%20b.html and names the file a b.html.
            question.pages.push_back({value.value(), file_of_url(value.value()), 0});
        } else if (name == "html") {
            const auto date = integer(value.value());
            // The date goes to the latest page, even with assets in between, so an html before the
            // first page is malformed.
            if (!date || question.pages.empty()) return std::nullopt;
            question.pages.back().html_date = *date;
        } else if (name == "asset") {
            if (question.pages.size() + question.assets.size() == max_question_names) return std::nullopt;
            question.assets.push_back({value.value(), file_of_url(value.value())});
        } else {
            return std::nullopt;
        }
    }
    if (!has_since) return std::nullopt;
    return question;
}

// One reading of the dates, in the order of pages_ and assets_, so that poll and answer can match
// them by index.
struct Wait::Dates {
    std::int64_t now = 0;  // when reading them began
    struct Page {
        std::int64_t sources = 0;  // the latest of the source's and the includes' dates
        std::int64_t html = 0;
    };
    std::vector<Page> pages;
    std::vector<std::int64_t> assets;
};

void SharedWriteDates::begin_round() {
    dates_.clear();
    round_began_ = now_us();
}

std::int64_t SharedWriteDates::date(const std::string& file_name) {
    const auto [known, added] = dates_.try_emplace(file_name, 0);
    // The insertion, not the value, tells whether the file was read this round, so a missing
    // file's 0 is remembered too.
    if (added) known->second = read_(file_name);
    return known->second;
}

Wait::Wait(std::int64_t since, std::vector<WatchedPage> pages, std::vector<WatchedAsset> assets,
           std::shared_ptr<SharedWriteDates> write_dates, const std::shared_ptr<WatchSet>& watches)
    : since_(since), pages_(std::move(pages)), assets_(std::move(assets)), write_dates_(std::move(write_dates)) {
    // file_names uses the members, as the parameters have been moved from. Watching starts before
    // the first poll, so a change after that poll's reading can still give a notice.
    if (watches) watching_ = watches->watch(file_names());
}

// The files whose dates read_dates reads.
std::vector<std::string> Wait::file_names() const {
    std::vector<std::string> names;
    for (const WatchedPage& page : pages_) {
        if (!page.html_file.empty()) names.push_back(page.html_file);
        names.insert(names.end(), page.sources.begin(), page.sources.end());
    }
    for (const WatchedAsset& asset : assets_) {
        if (!asset.file.empty()) names.push_back(asset.file);
    }
    return names;
}

Wait::Dates Wait::read_dates() {
    SharedWriteDates& shared = *write_dates_;
    Dates dates;
    // The round's start lies before its reads, so a file written while they go on is dated at or
    // after it.
    dates.now = shared.round_began();
    for (const WatchedPage& page : pages_) {
        Dates::Page read{0, page.html_file.empty() ? 0 : shared.date(page.html_file)};
        for (const std::string& source : page.sources) read.sources = std::max(read.sources, shared.date(source));
        dates.pages.push_back(read);
    }
    for (const WatchedAsset& asset : assets_) dates.assets.push_back(asset.file.empty() ? 0 : shared.date(asset.file));
    return dates;
}

// Does not begin a round itself: unless one is begun between two polls, the dates already read are
// compared again. Nullopt means that the wait stays parked.
std::optional<http::Response> Wait::poll() {
    const Dates dates = read_dates();
    bool changed = false;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        // The clock is coarse, so a write may carry the same date as SINCE: with since_ 1000, a
        // source dated 1000 counts. The HTML date is tested for difference, so an older file, or a
        // deleted one with date 0, counts as well.
        changed = changed || dates.pages[i].sources >= since_ ||
                  (!pages_[i].html_file.empty() && dates.pages[i].html != pages_[i].html_date);
    }
    for (const std::int64_t date : dates.assets) changed = changed || date >= since_;
    if (!changed) return std::nullopt;
    return answer(dates);
}

http::Response Wait::expire() {
    // Must come before read_dates, so that the dates and the time in the answer are fresh; polls
    // that follow share this round.
    write_dates_->begin_round();
    return answer(read_dates());
}

// {"now":N,"pages":[{"url":U,"date":N,"html":N},...],"assets":[{"url":U,"date":N},...]}
http::Response Wait::answer(const Dates& dates) const {
    // Lists every page and asset, changed or not, with date 0 for one that names no file.
    std::string json = "{\"now\":" + std::to_string(dates.now) + ",\"pages\":[";
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (i > 0) json += ',';
        json += "{\"url\":";
        append_json_string(json, pages_[i].url);
        json += ",\"date\":" + std::to_string(dates.pages[i].sources) +
                ",\"html\":" + std::to_string(dates.pages[i].html) + '}';
    }
    json += "],\"assets\":[";
    for (std::size_t i = 0; i < assets_.size(); ++i) {
        if (i > 0) json += ',';
        json += "{\"url\":";
        append_json_string(json, assets_[i].url);
        json += ",\"date\":" + std::to_string(dates.assets[i]) + '}';
    }
    json += "]}";
    return http::ok_response(false, "application/json", std::move(json));
}

}  // namespace mivo::live_reload
