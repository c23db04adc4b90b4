#include "pages/links.h"

#include <algorithm>
#include <cctype>

#include "url/origin.h"

namespace tovanu::pages {
namespace {

// The scheme as a parsed URL names it; text that does not parse still gets one for the log.
std::string scheme_of(const std::string& url) {
  if (auto parsed = url::parse(url)) return parsed->scheme;
  std::string scheme = url.substr(0, std::min(url.find(':'), url.size()));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

bool on_asset_origin(const std::string& url) {
  const std::string asset = std::string(webview::ASSET_ORIGIN) + "/";
  return url.starts_with(asset);
}

}  // namespace

LinkDecision decide_link(const std::optional<std::string>& page_origin, const std::string& url,
                         [[maybe_unused]] webview::NewWindowKind kind) {
  // Links with a target of their own and windows opened by scripts follow the same table; a
  // script's window without a URL is dropped by its (empty) scheme, with its log line.
  using Action = LinkDecision::Action;
  if (page_origin && url::origin_of(url) == page_origin) return {Action::navigate_page, {}};
  auto scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return {Action::open_external, {}};
  return {Action::drop, "dropped a link with the scheme " + scheme + ": " + url};
}

std::optional<std::string> refuse_navigation(bool start_page, const std::string& url) {
  if (start_page) {
    // The engine asks about the page's frames too: an empty or inline frame stays allowed.
    if (on_asset_origin(url) || url == "about:blank" || url == "about:srcdoc") return std::nullopt;
    return "refused to take the start page to " + url;
  }
  if (scheme_of(url) == webview::ASSET_SCHEME) return "refused to take a server page to " + url;
  return std::nullopt;
}

}  // namespace tovanu::pages
