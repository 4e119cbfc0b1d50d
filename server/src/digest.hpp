#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// Hex SHA-256 of the binding of a device address to its secret. The address is
// part of the input so equal secrets on different addresses give different digests.
std::string binding_digest(std::string_view device_id, std::string_view secret);

// Constant-time comparison of two digests of equal length.
bool digest_equal(std::string_view a, std::string_view b);

// Random hex text of 2*bytes characters from the system's secure generator.
std::string random_hex(std::size_t bytes);

}  // namespace orvanta
