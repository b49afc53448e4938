// target_domain_of: the host part of an address for the outbound-request log.
//
// An absolute URL is parsed by the WHATWG URL rules as far as they decide the
// host and port: scheme, authority with credentials, IPv4 forms (decimal,
// octal, hex and shortened), IPv6 with compression, percent-decoding and
// IDNA (UTS #46 through ICU) for the special schemes, opaque hosts for the
// others. Anything that does not parse falls back to cutting text.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security_state.h"

namespace tr::platform {
namespace {

// --- white space --------------------------------------------------------

// Length of the UTF-8 White_Space character at the start of `s`, else 0.
size_t white_space_len(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c < 0x80) return 0;
  char32_t cp = 0;
  size_t n = 0;
  if ((c & 0xe0) == 0xc0) {
    n = 2;
    cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3;
    cp = c & 0x0f;
  } else {
    // Stray continuation bytes and four-byte sequences end here; no White_Space character lies
    // above U+3000, so three bytes are enough.
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3f);
  bool ws = cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
            cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
  return ws ? n : 0;
}

// Length of the UTF-8 White_Space character ending at the end of `s`, else 0.
size_t trailing_white_space_len(std::string_view s) {
  // Tries the last one, two, then three bytes and accepts a tail only if it is exactly one white
  // space character. For U+00A0 (C2 A0) the lone A0 gives 0 and the two-byte tail matches.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (white_space_len(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// The result is a view into the caller's text, so it must not outlive it.
std::string_view trim_white_space(std::string_view s) {
  while (size_t n = white_space_len(s)) s.remove_prefix(n);
  while (size_t n = trailing_white_space_len(s)) s.remove_suffix(n);
  return s;
}

// --- small helpers ------------------------------------------------------

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme must already be in lower case, as the comparisons are exact. "file" has no entry
// because it has no default port, so is_special names it separately.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the host set, because it is applied after percent-decoding: a '%' still there, as
// in "%2541" decoded to "%41", makes the domain invalid.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// --- IPv4 ---------------------------------------------------------------

std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" counts as zero. A single "0" never gets here empty, since the octal branch needs
  // two characters.
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (v > (uint64_t{1} << 40)) v = uint64_t{1} << 40;  // saturate: already out of range
  }
  return v;
}

