// IPv4 addresses as messages and reports show them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mivo::http {

// "a.b.c.d"
inline std::string address_text(const std::array<std::uint8_t, 4>& octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
           std::to_string(octets[3]);
}

// The same of an address in host byte order.
inline std::string address_text(std::uint32_t address) {
    return address_text({static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                         static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

// "a.b.c.d:port"
inline std::string endpoint_text(const std::array<std::uint8_t, 4>& address, int port) {
    return address_text(address) + ":" + std::to_string(port);
}

}  // namespace mivo::http
