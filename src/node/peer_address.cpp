/*
 * Parses, formats, classifies and hashes peer addresses. IpAddress keeps one 16-byte array and a
 * v4 flag; an IPv4 address uses only the first four bytes, and the rest stay zero. Each
 * classification turns the address into IPv4 through as_v4 when it can, then checks it against
 * lists of address prefixes with in_prefix. peer_address_policy applies three checks in order, and
 * the first one that matches decides the verdict: port 0, then loopback/private, then publicly
 * routable.
 */
#include "node/peer_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace vask::node {
namespace {

// True when the first `bits` bits of `bytes` equal those of `prefix`.
template <std::size_t N>
bool in_prefix(const std::array<std::uint8_t, N>& bytes, const std::array<std::uint8_t, N>& prefix, unsigned bits) {
  // Compares whole bytes first, then a partial last byte. For bits = 12 and prefix 172.16, byte 0
  // uses mask 0xff and byte 1 uses mask 0xf0. So 172.31.x.x matches (31 & 0xf0 = 16), but
  // 172.32.x.x does not (32 & 0xf0 = 32). With bits = 0 the loop never runs and the result is
  // true.
  for (std::size_t i = 0; i < N && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    // take is never 0 inside the loop, so the shift is 0 to 7 and the mask keeps the top `take`
    // bits.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((bytes[i] & mask) != (prefix[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

struct V4Range {
  V4 prefix;
  unsigned bits;
};
struct V6Range {
  V6 prefix;
  unsigned bits;
};

bool in_any(const V4& ip, std::initializer_list<V4Range> ranges) {
  for (const auto& r : ranges)
    if (in_prefix(ip, r.prefix, r.bits)) return true;
  return false;
}
bool in_any(const V6& ip, std::initializer_list<V6Range> ranges) {
  for (const auto& r : ranges)
    if (in_prefix(ip, r.prefix, r.bits)) return true;
  return false;
}

bool safe_private_v4(const V4& ip) {
  return in_any(ip, {{{10, 0, 0, 0}, 8},
                     {{127, 0, 0, 0}, 8},
                     {{172, 16, 0, 0}, 12},
                     {{192, 168, 0, 0}, 16},
                     {{169, 254, 0, 0}, 16},
                     {{100, 64, 0, 0}, 10}});
}

bool routable_v4(const V4& ip) {
  // The private and loopback ranges are checked first, so a private address is never counted as
  // routable.
  if (safe_private_v4(ip)) return false;
  return !in_any(ip, {{{0, 0, 0, 0}, 8},
                      {{224, 0, 0, 0}, 4},
                      {{240, 0, 0, 0}, 4},
                      {{192, 0, 0, 0}, 24},
                      {{192, 0, 2, 0}, 24},
                      {{192, 88, 99, 0}, 24},
                      {{198, 18, 0, 0}, 15},
                      {{198, 51, 100, 0}, 24},
                      {{203, 0, 113, 0}, 24}});
}

constexpr V6 kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Accepts only 1 to 5 decimal digits. from_chars on an unsigned value rejects a sign and trailing
// text. "65536" passes the length check but fails the 0xffff bound. Leading zeros pass, so "00080"
// gives port 80.
bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 0xffff) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& octets) {
  IpAddress a;
  a.v4_ = true;
  // Only the first four bytes are written. The rest stay zero, which keeps operator== and the hash
  // the same for equal IPv4 addresses.
  std::memcpy(a.bytes_.data(), octets.data(), 4);
  return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& octets) {
  IpAddress a;
  a.v4_ = false;
  a.bytes_ = octets;
  return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string copy(text);  // inet_pton needs a terminated string
  // Any colon sends the text to the IPv6 parser. Text with a colon that is not IPv6 therefore
  // fails there instead of being tried as IPv4.
  if (copy.find(':') != std::string::npos) {
    V6 bytes{};
    if (::inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1) return std::nullopt;
    return v6(bytes);
  }
  V4 bytes{};
  if (::inet_pton(AF_INET, copy.c_str(), bytes.data()) != 1) return std::nullopt;
  return v4(bytes);
}

std::array<std::uint8_t, 4> IpAddress::v4_octets() const { return {bytes_[0], bytes_[1], bytes_[2], bytes_[3]}; }

std::optional<std::array<std::uint8_t, 4>> IpAddress::as_v4() const {
  if (v4_) return v4_octets();
  static constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Only the ::ffff:a.b.c.d form counts as IPv4 here. Other embeddings stay IPv6.
  if (std::memcmp(bytes_.data(), kMapped.data(), kMapped.size()) != 0) return std::nullopt;
  return V4{bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

std::string IpAddress::to_string() const {
  if (v4_) return fmt::format("{}.{}.{}.{}", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
  if (auto mapped = as_v4())
    return fmt::format("::ffff:{}.{}.{}.{}", (*mapped)[0], (*mapped)[1], (*mapped)[2], (*mapped)[3]);
  std::array<unsigned, 8> groups{};
  // Builds the eight 16-bit groups in big-endian order. For example, bytes 0x20 0x01 become the
  // group 0x2001.
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes_[2 * i]} << 8) | bytes_[2 * i + 1];
  // The longest run of zero groups (at least two), the first one on a tie.
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // A later run replaces the best one only if it is strictly longer, so on a tie the first run
    // wins.
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  if (best_len < 2) best_start = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Skips the whole run. The colon check below adds no extra ':' after "::". Trace for
      // 2001:db8:0:0:1:0:0:1: the runs start at groups 2 and 5, both of length 2. Group 2 wins the
      // tie, giving "2001:db8::1:0:0:1". All zeros gives just "::".
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  std::uint16_t port = 0;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    // The port is split at "]:", so "[::1]" with no port is rejected. A bracketed IPv4 address is
    // rejected below.
    if (close == std::string_view::npos || !parse_port(text.substr(close + 2), port)) return std::nullopt;
    auto ip = IpAddress::parse(text.substr(1, close - 1));
    if (!ip || ip->is_v4()) return std::nullopt;
    return SocketAddress(*ip, port);
  }
  // The last colon separates the port. Unbracketed IPv6 text may parse as IPv6 here, but it is
  // then rejected by the is_v4 check.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || !parse_port(text.substr(colon + 1), port)) return std::nullopt;
  auto ip = IpAddress::parse(text.substr(0, colon));
  if (!ip || !ip->is_v4()) return std::nullopt;
  return SocketAddress(*ip, port);
}

std::string SocketAddress::to_string() const {
  if (ip_.is_v4()) return fmt::format("{}:{}", ip_.to_string(), port_);
  return fmt::format("[{}]:{}", ip_.to_string(), port_);
}

std::size_t SocketAddressHash::operator()(const SocketAddress& a) const {
  std::size_t h = a.ip().is_v4() ? 0x9e3779b97f4a7c15u : 0xc2b2ae3d27d4eb4fu;
  for (auto b : a.ip().v6_octets()) h = (h ^ b) * 0x100000001b3u;
  return (h ^ a.port()) * 0x100000001b3u;
}

bool is_safe_private_peer_ip(const IpAddress& ip) {
  if (auto v4 = ip.as_v4()) return safe_private_v4(*v4);
  const V6& b = ip.v6_octets();
  return b == kLoopback6 || in_any(b, {{{0xfc}, 7}, {{0xfe, 0x80}, 10}});
}

bool is_publicly_routable_peer_ip(const IpAddress& ip) {
  if (auto v4 = ip.as_v4()) return routable_v4(*v4);
  const V6& b = ip.v6_octets();
  // 64:ff9b::/96 lies outside the 2000::/3 prefix, so it is listed separately. It is judged as
  // IPv6, because as_v4 only unwraps ::ffff addresses.
  const bool inside = in_any(b, {{{0x20}, 3}, {{0x00, 0x64, 0xff, 0x9b}, 96}});
  const bool excluded =
      in_any(b, {{{0x20, 0x01}, 23}, {{0x20, 0x01, 0x0d, 0xb8}, 32}, {{0x3f, 0xff}, 20}, {{0x20, 0x02}, 16}});
  return inside && !excluded;
}

PeerAddressVerdict peer_address_policy(const SocketAddress& address, bool allow_public_peers) {
  if (address.port() == 0) return PeerAddressVerdict::Unsafe;
  if (is_safe_private_peer_ip(address.ip())) return PeerAddressVerdict::Allowed;
  if (!is_publicly_routable_peer_ip(address.ip())) return PeerAddressVerdict::Unsafe;
  return allow_public_peers ? PeerAddressVerdict::Allowed : PeerAddressVerdict::NonPrivate;
}

}  // namespace vask::node
