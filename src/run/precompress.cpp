/*
 * Makes compressed copies of files in gzip and Brotli form. write_compressed reads the original
 * whole, runs the compressor of the Encoding it is given and writes the result only when it is
 * smaller, with the original's permissions and dates. Both compressors work in memory and return
 * nullopt on failure; is_text tells from a file name whether its media type is a textual one.
 */
#include "run/precompress.hpp"

#include <brotli/encode.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unique-fd.hpp"
#include "http/media-types.hpp"

namespace mivo::precompress {

namespace {

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The whole file at PATH, or nullopt with errno set.
std::optional<std::string> read_whole(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string data;
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return data;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string failure(std::string_view step, const std::string& path, int error) {
    return "cannot " + std::string(step) + " " + path + ": " + std::strerror(error);
}

}  // namespace

const Encoding encodings[2] = {{".gz", gzip}, {".br", brotli}};

std::optional<std::string> gzip(std::string_view data) {
    z_stream stream{};
    constexpr int gzip_window = 15 + 16;  // the largest window, with a gzip header and trailer
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    // The input in pieces that zlib's 32-bit counts hold.
    constexpr std::size_t piece = std::size_t{1} << 30;
    std::string out;
    char buffer[1 << 16];
    int result = Z_OK;
    do {
        // Refilled only when the last piece is used up: 2.5 GiB goes in as 1, 1 and 0.5 GiB. Empty
        // data goes straight to Z_FINISH, which still yields a valid gzip stream.
        if (stream.avail_in == 0 && !data.empty()) {
            const std::size_t taking = std::min(data.size(), piece);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            stream.avail_in = static_cast<uInt>(taking);
            data.remove_prefix(taking);
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        // Z_FINISH is asked for as soon as the last piece has been handed over; deflate then
        // returns Z_OK while output remains and Z_STREAM_END when all is out. Any other result
        // ends the loop and becomes nullopt.
        result = deflate(&stream, data.empty() ? Z_FINISH : Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (result == Z_OK);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

std::optional<std::string> brotli(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;  // too large for the bound: let the encoder say
    std::string out(size, '\0');
    // size goes in as the room in out and comes back as the bytes written, hence the resize below.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

bool is_text(std::string_view name) {
    const std::string type = media_type_of_file_name(name);
    return type.starts_with("text/") || type == "application/javascript" || type == "application/json" ||
           type == "application/xml" || ends_with(type, "+xml") || ends_with(type, "+json");
}

Outcome write_compressed(const std::string& original, const struct stat& info, const std::string& target,
                         const Encoding& encoding) {
    const std::optional<std::string> data = read_whole(original);
    if (!data) return {.error = failure("read", original, errno)};
    const std::optional<std::string> compressed = encoding.compress(*data);
    if (!compressed) return {.error = "cannot compress " + original + " to " + target};
    // Not an error: no file is made and the error text stays empty. An empty original ends here,
    // as nothing is smaller than it.
    if (compressed->size() >= data->size()) return {};
    // O_EXCL refuses a target that exists, so the caller has to have it out of the way first.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return {.error = failure("create", target, errno)};
    const timespec dates[2] = {info.st_atim, info.st_mtim};
    // The dates are set after the writing, which would change them, and the first step that fails
    // stops the chain, so that errno still belongs to it.
    if (write_all(out.get(), *compressed) != 0 || ::fchmod(out.get(), info.st_mode & 0777) != 0 ||
        ::futimens(out.get(), dates) != 0 || ::close(out.release()) != 0) {
        return {.error = failure("write", target, errno)};
    }
    return {.made = Made::Written, .error = {}};
}

}  // namespace mivo::precompress
