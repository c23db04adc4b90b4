// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the WHATWG URL parser that decide whether an absolute URL parses and what its
// origin is: scheme, authority (userinfo, host, port). Paths, queries and fragments never make a
// URL fail, so they are only skipped.
#include "url/origin.h"

#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tovanu::url {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

// The character tests are plain ASCII ranges, so the locale has no part in them and a byte of 0x80
// or above, negative where char is signed, answers false.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex has accepted; other input falls through to the last line and
// gives a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

// Leading and trailing C0 controls and spaces go, and tabs and newlines go from everywhere.
std::string preprocess(std::string_view input) {
  auto low = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && low(input.front())) input.remove_prefix(1);
  while (!input.empty() && low(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Compares exactly, so the scheme must already be in lower case; parse lowers it before asking.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint32_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // A scheme without a default gives none. In parse_authority no port equals none, so every
  // non-empty port of such a scheme is kept.
  return std::nullopt;
}

// The characters refused in any host outside brackets. parse_opaque_host tests the raw text with
// this list, while domains go through the wider is_forbidden_domain.
bool is_forbidden_host(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Also refuses the remaining control characters and "%". Domains are tested after decoding, so a
// "%" found here is one that decoding left or produced: "%2541" decodes to "%41" and is refused.
bool is_forbidden_domain(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands, so decoding itself cannot
    // fail. Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
    if (input[i] == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------------------------------

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  // All pieces start at zero. The gap left by "::" and the shift-and-add of an embedded IPv4
  // address both depend on that.
  Ipv6 address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  auto end = [&] { return p >= in.size(); };

  // A leading colon is valid only as the start of "::". It counts as a piece, so compress is 1 for
  // "::1", and the swap loop at the end makes up for it.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!end()) {
    // Keeps address[piece] inside the array: text that goes on after eight pieces is refused
    // before a ninth is stored.
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      // A second "::" would leave the length of both gaps open, so one address may hold just one.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && !end() && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (!end() && in[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits before the dot were read as hex. Go back and read them again as decimal; the
      // hex value is dropped.
      p -= length;
      // Four decimal numbers need two free pieces, so piece may be 6 at most here.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!end()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          // A dot is required between the numbers, and a fourth number must end the text:
          // "::1.2.3.4.5" fails here at its last dot.
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (end() || !is_digit(in[p])) return std::nullopt;
        while (!end() && is_digit(in[p])) {
          unsigned digit = in[p] - '0';
          if (!v4)
            v4 = digit;
          else if (*v4 == 0)
            return std::nullopt;  // no leading zeros
          else
            v4 = *v4 * 10 + digit;
          // Checked after each digit, so a long run of digits stops at its third or fourth and
          // cannot overflow.
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece, the earlier in the high byte: 192.168 gives 192 * 256 + 168
        // = 0xC0A8. The piece index therefore moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!end() && in[p] == ':') {
      ++p;
      // A single colon must have something after it, so "1:" fails. In "1::" the first colon is
      // followed by the second, which the top of the loop takes as the compression.
      if (end()) return std::nullopt;
    } else if (!end()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces read after "::" sit right behind it and are moved to the end, the last one first.
  // For "1::2", compress is 2, the 2 was stored in address[2] and piece is 3; swaps is 1, so
  // address[7] and address[2] change places and pieces 1 to 6 are zero.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // earlier of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static const char* digits = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run. For the pieces 1,0,0,2,0,0,0,3 the run at index 4
    // wins, and the result is "[1:0:0:2::3]": the "2" has already written one colon, so the run
    // adds just one more. A run at index 0 has no colon before it and writes both.
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    // A do loop, so that a zero piece outside the compressed run still prints "0".
    do {
      hex.insert(hex.begin(), digits[v % 16]);
      v /= 16;
    } while (v);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- IPv4 ---------------------------------------------------------------------------------------

// Values above 2^32 all fail the same way, so the number saturates rather than overflows.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 40;

// Reads a decimal, "0x" hexadecimal or "0" octal number: "0x1F" is 31 and "010" is 8. A bare "0x"
// counts as 0, while an empty part or a digit outside the radix gives none.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : in) {
    unsigned digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    // Capping at every step keeps the next multiplication small: at most 2^40 * 16 + 15, far
    // inside 64 bits. The cap lies above the largest limit parse_ipv4 applies, 2^32, so a capped
    // number is still refused.
    if (value > IPV4_NUMBER_CAP) value = IPV4_NUMBER_CAP;
  }
  return value;
}

// Returns at least one part, which is why callers may use back() unchecked; empty parts are kept,
// so "a." gives "a" and "". The parts are views into `in` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      return parts;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts as well.
bool ends_in_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the others leave. With three parts its limit is 2^(8 * 2)
  // = 65536, so "1.2.3" is 1 * 2^24 + 2 * 2^16 + 3, or 1.2.0.3. With four parts the limit is 256,
  // with one it is 2^32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// --- domains ------------------------------------------------------------------------------------

const UIDNA* uts46() {
  // Nontransitional processing, bidi and joiner checks; no STD3 rules. The object is immutable
  // once made and safe to share between threads.
  static const UIDNA* idna = [] {
    // Runs once, even when several threads arrive together. A failed opening is remembered as
    // null, and every domain that needs IDNA is then refused by domain_to_ascii.
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// ICU always checks hyphens and DNS lengths; the URL Standard asks for neither.
constexpr std::uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_idna(std::string_view domain) {
  for (char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  // An ASCII label that starts with "xn--", in any case, holds Punycode that must be checked, so
  // it takes the ICU path too.
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && lower(label.substr(0, 4)) == "xn--") return true;
  return false;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_idna(domain)) {
    // Plain ASCII without Punycode labels: UTS 46 would only lower-case it.
    result = lower(domain);
  } else {
    const UIDNA* idna = uts46();
    if (!idna) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length16 = 0;
    // The first call has no buffer and just measures the UTF-16 length, so a buffer overflow
    // status is the expected outcome. Invalid UTF-8 becomes U+FFFD.
    u_strFromUTF8WithSub(nullptr, 0, &length16, domain.data(), static_cast<std::int32_t>(domain.size()), 0xFFFD,
                         nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string source(static_cast<std::size_t>(length16), u'\0');
    // ICU functions return at once when the status passed in already holds a failure, so it has to
    // be cleared before the second call.
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(source.data(), length16, nullptr, domain.data(), static_cast<std::int32_t>(domain.size()),
                         0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;

    std::u16string out(source.size() * 4 + 64, u'\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    std::int32_t written = uidna_nameToASCII(idna, source.data(), static_cast<std::int32_t>(source.size()), out.data(),
                                             static_cast<std::int32_t>(out.size()), &info, &status);
    // The first buffer is a guess. On overflow ICU returns the length it needs, and the conversion
    // is repeated once with exactly that size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), u'\0');
      info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      written = uidna_nameToASCII(idna, source.data(), static_cast<std::int32_t>(source.size()), out.data(),
                                  static_cast<std::int32_t>(out.size()), &info, &status);
    }
    // ICU reports failures of the call in status and problems with the name itself in info.errors,
    // so both must be looked at.
    if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    for (char16_t c : out) {
      if (c >= 0x80) return std::nullopt;
      result.push_back(static_cast<char>(c));
    }
  }
  if (result.empty()) return std::nullopt;
  // Tested after decoding and mapping, since either can bring in a delimiter: "a%2Fb" decodes to
  // "a/b" and is refused here.
  for (char c : result)
    if (is_forbidden_domain(c)) return std::nullopt;
  return result;
}

// --- hosts --------------------------------------------------------------------------------------

bool is_c0_control_percent_encoded(unsigned char c) { return c <= 0x1F || c >= 0x7F; }

// Hosts of schemes outside is_special are neither decoded nor lower-cased. Control and non-ASCII
// bytes are percent-encoded, so "ü" in UTF-8 becomes "%C3%BC"; an existing "%" stays as it is.
// Empty input gives an empty host.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (is_forbidden_host(c)) return std::nullopt;
    auto u = static_cast<unsigned char>(c);
    if (is_c0_control_percent_encoded(u)) {
      static const char* digits = "0123456789ABCDEF";
      out += '%';
      out += digits[u >> 4];
      out += digits[u & 0xF];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (!special) return parse_opaque_host(input);
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  // Asked of the mapped name, so digits that were percent-encoded are recognised as an address
  // too.
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

struct Authority {
  std::string host;
  std::optional<std::uint16_t> port;  // nullopt when absent, empty or the scheme's default
};

// `rest` starts right after the slashes that introduce the authority.
Result<Authority> parse_authority(std::string_view rest, std::string_view scheme, bool special) {
  // A backslash ends the authority for special schemes; under others it stays in the host text,
  // where parse_opaque_host refuses it.
  auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
  auto authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
  // Credentials run up to the last "@"; they never show in an origin.
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("The URL has credentials but no host.");
  }
  // Looks for the first colon outside brackets, so that "[::1]:8080" splits before 8080 and not
  // inside the address.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  auto host_text = authority.substr(0, colon == std::string_view::npos ? authority.size() : colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return fail("The URL has no host.");
  auto host = parse_host(host_text, special);
  if (!host) return fail("The URL has an invalid host.");

  Authority out{*host, std::nullopt};
  if (colon != std::string_view::npos) {
    auto port_text = authority.substr(colon + 1);
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return fail("The URL has an invalid port.");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so port cannot overflow however long the text is. Leading zeros
      // are harmless: "0080" is 80.
      if (port > 65535) return fail("The URL has an invalid port.");
    }
    if (!port_text.empty() && port != default_port(scheme)) out.port = static_cast<std::uint16_t>(port);
  }
  return out;
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

}  // namespace

Result<ParsedUrl> parse(std::string_view raw) {
  // The views below point into this copy, so it has to live until the function returns; the result
  // holds strings of its own.
  const std::string input = preprocess(raw);
  std::string_view in = input;

  if (in.empty() || !is_alpha(in.front())) return fail("The URL has no scheme.");
  std::size_t colon = 1;
  while (colon < in.size() &&
         (is_alpha(in[colon]) || is_digit(in[colon]) || in[colon] == '+' || in[colon] == '-' || in[colon] == '.'))
    ++colon;
  // Text without a scheme, such as "a/b", is refused here: there is no base URL to resolve it
  // against.
  if (colon >= in.size() || in[colon] != ':') return fail("The URL has no scheme.");

  ParsedUrl url;
  url.scheme = lower(in.substr(0, colon));
  auto rest = in.substr(colon + 1);
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };

  if (url.scheme == "file") {
    url.host = "";
    // Only "file://host" names a host; a drive letter there is the start of the path.
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      auto after = rest.substr(2);
      auto host_text = after.substr(0, std::min(after.find_first_of("/\\?#"), after.size()));
      if (!host_text.empty() && !is_windows_drive_letter(host_text)) {
        auto host = parse_host(host_text, true);
        if (!host) return fail("The URL has an invalid host.");
        // "localhost" means the same as no host in a file URL, so both end up with the empty host.
        if (*host != "localhost") url.host = std::move(*host);
      }
    }
    return url;
  }

  if (is_special(url.scheme)) {
    // Any run of slashes and backslashes introduces the authority.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    auto authority = parse_authority(rest, url.scheme, true);
    if (!authority) return std::unexpected(authority.error());
    url.host = authority->host;
    url.port = authority->port;
    if (url.scheme == "http" || url.scheme == "https") {
      std::string origin = url.scheme + "://" + authority->host;
      if (authority->port) origin += ":" + std::to_string(*authority->port);
      url.origin = std::move(origin);
    }
    return url;
  }

  // Other schemes have an authority only after "//"; anything else is a path that cannot fail.
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    auto authority = parse_authority(rest.substr(2), url.scheme, false);
    if (!authority) return std::unexpected(authority.error());
    url.host = authority->host;
    url.port = authority->port;
  }
  return url;
}

std::optional<Origin> Origin::of(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || !parsed->origin) return std::nullopt;
  return Origin(std::move(*parsed->origin));
}

