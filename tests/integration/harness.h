// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the real client (composition root and WebKitGTK backend) inside a test, on a temporary
// data directory, with GLib's default main context pumped by the test itself.
//
// Everything a late callback could reach (script results, log lines) lives in shared state, so a
// test that gives up on an answer and ends never leaves a callback pointing into its stack.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "servers/store.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"
#include "util/log.h"
#include "util/main_loop.h"
#include "webview/gtk/backend.h"
#include "webview/gtk/gobject_ptr.h"

namespace tovanu::testing {

using namespace std::chrono_literals;

// Deadlines are generous: the suite runs on busy two-core machines.
inline constexpr std::chrono::milliseconds PATIENCE{60'000};

// Iterates GLib's default context until `done` holds, or `limit` has passed (false then).
template <class Pred>
bool pump_until(Pred&& done, std::chrono::milliseconds limit = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then, so that what other threads change is seen too. Removed however
  // this ends (a condition may throw).
  struct Wake {
    guint id = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    ~Wake() { g_source_remove(id); }
  } wake;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// The popup as GTK shows it: the menu of the one popup window on screen.
inline GtkMenu* shown_menu() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkMenu* found = nullptr;
  for (GList* it = toplevels; it; it = it->next) {
    auto* window = GTK_WIDGET(it->data);
    if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_POPUP || !gtk_widget_get_visible(window)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && GTK_IS_MENU(child)) found = GTK_MENU(child);
  }
  g_list_free(toplevels);
  return found;
}

// A menu's items as text: labels as given, check items marked "[x] " or "[ ] ", separators "---".
inline std::vector<std::string> menu_texts(GtkMenu* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it; it = it->next) {
    auto* item = GTK_WIDGET(it->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      out.push_back("---");
      continue;
    }
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string text = label ? label : "";
    if (GTK_IS_CHECK_MENU_ITEM(item))
      text = (gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "[x] " : "[ ] ") + text;
    out.push_back(text);
  }
  g_list_free(children);
  return out;
}

// Chooses the menu's item with this label, as a click would.
inline void choose_menu_item(GtkMenu* menu, const std::string& label) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it; it = it->next) {
    auto* item = GTK_WIDGET(it->data);
    const char* text = GTK_IS_SEPARATOR_MENU_ITEM(item) ? nullptr : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (text && label == text) {
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
      break;
    }
  }
  g_list_free(children);
}

// Clicks as the user does: a press and a release of `button` at x, y of a mapped widget's
// window (a page's view), with `modifiers` held, through GTK's own event dispatch.
inline void click_widget(GtkWidget* widget, double x, double y, guint button, GdkModifierType modifiers = {}) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    webview::gtk::EventPtr event(gdk_event_new(type));
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = button;
    event->button.state = modifiers;
    if (type == GDK_BUTTON_RELEASE && button >= 1 && button <= 5)
      event->button.state |= GDK_BUTTON1_MASK << (button - 1);
    gdk_event_set_device(event.get(), gdk_seat_get_pointer(seat));
    gtk_main_do_event(event.get());
  }
}

