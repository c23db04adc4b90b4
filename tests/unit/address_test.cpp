// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "instance/address.h"

namespace tovanu::instance {
namespace {

struct AddressCase {
  const char* address;
  std::optional<std::string> origin;
};

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, GivesTheOrigin) {
  EXPECT_EQ(origin_from_address(GetParam().address), GetParam().origin) << "address: " << GetParam().address;
}

const std::optional<std::string> NONE;

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressTest,
    ::testing::Values(
        // Bare hosts become https; typed URLs keep their scheme.
        AddressCase{"  example.org  ", "https://example.org"}, AddressCase{"localhost", "https://localhost"},
        AddressCase{"http://Example.ORG:80/path/?q=1#top", "http://example.org"},
        AddressCase{"HTTPS://EXAMPLE.ORG", "https://example.org"},
        // Default ports drop, others stay.
        AddressCase{"https://example.org:443", "https://example.org"},
        AddressCase{"https://example.org:8443/", "https://example.org:8443"},
        AddressCase{"http://example.org:443", "http://example.org:443"},
        AddressCase{"example.org:8080", "https://example.org:8080"},
        AddressCase{"example.org:443/", "https://example.org"},
        // Credentials never reach the origin.
        AddressCase{"https://user:secret@example.org/", "https://example.org"},
        AddressCase{"user:secret@example.org", "https://example.org"},
        // Addresses and internationalised names.
        AddressCase{"http://192.168.0.1:8080/x", "http://192.168.0.1:8080"},
        AddressCase{"[::1]:8443", "https://[::1]:8443"}, AddressCase{"0x7f.1", "https://127.0.0.1"},
        AddressCase{"B\u00fccher.Example", "https://xn--bcher-kva.example"},
        AddressCase{"https://\u4f8b\u3048.\u30c6\u30b9\u30c8/", "https://xn--r8jz45g.xn--zckzah"},
        // Unicode white space around the address is trimmed, not only ASCII.
        AddressCase{"\u00a0example.org\u3000", "https://example.org"},
        AddressCase{"\u2003\t\n example.org \r\n\u2028", "https://example.org"},
        // Refused: empty, other schemes, bad hosts and ports, "://" that does not start a URL.
        AddressCase{"", NONE}, AddressCase{" \t\n ", NONE}, AddressCase{"\u00a0\u3000", NONE},
        AddressCase{"ftp://example.org", NONE}, AddressCase{"file:///etc/passwd", NONE},
        AddressCase{"ws://example.org", NONE}, AddressCase{"example.org:abc", NONE},
        AddressCase{"example.org:65536", NONE}, AddressCase{"example.org/?next=https://other.example", NONE},
        AddressCase{"exa mple.org", NONE}, AddressCase{"https://", NONE}, AddressCase{"https://:8080", NONE},
        AddressCase{"user@", NONE}, AddressCase{"\xff\xfe", NONE}, AddressCase{"256.1.1.1", NONE},
        AddressCase{"a\u200db.example", NONE}));

TEST(AddressMessageTest, NamesThePublicServer) {
  EXPECT_EQ(enter_address_message(), "Enter a server address, for example tovanu.social.");
}

}  // namespace
}  // namespace tovanu::instance
