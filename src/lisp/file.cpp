// The natives of the file helpers (mivo::natives::file): file names between
// text and bytes, files written whole, read as text, located, their status,
// directories scanned, and the tree's lock that listings take.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "base/file-system.hpp"
#include "base/markdown-pages.hpp"
#include "base/page-names.hpp"
#include "base/text.hpp"
#include "base/tree-lock.hpp"
#include "base/unique-fd.hpp"
#include "http/media-types.hpp"
#include "http/protocol.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// Collects the Lisp strings into C++ text and writes; no Lisp call here can
// signal, and every C++ object is gone when the native returns to Lisp.
WriteFailure write_whole_from_lisp(cl_object file_name, cl_object data, cl_object root_name) {
    std::string path;
    std::string text;
    std::string root;
    if (!lisp::to_bytes(file_name, path) || !lisp::to_utf8(data, text) ||
        (root_name != ECL_NIL && !lisp::to_bytes(root_name, root))) {
        WriteFailure failure;
        failure.failed = true;
        std::snprintf(failure.message, sizeof failure.message, "A file name and a string are needed.");
        return failure;
    }
    return write_file_whole(path, text, root);
}

// (%write-file-atomically file-name data root) => NIL, or the failure
// message.  ROOT, when not NIL, keeps a link from leading the write outside.
cl_object native_write_file_atomically(cl_object file_name, cl_object data, cl_object root) {
    const cl_env_ptr env = ecl_process_env();
    constexpr const char* name = "%WRITE-FILE-ATOMICALLY";
    lisp::check_string(name, 1, file_name);
    lisp::check_string(name, 2, data);
    lisp::check_optional_string(name, 3, root);
    const WriteFailure failure = lisp::without_interrupts([&] { return write_whole_from_lisp(file_name, data, root); });
    ecl_return1(env, failure.failed ? lisp::from_bytes(failure.message) : ECL_NIL);
}

// NIL, or the message of the errno ERROR (not 0) of a step of the tree's lock.
cl_object tree_lock_outcome(int error) { return error == 0 ? ECL_NIL : lisp::from_bytes(std::strerror(error)); }

// (%share-tree-lock) => NIL, or the failure message: the lock between
// listings and writes made for the workers this process will fork.
cl_object native_share_tree_lock() {
    const cl_env_ptr env = ecl_process_env();
    ecl_return1(env, tree_lock_outcome(share_tree_lock()));
}

// (%take-tree-lock-for-listing) => NIL, or the failure message; waits while
// another process writes.
cl_object native_take_tree_lock_for_listing() {
    const cl_env_ptr env = ecl_process_env();
    const int error = lisp::without_interrupts([] { return take_tree_lock(TreeLockUse::Listing); });
    ecl_return1(env, tree_lock_outcome(error));
}

// (%release-tree-lock) => NIL.
cl_object native_release_tree_lock() {
    const cl_env_ptr env = ecl_process_env();
    release_tree_lock();
    ecl_return1(env, ECL_NIL);
}

bool has_only_byte_chars(cl_object string, bool& has_high) {
    has_high = false;
    const cl_index length = ecl_length(string);
    for (cl_index i = 0; i < length; ++i) {
        const ecl_character c = ecl_char(string, i);
        if (c > 0xFF) return false;
        has_high = has_high || c >= 0x80;
    }
    return true;
}

bool byte_chars_are_utf8(cl_object string) {
    std::string bytes;
    return lisp::to_bytes(string, bytes) && text::is_valid_utf8(bytes);
}

lisp::HeldBytes utf8_bytes_of(cl_object string) {
    std::string text;
    lisp::to_utf8(string, text);
    return lisp::hold(text);
}

lisp::HeldBytes bytes_of(cl_object string) {
    std::string bytes;
    lisp::to_bytes(string, bytes);
    return lisp::hold(bytes);
}

// (%file-name-bytes name) => NAME in the byte form of file names.  A name
// whose characters already are the bytes of UTF-8 text is taken as it is.
cl_object native_file_name_bytes(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    cl_object result = name;
    bool has_high = false;
    if (ECL_STRINGP(name)) {
        const bool bytes_only = has_only_byte_chars(name, has_high);
        if (!bytes_only || (has_high && !lisp::without_interrupts([&] { return byte_chars_are_utf8(name); }))) {
            result = lisp::from_held_bytes(lisp::without_interrupts([&] { return utf8_bytes_of(name); }));
        }
    }
    ecl_return1(env, result);
}

