// Publishing (--out): a directory made a copy of the site to publish, to be
// copied to a web server or a CDN: the files of a document root without its
// page sources, dependency file and exclusion files.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace mivo::publish {

// The file by which mivo knows a directory it publishes to: one it may
// remove files from. It is never copied from the site.
inline constexpr std::string_view marker_name = ".published-by-mivo";

// Why DIRECTORY cannot be the published copy of ROOT (both absolute; ROOT
// exists), or an empty string when it can: it must not be inside ROOT nor
// hold it, and it must be missing, empty or marked as made by mivo.
std::string check_destination(const std::string& root, const std::string& directory);

struct Summary {
    std::size_t copied = 0;
    std::size_t unchanged = 0;
    std::size_t removed = 0;
    std::string error;         // empty on success, when DIRECTORY was replaced
    bool interrupted = false;  // a stop signal waits, so DIRECTORY was left as it was
    std::string left_behind;   // why the old copy, already replaced, could not be removed

    std::size_t compressed = 0;  // compressed copies made anew (--compress)
};

// Makes DIRECTORY (checked by check_destination) a copy of every file that
// the server would send below ROOT except the Lisp files (.lisp: page
// sources, the dependency file, exclusion files) and the temporary files of
// whole-file writes, in the same layout, following symbolic links, without
// empty directories; files that ROOT no longer has are gone from it. The
// copy is made in a directory beside DIRECTORY and takes its place in one
// step at the end, so that DIRECTORY is at every moment either the old copy
// or the new one, whatever happens to this process. A file of the old copy
// whose size and write date are those of its source is not copied again but
// linked into the new copy; the others get their source's mode and write
// date. The copy gives up, leaving DIRECTORY as it was, when a stop signal
// waits for the end of a deferral (StopSignalsDeferred) that the caller holds.
// What a site's pages leave out of the copy besides what left_out names:
// with Markdown pages on, each Markdown page source (as the scan of a
// directory tells it, src/base/markdown-pages.hpp); and the files and
// directories PATHS names, relative to ROOT (the files that pages render,
// layouts, drafts' pages).
struct LeftOut {
    bool markdown_pages = false;
    std::set<std::string> paths;
};

// With COMPRESS, each text file of the copy (precompress::is_text) gets its
// compressed copies beside it (NAME.gz, NAME.br) where they are smaller,
// unless the site has a file of that name; a file unchanged since the old
// copy keeps the old copy's compressed copies of its write date.
Summary publish(const std::string& root, const std::string& directory, const LeftOut& left_out = {},
                bool compress = false);

// Whether NAME (one path component) is a file that publishing leaves out.
bool left_out(std::string_view name);

}  // namespace mivo::publish
