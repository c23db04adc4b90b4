// SPDX-License-Identifier: GPL-3.0-or-later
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
  std::vector<UserScriptPtr> scripts;  // the bridge scripts the next document gets
  GRef<WebKitWebView> view;
  std::shared_ptr<Document> document = std::make_shared<Document>();
  // The page's notifications the logic was told of, by key (attention.cpp).
  std::map<std::string, GRef<WebKitNotification>> notifications;
  // The client's bar above the page once the logic first gave it one (scope_bar.cpp).
  struct ScopeBarView;
  struct ScopeBarViewDelete {
    void operator()(ScopeBarView* bar) const;
  };
  std::unique_ptr<ScopeBarView, ScopeBarViewDelete> scope_bar;
};

std::string no_page(PageId page);  // "there is no page N"

struct Backend::Impl : std::enable_shared_from_this<Backend::Impl> {
  explicit Impl(HostEvents& events) : events(events) {}

  HostEvents& events;
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());

  // One context, data store and set of settings for every page.
  GRef<WebKitWebsiteDataManager> data_manager;
  GRef<WebKitWebContext> context;
  GRef<WebKitSettings> settings;
  std::string host_script;     // host.js, __SECRET__ still in it
  std::string desktop_script;  // desktop.js with the platform filled in
  // Spelling, turned on at the first input in any page (enable_spelling).
  bool spelling_enabled = false;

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

  // The find bar over the page in front (find_bar.cpp), and the print settings the user chose last.
  struct FindBar;
  struct FindBarDelete {
    void operator()(FindBar* bar) const;
  };
  std::unique_ptr<FindBar, FindBarDelete> find_bar;
  // The zoom level over the pages while the logic shows it (zoom_indicator.cpp).
  GRef<GtkWidget> zoom_indicator;
  GtkWidget* zoom_label = nullptr;  // inside zoom_indicator
  GRef<GtkPrintSettings> print_settings;

  // The network monitor and logind's sleep signal (system_watch.cpp); none where absent.
  gulong network_handler = 0;
  GRef<GDBusConnection> system_bus;
  guint sleep_subscription = 0;

  // Desktop (application.cpp, downloads.cpp, window geometry in window.cpp). `application` is the
  // process's one GtkApplication, registered on the session bus and the default application:
  // notifications are sent through it, and its actions ("app.<name>") receive their activations.
  GRef<GtkApplication> application;
  gulong activate_handler = 0;
  struct Download {
    Impl& impl;
    DownloadId id;
    GRef<WebKitDownload> download;
    std::optional<std::string> failure{};  // set by "failed", which comes before "finished"
  };
  std::map<DownloadId, std::unique_ptr<Download>> downloads;
  DownloadId last_download = 0;
  gulong download_handler = 0;
  // The window's download button, once the logic first showed it (download_button.cpp).
  struct DownloadButtonView;
  struct DownloadButtonViewDelete {
    void operator()(DownloadButtonView* view) const;
  };
  std::unique_ptr<DownloadButtonView, DownloadButtonViewDelete> download_button;
  guint geometry_source = 0;                // a geometry report waiting for the window to settle
  WindowGeometry geometry;                  // the last one reported
  int normal_width = 0, normal_height = 0;  // the size and place before maximising
  std::optional<int> normal_x, normal_y;

  // Attention (notifications.cpp, attention.cpp): the notification origins as the logic set them,
  // the application's action that notification clicks come back through, the session bus for the
  // launcher entry once connected, and the last unread total.
  std::vector<std::string> notification_allowed, notification_denied;
  GRef<GSimpleAction> notification_action;
  GRef<GApplication> notification_app;
  // Whether the bus has a notification service: owners of its names, or one it can start; until
  // the bus has answered, notifications are sent and GLib reports what becomes of them.
  unsigned notification_owners = 0;  // a bit per name
  bool notification_activatable = false, notification_service_known = false;
  guint notification_watches[2] = {0, 0};
  GRef<GDBusConnection> session_bus;
  bool session_bus_asked = false;
  std::int64_t unread_total = 0;

  Page* find(PageId id) const {
    auto it = pages.find(id);
    return it == pages.end() ? nullptr : it->second.get();
  }
  // Runs `act` with the page, or fails with no_page(id) when there is none (any more).
  template <class Act>
  Status with_page(PageId id, Act&& act) const {
    Page* page = find(id);
    if (!page) return fail(no_page(id));
    return act(*page);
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
void replace_all(std::string& text, const std::string& token, const std::string& value);

// Defined in their parts.
void connect_channel(Page& page);                                      // channel.cpp
void connect_page_signals(Page& page);                                 // pages.cpp
void connect_attention(Page& page);                                    // attention.cpp
void connect_notification_permissions(Backend::Impl& impl);            // attention.cpp
void watch_notification_service(Backend::Impl& impl);                  // notifications.cpp
void end_notifications(Backend::Impl& impl);                           // notifications.cpp
void connect_context_menu(Page& page);                                 // context_menu.cpp
void watch_system(Backend::Impl& impl);                                // system_watch.cpp
void unwatch_system(Backend::Impl& impl);                              // system_watch.cpp
void connect_window_keys(Backend::Impl& impl);                         // keys.cpp
void connect_printing(Page& page);                                     // keys.cpp
std::vector<std::string> spelling_languages();                         // keys.cpp
void enable_spelling(Backend::Impl& impl);                             // backend.cpp
void find_bar_window_gone(Backend::Impl& impl);                        // find_bar.cpp
void zoom_indicator_window_gone(Backend::Impl& impl);                  // zoom_indicator.cpp
void answer_asset_request(WebKitURISchemeRequest* request, gpointer);  // asset_scheme.cpp
void connect_downloads(Backend::Impl& impl);                           // downloads.cpp
void disconnect_downloads(Backend::Impl& impl);                        // downloads.cpp
void connect_window_geometry(Backend::Impl& impl);                     // window.cpp
std::string lookup_text_resource(const std::string& name);             // asset_scheme.cpp

// The data of an asynchronous call: what to call with the result, and the backend held weakly.
template <class Done>
struct Pending {
  std::weak_ptr<Backend::Impl> impl;
  Done done;
};

}  // namespace tovanu::webview::gtk