// Where the user clicks an element of a page at 100 %: the middle of its box in the view's
// coordinates, once the view is on screen and its page knows the view's size. A view shown for the
// first time is sized on the toolkit's next layout, and its web process hit-tests against the old
// size until it hears of the new one, so a click sent before that lands nowhere.
inline std::optional<std::pair<double, double>> element_middle(
    GtkWidget* view, const std::function<nlohmann::json(const std::string&)>& js, const std::string& selector) {
  if (!pump_until([&] { return gtk_widget_get_mapped(view); })) return std::nullopt;
  if (!pump_until([&] {
        int width = gtk_widget_get_allocated_width(view);
        return width > 1 && js("return window.innerWidth;") == nlohmann::json(width);
      }))
    return std::nullopt;
  nlohmann::json at = js("const r = document.querySelector(" + nlohmann::json(selector).dump() +
                         ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  if (!at.is_array() || at.size() != 2 || !at[0].is_number() || !at[1].is_number()) return std::nullopt;
  return std::pair{at[0].get<double>(), at[1].get<double>()};
}

// Forwards to the real backend, but records what would leave the client: URLs handed to the
// system opener, window operations and menus. Closing and moving the window are recorded only:
// the test owns the window.
class RecordingHost : public webview::Host {
 public:
  explicit RecordingHost(webview::gtk::Backend& real) : real_(real) {}
  std::vector<std::string> opened;
  std::vector<webview::WindowOp> window_ops;
  std::optional<webview::Menu> last_menu;
  int menus = 0;
  double menu_x = -1, menu_y = -1;

  Status create_window(const webview::WindowDefinition& d) override { return real_.create_window(d); }
  std::vector<webview::Rect> work_areas() const override { return real_.work_areas(); }
  bool has_window() const override { return real_.has_window(); }
  Status set_title(const std::string& t) override { return real_.set_title(t); }
  Status window_op(webview::WindowOp op) override {
    window_ops.push_back(op);
    if (op == webview::WindowOp::start_drag || op == webview::WindowOp::close) return {};
    return real_.window_op(op);
  }
  std::map<std::string, webview::PageId> labelled;  // the pages made, by their labels
  Result<webview::PageId> create_page(const webview::PageOptions& o) override {
    auto made = real_.create_page(o);
    if (made) labelled[o.label] = *made;
    return made;
  }
  Status show_page(webview::PageId p) override { return real_.show_page(p); }
  Status hide_page(webview::PageId p) override { return real_.hide_page(p); }
  Status focus_page(webview::PageId p) override { return real_.focus_page(p); }
  Status reload_page(webview::PageId p) override { return real_.reload_page(p); }
  Status load_url(webview::PageId p, const std::string& u) override { return real_.load_url(p, u); }
  Status close_page(webview::PageId p) override { return real_.close_page(p); }
  Status set_page_secret(webview::PageId p, const std::string& s) override { return real_.set_page_secret(p, s); }
  std::optional<std::string> page_url(webview::PageId p) const override { return real_.page_url(p); }
  Status popup_menu(const webview::Menu& m, double x, double y) override {
    last_menu = m;
    ++menus;
    menu_x = x;
    menu_y = y;
    return real_.popup_menu(m, x, y);
  }
  std::optional<std::string> open_failure;  // set: open_uri fails with it
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    if (open_failure) return fail(*open_failure);
    return {};
  }
  void copy_to_clipboard(const std::string& text) override { real_.copy_to_clipboard(text); }
  void read_cookies(const std::string& url,
                    std::function<void(std::optional<std::vector<webview::Cookie>>)> done) override {
    real_.read_cookies(url, std::move(done));
  }
  std::vector<webview::Notification> notified;  // every notification asked for, shown or not
  Status notify(const webview::Notification& n) override {
    notified.push_back(n);
    return real_.notify(n);
  }
  Status set_zoom(webview::PageId p, double level) override { return real_.set_zoom(p, level); }
  Status go_back(webview::PageId p) override { return real_.go_back(p); }
  Status go_forward(webview::PageId p) override { return real_.go_forward(p); }
  Status go_back_steps(webview::PageId p, int steps) override { return real_.go_back_steps(p, steps); }
  Status find_in_page(webview::PageId p, webview::FindOp op) override { return real_.find_in_page(p, op); }
  Status find_search(webview::PageId p, const std::string& text, unsigned max, bool keep) override {
    return real_.find_search(p, text, max, keep);
  }
  Status find_count(webview::PageId p, const std::string& text, unsigned max) override {
    return real_.find_count(p, text, max);
  }
  // What the find bar and the zoom indicator were given to show, in order.
  std::vector<std::string> find_statuses;
  std::vector<std::optional<std::string>> zoom_indicators;
  Status set_find_status(webview::PageId p, const std::string& status) override {
    find_statuses.push_back(status);
    return real_.set_find_status(p, status);
  }
  Status set_zoom_indicator(const std::optional<std::string>& text) override {
    zoom_indicators.push_back(text);
    return real_.set_zoom_indicator(text);
  }
  // The print dialog is recorded only: it would wait for a user.
  std::vector<webview::PageId> printed;
  Status print_page(webview::PageId p) override {
    printed.push_back(p);
    return {};
  }
  Status show_inspector(webview::PageId p) override { return real_.show_inspector(p); }
  void set_print_folder(const std::string& folder) override { real_.set_print_folder(folder); }
  void end_run() override { real_.end_run(); }
  Status set_scope_bar(webview::PageId p, const std::optional<webview::ScopeBar>& bar) override {
    return real_.set_scope_bar(p, bar);
  }
  void set_download_button(const webview::DownloadButton& b) override { real_.set_download_button(b); }
  void set_download_popover(bool open) override { real_.set_download_popover(open); }
  void withdraw_notification(const std::string& id) override { real_.withdraw_notification(id); }
  void set_notification_permissions(const std::vector<std::string>& allowed,
                                    const std::vector<std::string>& denied) override {
    real_.set_notification_permissions(allowed, denied);
  }
  Status click_web_notification(webview::PageId p, const std::string& key) override {
    return real_.click_web_notification(p, key);
  }
  void close_web_notification(webview::PageId p, const std::string& key) override {
    real_.close_web_notification(p, key);
  }
  bool window_active() const override { return real_.window_active(); }
  Status present_window() override { return real_.present_window(); }
  void set_urgent(bool urgent) override {
    urgent_hint = urgent;
    real_.set_urgent(urgent);
  }
  bool urgent_hint = false;
  std::vector<std::int64_t> unread_totals;  // as published, in order
  void publish_unread_count(std::int64_t total) override {
    unread_totals.push_back(total);
    real_.publish_unread_count(total);
  }

 private:
  webview::gtk::Backend& real_;
};

