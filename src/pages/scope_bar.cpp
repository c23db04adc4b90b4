// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/scope_bar.h"

#include "pages/links.h"
#include "pages/recovery.h"
#include "url/origin.h"
#include "util/i18n.h"
#include "util/log.h"
#include "util/text.h"

namespace tovanu::pages {
namespace {

// Other documents (about:blank, blob:, data:) are named by their URL, without query or fragment and
// cut to this many bytes.
constexpr std::size_t OTHER_URL_MAX = 100;

// A page's title on one line: control characters (line breaks, tabs) become spaces.
std::string bar_title(std::string_view title) {
  std::string out = cut_utf8(title, SCOPE_BAR_TITLE_MAX);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

bool is_ipv4_loopback(std::string_view host) {
  // Hosts come serialised: an IPv4 address is always four decimal numbers.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return is_ipv4_loopback(host) || host == "[::1]" || host == "localhost" || host.ends_with(".localhost");
}

std::optional<webview::ScopeBar> decide_scope_bar(const ScopeBarFacts& facts) {
  // The client's own pages draw their own title bar, and the web app draws its.
  if (facts.document_url.starts_with(std::string(webview::ASSET_ORIGIN) + "/")) return std::nullopt;
  const auto document = url::Origin::of(facts.document_url);
  if (is_app_document(facts.server_origin, document, facts.mime_type)) return std::nullopt;

  webview::ScopeBar bar;
  std::string server_name = facts.server_title.empty() ? facts.server_origin.host() : facts.server_title;
  bar.back_to = fill(_("Back to {server}"), {{"server", server_name}});
  bar.title = bar_title(facts.document_title);
  if (document) {
    bar.host = document->host();
    bar.not_secure = !document->is_https() && !is_loopback_host(document->host_name());
    bar.can_open = true;
  } else {
    std::string_view named = facts.document_url;
    named = named.substr(0, named.find_first_of("?#"));
    bar.host = cut_utf8(named, OTHER_URL_MAX);
    bar.can_open = false;
  }
  return bar;
}

ScopeBars::ScopeBars(webview::Host& host, PageManager& pages, servers::Registry& registry, LinkNotices& link_notices)
    : host_(host), pages_(pages), registry_(registry), link_notices_(link_notices) {}

const webview::ScopeBar* ScopeBars::shown(webview::PageId page) const {
  auto it = states_.find(page);
  return it == states_.end() || !it->second.bar ? nullptr : &*it->second.bar;
}

void ScopeBars::on_document_type(webview::PageId page, const std::string& mime_type) {
  if (!pages_.origin_of(page)) return;  // the start page, or a page that has gone
  State& state = states_[page];
  state.mime_type = mime_type;
  if (const Page* found = pages_.find(page); found && found->document_is_app) state.left_app_at.reset();
  update(page, state);
}

void ScopeBars::on_navigation(webview::PageId id, bool is_redirect) {
  const Page* page = pages_.find(id);
  // A redirect is asked for once the view already names the navigation's first URL.
  if (is_redirect || !page || !page->origin || !page->document_is_app) return;
  auto now = host_.page_url(id);
  if (now && url::Origin::of(*now) == page->origin) states_[id].left_app_at = std::move(*now);
}

void ScopeBars::on_title_changed(webview::PageId page, const std::string& title) {
  if (!pages_.origin_of(page)) return;
  State& state = states_[page];
  state.title = cut_utf8(title, SCOPE_BAR_TITLE_MAX);
  update(page, state);
}

void ScopeBars::on_page_closed(webview::PageId page) { states_.erase(page); }

void ScopeBars::update(webview::PageId id, State& state) {
  const Page* page = pages_.find(id);
  if (!page || !page->origin) return;
  std::optional<webview::ScopeBar> bar;
  // Until its first document has committed, the page shows nothing that needs a bar.
  if (page->document_url) {
    auto server = registry_.find(page->origin->str());
    bar = decide_scope_bar(
        {*page->origin, server ? server->title : "", *page->document_url, state.mime_type, state.title});
  }
  if (bar == state.bar) return;
  if (auto set = host_.set_scope_bar(id, bar); !set) {
    log_line("cannot set the bar of the page " + page->label + ": " + set.error());
    return;
  }
  state.bar = std::move(bar);
}

std::string ScopeBars::app_page(const Page& page, const State& state) const {
  if (state.left_app_at) return *state.left_app_at;
  if (page.app_url) return *page.app_url;
  return page.origin->root_url();
}

void ScopeBars::on_action(webview::PageId id, webview::ScopeBarAction action) {
  const Page* page = pages_.find(id);
  auto it = states_.find(id);
  // A press that arrives after its bar has gone (a click racing a commit) does nothing.
  if (!page || !page->origin || it == states_.end() || !it->second.bar) return;
  const webview::ScopeBar& bar = *it->second.bar;
  using enum webview::ScopeBarAction;
  auto window = [&](webview::WindowOp op) {
    if (auto done = host_.window_op(op); !done) log_line("cannot change the window: " + done.error());
  };
  switch (action) {
    case back:
      if (auto went = host_.go_back(id); !went) log_line("cannot go back: " + went.error());
      return;
    case open_in_browser: {
      if (!bar.can_open) return;
      // The view's URL follows the document's own history changes; the committed one is the fallback.
      std::string url = host_.page_url(id).value_or(page->document_url.value_or(""));
      if (!url::Origin::of(url)) return;
      if (auto opened = host_.open_uri(url); !opened) {
        // The page stays where it is: leaving it would lose the only copy the user has.
        log_line("cannot open " + url + ": " + opened.error());
        link_notices_.unopened(url);
        return;
      }
      pages_.navigate_page(id, app_page(*page, it->second));
      return;
    }
    case back_to_app: pages_.navigate_page(id, app_page(*page, it->second)); return;
    case minimize: return window(webview::WindowOp::minimize);
    case toggle_maximize: return window(webview::WindowOp::toggle_maximize);
    case close: return window(webview::WindowOp::close);
  }
}

}  // namespace tovanu::pages
