// Loopback names, and this computer's network addresses read off the request path and kept.
#include "scripts/http/pages/phone_addresses.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "scripts/ascii.h"
#include "scripts/http/protocol/host_names.h"
#include "scripts/interfaces/adapter_source.h"
#include "scripts/ipv4.h"
#include "scripts/utf8.h"

namespace scripts {

namespace {

// Addresses change when a laptop moves between networks, a person's pace: a few seconds stale is
// fine, and a page reload does not ask the system again.
constexpr auto network_address_refresh = std::chrono::seconds(5);
// How long the first listing waits for the first read: the system answers in milliseconds, and a
// system that does not answer must not hold the page up.
constexpr auto first_read_wait = std::chrono::milliseconds(500);

// Reads the adapters on a thread of its own (the source wants one thread, and a read must not
// hold up a page). Made once and never destroyed: connection threads may still ask while the
// process exits.
class AddressReader {
  public:
    static AddressReader& instance() {
        static AddressReader* const reader = new AddressReader;
        return *reader;
    }

    std::vector<std::string> addresses() {
        std::unique_lock lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (!has_read_ || now - read_at_ >= network_address_refresh) {
            if (!is_reader_started_) {
                is_reader_started_ = true;
                // Detached: it only waits between reads and holds nothing that needs closing, so
                // it is abandoned at exit.
                std::thread([this] { run(); }).detach();
            }
            is_read_asked_ = true;
            asked_.notify_one();
        }
        if (!has_read_)
            read_done_.wait_for(lock, first_read_wait, [&] { return has_read_; });
        return addresses_;
    }

  private:
    AddressReader() = default;

    // The reading thread's body.
    void run() {
        std::unique_ptr<AdapterSource> source;
        try {
            source = make_platform_adapter_source();
            source->prepare_thread();
        } catch (const std::exception&) {
            source.reset();
        }
        while (true) {
            {
                std::unique_lock lock(mutex_);
                asked_.wait(lock, [&] { return is_read_asked_; });
                is_read_asked_ = false;
            }
            std::vector<std::string> found;
            if (source) {
                try {
                    for (const auto& adapter : source->read()) {
                        for (const auto& address : adapter.ip_address) {
                            const auto number = parse_ipv4_address(address);
                            if (!number)
                                continue;
                            // The Linux source leaves loopback adapters out; Windows lists none.
                            if ((*number >> 24) != 127)
                                found.push_back(address);
                            break;
                        }
                    }
                } catch (const std::exception&) {
                    found.clear(); // no addresses rather than old ones that may be wrong
                }
            }
            {
                std::lock_guard lock(mutex_);
                addresses_ = std::move(found);
                read_at_ = std::chrono::steady_clock::now();
                has_read_ = true;
            }
            read_done_.notify_all();
        }
    }

    std::mutex mutex_; // guards every field below
    std::condition_variable asked_;
    std::condition_variable read_done_;
    std::vector<std::string> addresses_;
    std::chrono::steady_clock::time_point read_at_;
    bool has_read_ = false;
    bool is_read_asked_ = false;
    bool is_reader_started_ = false;
};

} // namespace

bool is_loopback_host(std::string_view host_header) {
    const auto host = host_of_header(host_header);
    if (!host)
        return false;
    if (const auto number = parse_ipv4_address(*host))
        return (*number >> 24) == 127;
    return *host == "[::1]" || equals_ignoring_case(*host, "localhost") ||
           ends_with_ignoring_case(*host, ".localhost");
}

std::string readable_url(std::string_view url) {
    std::string decoded;
    for (std::size_t i = 0; i < url.size(); ++i) {
        const int high = i + 2 < url.size() ? hex_digit_value(url[i + 1]) : -1;
        const int low = i + 2 < url.size() ? hex_digit_value(url[i + 2]) : -1;
        if (url[i] == '%' && high >= 0 && low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += url[i];
        }
    }
    if (!is_valid_utf8(decoded))
        return std::string(url);
    for (const char c : decoded) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return std::string(url);
    }
    return decoded;
}

std::vector<std::string> network_ipv4_addresses() {
    return AddressReader::instance().addresses();
}

std::vector<std::string> page_urls_through(const std::vector<std::string>& addresses,
                                           std::string_view host_header, std::string_view path_and_query) {
    std::string_view port;
    if (const auto host = host_of_header(host_header); host && host->size() < host_header.size())
        port = host_header.substr(host->size()); // ":8000"
    std::vector<std::string> urls;
    urls.reserve(addresses.size());
    for (const auto& address : addresses)
        urls.push_back("http://" + address + std::string(port) + std::string(path_and_query));
    return urls;
}

} // namespace scripts
