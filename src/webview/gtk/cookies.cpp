// SPDX-License-Identifier: GPL-3.0-or-later
// Cookies of the shared data store, as the logic reads them (HttpOnly ones included).
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

std::string text_of(const char* text) { return text ? text : ""; }

using Done = std::function<void(std::optional<std::vector<Cookie>>)>;

// The engine's cookie manager must not outlive its data manager, and a read holds the cookie
// manager until the read's task is released, just after the callback has run. So a read keeps
// the data manager too, and lets go of it on a later turn of the loop: a read that ends after the
// backend has gone cannot leave the cookie manager behind alone.
struct CookieRead {
  std::weak_ptr<Backend::Impl> impl;
  Done done;
  GRef<WebKitWebsiteDataManager> data_manager;

  ~CookieRead() {
    if (data_manager)
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, data_manager.release(),
          g_object_unref);
  }
};

}  // namespace

void Backend::read_cookies(const std::string& url, std::function<void(std::optional<std::vector<Cookie>>)> done) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(impl_->data_manager.get());
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), impl_->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CookieRead> pending(static_cast<CookieRead*>(data));
        GErrorHolder error;
        CookieListPtr list(
            webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
        if (pending->impl.expired()) return;  // the backend has gone: nobody to answer
        if (error) return pending->done(std::nullopt);
        std::vector<Cookie> cookies;
        for (GList* it = list.get(); it; it = it->next) {
          auto* cookie = static_cast<SoupCookie*>(it->data);
          Cookie read{text_of(soup_cookie_get_name(cookie)), text_of(soup_cookie_get_value(cookie)),
                      text_of(soup_cookie_get_domain(cookie))};
          // The store marks a cookie set with a Domain attribute by a leading dot.
          read.host_only = !read.domain.starts_with('.');
          cookies.push_back(std::move(read));
        }
        pending->done(std::move(cookies));
      },
      new CookieRead{impl_, std::move(done), impl_->data_manager});
}

}  // namespace tovanu::webview::gtk
