#pragma once
// The backend's private state, shared by its parts (window, pages, channel, menus, cookies, asset
// scheme). Main thread only.
//
// Lifetimes: signal handlers get the Impl or the Page as their data and are disconnected before
// either goes; asynchronous calls get the backend's one cancellable and hold the Impl weakly, so a
// callback that comes after the backend has gone finds nothing to call.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "webview/gtk/backend.h"
#include "webview/gtk/gobject_ptr.h"

namespace tovanu::webview::gtk {

inline constexpr const char* RESOURCE_ROOT = "/social/tovanu/Desktop/";
// The name of the script message handler host.js posts to.
inline constexpr const char* CHANNEL = "tovanu";

// The document a page shows, as answers in flight see it: the generation moves on with every
// committed load and with the loss of the web process. Pages own it; answers hold it weakly.
struct Document {
  std::uint64_t generation = 0;
};

struct Page {
  Backend::Impl& impl;
  PageId id;
  std::string label;  // for log lines only
  GRef<WebKitUserContentManager> content;
  GRef<WebKitWebView> view;
  std::shared_ptr<Document> document = std::make_shared<Document>();
};

struct Backend::Impl {
  explicit Impl(HostEvents& events) : events(events) {}

  HostEvents& events;
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());

  // One context, data store and set of settings for every page.
  GRef<WebKitWebsiteDataManager> data_manager;
  GRef<WebKitWebContext> context;
  GRef<WebKitSettings> settings;
  std::string host_script;     // host.js, __SECRET__ still in it
  std::string desktop_script;  // desktop.js with the platform filled in

  GRef<GtkWidget> window;        // empty once the window has been destroyed
  GtkWidget* overlay = nullptr;  // the window's content, holding the pages' views
  GRef<GtkWidget> menu;          // the popup menu on screen, if any

  std::map<PageId, std::unique_ptr<Page>> pages;
  std::uint64_t last_page_id = 0;

  // Views of closed pages, destroyed once the loop is idle: a page may be closed from inside one
  // of its own view's signals, and the engine should not see its view go in the middle of them.
  struct Closing {
    GRef<WebKitUserContentManager> content;
    GRef<WebKitWebView> view;
  };
  std::vector<Closing> closing;
  guint closing_source = 0;

  // The last primary-button press inside a page: window moves and menus start from it.
  guint32 press_time = GDK_CURRENT_TIME;
  double press_root_x = 0, press_root_y = 0;

  Page* find(PageId id) const {
    auto it = pages.find(id);
    return it == pages.end() ? nullptr : it->second.get();
  }

  // Takes a page out of the registry and off every signal; the caller raises on_page_closed.
  std::unique_ptr<Page> take_page(Page& page);
  // Hides the view of a page taken out, and destroys it once the loop is idle.
  void close_later(Page& taken);
  // The two top-frame scripts of the page's documents from now on, the bridge script signed with `secret`.
  void install_scripts(Page& page, const std::string& secret);
  void destroy_closed_views();
  void close_menu();
};

std::string no_page(PageId page);
void replace_all(std::string& text, const std::string& token, const std::string& value);

// Defined in their parts.
void connect_channel(Page& page);                                      // channel.cpp
void connect_page_signals(Page& page);                                 // pages.cpp
void answer_asset_request(WebKitURISchemeRequest* request, gpointer);  // asset_scheme.cpp
std::string lookup_text_resource(const std::string& name);             // asset_scheme.cpp

// The data of an asynchronous call: what to call with the result, and the backend held weakly.
template <class Done>
struct Pending {
  std::weak_ptr<Backend::Impl> impl;
  Done done;
};

}  // namespace tovanu::webview::gtk
