/*
 * Runs the real listener on a loopback port and talks to it through plain sockets. The fixture
 * starts serve() on a thread of its own with a RecordingHandler; a test sets the handler's
 * callbacks and the options, calls start(), sends bytes and checks both the reply and what the
 * handler recorded. The handler is called on the server thread, so its records are kept under a
 * mutex and counters shared with a test are atomic. At the end the fixture stops the server
 * through an eventfd, joins the thread and checks that no descriptor stayed open. Most cases
 * depend on short timeouts or small limits set in the options, so the sleeps in a test have to be
 * changed together with them.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/address-text.hpp"
#include "http/listener.hpp"

namespace mivo::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Octets are given in the order they are written, the integer form in host order with the first
// octet on top: 0x0AC8032C is 0A, C8, 03, 2C, that is 10.200.3.44.
TEST(AddressText, DottedOctetsFromEitherForm) {
    const struct {
        std::array<std::uint8_t, 4> octets;
        std::uint32_t host_order;
        const char* text;
    } cases[] = {
        {{127, 0, 0, 1}, 0x7F000001, "127.0.0.1"},
        {{0, 0, 0, 0}, 0, "0.0.0.0"},
        {{255, 255, 255, 255}, 0xFFFFFFFF, "255.255.255.255"},
        {{10, 200, 3, 44}, 0x0AC8032C, "10.200.3.44"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_text(c.octets), c.text);
        EXPECT_EQ(address_text(c.host_order), c.text);
        EXPECT_EQ(endpoint_text(c.octets, 8080), std::string(c.text) + ":8080");
    }
}

// Counts the entries of /proc/self/fd, or gives -1 if it cannot be opened. The descriptor that
// opendir itself uses is among them, so a count is one too high; that cancels out when two counts
// are compared.
int open_fd_count() {
    int count = 0;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(directory);
    return count;
}

// Records what the listener hands over; answers with the requested path.
class RecordingHandler : public Handler {
  public:
    std::function<Response(const Request&)> respond = [](const Request& request) {
        return ok_response(request.is_head, "text/plain", "path=" + request.path);
    };

    Response handle(const Request& request) override {
        {
            // The lock covers the recording alone and is gone before respond runs. A callback may
            // sleep for seconds, and a test must be able to read requests() meanwhile; it then
            // sees a request that is still being answered.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return respond(request);
    }

    // The parked wakeup, when a test sets wakeup_fd before the server starts.
    int wakeup_fd = -1;
    std::function<bool()> wakeup = [] { return false; };
    int parked_wakeup_fd() override { return wakeup_fd; }
    bool parked_wakeup() override { return wakeup(); }

    void request_line_failed(const RequestLineFailure& failure) override {
        std::lock_guard lock(mutex_);
        failures_.push_back(failure);
        // Wakes a test waiting in wait_for_failures, which checks the number of failures again
        // under the same mutex.
        changed_.notify_all();
    }

    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // The first `count` failures, waiting up to 10 s for them.
    std::vector<RequestLineFailure> wait_for_failures(std::size_t count) {
        std::unique_lock lock(mutex_);
        // After 10 s without enough failures this gives up and returns what there is, and it may
        // also return more than were asked for. Callers therefore check the size before they index
        // the result.
        changed_.wait_for(lock, 10s, [&] { return failures_.size() >= count; });
        return failures_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::vector<RequestLineFailure> failures_;
};

struct Reply {
    std::string bytes;
    bool reset = false;      // the connection was reset instead of closed
    bool timed_out = false;  // no end of stream within the receive timeout

    std::string status_line() const { return bytes.substr(0, bytes.find("\r\n")); }
    std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }
    std::string body() const {
        const auto end = bytes.find("\r\n\r\n");
        return end == std::string::npos ? "" : bytes.substr(end + 4);
    }
};

// A connection from the loopback address 127.0.0.`from` (every one of them
// reaches the server on 127.0.0.1).
UniqueFd connect_client(int port, std::uint8_t from = 1) {
    // A socket that could not be bound or connected is still returned: the failure is recorded and
    // the test goes on to fail where it uses the socket.
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Bounds every later recv on this socket to 10 s, so a server that does not answer makes a
    // test fail instead of hang. read_until_end reports the expiry as timed_out.
    const timeval receive_timeout{10, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
    if (from != 1) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&source), sizeof source) < 0) {
            ADD_FAILURE() << "bind to 127.0.0." << int{from} << ": " << std::strerror(errno);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
    }
    return socket;
}

// Sends everything; false if the peer reset or closed the connection.
bool send_text(int socket, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a send to a closed connection into an EPIPE error. Without it SIGPIPE
        // would end the whole test process, and several tests send to a server that has closed
        // already.
        const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        // send may take just part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until the peer closes, an error occurs or at least stop_after bytes have arrived. The
// limit is checked between reads, so the reply can run past it by most of a buffer. Stopping early
// leaves both reset and timed_out false.
Reply read_until_end(int socket, std::size_t stop_after = SIZE_MAX) {
    Reply reply;
    char buffer[65536];
    while (reply.bytes.size() < stop_after) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            reply.bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else {
            reply.reset = errno == ECONNRESET;
            // With SO_RCVTIMEO set, an expired wait shows up as EAGAIN or EWOULDBLOCK on a
            // blocking socket.
            reply.timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
            break;
        }
    }
    return reply;
}

std::string random_bytes(std::size_t size) {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. Unlike a run
    // of one letter, they also show a chunk that was sent twice, left out or put in the wrong
    // place.
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// A temporary file of these bytes, already unlinked.
UniqueFd temporary_file(const std::string& bytes) {
    std::string name = std::filesystem::temp_directory_path() / "mivo-listener-test-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a string it may change, and the
    // unlink below needs the result. With the name gone the file lasts until its last descriptor
    // is closed, and nothing has to be cleaned up.
    UniqueFd file(::mkstemp(name.data()));
    ::unlink(name.c_str());
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(file.get(), rest.data(), rest.size());
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // The file offset is at the end of the data here, so whoever sends the file has to begin at
    // offset 0 by its own means.
    return file;
}

// The server's answer for FILE of SIZE bytes, written now.
Response file_answer(const Request& request, UniqueFd file, std::int64_t size) {
    // The write date is in nanoseconds since 1970: the difference of the two universal times is in
    // seconds, hence the factor of 1000000000.
    return file_response(request,
                         {.content_type = "application/octet-stream",
                          .file = std::move(file),
                          .size = size,
                          .write_date_ns = (current_universal_time() - unix_epoch_universal_time) * 1000000000});
}

// A response of size zero bytes from a sparse file.
Response sparse_file_response(const Request& request, std::int64_t size) {
    // ftruncate stretches the empty file without writing data, so it reads as zero bytes and tens
    // of megabytes cost almost no time or disk space.
    UniqueFd file = temporary_file("");
    EXPECT_EQ(::ftruncate(file.get(), size), 0);
    return file_answer(request, std::move(file), size);
}

// Owns one server for each test. Whatever the server thread uses (options_, handler_, stop_event_)
// is a member, because the thread runs on after start() has returned.
class ListenerTest : public ::testing::Test {
  protected:
    // Taken before anything is started. The sockets local to a test body are closed before
    // TearDown, so the two counts differ just by what the server or the handler left open.
    void SetUp() override { fds_before_ = open_fd_count(); }

    void TearDown() override {
        // The thread has to be joined before the count, as serve() holds descriptors until it
        // returns, and before the fixture goes away, as destroying a joinable std::thread ends the
        // process.
        stop();
        EXPECT_EQ(open_fd_count(), fds_before_) << "descriptors leaked";
    }

    // Address, port, stop descriptor and listening callback are overwritten here; the other
    // options a test sets are kept.
    void start(ListenOptions options = {}) {
        stop_event_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        options.address = {127, 0, 0, 1};
        // With port 0 the kernel picks a free port, so tests can run side by side. on_listening
        // hands over the number, and start() waits for it, so a test connects once the server is
        // listening.
        options.port = 0;
        options.stop_fd = stop_event_.get();
        std::promise<int> listening;
        options.on_listening = [&listening](int port) { listening.set_value(port); };
        options_ = std::move(options);
        // serve_result_ is written by the server thread without a lock, so it may be read after
        // the join in stop() and not before.
        server_ = std::thread([this] { serve_result_ = serve(options_, handler_); });
        auto port = listening.get_future();
        ASSERT_EQ(port.wait_for(10s), std::future_status::ready) << "server did not start";
        port_ = port.get();
    }

    void stop() {
        // Nothing to do if the server was not started or has been stopped already, so TearDown can
        // call this in either case.
        if (!server_.joinable()) return;
        // An eventfd takes writes of exactly eight bytes, an integer that is added to its counter;
        // the counter above zero makes stop_fd readable.
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(stop_event_.get(), &one, sizeof one), 8);
        server_.join();
        // An empty result means an ordinary stop. The streamed message is evaluated just when the
        // check fails, and then the optional holds a value to dereference.
        EXPECT_FALSE(serve_result_.has_value()) << message(*serve_result_);
        stop_event_.reset();
    }

    // One request on a fresh connection; the reply up to the end of the stream.
    Reply exchange(std::string_view request) {
        const UniqueFd client = connect_client(port_);
        EXPECT_TRUE(send_text(client.get(), request));
        return read_until_end(client.get());
    }

    // For tests that signal the server or measure its CPU time. The handle is valid from start()
    // until stop() joins the thread.
    pthread_t server_thread() { return server_.native_handle(); }

    // Its callbacks are called on the server thread without a lock, so set them before start(), or
    // later only while no request can reach them.
    RecordingHandler handler_;
    int port_ = 0;

  private:
    int fds_before_ = 0;
    ListenOptions options_;
    UniqueFd stop_event_;
    std::thread server_;
    std::optional<ListenerFailure> serve_result_;
};

// The method is sent in lower case and reaches the handler as GET. The path arrives without its
// leading slash and without the query after the question mark.
TEST_F(ListenerTest, AnswersARequestWithTheHandlersResponse) {
    start();
    const Reply reply = exchange("get /hello.html?q=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.status_line(), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body(), "path=hello.html");
    ASSERT_EQ(handler_.requests().size(), 1u);
    EXPECT_EQ(handler_.requests()[0].method, "GET");
}

TEST_F(ListenerTest, TakesTheAbsoluteFormAsItsPath) {
    start();
    EXPECT_EQ(exchange("GET http://example.com/a.txt HTTP/1.1\r\n\r\n").body(), "path=a.txt");
    // The scheme is matched in either case and the port goes with the host. A URL with no path at
    // all gives the empty path, as "/" would.
    EXPECT_EQ(exchange("GET HTTP://example.com:80 HTTP/1.1\r\n\r\n").body(), "path=");
    const Reply options = exchange("OPTIONS * HTTP/1.1\r\n\r\n");
    EXPECT_EQ(options.status_line(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(options.body(), "Mivo cannot find resource `*'.");
    const Reply preface = exchange("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_EQ(preface.status_line(), "HTTP/1.1 404 Not Found");
    // The two GET requests alone got to the handler; both targets "*" were answered by the
    // listener itself.
    ASSERT_EQ(handler_.requests().size(), 2u);
}

TEST_F(ListenerTest, IdleConnectionsDoNotDelayARequest) {
    start();  // the default head timeout (30 s) outlasts the client's receive timeout
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(connect_client(port_));
        // Half of the connections stay silent and half stop in the middle of a head, so the
        // request below has to get past both kinds.
        if (i % 2 == 1) send_text(idle.back().get(), "GET /never-finished HTTP/1.1\r\nHost");
    }
    const Reply reply = exchange("GET /busy HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(reply.timed_out);
    EXPECT_EQ(reply.body(), "path=busy");
}

TEST_F(ListenerTest, AnswersOnlyTheFirstOfTwoRequestsOnOneConnection) {
    start();
    const Reply reply = exchange("GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.body(), "path=first");
    // Closing a TCP socket that still holds unread input can send a reset, which may destroy a
    // reply on its way. The second request is such input, so the listener has to close with care
    // here.
    EXPECT_FALSE(reply.reset);
    ASSERT_EQ(handler_.requests().size(), 1u);
    EXPECT_EQ(handler_.requests()[0].path, "first");
}

TEST_F(ListenerTest, ReportsAClientThatClosesBeforeTheRequestLine) {
    start();
    // The temporary socket is closed straight after connecting, without a byte sent. That is
    // reported as a failure of its own kind, and the next client is served as usual.
    connect_client(port_).reset();
    const auto failures = handler_.wait_for_failures(1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, RequestLineFailure::Kind::ClosedBeforeLine);
    EXPECT_EQ(exchange("GET /next HTTP/1.1\r\n\r\n").body(), "path=next");
}

struct BadHeadCase {
    std::string name;
    std::string bytes;
    RequestLineFailure::Kind expected;
};

TEST_F(ListenerTest, ClosesWithoutAResponseWhenTheHeadIsBad) {
    using Kind = RequestLineFailure::Kind;
    // The lines below are 22 bytes each, added to a 16-byte request line until the head is 70020
    // bytes long. The request line alone is valid, so it is the size of the whole head that gets
    // it refused.
    std::string many_headers = "GET / HTTP/1.1\r\n";
    while (many_headers.size() < 70000) many_headers += "X-Filler: 0123456789\r\n";
    const std::vector<BadHeadCase> cases = {
        {"no version", "GET /x\r\n\r\n", Kind::Malformed},
        {"short escape", "GET /x%4 HTTP/1.1\r\n\r\n", Kind::Malformed},
        {"negative escape", "GET /x%-1 HTTP/1.1\r\n\r\n", Kind::Malformed},
        // The client keeps the connection open: the line alone decides.
        {"bare line end, head left open", "\r\n", Kind::Malformed},
        {"no version, header lines still coming", "GET /x\r\nHost: a\r\n", Kind::Malformed},
        {"100 KB request line", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n", Kind::TooLarge},
        {"70 KB of headers", many_headers + "\r\n", Kind::TooLarge},
    };
    start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const UniqueFd client = connect_client(port_);
        send_text(client.get(), cases[i].bytes);  // may be cut short by the server closing
        const Reply reply = read_until_end(client.get());
        EXPECT_EQ(reply.bytes, "");
        EXPECT_FALSE(reply.timed_out);
        // One server takes all the cases and its failures pile up, so case i waits for i + 1 of
        // them and looks at the last.
        const auto failures = handler_.wait_for_failures(i + 1);
        ASSERT_EQ(failures.size(), i + 1);
        EXPECT_EQ(failures[i].kind, cases[i].expected) << failures[i].message;
        EXPECT_FALSE(failures[i].message.empty());
    }
    EXPECT_TRUE(handler_.requests().empty());
}

TEST_F(ListenerTest, ServesARequestSentOneByteAtATime) {
    start();
    const UniqueFd client = connect_client(port_);
    // Without TCP_NODELAY the kernel may gather the single bytes into larger segments, and the
    // server would not see the head in small pieces.
    const int on = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (char byte : std::string("GET /slowly.html HTTP/1.1\r\nHost: x\r\n\r\n")) {
        ASSERT_TRUE(send_text(client.get(), std::string_view(&byte, 1)));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(read_until_end(client.get()).body(), "path=slowly.html");
}

TEST_F(ListenerTest, HandlesAHeadEndedByTheEndOfTheStream) {
    start();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /headers HTTP/1.1\r\nHost: x\r\n", "path=headers"},
        {"GET /line HTTP/1.1\r\n", "path=line"},
        {"GET /cut HTTP/1.1", "path=cut"},
    };
    // Shutting down just the sending side tells the server that no more will come, while the
    // client can still read the reply. What has arrived by then counts as the head, even a request
    // line without its line end.
    for (const auto& [request, body] : cases) {
        SCOPED_TRACE(request);
        const UniqueFd client = connect_client(port_);
        send_text(client.get(), request);
        ::shutdown(client.get(), SHUT_WR);
        EXPECT_EQ(read_until_end(client.get()).body(), body);
    }
}

TEST_F(ListenerTest, AnswersPathsOutsideTheRootWith404WithoutCallingTheHandler) {
    start();
    // Each pair holds the target as sent and the path as the answer names it, after decoding: %2e
    // is a dot and %5c a backslash. The case with %00 needs the s suffix, since a plain literal
    // would end at the zero byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/../x", "../x"},
        {"/%2e%2e/x", "../x"},
        {"/a/..%5cb", "a/..\\b"},
        {"//etc/passwd", "/etc/passwd"},
        {"/C:/../../x", "C:/../../x"},
        {"/a%00.html", "a\0.html"s},
        // Targets that are no path: no build of the root for "*".
        {"*", "*"},
        {"a.txt", "a.txt"},
        {"http://host/../x", "../x"},
    };
    for (const auto& [target, decoded] : cases) {
        SCOPED_TRACE(target);
        const Reply reply = exchange("GET " + target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.status_line(), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(reply.body(), "Mivo cannot find resource `" + decoded + "'.");
        // HEAD gets the same status as GET but no body, for these refusals as well.
        const Reply head_reply = exchange("HEAD " + target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(head_reply.status_line(), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(head_reply.body(), "");
    }
    EXPECT_TRUE(handler_.requests().empty());
}

// Decoding yields bytes and no characters: %E9 comes to the handler as the single byte 0xE9,
// neither refused nor turned into the two bytes UTF-8 would use for that letter.
TEST_F(ListenerTest, HandsOnPathsThatAreNotUtf8AsTheirBytes) {
    start();
    // A file may be named by any bytes; an overlong form is no slash.
    for (const auto& [target, decoded] : std::vector<std::pair<std::string, std::string>>{
             {"/caf%E9.html", "caf\xE9.html"}, {"/%C0%AF..%C0%AFx", "\xC0\xAF..\xC0\xAFx"}, {"/%ff", "\xFF"}}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(exchange("GET " + target + " HTTP/1.1\r\n\r\n").body(), "path=" + decoded);
    }
}

TEST_F(ListenerTest, SendsAFileWholeAndClosesIt) {
    const std::string content = random_bytes(1 << 20);
    handler_.respond = [&](const Request& request) {
        // The handler gives the descriptor away with the response. If the listener did not close
        // it after sending, the count in TearDown would be one too high.
        return file_answer(request, temporary_file(content), static_cast<std::int64_t>(content.size()));
    };
    start();
    const Reply reply = exchange("GET /big.bin HTTP/1.1\r\n\r\n");
    EXPECT_NE(reply.head().find("\r\nContent-Length: 1048576\r\n"), std::string::npos);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both megabytes of binary data on
    // a mismatch.
    EXPECT_TRUE(reply.body() == content) << "body of " << reply.body().size() << " bytes differs";
}

TEST_F(ListenerTest, DeliversTheWholeResponseToAClientThatSendsABody) {
    const std::string content = random_bytes(200000);
    handler_.respond = [&](const Request& request) {
        return ok_response(request.is_head, "application/octet-stream", content);
    };
    start();
    const UniqueFd client = connect_client(port_);
    // The handler answers without looking at the body, yet the client sends all of it before it
    // reads anything. If the server closed with that megabyte unread, a reset could cut the reply
    // short.
    const std::string body(1 << 20, 'b');
    ASSERT_TRUE(send_text(client.get(), "POST /upload HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n"));
    EXPECT_TRUE(send_text(client.get(), body));
    const Reply reply = read_until_end(client.get());
    EXPECT_FALSE(reply.reset);
    EXPECT_TRUE(reply.body() == content) << "body of " << reply.body().size() << " bytes differs";
}

TEST_F(ListenerTest, SurvivesAClientThatLeavesMidResponse) {
    handler_.respond = [](const Request& request) { return sparse_file_response(request, 64 << 20); };
    start();
    for (int i = 0; i < 3; ++i) {
        // The response of 64 MiB is far larger than what the client reads, so the server is still
        // sending when the socket is closed at the end of each round.
        const UniqueFd client = connect_client(port_);
        send_text(client.get(), "GET /huge HTTP/1.1\r\n\r\n");
        EXPECT_GE(read_until_end(client.get(), 100000).bytes.size(), 100000u);
    }                            // each client closes with unread data: the server sees a reset
    handler_.respond = nullptr;  // not called for refused paths
    EXPECT_EQ(exchange("GET /../after HTTP/1.1\r\n\r\n").status_line(), "HTTP/1.1 404 Not Found");
}

TEST_F(ListenerTest, ASlowReaderDoesNotHoldUpOthers) {
    // Much more than the socket buffers hold, so the response cannot be handed to the kernel in
    // one go and the connection stays busy while the small request is served.
    const std::int64_t size = 32 << 20;
    handler_.respond = [&](const Request& request) {
        if (request.path == "small") return ok_response(request.is_head, "text/plain", "small");
        return sparse_file_response(request, size);
    };
    start();
    const UniqueFd slow = connect_client(port_);
    send_text(slow.get(), "GET /huge HTTP/1.1\r\n\r\n");
    std::atomic<bool> hurry = false;
    std::size_t slow_bytes = 0;
    std::thread slow_reader([&] {
        std::vector<char> buffer(65536);
        for (;;) {
            // 16384 bytes every 200 ms would take 2048 reads, nearly seven minutes, for the 32
            // MiB. Once the small request has been answered, hurry lifts the brake so that the
            // test ends soon.
            const ssize_t got = ::recv(slow.get(), buffer.data(), hurry ? buffer.size() : 16384, 0);
            if (got <= 0) break;
            slow_bytes += static_cast<std::size_t>(got);
            if (!hurry) std::this_thread::sleep_for(200ms);  // far slower than one send turn
        }
    });
    std::this_thread::sleep_for(100ms);  // the slow reader's buffers are full by now
    EXPECT_EQ(exchange("GET /small HTTP/1.1\r\n\r\n").body(), "small");
    hurry = true;
    slow_reader.join();
    // slow_bytes is a plain integer, written by the reader thread, and may be read here because
    // the thread has been joined.
    EXPECT_GT(slow_bytes, static_cast<std::size_t>(size));  // the head and every byte of the file
}

TEST_F(ListenerTest, DropsAReaderThatStopsReading) {
    const std::int64_t size = 32 << 20;
    handler_.respond = [&](const Request& request) { return sparse_file_response(request, size); };
    ListenOptions options;
    options.send_stall_timeout_ms = 200;
    start(options);
    const UniqueFd stalled = connect_client(port_);
    send_text(stalled.get(), "GET /huge HTTP/1.1\r\n\r\n");
    // Five times the stall timeout without a read. The buffers fill up, the server makes no
    // progress and gives the connection up; what is read afterwards is the part already under way,
    // hence less than the file.
    std::this_thread::sleep_for(1s);
    const Reply reply = read_until_end(stalled.get());
    EXPECT_FALSE(reply.timed_out);
    EXPECT_LT(reply.body().size(), static_cast<std::size_t>(size));
}

TEST_F(ListenerTest, TimesOutAnIncompleteHead) {
    ListenOptions options;
    options.head_timeout_ms = 200;
    start(options);
    const UniqueFd client = connect_client(port_);
    // The request line and a header are complete but the blank line is missing, so the head stays
    // open until the 200 ms run out. The client then gets a close without a response, and the
    // handler hears of TimedOut.
    send_text(client.get(), "GET /never HTTP/1.1\r\nHost: x\r\n");
    const Reply reply = read_until_end(client.get());
    EXPECT_EQ(reply.bytes, "");
    EXPECT_FALSE(reply.timed_out);
    const auto failures = handler_.wait_for_failures(1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, RequestLineFailure::Kind::TimedOut);
    EXPECT_TRUE(handler_.requests().empty());
}

TEST_F(ListenerTest, ResumesAcceptingWhenAConnectionClosesAtTheLimit) {
    handler_.respond = [](const Request& request) {
        if (request.path == "queued") return ok_response(request.is_head, "text/plain", "path=queued");
        return sparse_file_response(request, 64 << 20);
    };
    ListenOptions options;
    // Two downloads at two slots each use up all four. A connection past its head is not
    // displaced, so the third client has to wait.
    options.max_connections = 4;
    start(options);
    // Two readers that take nothing: each holds a slot for its connection and
    // one for the file it is sent, and none is still reading its head.
    std::vector<UniqueFd> stalled;
    for (int i = 0; i < 2; ++i) {
        stalled.push_back(connect_client(port_));
        send_text(stalled.back().get(), "GET /huge HTTP/1.1\r\n\r\n");
        // Once part of the response has arrived, this connection has left the head stage and its
        // file has its slot.
        read_until_end(stalled.back().get(), 1000);
    }
    const UniqueFd waiting = connect_client(port_);  // held in the listen queue
    send_text(waiting.get(), "GET /queued HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(200ms);
    // The waiting client is connected as far as the kernel is concerned and has sent its request,
    // but the server has not accepted it: the handler knows just the two downloads.
    EXPECT_EQ(handler_.requests().size(), 2u);
    // Closing both clients ends their downloads and frees the slots, and the server must then
    // start accepting again without any new connection to prompt it.
    stalled.clear();
    EXPECT_EQ(read_until_end(waiting.get()).body(), "path=queued");
}

// Whether the server has closed this client's connection (an end of stream
// or a reset is waiting), without blocking.
bool closed_by_server(int socket) {
    char byte;
    for (int i = 0; i < 100; ++i) {
        // MSG_PEEK leaves waiting data in the socket, so a later read still gets it. With nothing
        // waiting the look is repeated up to 100 times, a millisecond apart, to give a close time
        // to arrive; an open connection thus costs about 100 ms.
        const ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
        if (got > 0) return false;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Connections that have sent half a head, accepted in the order opened.
std::vector<UniqueFd> idle_clients(int port, int count, std::uint8_t from = 1) {
    std::vector<UniqueFd> idle;
    for (int i = 0; i < count; ++i) {
        idle.push_back(connect_client(port, from));
        send_text(idle.back().get(), "GET /never-finished HTTP/1.1\r\n");
        // The pause lets the server accept each connection and begin timing its head before the
        // next one opens. Tests that ask which connection is the oldest depend on this order.
        std::this_thread::sleep_for(20ms);
    }
    return idle;
}

TEST_F(ListenerTest, AFullTableDisplacesTheOldestConnectionStillReadingItsHead) {
    ListenOptions options;
    options.max_connections = 4;
    start(options);
    std::vector<UniqueFd> idle = idle_clients(port_, 4);
    for (std::size_t round = 0; round < 2; ++round) {
        SCOPED_TRACE("probe " + std::to_string(round));
        // The probe of the first round took the place of connection 0 and has closed since, which
        // leaves three idle ones. A fourth fills the table again, and the second probe has to
        // displace connection 1.
        if (round > 0) idle.push_back(std::move(idle_clients(port_, 1)[0]));  // full again
        const Reply reply = exchange("GET /probe HTTP/1.1\r\n\r\n");
        EXPECT_FALSE(reply.timed_out);
        EXPECT_EQ(reply.body(), "path=probe");
        const auto failures = handler_.wait_for_failures(round + 1);
        ASSERT_EQ(failures.size(), round + 1);
        EXPECT_EQ(failures[round].kind, RequestLineFailure::Kind::Displaced);
    }
    for (std::size_t i = 0; i < idle.size(); ++i) {
        // Five idle connections were opened in all; the two oldest are gone and the other three
        // are still open.
        EXPECT_EQ(closed_by_server(idle[i].get()), i < 2) << "idle connection " << i;
    }
}

TEST_F(ListenerTest, CapsTheConnectionsOfOneClientAddress) {
    ListenOptions options;
    options.max_connections_per_client = 3;
    start(options);
    const std::vector<UniqueFd> mine = idle_clients(port_, 3, 1);
    const std::vector<UniqueFd> others = idle_clients(port_, 3, 2);
    // A fourth connection from 127.0.0.1 is served, at the cost of that
    // client's oldest idle one; no other client's connection is touched.
    EXPECT_EQ(exchange("GET /probe HTTP/1.1\r\n\r\n").body(), "path=probe");
    EXPECT_TRUE(closed_by_server(mine[0].get()));
    EXPECT_FALSE(closed_by_server(mine[1].get()));
    for (const UniqueFd& other : others) EXPECT_FALSE(closed_by_server(other.get()));
    const std::vector<UniqueFd> more = idle_clients(port_, 1, 2);
    EXPECT_TRUE(closed_by_server(others[0].get()));
    EXPECT_FALSE(closed_by_server(others[1].get()));
    EXPECT_FALSE(closed_by_server(more[0].get()));
    const auto failures = handler_.wait_for_failures(2);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].message.find("3 connections from 127.0.0.1"), std::string::npos) << failures[0].message;
    EXPECT_NE(failures[1].message.find("3 connections from 127.0.0.2"), std::string::npos) << failures[1].message;
}

TEST_F(ListenerTest, ACapOfOneConnectionIsNamedInTheSingular) {
    ListenOptions options;
    options.max_connections_per_client = 1;
    start(options);
    const std::vector<UniqueFd> mine = idle_clients(port_, 1, 1);
    EXPECT_EQ(exchange("GET /probe HTTP/1.1\r\n\r\n").body(), "path=probe");
    const auto failures = handler_.wait_for_failures(1);
    ASSERT_EQ(failures.size(), 1u);
    // The wording changes with the number: "1 connection ... is open" here, against "3
    // connections" in the test above.
    EXPECT_NE(failures[0].message.find("1 connection from 127.0.0.1 is open"), std::string::npos)
        << failures[0].message;
}

TEST_F(ListenerTest, TimeAHandlerHoldsTheLoopDoesNotCountAgainstOthers) {
    const std::int64_t size = 16 << 20;
    handler_.respond = [&](const Request& request) {
        if (request.path != "build") return sparse_file_response(request, size);
        // The handler runs on the thread that also sends the download, so for these 2 s the
        // download gets no new data. Counted as a stall, that would pass the 300 ms limit and cut
        // it off.
        std::this_thread::sleep_for(2s);  // far longer than the stall timeout
        return ok_response(request.is_head, "text/plain", "built");
    };
    ListenOptions options;
    options.send_stall_timeout_ms = 300;
    start(options);
    const UniqueFd download = connect_client(port_);
    send_text(download.get(), "GET /file HTTP/1.1\r\n\r\n");
    std::atomic<bool> started = false;
    std::size_t received = 0;
    // A steady reader, never idle for as long as the stall timeout.
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        for (;;) {
            const ssize_t got = ::recv(download.get(), buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            received += static_cast<std::size_t>(got);
            started = true;
            // At most 65536 bytes per 5 ms, so the 16 MiB take at least 256 reads or 1.28 s. The
            // download is therefore still under way when the build request is sent.
            std::this_thread::sleep_for(5ms);
        }
    });
    while (!started) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(exchange("GET /build HTTP/1.1\r\n\r\n").body(), "built");
    reader.join();
    EXPECT_GT(received, static_cast<std::size_t>(size)) << "the download was cut short";
}

// An answer that is ready at the given poll; counts the polls and whether
// it has been destroyed.
class ReadyAfter : public PendingResponse {
  public:
    // The counters belong to the test and are kept by reference, so they have to outlive the
    // pending answer, which the server destroys on its own thread.
    ReadyAfter(int polls, std::atomic<int>& asked, std::atomic<int>& destroyed)
        : left_(polls), asked_(asked), destroyed_(destroyed) {}
    ~ReadyAfter() override { ++destroyed_; }
    std::optional<Response> poll() override {
        ++asked_;
        // Counts down before it compares: with 4 the first three polls give nothing and the fourth
        // answers, with 1 the first poll does.
        if (--left_ > 0) return std::nullopt;
        return ok_response(false, "text/plain", "ready");
    }
    Response expire() override { return ok_response(false, "text/plain", "expired"); }

  private:
    int left_;
    std::atomic<int>& asked_;
    std::atomic<int>& destroyed_;
};

TEST_F(ListenerTest, ParksARequestUntilItsAnswerIsReadyAndServesOthersMeanwhile) {
    std::atomic<int> asked = 0, destroyed = 0;
    handler_.respond = [&](const Request& request) {
        if (request.path != "wait") return ok_response(request.is_head, "text/plain", "path=" + request.path);
        Response parked;
        // Setting `pending` is what parks the request; the rest of this response stays empty, and
        // the reply comes from poll() or expire() later.
        parked.pending = std::make_unique<ReadyAfter>(4, asked, destroyed);
        return parked;
    };
    ListenOptions options;
    options.park_poll_interval_ms = 50;
    start(options);
    const auto began = std::chrono::steady_clock::now();
    const UniqueFd waiting = connect_client(port_);
    send_text(waiting.get(), "GET /wait HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(exchange("GET /other HTTP/1.1\r\n\r\n").body(), "path=other");
    const Reply reply = read_until_end(waiting.get());
    EXPECT_EQ(reply.body(), "ready");
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(destroyed, 1);
    // Four polls with 50 ms between them span at least 150 ms. A faster reply would mean that the
    // interval was not kept.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 150ms);
}

TEST_F(ListenerTest, AParkedRequestGetsItsExpiryAnswerOrIsDroppedWhenItsClientLeaves) {
    std::atomic<int> asked = 0, destroyed = 0;
    handler_.respond = [&](const Request&) {
        Response parked;
        // At one poll every 20 ms a million polls would take hours, so this answer does not become
        // ready within the test. It ends by the 300 ms park timeout or because its client leaves.
        parked.pending = std::make_unique<ReadyAfter>(1000000, asked, destroyed);
        return parked;
    };
    ListenOptions options;
    options.park_poll_interval_ms = 20;
    options.park_timeout_ms = 300;
    start(options);
    EXPECT_EQ(exchange("GET /wait HTTP/1.1\r\n\r\n").body(), "expired");
    EXPECT_GT(asked, 3);
    {
        const UniqueFd leaving = connect_client(port_);
        send_text(leaving.get(), "GET /wait HTTP/1.1\r\n\r\n");
        // Time for the request to be read and parked. The block then ends and closes the client
        // while its answer is still pending.
        std::this_thread::sleep_for(50ms);
    }
    for (int i = 0; i < 100 && destroyed < 2; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(destroyed, 2) << "the parked answer of a client that left was kept";
}

TEST_F(ListenerTest, AWakeupThatTellsOfAChangeAsksTheParkedRequestsAtOnce) {
    // Each byte on the pipe is a notice: 'y' tells of a change, 'n' of none.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    // The first descriptor of a pipe is the end to read from, the second the end to write to. Both
    // are closed when the test ends, which the descriptor count relies on.
    const UniqueFd notices(ends[0]), notify(ends[1]);
    std::atomic<int> asked = 0, destroyed = 0, wakeups = 0;
    handler_.respond = [&](const Request&) {
        Response parked;
        parked.pending = std::make_unique<ReadyAfter>(1, asked, destroyed);
        return parked;
    };
    handler_.wakeup_fd = notices.get();
    handler_.wakeup = [&] {
        bool changed = false;
        char read[16];
        // Empties the pipe: the read end does not block, so read fails once nothing is left and
        // the loop ends. A byte left behind would keep the descriptor readable. One 'y' among
        // several notices is enough to report a change.
        for (ssize_t got; (got = ::read(notices.get(), read, sizeof read)) > 0;) {
            changed = changed || std::string_view(read, static_cast<std::size_t>(got)).find('y') != std::string::npos;
        }
        ++wakeups;
        return changed;
    };
    ListenOptions options;
    // Ten minutes, far beyond the 10 s receive timeout of the client. If the reply comes at all,
    // the wakeup has caused it.
    options.park_poll_interval_ms = 600000;  // only a wakeup asks in time
    options.park_timeout_ms = 600000;
    start(options);
    const UniqueFd waiting = connect_client(port_);
    send_text(waiting.get(), "GET /wait HTTP/1.1\r\n\r\n");
    for (int i = 0; i < 1000 && handler_.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(handler_.requests().size(), 1u);  // handled, so parked before the loop reads a notice
    ASSERT_EQ(write_all(notify.get(), "n"), 0);
    // Waits until the first notice has been taken before the second is written. Otherwise both
    // bytes could be read in one wakeup, and the notice of no change would not be tested on its
    // own.
    for (int i = 0; i < 1000 && wakeups == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(wakeups, 1);
    EXPECT_EQ(asked, 0) << "a notice of no change asked the parked request";
    ASSERT_EQ(write_all(notify.get(), "y"), 0);
    const Reply reply = read_until_end(waiting.get());
    EXPECT_EQ(reply.body(), "ready");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(destroyed, 1);
}

std::chrono::nanoseconds thread_cpu_time(pthread_t thread) {
    // The clock of one thread advances only while that thread runs on a CPU, so a server asleep in
    // its wait adds nothing to it, however long the test sleeps.
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
        ADD_FAILURE() << "cannot read the server thread's CPU time";
    }
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// The descriptor limit under which exactly `count` descriptor numbers are free.
rlim_t limit_leaving_free(int count) {
    for (int fd = 0, free_seen = 0;; ++fd) {
        // fcntl fails for a number that is not open. The limit is one above the highest number
        // allowed, hence the + 1. For example, with 0 to 7 open except 5 and a count of 2, the
        // free numbers are 5 and 8 and the limit is 9.
        if (::fcntl(fd, F_GETFD) == -1 && ++free_seen == count) return static_cast<rlim_t>(fd + 1);
    }
}

// AddressSanitizer, as GCC (__SANITIZE_ADDRESS__) and clang (__has_feature) tell it.
#if defined(__SANITIZE_ADDRESS__)
#define MIVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIVO_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(ListenerTest, WaitsOutARunOfNoDescriptorsWithoutSpinning) {
#if defined(MIVO_ADDRESS_SANITIZER)
    // The sanitizers' runtime needs descriptors of its own and misreports
    // once the process has none left.
    GTEST_SKIP() << "not meaningful under the sanitizers";
#endif
    start();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Five free descriptors: three clients and the server's side of two of them.
    rlimit tight = saved;
    // Server and clients share one process and so one descriptor table. The third client still
    // connects, because the kernel completes the handshake in the listen queue, but the server has
    // no descriptor left to accept it with.
    tight.rlim_cur = limit_leaving_free(5);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    UniqueFd first = connect_client(port_);
    const UniqueFd second = connect_client(port_);
    const UniqueFd third = connect_client(port_);
    ASSERT_TRUE(third);
    send_text(third.get(), "GET /third HTTP/1.1\r\n\r\n");

    const auto cpu_before = thread_cpu_time(server_thread());
    std::this_thread::sleep_for(500ms);  // the server cannot accept the third meanwhile
    const auto cpu_spent = thread_cpu_time(server_thread()) - cpu_before;
    // Closing the first client frees its own descriptor, and another one once the server closes
    // its side. The server must then take the third connection from the queue.
    first.reset();
    const Reply reply = read_until_end(third.get());
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(reply.body(), "path=third");
    // A loop that retried at once would use up most of the 500 ms; 150 ms leaves room for a slow
    // machine.
    EXPECT_LT(cpu_spent, 150ms) << "the loop kept retrying accept";
}

TEST_F(ListenerTest, Answers500WhenTheHandlerThrows) {
    // An exception that left serve() would end the process, as it would leave the function of a
    // std::thread. The listener has to catch it and put its text into the answer.
    handler_.respond = [](const Request&) -> Response { throw std::runtime_error("no luck"); };
    start();
    const Reply reply = exchange("HEAD /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.status_line(), "HTTP/1.1 500 Lisp to HTML compile error");
    EXPECT_NE(reply.body().find("no luck"), std::string::npos);
}

// An empty handler and not SIG_IGN, because an ignored signal does not interrupt a blocked call,
// while one that is handled does.
void ignore_signal(int) {}

TEST_F(ListenerTest, KeepsServingWhileSignalsInterruptItsCalls) {
    struct sigaction interrupt {};
    interrupt.sa_handler = ignore_signal;  // no SA_RESTART: blocked calls return EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, nullptr), 0);
    const std::string content = random_bytes(1 << 20);
    handler_.respond = [&](const Request& request) {
        if (request.path == "small") return ok_response(request.is_head, "text/plain", "small");
        return file_answer(request, temporary_file(content), static_cast<std::int64_t>(content.size()));
    };
    start();
    std::atomic<bool> done = false;
    const pthread_t server = server_thread();
    std::thread interrupter([&] {
        // A signal about every 50 microseconds, so both the short replies and the 1 MiB files are
        // interrupted at many different points.
        while (!done) {
            ::pthread_kill(server, SIGUSR1);
            std::this_thread::sleep_for(50us);
        }
    });
    for (int i = 0; i < 20; ++i) {
        const bool small = i % 2 == 0;
        const Reply reply = exchange(small ? "GET /small HTTP/1.1\r\n\r\n" : "GET /big HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(reply.body() == (small ? std::string("small") : content)) << "request " << i;
    }
    done = true;
    // The sender has to be gone before the test ends: TearDown joins the server, and its thread
    // handle must not be signalled after that.
    interrupter.join();
    // A signal sent last may still be on its way: ignore it rather than let
    // the default action end the test process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, nullptr);
}

TEST(Serve, ReportsABindFailureNamingTheAddress) {
    UniqueFd occupant(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(occupant.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A listening socket keeps its port taken on Linux even against one that sets SO_REUSEADDR, so
    // the bind below is certain to fail.
    ASSERT_EQ(::listen(occupant.get(), 1), 0);
    // The occupant was bound with port 0, so the number the kernel chose has to be asked for.
    socklen_t length = sizeof address;
    ::getsockname(occupant.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    RecordingHandler handler;
    ListenOptions options;
    options.address = {127, 0, 0, 1};
    options.port = port;
    const int fds_before = open_fd_count();
    // Called on the thread of the test, with no stop descriptor and no callback: it returns by
    // itself because the bind fails.
    const std::optional<ListenerFailure> failure = serve(options, handler);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, ListenerFailure::Step::Bind);
    EXPECT_EQ(failure->error, EADDRINUSE);
    EXPECT_EQ(message(*failure), "Cannot bind 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    // The occupant was open before the first count as well, so equal counts mean that the failed
    // serve() closed its own socket.
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST(LookupHost, GivesTheFirstIpv4AddressOfAName) {
    std::string error;
    // A name that is already an address in dotted form is taken as that address.
    const std::vector<std::pair<std::string, std::array<std::uint8_t, 4>>> cases = {
        {"localhost", {127, 0, 0, 1}}, {"127.0.0.1", {127, 0, 0, 1}}, {"10.1.2.3", {10, 1, 2, 3}}};
    for (const auto& [name, expected] : cases) {
        const auto address = lookup_host(name, error);
        ASSERT_TRUE(address.has_value()) << name << ": " << error;
        EXPECT_EQ(*address, expected) << name;
    }
    // The top-level name "invalid" is reserved and does not exist, so this lookup fails on any
    // network that follows the standard. The error text has to name the host that was asked for.
    EXPECT_FALSE(lookup_host("no-such-host.invalid", error).has_value());
    EXPECT_NE(error.find("no-such-host.invalid"), std::string::npos);
}

}  // namespace
}  // namespace mivo::http
