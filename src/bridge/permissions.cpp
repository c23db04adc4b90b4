// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/permissions.h"

#include <string>

#include "url/origin.h"
#include "webview/host.h"

namespace tovanu::bridge {

std::optional<CallContext> context_for(std::string_view page_url) {
  std::string asset = std::string(webview::ASSET_ORIGIN) + "/";
  // The trailing slash in the prefix stops a longer host that merely begins with the asset origin
  // from counting as local. A shorter URL simply compares unequal.
  if (page_url.substr(0, asset.size()) == asset) return CallContext::local;
  if (url::Origin::of(page_url)) return CallContext::remote;
  return std::nullopt;
}

bool Access::allows(CallContext context, bool in_front) const {
  bool from_here = false;
  switch (context) {
    case CallContext::local: from_here = start_page; break;
    case CallContext::remote: from_here = server_page; break;
    case CallContext::failure: from_here = failure_page; break;
  }
  // With start_page and front_only set, a local call from a hidden page gives true && (false ||
  // false), so it is refused.
  return from_here && (in_front || !front_only);
}

}  // namespace tovanu::bridge