// (%file-name-text name) => NAME decoded from UTF-8 bytes into text, or NAME
// itself when its characters are not the bytes of UTF-8 text.
cl_object native_file_name_text(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    cl_object result = name;
    bool has_high = false;
    if (ECL_STRINGP(name) && has_only_byte_chars(name, has_high) && has_high &&
        lisp::without_interrupts([&] { return byte_chars_are_utf8(name); })) {
        result = lisp::from_held_utf8(lisp::without_interrupts([&] { return bytes_of(name); }));
    }
    ecl_return1(env, result);
}

lisp::HeldBytes printable_bytes_of(cl_object name) {
    std::string bytes;
    if (!lisp::to_bytes(name, bytes)) {
        bytes.clear();
        lisp::to_utf8(name, bytes);
    }
    return lisp::hold(http::printable(bytes));
}

// (%printable-file-name name) => NAME, a file name in byte form, as text safe
// to print on a console, as the console shows a request's path.
cl_object native_printable_file_name(cl_object name) {
    lisp::check_string("%PRINTABLE-FILE-NAME", 1, name);
    const cl_env_ptr env = ecl_process_env();
    ecl_return1(env, lisp::from_held_utf8(lisp::without_interrupts([&] { return printable_bytes_of(name); })));
}

// The parts of a pathname's file name, as PATHNAME-FILE-NAME joins them,
// handed one by one to PUT (a string or a C string); false when a component
// is of a kind that only the Lisp side joins.
struct PathnameKeywords {
    cl_object wild, wild_inferiors, up, back, absolute, relative;
};

// Keywords live as long as their package: they need no root.
const PathnameKeywords& pathname_keywords() {
    static const PathnameKeywords keywords{ecl_make_keyword("WILD"),     ecl_make_keyword("WILD-INFERIORS"),
                                           ecl_make_keyword("UP"),       ecl_make_keyword("BACK"),
                                           ecl_make_keyword("ABSOLUTE"), ecl_make_keyword("RELATIVE")};
    return keywords;
}

template <typename Put>
bool visit_file_name_parts(cl_object pathname, Put put) {
    const PathnameKeywords& keywords = pathname_keywords();
    const cl_object directory = pathname->pathname.directory;
    const auto keyword_text = [&](cl_object component) -> const char* {
        if (component == keywords.wild) return "*";
        if (component == keywords.wild_inferiors) return "**";
        if (component == keywords.up || component == keywords.back) return "..";
        return nullptr;
    };
    if (ECL_CONSP(directory)) {
        if (ECL_CONS_CAR(directory) == keywords.absolute) {
            put("/");
        } else if (ECL_CONS_CAR(directory) != keywords.relative) {
            return false;
        }
        for (cl_object rest = ECL_CONS_CDR(directory); ECL_CONSP(rest); rest = ECL_CONS_CDR(rest)) {
            const cl_object part = ECL_CONS_CAR(rest);
            if (lisp::is_string(part)) {
                put(part);
            } else if (const char* text = keyword_text(part)) {
                put(text);
            } else {
                return false;
            }
            put("/");
        }
    } else if (directory != ECL_NIL) {
        return false;
    }
    const cl_object components[] = {pathname->pathname.name, pathname->pathname.type};
    for (int i = 0; i < 2; ++i) {
        const cl_object component = components[i];
        if (component == ECL_NIL) continue;
        if (i == 1) put(".");
        if (lisp::is_string(component)) {
            put(component);
        } else if (component == keywords.wild) {
            put("*");
        } else {
            return false;
        }
    }
    return true;
}

// (%pathname-file-name pathname) => the file name that PATHNAME-FILE-NAME
// joins from PATHNAME's components as they are (an extended string, as
// %CAT makes), or NIL when a component is of a kind it leaves to Lisp.
cl_object native_pathname_file_name(cl_object pathname) {
    const cl_env_ptr env = ecl_process_env();
    if (ecl_t_of(pathname) != t_pathname) ecl_return1(env, ECL_NIL);
    cl_index length = 0;
    const bool joinable = visit_file_name_parts(pathname, [&](auto part) {
        if constexpr (std::is_same_v<decltype(part), const char*>) {
            length += std::strlen(part);
        } else {
            length += lisp::string_length(part);
        }
    });
    if (!joinable) ecl_return1(env, ECL_NIL);
    const cl_object joined = ecl_alloc_simple_extended_string(length);
    ecl_character* next = joined->string.self;
    visit_file_name_parts(pathname, [&](auto part) {
        if constexpr (std::is_same_v<decltype(part), const char*>) {
            for (const char* c = part; *c != '\0'; ++c) *next++ = static_cast<unsigned char>(*c);
        } else {
            const cl_index part_length = lisp::string_length(part);
            for (cl_index i = 0; i < part_length; ++i) *next++ = ecl_char(part, i);
        }
    });
    ecl_return1(env, joined);
}

