// A small HTTPS server on 127.0.0.1 for tests, and the certificates it serves with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

namespace porvane_test {

// Certificates made with the openssl command in a fresh temporary folder, which the destructor
// removes. Throws std::runtime_error when openssl fails.
class TestCertificates {
  public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    std::filesystem::path folder;
    std::filesystem::path ca_cert;       // the test root, signer of both server certificates
    std::filesystem::path other_ca_cert; // a root that signed nothing we serve
    std::filesystem::path server_cert;   // for 127.0.0.1 and localhost
    std::filesystem::path server_key;
    std::filesystem::path wrong_host_cert; // for another host name only
    std::filesystem::path wrong_host_key;
};

struct Reply {
    Reply(int status_code, std::string body_text, std::vector<std::string> header_lines = {},
          bool is_length_sent = true)
        : status(status_code), body(std::move(body_text)), headers(std::move(header_lines)),
          sends_length(is_length_sent) {}

    int status;
    std::string body;
    std::vector<std::string> headers; // extra header lines without line end, e.g. "Location: /x"
    bool sends_length;                // false: no Content-Length, the body ends when the connection does
};

// Answers one request per connection, one connection at a time, on its own thread. A target without
// a reply gets a 404 page in HTML.
class HttpsTestServer {
  public:
    HttpsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

    void set_reply(const std::string& target, Reply reply);
    // Targets of the requests received, in order of arrival.
    std::vector<std::string> request_targets() const;

  private:
    void serve();
    void answer(int connection);

    SSL_CTX* context_ = nullptr;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1}; // a byte on [1] ends serve()
    std::uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_; // guards replies_ and targets_
    std::map<std::string, Reply> replies_;
    std::vector<std::string> targets_;
};

} // namespace porvane_test
