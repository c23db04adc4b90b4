// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The build of a server's web application, read from its root page, so that a page loaded from
// an older build can be reloaded.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "url/origin.h"

namespace tovanu::instance {

// The value of the first "toolbarBuild": "..." in a page's text; none when missing or empty.
std::optional<std::string> read_toolbar_build(std::string_view text);

// Reads the build of an origin's root page "{origin}/" with the client's settings (its body limit
// of a page, not of a JSON answer). `done` runs later on the main loop (see http::Client::get)
// with none when the request fails, the status is not 2xx (its body is then not read) or the page
// names no build.
void fetch_page_build(http::Client& client, const url::Origin& origin,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace tovanu::instance