// The characters of the string TEXT from START to END as a new string of
// the same kind (base or extended).
cl_object substring(cl_object text, cl_index start, cl_index end) {
    if (ecl_t_of(text) == t_base_string) {
        const cl_object part = ecl_alloc_simple_base_string(end - start);
        std::memcpy(part->base_string.self, text->base_string.self + start, end - start);
        return part;
    }
    const cl_object part = ecl_alloc_simple_extended_string(end - start);
    for (cl_index i = start; i < end; ++i) part->string.self[i - start] = ecl_char(text, i);
    return part;
}

// (%leaf-pathname name start directory) => the pathname of the file whose
// name is the part of NAME from START, with no slash in it, in the directory
// of the pathname DIRECTORY: its name and type split where
// FILE-NAME-TYPE-START says, its version :NEWEST, host, device and directory
// those of DIRECTORY, as MAKE-PATHNAME makes it with DIRECTORY its defaults.
cl_object native_leaf_pathname(cl_object name, cl_object start, cl_object directory) {
    const cl_env_ptr env = ecl_process_env();
    constexpr const char* native_name = "%LEAF-PATHNAME";
    lisp::check_string(native_name, 1, name);
    const cl_index length = lisp::string_length(name);
    const auto from =
        static_cast<cl_index>(lisp::check_index(native_name, 2, start, 0, static_cast<cl_fixnum>(length)));
    if (ecl_t_of(directory) != t_pathname)
        lisp::signal_wrong_type(native_name, 3, directory, ecl_make_symbol("PATHNAME", "CL"));
    const lisp::StringCharacters characters(name);
    const std::size_t type_start = file_name_type_start(length, [&](std::size_t i) { return characters.at(i); });
    const bool typed = type_start != std::string_view::npos && type_start > from;
    const cl_object leaf_name = substring(name, from, typed ? type_start - 1 : length);
    const cl_object type = typed ? substring(name, type_start, length) : ECL_NIL;
    // As MAKE-PATHNAME takes components from its defaults: shared.
    const cl_object pathname = ecl_make_pathname(directory->pathname.host, ECL_NIL, ECL_NIL, leaf_name, type,
                                                 ecl_make_keyword("NEWEST"), ecl_make_keyword("LOCAL"));
    pathname->pathname.device = directory->pathname.device;
    pathname->pathname.directory = directory->pathname.directory;
    ecl_return1(env, pathname);
}

struct TextFile {
    bool ok = false;
    bool missing = false;
    std::string text;
    struct stat status {};  // as the file was read
    char failure[512] = {};
};

