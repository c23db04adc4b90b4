// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's own bar above a server's page that has left the server's web app. In-place
// navigation is followed wherever it goes (a sign-in through an identity provider has to come
// back), so when the committed document is another site's, or an image or a file of the server
// itself, the page no longer draws the title bar, the window's buttons or a way back: the bar
// does, and says where the page is. It goes as soon as the page is back on an HTML document of
// its server. Main thread only.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pages/links.h"
#include "pages/page_manager.h"
#include "servers/server_list.h"
#include "url/origin.h"
#include "webview/host.h"

namespace tovanu::pages {

// A document title longer than this (in bytes) is cut before it reaches the bar.
inline constexpr std::size_t SCOPE_BAR_TITLE_MAX = 300;

// What decides a page's bar: the server, and the committed top-level document as the engine
// reported it.
struct ScopeBarFacts {
  url::Origin server_origin;
  std::string server_title;  // empty: the server's host stands for it
  std::string document_url;
  std::string mime_type;
  std::string document_title;
};

// The bar a server's page shows, or none while its document is an HTML document of the server's
// own origin, or one of the client's own pages (the failure page draws its own title bar).
std::optional<webview::ScopeBar> decide_scope_bar(const ScopeBarFacts& facts);

// Whether a URL host names this machine: 127.0.0.0/8, [::1], "localhost" and names under it.
bool is_loopback_host(std::string_view host);

// Keeps each server page's bar in step with its document and carries out the bar's buttons.
class ScopeBars {
 public:
  ScopeBars(webview::Host& host, PageManager& pages, servers::Registry& registry, LinkNotices& link_notices);
  ScopeBars(const ScopeBars&) = delete;
  ScopeBars& operator=(const ScopeBars&) = delete;

  // Events of the backend, after the page manager has heard of them.
  void on_document_type(webview::PageId page, const std::string& mime_type);
  // A navigation the page is about to make (asked before it starts): the web app's own history
  // changes never commit, so where it had got to is read now, in case the page leaves it.
  void on_navigation(webview::PageId page, bool is_redirect);
  void on_title_changed(webview::PageId page, const std::string& title);
  void on_page_closed(webview::PageId page);
  void on_action(webview::PageId page, webview::ScopeBarAction action);

  // The bar the page shows now, if any.
  const webview::ScopeBar* shown(webview::PageId page) const;

 private:
  struct State {
    std::string mime_type;
    std::string title;
    std::optional<webview::ScopeBar> bar;
    std::optional<std::string> left_app_at;  // the view's URL as the page left its web app
  };
  void update(webview::PageId page, State& state);
  // The last page of the server's web app the page showed, or the server's root.
  std::string app_page(const Page& page, const State& state) const;

  webview::Host& host_;
  PageManager& pages_;
  servers::Registry& registry_;
  LinkNotices& link_notices_;
  std::map<webview::PageId, State> states_;
};

}  // namespace tovanu::pages