// Always returns at least one part, which lets callers use back() unchecked. Empty parts are kept:
// "a..b" gives "a", "" and "b", and a final dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, and only the last
// label matters: "a.1" and "a.0x1f" both count. A label of digits counts even if it is no valid
// number, such as "09", so parse_ipv4 then rejects the host instead of letting it pass as a name.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view p : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last stands for a single byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the others leave. "192.168.257" has three numbers, so the
  // limit is 2^16; 257 fits, and the result is 192.168.1.1.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xff);
    if (i > 0) out.push_back('.');
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Reading past the end gives '\0', which is neither a hex digit, a colon nor a dot, so the
  // look-ahead below needs no bounds checks.
  auto at = [&](size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // `compress` holds the index just after the gap. The piece skipped here stays zero and stands
    // for the gap until the end, where the pieces after it are moved.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the lengths of the two gaps undecided.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && p < in.size() && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail, so they are read again as
      // decimal. The tail takes two pieces, hence at most six may come before it.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = n;
          } else if (ipv4_piece == 0) {
            // A further digit after a leading zero is refused: "0" is valid, "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + n;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error; in "1::" the second colon is still to come, so that
      // passes.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. "1::2" is read as address[0]=1
    // and address[2]=2 with compress 2 and piece 3; the one swap exchanges indexes 7 and 2,
    // leaving zeros between.
    size_t swaps = piece - *compress;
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

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting from a length of 1 leaves a lone zero written out, and the strict comparison keeps
    // the earlier of two equal runs.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static const char* kHex = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before has already written its colon, so one more makes "::"; at the start both
      // are needed. 1,0,0,2,0,0,0,3 becomes "[1:0:0:2::3]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    uint16_t v = a[i];
    do {
      h.insert(h.begin(), kHex[v & 15]);
      v = static_cast<uint16_t>(v >> 4);
    } while (v != 0);
    out += h;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- domains ------------------------------------------------------------

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must be present; otherwise the '%' is copied as it is. Decoded bytes are not
    // decoded again.
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// True for non-ASCII bytes or a label starting with "xn--" in either case, as these need ICU's
// mapping or validation. Other domains only need lower-casing.
bool needs_idna(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
    bool label_start = i == 0 || s[i - 1] == '.';
    if (label_start && s.size() - i >= 4 && lower(s[i]) == 'x' && lower(s[i + 1]) == 'n' && s[i + 2] == '-' &&
        s[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  if (!needs_idna(domain)) {
    std::string out = domain;
    for (char& c : out) c = lower(c);
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  // Opened once, by the first domain that needs it. If that fails the pointer stays null, and
  // later domains of this kind fail too.
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
  if (idna == nullptr) return std::nullopt;
  err = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  if (U_FAILURE(err)) return std::nullopt;
  // Label lengths, empty labels and hyphen positions are tolerated, so a host breaking just those
  // rules still gets its ASCII form. Other IDNA errors reject it.
  const uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                            UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  // Brackets mean IPv6 for every scheme. A lone "[" fails the next test, so the substr below
  // always has two brackets to strip.
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']') return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  if (!special) {
    std::string out;
    for (unsigned char c : input) {
      // Opaque hosts are not decoded: an existing "%41" stays, while control and non-ASCII bytes
      // are escaped, so a byte C3 becomes "%C3".
      if (c != '%' && is_forbidden_host_code_point(c)) return std::nullopt;
      if (c < 0x20 || c > 0x7e) {
        static const char* kHex = "0123456789ABCDEF";
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  }
  // Decoding comes first so that the check below also sees escaped characters: "a%2Fb" becomes
  // "a/b" and is refused.
  std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// The serialised host and port of an absolute URL with a host, else nullopt.
std::optional<std::string> url_host_and_port(std::string_view text) {
  // The URL parser drops tabs and line breaks anywhere in the input.
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  }
  std::string_view in = s;

  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  size_t colon = 1;
  while (colon < in.size() && (is_alpha(in[colon]) || is_digit(in[colon]) || in[colon] == '+' ||
                               in[colon] == '-' || in[colon] == '.')) {
    ++colon;
  }
  // Text such as "example.com/x" stops at the slash and has no scheme, so the caller cuts it
  // instead.
  if (colon >= in.size() || in[colon] != ':') return std::nullopt;
  std::string scheme;
  for (char c : in.substr(0, colon)) scheme.push_back(lower(c));
  std::string_view rest = in.substr(colon + 1);
  bool special = is_special(scheme);
  // Special schemes take a backslash as a slash, both before the host and at its end.
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  if (scheme == "file") {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return std::nullopt;
    rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
  } else {
    // Without "//" there is no authority. "localhost:8080/x" reads as scheme "localhost" and
    // leaves here.
    if (rest.size() < 2 || rest[0] != '/' || rest[1] != '/') return std::nullopt;
    rest.remove_prefix(2);
  }

  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);

  if (scheme == "file") {
    // A drive letter after "file://" starts the path; an empty host or
    // "localhost" means no host.
    if (authority.size() == 2 && is_alpha(authority[0]) && (authority[1] == ':' || authority[1] == '|')) {
      return std::nullopt;
    }
    // The whole authority is the host: no port or credentials are split off, and a ':' outside
    // brackets makes parse_host fail.
    auto host = parse_host(authority, true);
    if (!host || host->empty() || *host == "localhost") return std::nullopt;
    return host;
  }

  // The last '@' ends the credentials, so "user:p@ss@host" gives "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  size_t host_end = 0;
  bool in_brackets = false;
  while (host_end < authority.size()) {
    char c = authority[host_end];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 address: "[::1]:8080" splits after the ']'.
    if (c == ':' && !in_brackets) break;
    ++host_end;
  }
  std::string_view host_text = authority.substr(0, host_end);
  if (special && host_text.empty()) return std::nullopt;

  std::optional<uint32_t> port;
  if (host_end < authority.size()) {
    std::string_view port_text = authority.substr(host_end + 1);
    uint32_t v = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      v = v * 10 + static_cast<uint32_t>(c - '0');
      // Checked at every digit, so a long run of digits cannot overflow `v`.
      if (v > 65535) return std::nullopt;
    }
    if (!port_text.empty()) port = v;
  }

  std::optional<std::string> host = parse_host(host_text, special);
  if (!host) return std::nullopt;
  std::optional<int> dflt = default_port(scheme);
  if (port && !(dflt && static_cast<uint32_t>(*dflt) == *port)) *host += ":" + std::to_string(*port);
  return host;
}

}  // namespace

std::string target_domain_of(std::string_view address) {
  std::string_view trimmed = trim_white_space(address);
  if (trimmed.empty()) return "unknown";
  // Text that is no URL with a valid host is cut below: "localhost:8080/x" gives "localhost:8080".
  if (std::optional<std::string> host = url_host_and_port(trimmed)) return *host;

  std::string_view cut = trimmed;
  if (size_t sep = cut.find("://"); sep != std::string_view::npos) {
    cut.remove_prefix(sep + 3);
    if (size_t next = cut.find("://"); next != std::string_view::npos) cut = cut.substr(0, next);
  }
  if (size_t slash = cut.find('/'); slash != std::string_view::npos) cut = cut.substr(0, slash);
  return std::string(cut);
}

}  // namespace tr::platform
