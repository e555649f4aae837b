// IP and socket addresses of peers, their text forms, the classification of IP addresses into
// loopback or private, publicly routable and unsafe, and the address policy built on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vask::node {

// An IPv4 or IPv6 address. IPv6 addresses carry no flow label and no scope.
class IpAddress {
 public:
  static IpAddress v4(const std::array<std::uint8_t, 4>& octets);
  static IpAddress v6(const std::array<std::uint8_t, 16>& octets);
  // Dotted IPv4 or IPv6 text (no brackets, no scope); nullopt when malformed.
  static std::optional<IpAddress> parse(std::string_view text);

  bool is_v4() const { return v4_; }
  // Only for IPv4 (the first four bytes are the octets).
  std::array<std::uint8_t, 4> v4_octets() const;
  // Only for IPv6.
  const std::array<std::uint8_t, 16>& v6_octets() const { return bytes_; }
  // The IPv4 address itself, or the a.b.c.d of an IPv6 ::ffff:a.b.c.d; nullopt otherwise.
  std::optional<std::array<std::uint8_t, 4>> as_v4() const;

  // "a.b.c.d", or the IPv6 text in its standard compressed form (RFC 5952: lowercase, the
  // longest run of two or more zero groups as "::", the first such run on a tie, and
  // ::ffff:a.b.c.d for IPv4-mapped addresses).
  std::string to_string() const;

  bool operator==(const IpAddress&) const = default;

 private:
  bool v4_ = true;
  std::array<std::uint8_t, 16> bytes_{};
};

class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(IpAddress ip, std::uint16_t port) : ip_(ip), port_(port) {}
  // "a.b.c.d:port" or "[v6]:port"; nullopt when malformed.
  static std::optional<SocketAddress> parse(std::string_view text);

  const IpAddress& ip() const { return ip_; }
  std::uint16_t port() const { return port_; }
  // "a.b.c.d:port", or "[v6]:port" with the standard compressed IPv6 text.
  std::string to_string() const;

  bool operator==(const SocketAddress&) const = default;

 private:
  IpAddress ip_;
  std::uint16_t port_ = 0;
};

struct SocketAddressHash {
  std::size_t operator()(const SocketAddress& a) const;
};

// Loopback and private addresses (IPv4-mapped IPv6 judged as IPv4).
bool is_safe_private_peer_ip(const IpAddress& ip);
// Publicly routable addresses (IPv4-mapped IPv6 judged as IPv4).
bool is_publicly_routable_peer_ip(const IpAddress& ip);

enum class PeerAddressVerdict : std::uint8_t { Allowed, NonPrivate, Unsafe };

// Which peer addresses may be contacted: port 0 never; loopback and private always; publicly
// routable ones only when public peers were allowed; nothing else.
PeerAddressVerdict peer_address_policy(const SocketAddress& address, bool allow_public_peers);

}  // namespace vask::node
