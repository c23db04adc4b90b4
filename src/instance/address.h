// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turning the address a user types into the origin of a server.
#include <optional>
#include <string>
#include <string_view>

#include "url/origin.h"

namespace tovanu::instance {

// The public server the connect view offers as its example.
inline constexpr std::string_view PUBLIC_SERVER_HOST = "tovanu.social";

// Whether the address says its scheme: it has "://" somewhere. Without one it is taken as https.
bool names_scheme(std::string_view address);

// The origin an address names, or nullopt when it names no http or https server. A bare host
// (see names_scheme) is taken as https.
std::optional<url::Origin> origin_from_address(std::string_view address);

// The answer to every address that origin_from_address refuses.
std::string enter_address_message();

// Added to "Cannot reach …" when the client chose https for a bare host: the server may answer
// only on plain http.
std::string no_secure_address_hint();

}  // namespace tovanu::instance