// Passes the backend's events on to the client, recording the ones tests wait for or check.
class EventTap : public webview::HostEvents {
 public:
  explicit EventTap(webview::HostEvents& client) : client_(client) {}

  struct Navigation {
    webview::PageId page;
    std::string url;
    bool is_redirect = false;
    bool allowed = false;
  };
  struct Commit {
    webview::PageId page;
    std::string url;
  };
  std::vector<Navigation> navigations;
  std::vector<Commit> commits;
  std::vector<webview::PageId> loads_finished;
  std::vector<webview::PageId> processes_gone;
  std::vector<webview::DownloadRequest> downloads_allowed, downloads_refused;
  std::vector<webview::PageId> print_requests;
  int print_dialogs_shown = 0, print_dialogs_closed = 0;
  std::vector<webview::PageId> closed;
  std::size_t messages = 0;

  std::size_t loads_of(webview::PageId page) const { return std::ranges::count(loads_finished, page); }

  void on_ready() override { client_.on_ready(); }
  void on_message(webview::PageId page, const webview::PageMessage& message, webview::Answer answer) override {
    ++messages;
    client_.on_message(page, message, std::move(answer));
  }
  void on_new_window(webview::PageId page, const std::string& url, webview::NewWindowKind kind) override {
    client_.on_new_window(page, url, kind);
  }
  bool allow_navigation(webview::PageId page, const std::string& url, bool is_redirect) override {
    bool allowed = client_.allow_navigation(page, url, is_redirect);
    navigations.push_back({page, url, is_redirect, allowed});
    return allowed;
  }
  void on_menu_event(const std::string& id) override { client_.on_menu_event(id); }
  void on_document_committed(webview::PageId page, const std::string& url) override {
    commits.push_back({page, url});
    client_.on_document_committed(page, url);
  }
  void on_load_finished(webview::PageId page) override {
    loads_finished.push_back(page);
    client_.on_load_finished(page);
  }
  void on_web_process_gone(webview::PageId page, bool out_of_memory) override {
    processes_gone.push_back(page);
    client_.on_web_process_gone(page, out_of_memory);
  }
  void on_page_closed(webview::PageId page) override {
    closed.push_back(page);
    client_.on_page_closed(page);
  }
  // Failures and recovery.
  std::vector<std::pair<webview::PageId, webview::LoadFailure>> load_failures;
  std::vector<std::pair<webview::PageId, std::string>> document_types;
  void on_load_failed(webview::PageId page, const webview::LoadFailure& failure) override {
    load_failures.emplace_back(page, failure);
    client_.on_load_failed(page, failure);
  }
  void on_document_type(webview::PageId page, const std::string& mime_type) override {
    document_types.emplace_back(page, mime_type);
    client_.on_document_type(page, mime_type);
  }
  void on_system_event(webview::SystemEvent event) override { client_.on_system_event(event); }
  webview::ContextMenuPlan plan_context_menu(webview::PageId page, const webview::ContextMenuRequest& r) override {
    return client_.plan_context_menu(page, r);
  }
  void on_notification_action(const std::string& id, const std::string& action) override {
    client_.on_notification_action(id, action);
  }
  void on_title_changed(webview::PageId page, const std::string& title) override {
    client_.on_title_changed(page, title);
  }
  std::vector<webview::WebNotification> web_notifications;
  void on_web_notification(webview::PageId page, const webview::WebNotification& n) override {
    web_notifications.push_back(n);
    client_.on_web_notification(page, n);
  }
  void on_web_notification_closed(webview::PageId page, const std::string& key) override {
    client_.on_web_notification_closed(page, key);
  }
  void on_window_active(bool active) override { client_.on_window_active(active); }
  std::vector<webview::WindowGeometry> geometries;
  void on_window_geometry(const webview::WindowGeometry& geometry) override {
    geometries.push_back(geometry);
    client_.on_window_geometry(geometry);
  }
  std::optional<std::string> decide_download(webview::DownloadId download, const std::string& name) override {
    return client_.decide_download(download, name);
  }
  void on_download_ended(webview::DownloadId download, const std::optional<std::string>& failure) override {
    client_.on_download_ended(download, failure);
  }
  bool allow_download(webview::DownloadId download, const webview::DownloadRequest& request) override {
    bool allowed = client_.allow_download(download, request);
    (allowed ? downloads_allowed : downloads_refused).push_back(request);
    return allowed;
  }
  void on_download_progress(webview::DownloadId download, std::uint64_t received,
                            std::optional<std::uint64_t> total) override {
    client_.on_download_progress(download, received, total);
  }
  void on_download_action(webview::DownloadId download, webview::DownloadAction action) override {
    client_.on_download_action(download, action);
  }
  void on_download_popover(bool open) override { client_.on_download_popover(open); }
  void on_user_input(webview::PageId page) override { client_.on_user_input(page); }
  void on_print_request(webview::PageId page) override {
    print_requests.push_back(page);
    client_.on_print_request(page);
  }
  void on_print_dialog(bool shown) override {
    (shown ? print_dialogs_shown : print_dialogs_closed)++;
    client_.on_print_dialog(shown);
  }
  bool on_key_press(const webview::KeyPress& key) override { return client_.on_key_press(key); }
  bool on_control_scroll(double steps) override { return client_.on_control_scroll(steps); }
  void on_scope_bar_action(webview::PageId page, webview::ScopeBarAction action) override {
    client_.on_scope_bar_action(page, action);
  }
  void on_find(webview::PageId page, const webview::FindReport& report) override { client_.on_find(page, report); }
  void on_close_requested() override { client_.on_close_requested(); }
  void on_exit() override { client_.on_exit(); }
  void on_end_requested() override { client_.on_end_requested(); }
  webview::CommandLineReply on_command_line(const std::vector<std::string>& args) override {
    return client_.on_command_line(args);
  }

