// The test HTTPS server (OpenSSL, POSIX sockets) and the openssl commands behind its certificates.
#include "https_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace porvane_test {

namespace {

namespace fs = std::filesystem;

// Caps how much of a request answer() reads; reading also stops at the blank line that ends the
// headers, and any body is never read.
constexpr std::size_t max_request_bytes = 16 * 1024;
// Applied to each accepted connection, so a client that stalls makes SSL_read or SSL_write fail
// after five seconds and the single server thread moves on.
constexpr int socket_timeout_secs = 5;

// Single quotes keep a temporary path with spaces as one shell word in the commands built by
// run_openssl.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Runs through the shell from inside folder, so the relative file names in arguments land there.
// Output is appended to one log, so on failure the exception text carries the output of every
// earlier openssl call too.
void run_openssl(const fs::path& folder, const std::string& arguments) {
    const fs::path log = folder / "openssl.log";
    const std::string command =
        "cd " + quoted(folder) + " && openssl " + arguments + " >>" + quoted(log) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        throw std::runtime_error("openssl failed: " + command + "\n" + text.str());
    }
}

// Writes a self-signed P-256 root as name.key and name.pem, valid for two days.
void make_root(const fs::path& folder, const std::string& name) {
    run_openssl(folder, "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " +
                            name + ".key -out " + name + ".pem -subj '/CN=Porvane test root " + name + "'");
}

// Signs with ca.pem and ca.key from folder, so make_root(folder, "ca") must run first. The first
// signing also creates ca.srl through -CAcreateserial.
void make_leaf(const fs::path& folder, const std::string& name, const std::string& alt_names) {
    std::ofstream(folder / (name + ".ext"))
        << "subjectAltName=" << alt_names << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run_openssl(folder, "req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
                            ".key -out " + name + ".csr -subj '/CN=" + name + "'");
    run_openssl(folder, "x509 -req -in " + name +
                            ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
                            ".pem -extfile " + name + ".ext");
}

// An unknown code still goes out as its number, followed by the generic word "Status".
const char* reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Failures of setsockopt are ignored; the connection is then served without timeouts.
void set_socket_timeouts(int fd) {
    timeval timeout{};
    timeout.tv_sec = socket_timeout_secs;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

} // namespace

TestCertificates::TestCertificates() {
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer.
    std::string pattern = (fs::temp_directory_path() / "porvane-certs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    folder = pattern;
    // Roots come before leaves, since make_leaf signs with ca.pem.
    make_root(folder, "ca");
    make_root(folder, "other_ca");
    make_leaf(folder, "server", "IP:127.0.0.1,DNS:localhost");
    make_leaf(folder, "wrong_host", "DNS:elsewhere.invalid");
    ca_cert = folder / "ca.pem";
    other_ca_cert = folder / "other_ca.pem";
    server_cert = folder / "server.pem";
    server_key = folder / "server.key";
    wrong_host_cert = folder / "wrong_host.pem";
    wrong_host_key = folder / "wrong_host.key";
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(folder, ignored);
}

HttpsTestServer::HttpsTestServer(const fs::path& cert, const fs::path& key) {
    // A client that gives up mid-reply must not kill the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // SSL_CTX_free accepts null, so this one cleanup also covers a failed SSL_CTX_new.
        SSL_CTX_free(context_);
        throw std::runtime_error("cannot load the test certificate " + cert.string());
    }

    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port. getsockname then writes the chosen port back into
    // address, and port_ is taken from there.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_fds_, O_CLOEXEC) != 0) {
        if (listen_fd_ >= 0)
            close(listen_fd_);
        SSL_CTX_free(context_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once context_, listen_fd_ and wake_fds_ all hold their final values, because
    // serve() reads them.
    thread_ = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer() {
    const char stop = 's';
    // One byte wakes poll() in serve(). join() comes before the closes so the thread never touches
    // a closed descriptor, and it waits out any connection still being answered.
    [[maybe_unused]] const ssize_t written = write(wake_fds_[1], &stop, 1);
    thread_.join();
    close(listen_fd_);
    close(wake_fds_[0]);
    close(wake_fds_[1]);
    SSL_CTX_free(context_);
}

void HttpsTestServer::set_reply(const std::string& target, Reply reply) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier reply for the same target, from the next request on.
    replies_.insert_or_assign(target, std::move(reply));
}

std::vector<std::string> HttpsTestServer::request_targets() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so callers can read it while the server thread appends.
    return targets_;
}

// Server thread: one connection at a time until the destructor writes to the wake pipe.
void HttpsTestServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // The wake pipe is checked first, so a stop request wins even when a connection is
        // waiting.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        set_socket_timeouts(connection);
        answer(connection);
        close(connection);
    }
}

void HttpsTestServer::answer(int connection) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) != 1) {
        // The client refused our certificate, or gave up: nothing to answer.
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }

    std::string request;
    char buffer[4096];
    // Example: three full 4096-byte reads give 12288 bytes; a fourth reaches 16384 and ends the
    // loop. A read error, a timeout or a close ends it early.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < max_request_bytes) {
        const int received = SSL_read(ssl, buffer, sizeof buffer);
        if (received <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(received));
    }
    // "GET <target> HTTP/1.1"
    const std::size_t target_start = request.find(' ');
    // When target_start is npos, adding one wraps to 0. The check below still rejects that case.
    const std::size_t target_end = request.find(' ', target_start + 1);
    if (target_start == std::string::npos || target_end == std::string::npos) {
        // The client closed after the handshake without asking anything (it rejected the host name).
        ERR_clear_error();
        SSL_free(ssl);
        return;
    }
    // For "GET /a HTTP/1.1", target_start is 3 and target_end is 6, which gives substr(4, 2), that
    // is "/a".
    const std::string target = request.substr(target_start + 1, target_end - target_start - 1);

    Reply reply{404, "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
                     "<body><h1>Not Found</h1></body></html>\n"};
    {
        std::lock_guard lock(mutex_);
        // Every parsed target is recorded, including those that end in the default 404.
        targets_.push_back(target);
        if (auto found = replies_.find(target); found != replies_.end())
            reply = found->second;
    }

    // Example: Reply{302, "", {"Location: /x"}} yields "HTTP/1.1 302 Found", then "Content-Length:
    // 0", "Connection: close" and "Location: /x", then the empty line.
    std::string response =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
    if (reply.sends_length)
        response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    response += "Connection: close\r\n";
    for (const std::string& header : reply.headers)
        response += header + "\r\n";
    response += "\r\n" + reply.body;
    // close_notify is sent only after a successful write. Without Content-Length, this shutdown
    // and the close in serve() mark where the body ends.
    if (SSL_write(ssl, response.data(), static_cast<int>(response.size())) > 0)
        SSL_shutdown(ssl);
    // Empties this thread's OpenSSL error queue so that failures on this connection do not show up
    // on the next one.
    ERR_clear_error();
    SSL_free(ssl);
}

} // namespace porvane_test
