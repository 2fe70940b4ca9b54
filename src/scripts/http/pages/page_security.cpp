// Nonces and the Content-Security-Policy of our pages.
#include "scripts/http/pages/page_security.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

namespace scripts {

std::string make_nonce() {
    // std::random_device reads the system's random source (getrandom or /dev/urandom on Linux,
    // RtlGenRandom through rand_s on Windows), never a seeded generator, so the nonce cannot be
    // guessed from earlier ones.
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string nonce;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
        const std::size_t present = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 4; ++k)
            nonce += k <= present ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return nonce;
}

std::string content_security_policy(std::string_view nonce) {
    const std::string source = "'nonce-" + std::string(nonce) + "'";
    return "default-src 'none'; style-src " + source + "; script-src " + source +
           "; img-src 'self' data:; media-src 'self'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

} // namespace scripts
