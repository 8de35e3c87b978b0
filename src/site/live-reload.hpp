#pragma once

// Live reload: the script element added to HTML responses as they are sent,
// the script it loads, and the answer to a browser that waits for a change
// of the files its open pages show. A waiting browser is a parked request
// of the connection loop, polled against the files' write dates; where the
// kernel tells of changes (inotify), a change to a file a wait names polls
// the waits at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unique-fd.hpp"
#include "http/protocol.hpp"

struct timespec;
struct inotify_event;

namespace mivo::live_reload {

// The reserved request paths (without their leading '/').
inline constexpr std::string_view script_path = ".mivo/live-reload.js";
inline constexpr std::string_view wait_path = ".mivo/wait";

// Microseconds since the Unix epoch, on the clock that stamps file write
// dates, so that a file written after it has a write date at or after it.
std::int64_t now_us();
// A file's write date in microseconds, 0 when it cannot be read.
std::int64_t write_date_us(const struct timespec& write_date);

// Reads the write date of a file, given its name (relative to the document
// root), in microseconds; 0 when there is none.
using WriteDateReader = std::function<std::int64_t(const std::string& file_name)>;

// How far into an HTML text script_position looks for its head.
inline constexpr std::size_t script_search_limit = 64 << 10;

// Where the script element goes in HTML: right after the first <head> tag
// (in any case) that no comment, script or style holds, where the page's
// own comments and scripts cannot swallow it. A page with no head before
// its body or within script_search_limit bytes gets it at its start, after
// a byte order mark and a doctype.
std::size_t script_position(std::string_view html);

// The script element. SINCE is when the request began; HTML_DATE the write
// date of the page's HTML file (0 for a page that has none).
std::string script_element(std::int64_t since, std::int64_t html_date);

// HTML with the script element at its script_position.
std::string with_script(std::string html, std::int64_t since, std::int64_t html_date);

// The script (served at script_path): the page's side and the shared
// worker's in one file.
std::string_view script();

// A file-watching question as the browser asks it.
struct Question {
    struct Page {
        std::string url;             // as sent, percent-encoded
        std::string path;            // decoded and without its '/'; empty when it names no file of the root
        std::int64_t html_date = 0;  // the HTML file's write date the page was sent with
    };
    struct Asset {
        std::string url;
        std::string path;  // as for Page
    };
    std::int64_t since = 0;
    std::vector<Page> pages;
    std::vector<Asset> assets;
};

// The most pages and assets together that one question may name (the
// script sends no more); each is read on every poll while the wait is parked.
inline constexpr std::size_t max_question_names = 128;

// Reads "since=N&page=URL&html=N&...&asset=URL..." (an html applies to the
// page before it). A URL that is no path inside the document root is kept
// with an empty path: it never changes. Nullopt for a malformed question,
// or one naming more than 64 pages or max_question_names in all.
std::optional<Question> parse_question(std::string_view query);

// The files of one open page: its source and what it depends on, its HTML file.
struct WatchedPage {
    std::string url;
    std::vector<std::string> sources;  // the page source and every file and directory it depends on
    std::string html_file;             // empty when it has none
    std::int64_t html_date = 0;        // as the browser last saw it
};

struct WatchedAsset {
    std::string url;
    std::string file;  // empty when it names no file of the root
};

// The write dates that every wait of one poll round reads: each file's is
// read once, however many waits name it.
class SharedWriteDates {
  public:
    explicit SharedWriteDates(WriteDateReader read) : read_(std::move(read)) {}
    // Forgets the dates read so far: a new round begins now.
    void begin_round();
    // When the round began: every date it gives was read after that.
    std::int64_t round_began() const { return round_began_; }
    std::int64_t date(const std::string& file_name);

  private:
    WriteDateReader read_;
    std::int64_t round_began_ = now_us();
    std::unordered_map<std::string, std::int64_t> dates_;
};

// The kernel's word that a file the parked waits name may have changed
// (inotify): the fast path beside the polling, which stays the safety net
// (file systems without events, a watch that cannot be added). It only
// tells when to poll; the answers come from the write dates as ever.
// A file is watched through its directory, for its name alone, so that a
// file replaced by a rename (as editors save) still counts; a directory (a
// name ending in '/', as a listing's) is watched itself, for its entries and
// its own date. A kernel watch lasts while some wait names something in it.
class WatchSet : public std::enable_shared_from_this<WatchSet> {
  public:
    // The environment variable that, set to anything but the empty string,
    // turns the fast path off: waits are then polled alone.
    static constexpr const char* poll_only_variable = "MIVO_LIVE_RELOAD_POLL_ONLY";

    // Nullptr where the kernel gives no watches, or poll_only_variable is set.
    static std::shared_ptr<WatchSet> open();

    // What one wait watches; it stops watching when it goes.
    class Watching {
      public:
        Watching() = default;
        Watching(Watching&& other) noexcept = default;
        Watching& operator=(Watching&& other) noexcept;
        ~Watching();

      private:
        friend class WatchSet;
        struct Item {
            int descriptor;
            std::uint64_t serial;  // of the watch, which the kernel may give another directory once it is gone
            std::string entry;     // a name in the directory, or empty for the directory's entries
        };
        void release();
        std::shared_ptr<WatchSet> set_;
        std::vector<Item> items_;
    };

    // Watches NAMES (relative to the working directory, or absolute). A name
    // whose directory cannot be watched (there is none, or the kernel's
    // limit of watches is reached) is left to the polling.
    Watching watch(const std::vector<std::string>& names);

    // The descriptor that becomes readable when notices have come.
    int descriptor() const { return inotify_.get(); }
    // Reads every notice that has come; true when one may concern a watched name.
    bool take_changes();
    // The kernel watches held: one per watched directory.
    std::size_t watch_count() const { return watches_.size(); }

    explicit WatchSet(UniqueFd inotify) : inotify_(std::move(inotify)) {}

  private:
    struct Watch {
        std::uint64_t serial = 0;
        std::unordered_map<std::string, int> entries;  // names in it that waits watch, with how many
        int whole = 0;                                 // waits that watch its entries
    };
    void add(Watching& watching, const std::string& directory, std::string entry);
    void remove(const Watching::Item& item);
    bool concerns(const struct inotify_event& event);

    UniqueFd inotify_;
    std::unordered_map<int, Watch> watches_;  // by watch descriptor
    std::uint64_t last_serial_ = 0;
};

// The parked answer: on each poll it reads the write dates of every watched
// file and answers once a source, include or asset was written at or after
// SINCE, or an HTML file is not the one the browser saw. The answer (JSON)
// gives the time the check began ("now") and each page's and asset's date.
// A poll reads the dates of the current round; the expiry answer begins a
// round of its own.
class Wait final : public http::PendingResponse {
  public:
    // With WATCHES, the files it reads are watched while it waits.
    Wait(std::int64_t since, std::vector<WatchedPage> pages, std::vector<WatchedAsset> assets,
         std::shared_ptr<SharedWriteDates> write_dates, const std::shared_ptr<WatchSet>& watches = nullptr);

    std::optional<http::Response> poll() override;
    http::Response expire() override;

  private:
    struct Dates;
    std::vector<std::string> file_names() const;
    Dates read_dates();
    http::Response answer(const Dates& dates) const;

    std::int64_t since_;
    std::vector<WatchedPage> pages_;
    std::vector<WatchedAsset> assets_;
    std::shared_ptr<SharedWriteDates> write_dates_;
    WatchSet::Watching watching_;
};

}  // namespace mivo::live_reload
