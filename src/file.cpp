// Natives of the file helpers: file names between text and bytes, and files
// written whole.
#include "file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge.hpp"
#include "static-http.hpp"
#include "unique-fd.hpp"

namespace mivo {

namespace {

// The process's file mode mask, read once: reading it means setting it.
mode_t creation_mask() {
    static const mode_t mask = [] {
        const mode_t current = ::umask(0);
        ::umask(current);
        return current;
    }();
    return mask;
}

// Creates a new temporary file beside PATH, named .NAME.mivo-PID-N, with
// MODE as far as the mask allows; returns the descriptor or -1.
int create_temporary(const std::string& path, mode_t mode, std::string& temporary) {
    static unsigned long counter = 0;
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory + "." + name + ".mivo-" + std::to_string(::getpid()) + "-" +
                    std::to_string(++counter);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

WriteFailure write_file_whole(const std::string& path, std::string_view data) {
    WriteFailure failure;
    const auto fail = [&](const char* step, int error_number) {
        failure.failed = true;
        std::snprintf(failure.message, sizeof failure.message, "Cannot %s %s: %s", step, path.c_str(),
                      std::strerror(error_number));
    };
    // A generated file keeps the mode of the file it replaces, or gets the
    // mode an ordinary new file would get.
    struct stat existing {};
    const bool replaces = ::stat(path.c_str(), &existing) == 0;
    const mode_t mode = replaces ? (existing.st_mode & 07777) : (0666 & ~creation_mask());
    std::string temporary;
    const int fd = create_temporary(path, mode, temporary);
    if (fd < 0) {
        fail("create a temporary file beside", errno);
        return failure;
    }
    bool ok = true;
    int error_number = 0;
    if ((mode & creation_mask()) != 0 && ::fchmod(fd, mode) != 0) {  // the mask took some of MODE
        ok = false;
        error_number = errno;
    }
    std::size_t written = 0;
    while (ok && written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            error_number = errno;
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error_number = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error_number = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        fail("write", error_number);
    }
    return failure;
}

namespace {

// Collects the Lisp strings into C++ text and writes; no Lisp call here can
// signal, and every C++ object is gone when the native returns to Lisp.
WriteFailure write_whole_from_lisp(cl_object file_name, cl_object data) {
    std::string path;
    std::string text;
    if (!lisp::to_bytes(file_name, path) || !lisp::to_utf8(data, text)) {
        WriteFailure failure;
        failure.failed = true;
        std::snprintf(failure.message, sizeof failure.message, "A file name and a string are needed.");
        return failure;
    }
    return write_file_whole(path, text);
}

// (%write-file-atomically file-name data) => NIL, or the failure message.
cl_object native_write_file_atomically(cl_object file_name, cl_object data) {
    const cl_env_ptr env = ecl_process_env();
    const WriteFailure failure =
        lisp::without_interrupts([&] { return write_whole_from_lisp(file_name, data); });
    ecl_return1(env, failure.failed ? ecl_make_simple_base_string(failure.message, -1) : ECL_NIL);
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
    return lisp::to_bytes(string, bytes) && http::is_valid_utf8(bytes);
}

cl_object utf8_bytes_of(cl_object string) {
    std::string text;
    lisp::to_utf8(string, text);
    return lisp::from_bytes(text);
}

cl_object text_of(cl_object string) {
    std::string bytes;
    lisp::to_bytes(string, bytes);
    return lisp::from_utf8(bytes);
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
            result = lisp::without_interrupts([&] { return utf8_bytes_of(name); });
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
        result = lisp::without_interrupts([&] { return text_of(name); });
    }
    ecl_return1(env, result);
}

struct TextFile {
    bool ok = false;
    std::string text;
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
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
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
    if (!http::is_valid_utf8(file.text)) return fail("not UTF-8 text");
    file.ok = true;
    return file;
}

// (%read-text-file file-name) => the file's text, read as UTF-8, or NIL and
// the reason it cannot be read.
cl_object native_read_text_file(cl_object file_name) {
    const cl_env_ptr env = ecl_process_env();
    cl_object text = ECL_NIL;
    cl_object failure = ECL_NIL;
    lisp::without_interrupts([&] {
        const TextFile file = read_text_file(file_name);
        if (file.ok) {
            text = lisp::from_utf8(file.text);
        } else {
            failure = ecl_make_simple_base_string(file.failure, -1);
        }
        return 0;
    });
    ecl_return2(env, text, failure);
}

constexpr std::int64_t kUnixEpochInUniversalTime = 2208988800;

cl_object universal_time_of(const struct stat& info) {
    return ecl_make_integer(static_cast<cl_fixnum>(info.st_mtim.tv_sec + kUnixEpochInUniversalTime));
}

struct ScanSymbols {
    cl_object page, page_link, directory, directory_link;
};

ScanSymbols scan_symbols() {
    return {ecl_make_keyword("PAGE"), ecl_make_keyword("PAGE-LINK"), ecl_make_keyword("DIRECTORY"),
            ecl_make_keyword("DIRECTORY-LINK")};
}

// One entry of a directory, as the batch build needs it; plain data.
struct Entry {
    enum Kind { Skip, Page, PageLink, Directory, DirectoryLink } kind = Skip;
    bool has_page_time = false;
    struct stat source {};
    struct stat page {};
};

Entry examine(int directory_fd, const char* name, unsigned char type) {
    Entry entry;
    const std::size_t length = std::strlen(name);
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strchr(name, '*') != nullptr) {
        return entry;
    }
    const bool link = type == DT_LNK;
    if (type != DT_DIR && type != DT_REG && !link && type != DT_UNKNOWN) return entry;
    if (fstatat(directory_fd, name, &entry.source, 0) != 0) return entry;  // dangling links too
    if (S_ISDIR(entry.source.st_mode)) {
        entry.kind = link ? Entry::DirectoryLink : Entry::Directory;
        return entry;
    }
    // "x.lisp": a name before the type; ".lisp" alone is a name without a type.
    if (!S_ISREG(entry.source.st_mode) || length <= 5 || std::strcmp(name + length - 5, ".lisp") != 0) {
        return entry;
    }
    entry.kind = link ? Entry::PageLink : Entry::Page;
    char page_name[NAME_MAX + 2];
    std::snprintf(page_name, sizeof page_name, "%.*s.html", static_cast<int>(length - 5), name);
    entry.has_page_time = fstatat(directory_fd, page_name, &entry.page, 0) == 0;
    return entry;
}

// (%scan-directory directory-name) => a list of (kind name source-time
// page-time) for the page sources and subdirectories of the directory, in
// the order of the listing.  KIND is :PAGE, :DIRECTORY, or :PAGE-LINK and
// :DIRECTORY-LINK for symbolic links, whose truenames differ from their
// names; NAME is the page source's name without its type, or the
// subdirectory's name; the times are universal times, PAGE-TIME that of the
// generated page or NIL.  A directory that cannot be listed gives NIL.
cl_object native_scan_directory(cl_object directory_name) {
    const cl_env_ptr env = ecl_process_env();
    const ScanSymbols symbols = scan_symbols();
    char path[PATH_MAX];
    cl_index length = 0;
    if (ECL_STRINGP(directory_name)) {
        length = ecl_length(directory_name);
        if (length >= sizeof path) length = 0;
        for (cl_index i = 0; i < length; ++i) path[i] = static_cast<char>(ecl_char(directory_name, i));
    }
    path[length] = '\0';
    cl_object entries = ECL_NIL;
    DIR* directory = length > 0 ? opendir(path) : nullptr;
    if (directory == nullptr) ecl_return1(env, ECL_NIL);
    const int directory_fd = dirfd(directory);
    while (const dirent* item = readdir(directory)) {
        const Entry entry = examine(directory_fd, item->d_name, item->d_type);
        if (entry.kind == Entry::Skip) continue;
        const std::size_t name_length = std::strlen(item->d_name);
        const bool page = entry.kind == Entry::Page || entry.kind == Entry::PageLink;
        const cl_object name = ecl_make_simple_base_string(item->d_name, page ? name_length - 5 : name_length);
        const cl_object kind = entry.kind == Entry::Page          ? symbols.page
                               : entry.kind == Entry::PageLink    ? symbols.page_link
                               : entry.kind == Entry::Directory   ? symbols.directory
                                                                  : symbols.directory_link;
        entries = ecl_cons(cl_list(4, kind, name, universal_time_of(entry.source),
                                   entry.has_page_time ? universal_time_of(entry.page) : ECL_NIL),
                           entries);
    }
    closedir(directory);
    ecl_return1(env, cl_nreverse(entries));
}

const lisp::Native file_natives[] = {
    lisp::native<"%WRITE-FILE-ATOMICALLY", native_write_file_atomically>(),
    lisp::native<"%FILE-NAME-BYTES", native_file_name_bytes>(),
    lisp::native<"%FILE-NAME-TEXT", native_file_name_text>(),
    lisp::native<"%SCAN-DIRECTORY", native_scan_directory>(),
    lisp::native<"%READ-TEXT-FILE", native_read_text_file>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable file;
const lisp::NativeTable file = file_natives;

}  // namespace natives

}  // namespace mivo