TextFile read_text_file(cl_object file_name) {
    TextFile file;
    std::string path;
    if (!lisp::to_bytes(file_name, path)) {
        std::snprintf(file.failure, sizeof file.failure, "A file name is needed.");
        return file;
    }
    const auto fail = [&](const char* reason) {
        std::snprintf(file.failure, sizeof file.failure, "Cannot read %s: %s", path.c_str(), reason);
        return file;
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat& info = file.status;
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        file.missing = errno == ENOENT || errno == ENOTDIR;
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    file.text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < file.text.size()) {
        const ssize_t n = ::read(fd.get(), file.text.data() + done, file.text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    file.text.resize(done);
    if (!text::is_valid_utf8(file.text)) return fail("not UTF-8 text");
    file.ok = true;
    return file;
}

cl_object write_date_of(const struct stat& info) { return ecl_make_int64_t(write_date_ns(info)); }

// Whether the LENGTH characters at CHARS hold WORD (bytes), ASCII letters
// compared in any case.
template <typename Char>
bool characters_mention(const Char* chars, cl_index length, std::string_view word) {
    const auto same = [](Char a, char b) {
        return a < 0x80 && text::ascii_lower(static_cast<char>(a)) == text::ascii_lower(b);
    };
    return std::search(chars, chars + length, word.begin(), word.end(), same) != chars + length;
}

// Whether TEXT holds WORD, ASCII letters compared in any case.
bool mentions(std::string_view text, std::string_view word) {
    return characters_mention(reinterpret_cast<const unsigned char*>(text.data()), text.size(), word);
}

// (%text-mentions text word) => whether the string TEXT holds WORD, a string
// of ASCII characters, letters compared in any case as %FILE-MAY-MENTION
// compares them.
cl_object native_text_mentions(cl_object text, cl_object word) {
    lisp::check_string("%TEXT-MENTIONS", 1, text);
    lisp::check_string("%TEXT-MENTIONS", 2, word);
    const bool found = lisp::without_interrupts([&] {
        std::string wanted;
        if (!lisp::to_bytes(word, wanted)) return false;
        const cl_index length = lisp::string_length(text);
        return ecl_t_of(text) == t_base_string
                   ? characters_mention(text->base_string.self, length, wanted)
                   : characters_mention(text->string.self, length, wanted);
    });
    ecl_return1(ecl_process_env(), found ? ECL_T : ECL_NIL);
}

// (%read-text-file file-name) => the file's text, read as UTF-8, NIL, NIL, and
// its write date and size as it was read; or NIL, the reason it cannot be
// read and whether that is because it does not exist.
cl_object native_read_text_file(cl_object file_name) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%READ-TEXT-FILE", 1, file_name);
    struct Read {
        bool ok = false;
        bool missing = false;
        lisp::HeldBytes text;
        struct stat status {};
        char failure[512] = {};
    };
    const Read read = lisp::without_interrupts([&] {
        const TextFile file = read_text_file(file_name);
        Read result{file.ok, file.missing, {}, file.status, {}};
        if (file.ok)
            result.text = lisp::hold(file.text);
        else
            std::memcpy(result.failure, file.failure, sizeof result.failure);
        return result;
    });
    if (!read.ok) ecl_return3(env, ECL_NIL, lisp::from_bytes(read.failure), read.missing ? ECL_T : ECL_NIL);
    const cl_object text = lisp::from_held_utf8(read.text);
    const cl_object date = write_date_of(read.status);
    const cl_object size = ecl_make_integer(static_cast<cl_fixnum>(read.status.st_size));
    return lisp::return_values(env, {text, ECL_NIL, ECL_NIL, date, size});
}

// (%file-may-mention file-name word) => NIL when the file is read and does
// not hold WORD (ASCII letters in any case), else T: a caller asks it before
// reading the file properly, which tells why a file cannot be read.
cl_object native_file_may_mention(cl_object file_name, cl_object word) {
    lisp::check_string("%FILE-MAY-MENTION", 1, file_name);
    lisp::check_string("%FILE-MAY-MENTION", 2, word);
    const bool may = lisp::without_interrupts([&] {
        std::string wanted;
        if (!lisp::to_bytes(word, wanted)) return true;
        const TextFile file = read_text_file(file_name);
        return !file.ok || mentions(file.text, wanted);
    });
    ecl_return1(ecl_process_env(), may ? ECL_T : ECL_NIL);
}

cl_object kind_keyword(EntryKind kind) {
    switch (kind) {
        case EntryKind::File: return ecl_make_keyword("FILE");
        case EntryKind::Directory: return ecl_make_keyword("DIRECTORY");
        case EntryKind::Other: return ecl_make_keyword("OTHER");
        case EntryKind::Missing: break;
    }
    return ECL_NIL;
}

cl_object identity_of(dev_t device, ino_t inode) {
    return cl_list(2, ecl_make_unsigned_integer(static_cast<cl_index>(device)),
                   ecl_make_unsigned_integer(static_cast<cl_index>(inode)));
}

// The bytes of NAME and of ROOT (NIL for none); false when either is no
// string of byte characters.
bool name_and_root(cl_object name, cl_object root_name, std::string& path, std::string& root) {
    root.clear();
    return lisp::to_bytes(name, path) && (root_name == ECL_NIL || lisp::to_bytes(root_name, root));
}

// (%locate name root) => the kind of what NAME leads to (:FILE, :DIRECTORY,
// :OTHER) and its truename, as LOCATE gives them, and for a directory its
// identity (device inode); NIL when nothing is there, or it lies outside ROOT.
cl_object native_locate(cl_object name, cl_object root_name) {
    const cl_env_ptr env = ecl_process_env();
    struct Found {
        EntryKind kind = EntryKind::Missing;
        lisp::HeldBytes truename;
        dev_t device = 0;
        ino_t inode = 0;
    };
    const Found found = lisp::without_interrupts([&] {
        std::string path;
        std::string root;
        if (!name_and_root(name, root_name, path, root)) return Found{};
        const Located located = locate(path, root);
        if (located.kind == EntryKind::Missing) return Found{};
        return Found{located.kind, lisp::hold(located.truename), located.device, located.inode};
    });
    if (found.kind == EntryKind::Missing) ecl_return3(env, ECL_NIL, ECL_NIL, ECL_NIL);
    const cl_object truename = lisp::from_held_bytes(found.truename);
    const cl_object identity = found.kind == EntryKind::Directory ? identity_of(found.device, found.inode) : ECL_NIL;
    ecl_return3(env, kind_keyword(found.kind), truename, identity);
}

// (%file-status name) => the kind of what NAME leads to (:FILE, :DIRECTORY,
// :OTHER, or NIL when nothing), its write date (nanoseconds since the Unix
// epoch), its size in bytes, its inode number and the second (of the Unix
// epoch) its inode last changed, which no one can set.
cl_object native_file_status(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    struct stat info {};
    const bool found = lisp::without_interrupts([&] {
        std::string path;
        return lisp::to_bytes(name, path) && ::stat(path.c_str(), &info) == 0;
    });
    if (!found) ecl_return3(env, ECL_NIL, ECL_NIL, ECL_NIL);
    const cl_object kind = kind_keyword(kind_of_status(info));
    const cl_object date = write_date_of(info);
    const cl_object size = ecl_make_integer(static_cast<cl_fixnum>(info.st_size));
    const cl_object inode = ecl_make_unsigned_integer(static_cast<cl_index>(info.st_ino));
    const cl_object changed = ecl_make_int64_t(info.st_ctim.tv_sec);
    return lisp::return_values(env, {kind, date, size, inode, changed});
}

// (%ensure-file name) => NIL once NAME exists (created empty when missing),
// or the failure message.
cl_object native_ensure_file(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%ENSURE-FILE", 1, name);
    char failure[512] = {};
    lisp::without_interrupts([&] {
        std::string path;
        if (!lisp::to_bytes(name, path)) {
            std::snprintf(failure, sizeof failure, "A file name is needed.");
            return 0;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::snprintf(failure, sizeof failure, "Cannot create %s: %s", path.c_str(), std::strerror(errno));
        } else {
            ::close(fd);
        }
        return 0;
    });
    ecl_return1(env, failure[0] != '\0' ? lisp::from_bytes(failure) : ECL_NIL);
}

// (%open-file-to-read name) => a descriptor open for reading the regular
// file NAME (byte form), which the caller then owns, or NIL and the reason it
// cannot be read.
cl_object native_open_file_to_read(cl_object name) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%OPEN-FILE-TO-READ", 1, name);
    char failure[512] = {};
    const int fd = lisp::without_interrupts([&] {
        std::string path;
        if (!lisp::to_bytes(name, path)) {
            std::snprintf(failure, sizeof failure, "a file name is needed");
            return -1;
        }
        // O_NONBLOCK: a FIFO is refused below instead of waiting for a writer.
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        if (!file || ::fstat(file.get(), &info) != 0) {
            std::snprintf(failure, sizeof failure, "%s", std::strerror(errno));
            return -1;
        }
        if (!S_ISREG(info.st_mode)) {
            std::snprintf(failure, sizeof failure, "it is not a regular file");
            return -1;
        }
        return file.release();
    });
    if (fd < 0) ecl_return2(env, ECL_NIL, lisp::from_bytes(failure));
    ecl_return2(env, ecl_make_fixnum(fd), ECL_NIL);
}