 private:
  webview::HostEvents& client_;
};

class ClientHarness {
 public:
  // `stored_json`: the servers.json the client starts with (none: no file). Requests time out
  // after `http_timeout`, shorter than the client's own limit so that tests of unreachable
  // servers end sooner.
  explicit ClientHarness(const std::optional<std::string>& stored_json = std::nullopt,
                         std::chrono::milliseconds http_timeout = 3000ms) {
    if (stored_json) write_file(store_path(), *stored_json);
    loop_ = std::make_unique<GLibLoop>();
    store_ = std::make_unique<servers::Store>(store_path());
    http::Settings http;
    http.timeout = http_timeout;
    app_ = std::make_unique<app::App>(*store_, *loop_, http);
    tap_ = std::make_unique<EventTap>(*app_);
    auto created = webview::gtk::Backend::create({dir_ / "data", dir_ / "cache"}, *tap_);
    if (!created) throw std::runtime_error(created.error());
    backend_ = std::move(*created);
    host_ = std::make_unique<RecordingHost>(*backend_);
    app_->attach(*host_);
  }

  ~ClientHarness() { end(); }
  ClientHarness(const ClientHarness&) = delete;
  ClientHarness& operator=(const ClientHarness&) = delete;

  // Ends as the client ends: the window closes (its pages with it), the client records what it
  // keeps and cancels its requests, the loop ends, then each part goes before what it uses. Safe
  // to call twice, and after a failed test.
  // A critical of the toolkit while the window goes fails the test: it is how a widget freed in
  // the middle of the window's own teardown shows first.
  void end() {
    if (!backend_) return;
    if (backend_->has_window()) {
      // A menu on screen holds the pointer and keyboard, and GTK ignores a close meanwhile; the
      // user would press Escape first.
      dismiss_menus();
      std::vector<std::string> criticals;
      guint handler = g_log_set_handler(
          "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
          [](const gchar*, GLogLevelFlags, const gchar* message, gpointer seen) {
            static_cast<std::vector<std::string>*>(seen)->emplace_back(message ? message : "");
          },
          &criticals);
      if (!backend_->window_op(webview::WindowOp::close) || !pump_until([&] { return !backend_->has_window(); }, 20s))
        ADD_FAILURE() << "the window did not close";
      g_log_remove_handler("Gtk", handler);
      for (const auto& message : criticals) ADD_FAILURE() << "while the window closed: Gtk-CRITICAL " << message;
    }
    app_->on_exit();
    loop_->end();
    backend_.reset();  // closes whatever is left, still telling the client
    host_.reset();
    tap_.reset();
    app_.reset();  // puts the last writes on disk
    store_.reset();
    loop_.reset();
  }