std::optional<Origin> Origin::parse(std::string_view serialisation) {
  // The parser forgives much (case, slashes, default ports, credentials); a serialisation is
  // only what it gives back unchanged.
  auto origin = of(std::string(serialisation) + "/");
  if (!origin || origin->text_ != serialisation) return std::nullopt;
  return origin;
}

// Takes any text, and returns it whole when it holds no "://". A port stays in the result.
std::string host_of_origin(std::string_view origin) {
  auto at = origin.find("://");
  return std::string(at == std::string_view::npos ? origin : origin.substr(at + 3));
}

// Relies on text_ holding "://", as the origins built by url::parse do. The port, if there is one,
// is part of the result; host_name takes it off.
std::string Origin::host() const { return text_.substr(text_.find("://") + 3); }

std::string Origin::host_name() const {
  std::string host = this->host();
  // A domain or an IPv4 address holds no ':'; an IPv6 address holds its own inside brackets.
  auto port = host.ends_with(']') ? std::string::npos : host.rfind(':');
  // "a.example:8080" gives "a.example" and "[::1]:8080" gives "[::1]", brackets included. A bare
  // "[::1]" ends in a bracket, so the colons of the address are not taken for a port separator.
  return port == std::string::npos ? host : host.substr(0, port);
}

}  // namespace tovanu::url