struct ScanSymbols {
    cl_object page, directory;
};

ScanSymbols scan_symbols() { return {ecl_make_keyword("PAGE"), ecl_make_keyword("DIRECTORY")}; }

// One entry of a directory, as the batch build needs it; plain data.
struct Entry {
    EntryKind kind = EntryKind::Missing;  // a File is a page source; others are skipped
    bool has_page_time = false;
    bool link = false;
    bool markdown = false;  // a Markdown page source
    bool read = false;      // its text was read: with Markdown pages on
    bool may_mention_draft = true;
    struct stat source {};
    struct stat page {};
    char truename[PATH_MAX] = {};  // of a link to a directory
};

// How much of a page source the scan reads when Markdown pages are on:
// enough for the front matter and, in most pages, the whole text.
constexpr std::size_t scanned_text_size = 16384;

// What the scan reads of the page source NAME (a regular file of SIZE
// bytes) in the directory open as DIRECTORY_FD: whether it begins with front
// matter, and whether it may say it is a draft (it mentions the word, or is
// longer than was read).  False and true when it cannot be read.
struct SourceText {
    bool front_matter = false;
    bool may_mention_draft = true;
};

SourceText read_source_text(int directory_fd, const char* name, off_t size) {
    // O_NONBLOCK: a FIFO put in the file's place gives nothing, not a wait.
    const UniqueFd file(::openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return {};
    char text[scanned_text_size];
    const ssize_t got = ::pread(file.get(), text, sizeof text, 0);
    if (got < 0) return {};
    const std::string_view read(text, static_cast<std::size_t>(got));
    return {front_matter_of(read.substr(0, front_matter_head_size)) != FrontMatter::none,
            got != size || mentions(read, "draft")};
}

// The names a directory listing holds, to tell without a lookup that a file
// is not there: a lookup of a missing name waits for a file being added to
// the directory, as workers of a build do.
using ListedNames = std::unordered_set<std::string_view>;

Entry examine(int directory_fd, const std::string& directory, const char* name, unsigned char type,
              const std::string& root, bool markdown_pages, const ListedNames& listed) {
    Entry entry;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return entry;
    const bool link = type == DT_LNK;
    if (type != DT_DIR && type != DT_REG && !link && type != DT_UNKNOWN) return entry;
    const bool markdown_name = markdown_pages && is_markdown_name(name);
    const bool page_source_name = is_page_source_name(name) || markdown_name;
    if (type == DT_REG && !page_source_name) return entry;                 // no status needed to skip it
    if (fstatat(directory_fd, name, &entry.source, 0) != 0) return entry;  // dangling links too
    entry.link = link;
    if (link && !resolves_inside(directory + name, root, entry.truename)) return entry;
    if (S_ISDIR(entry.source.st_mode)) {
        entry.kind = EntryKind::Directory;
        return entry;
    }
    if (!S_ISREG(entry.source.st_mode) || !page_source_name) return entry;
    if (markdown_pages) {
        if (markdown_name && listed.contains(std::string(markdown_page_stem(name)) + std::string(page_source_ending)) &&
            has_lisp_page_source_beside(directory_fd, name))
            return entry;
        const SourceText text = read_source_text(directory_fd, name, entry.source.st_size);
        if (markdown_name && !text.front_matter) return entry;
        entry.read = true;
        entry.may_mention_draft = text.may_mention_draft;
    }
    entry.kind = EntryKind::File;
    entry.markdown = markdown_name;
    const std::string page_name =
        markdown_name ? std::string(markdown_page_stem(name)) + ".html" : generated_page_of(name);
    // A generated page that is a link leading outside the root is not there.
    entry.has_page_time = listed.contains(page_name) &&
                          fstatat(directory_fd, page_name.c_str(), &entry.page, AT_SYMLINK_NOFOLLOW) == 0;
    if (entry.has_page_time && S_ISLNK(entry.page.st_mode)) {
        char resolved[PATH_MAX];
        entry.has_page_time = resolves_inside(directory + page_name, root, resolved) &&
                              fstatat(directory_fd, page_name.c_str(), &entry.page, 0) == 0;
    }
    return entry;
}

// (%scan-directory directory-name root markdown-pages) => a list with an
// entry for each page source and subdirectory of the directory, in the order
// of the listing: (:PAGE name source-time page-time), NAME the page source's
// name without its type and the times write dates as %FILE-STATUS gives them,
// PAGE-TIME that of the generated page or NIL; when MARKDOWN-PAGES is true
// (only then are Markdown page sources listed), also the type, "lisp" or
// "md", and whether the source may say it is a draft (NIL when its text was
// read whole and never mentions "draft", in any case);
// (:DIRECTORY name truename
// identity), TRUENAME the resolved name of a link (else NIL) and IDENTITY
// (device inode).  A link
// is listed as what it leads to, and left out when that lies outside ROOT
// or is missing.  A directory that cannot be listed gives NIL.
cl_object native_scan_directory(cl_object directory_name, cl_object root_name, cl_object markdown_pages) {
    const cl_env_ptr env = ecl_process_env();
    const ScanSymbols symbols = scan_symbols();
    char path[PATH_MAX];
    char root[PATH_MAX];
    const auto copy = [](cl_object name, char(&out)[PATH_MAX]) {
        cl_index length = 0;
        if (ECL_STRINGP(name)) {
            length = ecl_length(name);
            if (length >= sizeof out) length = 0;
            for (cl_index i = 0; i < length; ++i) out[i] = static_cast<char>(ecl_char(name, i));
        }
        out[length] = '\0';
    };
    copy(directory_name, path);
    copy(root_name, root);
    cl_object entries = ECL_NIL;
    DIR* directory = path[0] != '\0' ? opendir(path) : nullptr;
    if (directory == nullptr) ecl_return1(env, ECL_NIL);
    const int directory_fd = dirfd(directory);
    struct Listed {
        std::string name;
        unsigned char type;
    };
    std::vector<Listed> items;
    while (const dirent* item = readdir(directory)) items.push_back({item->d_name, item->d_type});
    ListedNames listed;
    for (const Listed& item : items) listed.insert(item.name);
    for (const Listed& item : items) {
        const Entry entry = lisp::without_interrupts([&] {
            return examine(directory_fd, path, item.name.c_str(), item.type, root, markdown_pages != ECL_NIL, listed);
        });
        if (entry.kind != EntryKind::File && entry.kind != EntryKind::Directory) continue;
        const std::size_t name_length = item.name.size();
        if (entry.kind == EntryKind::File) {
            const std::size_t ending = entry.markdown ? markdown_ending.size() : page_source_ending.size();
            const cl_object name = ecl_make_simple_base_string(item.name.c_str(), name_length - ending);
            const cl_object page_time = entry.has_page_time ? write_date_of(entry.page) : ECL_NIL;
            const cl_object page =
                entry.read ? cl_list(6, symbols.page, name, write_date_of(entry.source), page_time,
                                     entry.markdown ? ecl_make_simple_base_string("md", 2)
                                                    : ecl_make_simple_base_string("lisp", 4),
                                     entry.may_mention_draft ? ECL_T : ECL_NIL)
                           : cl_list(4, symbols.page, name, write_date_of(entry.source), page_time);
            entries = ecl_cons(page, entries);
        } else {
            const cl_object name = ecl_make_simple_base_string(item.name.c_str(), name_length);
            const cl_object truename = entry.link ? ecl_make_simple_base_string(entry.truename, -1) : ECL_NIL;
            entries = ecl_cons(
                cl_list(4, symbols.directory, name, truename, identity_of(entry.source.st_dev, entry.source.st_ino)),
                entries);
        }
    }
    closedir(directory);
    ecl_return1(env, cl_nreverse(entries));
}

const lisp::Native file_natives[] = {
    lisp::native<"%WRITE-FILE-ATOMICALLY", native_write_file_atomically>(),
    lisp::native<"%FILE-NAME-BYTES", native_file_name_bytes>(),
    lisp::native<"%FILE-NAME-TEXT", native_file_name_text>(),
    lisp::native<"%PRINTABLE-FILE-NAME", native_printable_file_name>(),
    lisp::native<"%PATHNAME-FILE-NAME", native_pathname_file_name>(),
    lisp::native<"%LEAF-PATHNAME", native_leaf_pathname>(),
    lisp::native<"%SCAN-DIRECTORY", native_scan_directory>(),
    lisp::native<"%READ-TEXT-FILE", native_read_text_file>(),
    lisp::native<"%FILE-MAY-MENTION", native_file_may_mention>(),
    lisp::native<"%TEXT-MENTIONS", native_text_mentions>(),
    lisp::native<"%LOCATE", native_locate>(),
    lisp::native<"%FILE-STATUS", native_file_status>(),
    lisp::native<"%ENSURE-FILE", native_ensure_file>(),
    lisp::native<"%OPEN-FILE-TO-READ", native_open_file_to_read>(),
    lisp::native<"%SHARE-TREE-LOCK", native_share_tree_lock>(),
    lisp::native<"%TAKE-TREE-LOCK-FOR-LISTING", native_take_tree_lock_for_listing>(),
    lisp::native<"%RELEASE-TREE-LOCK", native_release_tree_lock>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable file;
const lisp::NativeTable file = file_natives;

}  // namespace natives

}  // namespace mivo
