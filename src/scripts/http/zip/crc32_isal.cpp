// zlib's crc32, computed by ISA-L (Linux only). libarchive's ZIP writer takes the CRC-32 of every
// entry from zlib's crc32, which it reaches through the dynamic linker; this definition in the
// program is the one it binds to. zlib's own runs at about 2 GB/s here, less than loopback carries,
// and held an archive's rate below that of a plain download; ISA-L's runs at about 13 GB/s. The
// result is the same for every input (the reflected IEEE polynomial, pre- and post-inverted,
// chainable), which the tests check against zlib's own on random buffers of odd lengths.
#include <cstdint>

#include <isa-l/crc.h>
#include <zlib.h>

extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
    // As zlib: no buffer asks for the initial value.
    if (buf == nullptr)
        return 0;
    return crc32_gzip_refl(static_cast<std::uint32_t>(crc), buf, len);
}