  // Closes the popup menus on screen, as Escape does.
  static void dismiss_menus() {
    Owned<GList, g_list_free> toplevels(gtk_window_list_toplevels());
    for (GList* it = toplevels.get(); it; it = it->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
      if (gtk_widget_get_visible(GTK_WIDGET(it->data)) && child && GTK_IS_MENU(child))
        gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
    }
  }

  app::App& app() { return *app_; }
  pages::PageManager& pages() {
    if (!app_->pages()) throw std::runtime_error("the client has not been set up");
    return *app_->pages();
  }
  servers::Registry& registry() {
    if (!app_->registry()) throw std::runtime_error("the client has not been set up");
    return *app_->registry();
  }
  RecordingHost& host() { return *host_; }
  EventTap& events() { return *tap_; }
  webview::gtk::Backend& backend() { return *backend_; }
  GLibLoop& loop() { return *loop_; }
  const LogCapture& log() const { return log_; }
  std::filesystem::path store_path() const { return (dir_ / "data") / "servers.json"; }

  // The start page is made the first time it is shown: shows it as "Manage Servers…" does, waits
  // for its load and brings back the server page that was in front.
  bool make_start_page() {
    auto front = pages().visible_origin();
    pages().show_start_page();
    bool loaded = wait_loaded("start", "tovanu://app/");
    if (front && !pages().show_server_page(*front)) return false;
    return loaded;
  }

  // A page by its label: the client's pages, then the ones a test made on the backend itself.
  std::optional<webview::PageId> find(const std::string& label) const {
    if (app_ && app_->pages() && host_)
      if (auto it = host_->labelled.find(label); it != host_->labelled.end() && app_->pages()->find(it->second))
        return it->second;
    if (auto it = raw_pages_.find(label); it != raw_pages_.end() && backend_->web_view(it->second)) return it->second;
    return std::nullopt;
  }
  webview::PageId id(const std::string& label) const {
    auto found = find(label);
    if (!found) throw std::runtime_error("there is no page labelled " + label);
    return *found;
  }
  std::optional<std::string> page_url(const std::string& label) const {
    auto found = find(label);
    return found ? backend_->page_url(*found) : std::nullopt;
  }

