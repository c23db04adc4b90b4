#include "pages/links.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "app/context.h"
#include "pages/pages.h"
#include "url/origin.h"
#include "util/log.h"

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

}  // namespace

void open_link(app::Context& ctx, const std::string& label, const std::string& url) {
  std::optional<std::string> page_origin;
  {
    std::lock_guard lock(ctx.pages->mutex);
    for (const auto& [origin, page] : ctx.pages->pages) {
      if (page.label == label) {
        page_origin = origin;
        break;
      }
    }
  }
  if (page_origin && url::origin_of(url) == page_origin) {
    navigate_page(ctx, label, url);
    return;
  }
  auto scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    if (auto opened = ctx.host.open_uri(url); !opened) log_line("cannot open " + url + ": " + opened.error());
    return;
  }
  log_line("dropped a link with the scheme " + scheme + ": " + url);
}

}  // namespace tovanu::pages