  // A page the client knows nothing of, made on the backend with a secret of the test's own.
  webview::PageId open_raw_page(const std::string& label, const std::string& url,
                                const std::string& secret = "a-secret-of-the-test") {
    auto made = backend_->create_page({label, secret});
    if (!made) throw std::runtime_error("cannot make the page " + label + ": " + made.error());
    raw_pages_[label] = *made;
    if (auto loaded = backend_->load_url(*made, url); !loaded) throw std::runtime_error(loaded.error());
    return *made;
  }

  // Runs an async function body in a page; its result parsed, or none when it failed or did not
  // answer in time.
  std::optional<nlohmann::json> try_js(webview::PageId page, const std::string& body,
                                       std::chrono::milliseconds limit = PATIENCE) {
    auto answer = std::make_shared<std::optional<Result<std::string>>>();
    backend_->run_javascript(page, body, [answer](Result<std::string> r) { *answer = std::move(r); });
    if (!pump_until([&] { return answer->has_value(); }, limit)) return std::nullopt;
    if (!**answer) {
      last_js_error_ = (*answer)->error();
      return std::nullopt;
    }
    return nlohmann::json::parse(***answer, nullptr, false);
  }

  // As try_js, but a script that fails or does not answer ends the test.
  nlohmann::json js(webview::PageId page, const std::string& body, std::chrono::milliseconds limit = PATIENCE) {
    last_js_error_ = "no answer in time";
    auto answer = try_js(page, body, limit);
    if (!answer) throw std::runtime_error("javascript failed (" + last_js_error_ + "): " + body);
    return *answer;
  }
  nlohmann::json js(const std::string& label, const std::string& body, std::chrono::milliseconds limit = PATIENCE) {
    return js(id(label), body, limit);
  }

  // Waits until the page shows a fully loaded document whose URL starts with `url_prefix`.
  bool wait_loaded(const std::string& label, const std::string& url_prefix = "",
                   std::chrono::milliseconds limit = PATIENCE) {
    return pump_until(
        [&] {
          auto page = find(label);
          if (!page) return false;
          auto url = backend_->page_url(*page);
          if (!url || !url->starts_with(url_prefix)) return false;
          // The view reports the URL it was asked for at once; the document tells what has loaded.
          auto href = try_js(*page, "return document.readyState === 'complete' ? location.href : ''", 5s);
          return href && href->is_string() && !href->get<std::string>().empty() &&
                 href->get<std::string>().starts_with(url_prefix);
        },
        limit);
  }

  // Calls __HOST__.invoke in a page: {"ok": result} or {"err": text}.
  nlohmann::json invoke(const std::string& label, const std::string& name, const std::string& args_js = "undefined") {
    return js(label, "try { return {ok: await window.__HOST__.invoke(" + nlohmann::json(name).dump() + ", " + args_js +
                         ")}; } catch (e) { return {err: e}; }");
  }

 private:
  TempDir dir_;
  LogCapture log_{LogCapture::Echo::to_stderr};
  std::unique_ptr<GLibLoop> loop_;
  std::unique_ptr<servers::Store> store_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<EventTap> tap_;
  std::unique_ptr<webview::gtk::Backend> backend_;
  std::unique_ptr<RecordingHost> host_;
  std::map<std::string, webview::PageId> raw_pages_;
  std::string last_js_error_;
};

// A servers.json holding these servers (origin, title), in order, and the current one.
inline std::string store_with(const std::vector<std::pair<std::string, std::string>>& servers,
                              const std::optional<std::string>& current = std::nullopt) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [origin, title] : servers) list.push_back({{"origin", origin}, {"title", title}});
  return nlohmann::json{{"servers", list}, {"current", current ? nlohmann::json(*current) : nlohmann::json(nullptr)}}
      .dump();
}

}  // namespace tovanu::testing
