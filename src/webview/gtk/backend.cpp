#include "webview/gtk/backend.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "util/log.h"
#include "webview/gtk/gobject_ptr.h"

// Generated from the embedded files by glib-compile-resources.
extern "C" void tovanu_resources_register_resource(void);

namespace tovanu::webview::gtk {
namespace {

constexpr const char* RESOURCE_ROOT = "/social/tovanu/Desktop/";
constexpr const char* CHANNEL = "tovanu";

std::string lookup_text_resource(const std::string& name) {
  GErrorHolder error;
  GBytes* bytes = g_resources_lookup_data((std::string(RESOURCE_ROOT) + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                          error.out());
  if (!bytes) return {};
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

void replace_all(std::string& text, const std::string& token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

// A fresh 128-bit secret per page, shared only with that page's injected top-frame script.
std::string new_secret() {
  std::random_device random;
  std::string out;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out.push_back(hex[random() & 15]);
  return out;
}

const char* mime_type_for(const std::string& path) {
  auto ends = [&](const char* suffix) {
    std::string s(suffix);
    return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".txt")) return "text/plain";
  return "application/octet-stream";
}

std::string no_page(const std::string& label) { return "there is no page labelled " + label; }

// How deeply arrays and objects nest in a JSON text. Calls from pages are read only when they nest
// shallowly: copying and re-serialising a value recurses once per level.
std::size_t json_nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

constexpr std::size_t MAX_CALL_NESTING = 64;

}  // namespace

struct PageEntry {
  Backend::Impl* impl = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;  // owned by the widget tree
  GRef<WebKitUserContentManager> content;
  std::string secret;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::optional<std::string> first_url;  // the first load, until it starts (see start_first_loads)
};

struct Backend::Impl {
  explicit Impl(HostEvents& e) : events(e) {}

  HostEvents& events;
  BackendOptions options;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GRef<WebKitWebsiteDataManager> data_manager;
  GRef<WebKitWebContext> context;
  GRef<WebKitSettings> settings;
  std::map<std::string, std::unique_ptr<PageEntry>> pages;
  std::string host_script;
  std::string desktop_script;
  std::atomic<bool> loop_ended{false};

  // The switcher menu on screen, if any: a new one replaces it rather than piling up.
  GtkWidget* menu = nullptr;

  // The last primary-button press inside a page: window moves start from it.
  guint32 press_time = GDK_CURRENT_TIME;
  double press_root_x = 0, press_root_y = 0;

  // First loads. A page's first load starts once the main loop is idle again, so that the pages
  // made in one go (at start: the start page, then the current server's page, which hides it)
  // are sorted first: pages in view load at once, hidden ones after the pages in view have
  // finished their first load, or after a few seconds at most. At start this gives the server's
  // page the machine to itself instead of sharing it with the hidden start page.
  guint first_loads_source = 0;
  guint hidden_loads_source = 0;
  std::set<std::string> awaited;  // pages in view whose first load is running

  static constexpr guint HIDDEN_LOADS_WAIT_MS = 3000;

  PageEntry* find(const std::string& label) const {
    auto it = pages.find(label);
    return it == pages.end() ? nullptr : it->second.get();
  }

  void begin_first_load(PageEntry* entry) {
    if (!entry->first_url) return;
    std::string url = std::move(*entry->first_url);
    entry->first_url.reset();
    webkit_web_view_load_uri(entry->view, url.c_str());
  }

  // Callback of a one-shot main-loop source kept in `Source`: forgets the source, then runs `Run`.
  template <guint Impl::*Source, void (Impl::*Run)()>
  static gboolean run_once(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->*Source = 0;
    (impl->*Run)();
    return G_SOURCE_REMOVE;
  }

  void schedule_first_loads() {
    if (!first_loads_source)
      first_loads_source = g_idle_add(run_once<&Impl::first_loads_source, &Impl::start_first_loads>, this);
  }

  void start_first_loads() {
    bool hidden_waiting = false;
    for (auto& [label, entry] : pages) {
      if (!entry->first_url) continue;
      if (gtk_widget_get_visible(GTK_WIDGET(entry->view))) {
        awaited.insert(label);
        begin_first_load(entry.get());
      } else {
        hidden_waiting = true;
      }
    }
    if (!hidden_waiting) return;
    // Pages in view, shown before this ran, may be loading already: they are awaited too.
    if (awaited.empty()) return start_hidden_loads();
    if (!hidden_loads_source)
      hidden_loads_source = g_timeout_add(HIDDEN_LOADS_WAIT_MS,
                                          run_once<&Impl::hidden_loads_source, &Impl::start_hidden_loads>, this);
  }

  void start_hidden_loads() {
    if (hidden_loads_source) g_source_remove(std::exchange(hidden_loads_source, 0));
    awaited.clear();
    for (auto& [label, entry] : pages) begin_first_load(entry.get());
  }

  void first_load_ended(const std::string& label) {
    if (awaited.erase(label) && awaited.empty()) start_hidden_loads();
  }

  void forget_page(PageEntry* entry) {
    *entry->alive = false;
    g_signal_handlers_disconnect_by_data(entry->view, entry);
    g_signal_handlers_disconnect_by_data(entry->content.get(), entry);
    webkit_user_content_manager_unregister_script_message_handler(entry->content.get(), CHANNEL);
    std::string label = entry->label;
    pages.erase(label);
    first_load_ended(label);
  }
};

// ---------------------------------------------------------------------------------------------
// The asset scheme: the start page's files, straight from the embedded resources.

static void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(ASSET_ORIGIN) + "/";
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  if (uri.rfind(prefix, 0) != 0 || path.find("..") != std::string::npos) {
    GErrorHolder error;
    g_set_error(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, *error.out());
    return;
  }
  if (path == "/") path = "/index.html";
  std::string resource = std::string(RESOURCE_ROOT) + "ui" + path;
  GErrorHolder error;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out());
  if (!bytes) {
    GErrorHolder not_found;
    g_set_error(not_found.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, *not_found.out());
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type_for(path));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---------------------------------------------------------------------------------------------
// Page signals.

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  PageEntry* entry) {
  Backend::Impl* impl = entry->impl;
  auto answer = [reply, context = GRef<JSCContext>::ref(jsc_value_get_context(message))](const std::string& json) {
    auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), json.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  };
  auto refuse = [&](const std::string& name) {
    answer(nlohmann::json{{"err", "Command " + name + " not allowed by ACL"}}.dump());
  };

  nlohmann::json call;
  if (jsc_value_is_string(message)) {
    GCharPtr text(jsc_value_to_string(message));
    if (json_nesting(text.get()) > MAX_CALL_NESTING) {
      answer(nlohmann::json{{"err", "The call's arguments nest too deeply."}}.dump());
      return TRUE;
    }
    call = nlohmann::json::parse(text.get(), nullptr, false);
  }
  std::string name = call.is_object() && call.contains("n") && call["n"].is_string() ? call["n"].get<std::string>() : "";
  // Only the page's own top-frame script knows the secret: posts from frames or from page code
  // that reached the channel directly are refused like any call without permission.
  if (!call.is_object() || !call.contains("t") || !call["t"].is_string() || call["t"].get<std::string>() != entry->secret) {
    refuse(name);
    return TRUE;
  }

  PageCall page_call;
  page_call.label = entry->label;
  if (const char* uri = webkit_web_view_get_uri(entry->view)) page_call.page_url = uri;
  page_call.window_op = call.value("k", "") == "window";
  page_call.name = name;
  auto args = call.contains("a") ? call["a"] : nlohmann::json::object();
  page_call.args_json = args.is_null() ? "{}" : args.dump();

  webkit_script_message_reply_ref(reply);
  std::shared_ptr<WebKitScriptMessageReply> held(reply, webkit_script_message_reply_unref);
  std::weak_ptr<bool> alive = entry->alive;
  auto context = GRef<JSCContext>::ref(jsc_value_get_context(message));
  impl->events.on_call(std::move(page_call), [held, alive, context](Result<std::string> result) {
    if (alive.expired()) return;  // the page has closed: the answer has no one to go to
    nlohmann::json wire = nlohmann::json::object();
    if (result)
      wire["ok"] = nlohmann::json::parse(*result, nullptr, false);
    else
      wire["err"] = result.error();
    auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), wire.dump().c_str()));
    webkit_script_message_reply_return_value(held.get(), value.get());
  });
  return TRUE;
}

static std::string request_uri_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 PageEntry* entry) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = request_uri_of(action);
    std::string label = entry->label;
    webkit_policy_decision_ignore(decision);
    entry->impl->events.on_new_window(label, uri);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // A file dropped on a page would replace the page with the file: keep the page instead.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = request_uri_of(action);
    if (uri.rfind("file:", 0) == 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Scripts opening windows: the request goes to the link handling and no window is made.
static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, PageEntry* entry) {
  std::string uri = request_uri_of(action);
  std::string label = entry->label;
  if (!uri.empty() && uri != "about:blank") entry->impl->events.on_new_window(label, uri);
  return nullptr;
}

static gboolean on_button_press(GtkWidget*, GdkEventButton* event, PageEntry* entry) {
  if (event->button == GDK_BUTTON_PRIMARY) {
    entry->impl->press_time = event->time;
    entry->impl->press_root_x = event->x_root;
    entry->impl->press_root_y = event->y_root;
  }
  return FALSE;
}

static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      PageEntry* entry) {
  log_line("the page " + entry->label + " stopped" +
           (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? " (out of memory)" : "") + "; reloading it");
  webkit_web_view_reload(view);
}

static void on_view_destroyed(GtkWidget*, PageEntry* entry) { entry->impl->forget_page(entry); }

static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, PageEntry* entry) {
  if (event == WEBKIT_LOAD_FINISHED) entry->impl->first_load_ended(entry->label);
}

// ---------------------------------------------------------------------------------------------

Backend::Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Backend::~Backend() {
  for (guint* source : {&impl_->first_loads_source, &impl_->hidden_loads_source})
    if (*source) g_source_remove(std::exchange(*source, 0));
  // Pages closing with the window start no loads on their way out.
  impl_->awaited.clear();
  for (auto& [label, entry] : impl_->pages) entry->first_url.reset();
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

Result<std::unique_ptr<Backend>> Backend::create(const BackendOptions& options, HostEvents& events) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  static std::once_flag registered;
  std::call_once(registered, [] { tovanu_resources_register_resource(); });
  auto impl = std::make_unique<Impl>(events);
  impl->options = options;
  impl->host_script = lookup_text_resource("scripts/host.js");
  impl->desktop_script = lookup_text_resource("scripts/desktop.js");
  if (impl->host_script.empty() || impl->desktop_script.empty()) return fail("the page scripts are missing from the build");

  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  impl->data_manager = GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", options.data_dir.c_str(),
                   "base-cache-directory", options.cache_dir.c_str(), nullptr)));
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(impl->data_manager.get());
  webkit_cookie_manager_set_persistent_storage(cookies, (options.data_dir / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  impl->context = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(impl->data_manager.get()));
  webkit_web_context_set_cache_model(impl->context.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
  webkit_web_context_register_uri_scheme(impl->context.get(), ASSET_SCHEME, on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);

  impl->settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  g_object_set(impl->settings.get(), "enable-developer-extras", FALSE, "media-playback-requires-user-gesture", FALSE,
               "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

  return std::unique_ptr<Backend>(new Backend(std::move(impl)));
}

void Backend::run() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->events.on_ready();
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  gtk_main();
  impl_->events.on_exit();
  end();
}

void Backend::end() {
  impl_->loop_ended = true;
  // Work posted while the loop was ending is dropped; whoever waits for it learns so at once.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Status Backend::create_window(const WindowDefinition& definition) {
  if (impl_->window) return fail("the window " + definition.label + " exists already");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), definition.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), definition.width, definition.height);
  GdkGeometry hints{};
  hints.min_width = definition.min_width;
  hints.min_height = definition.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), definition.resizable);
  gtk_window_set_icon_name(GTK_WINDOW(window), "social.tovanu.Desktop");
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource((std::string(RESOURCE_ROOT) + "icons/128x128.png").c_str(), nullptr)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }

  if (!definition.decorations) {
    // An empty title bar of no height: the system draws no frame, yet GTK keeps its client-side
    // shadow and the resize edges around the window.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    "box.tovanu-no-titlebar { min-height: 0; padding: 0; margin: 0; border: none; "
                                    "background: none; box-shadow: none; }",
                                    -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(bar);
    gtk_style_context_add_class(style, "tovanu-no-titlebar");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_size_request(bar, -1, 0);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
    gtk_widget_show(bar);
  }

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), overlay);

  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Impl* impl) -> gboolean {
                     impl->events.on_close_requested();
                     return FALSE;  // the close goes ahead
                   }),
                   impl_.get());
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, Impl* impl) {
                     impl->window = nullptr;
                     impl->overlay = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   impl_.get());

  impl_->window = window;
  impl_->overlay = overlay;
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

bool Backend::has_window() const { return impl_->window != nullptr; }

Status Backend::set_title(const std::string& title) {
  if (!impl_->window) return {};
  gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
  return {};
}

Status Backend::window_op(WindowOp op) {
  auto* window = GTK_WINDOW(impl_->window);
  if (!window) return fail("The main window does not exist.");
  switch (op) {
    case WindowOp::minimize:
      gtk_window_iconify(window);
      break;
    case WindowOp::toggle_maximize:
    case WindowOp::drag_toggle_maximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case WindowOp::close:
      gtk_window_close(window);
      break;
    case WindowOp::start_drag:
      gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, static_cast<int>(impl_->press_root_x),
                                 static_cast<int>(impl_->press_root_y), impl_->press_time);
      break;
  }
  return {};
}

Status Backend::create_page(const std::string& label, const std::string& url) {
  if (!impl_->window) {
    log_line("the main window exists before any page");
    std::abort();
  }
  if (impl_->find(label)) return fail("a page labelled " + label + " exists already");

  auto entry = std::make_unique<PageEntry>();
  entry->impl = impl_.get();
  entry->label = label;
  entry->secret = new_secret();
  entry->content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());

  std::string host_script = impl_->host_script;
  replace_all(host_script, "__SECRET__", entry->secret);
  std::string desktop_script = impl_->desktop_script;
  replace_all(desktop_script, "__PLATFORM__", PLATFORM);
  for (const std::string* source : {&host_script, &desktop_script}) {
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(entry->content.get(), script);
    webkit_user_script_unref(script);
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(entry->content.get(), CHANNEL, nullptr))
    return fail("cannot open the page bridge for " + label);
  g_signal_connect(entry->content.get(), "script-message-with-reply-received::tovanu", G_CALLBACK(on_script_message),
                   entry.get());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(),
                                            "user-content-manager", entry->content.get(), "settings",
                                            impl_->settings.get(), nullptr));
  entry->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), entry.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), entry.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), entry.get());
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), entry.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), entry.get());

  gtk_overlay_add_overlay(GTK_OVERLAY(impl_->overlay), GTK_WIDGET(view));
  gtk_widget_set_halign(GTK_WIDGET(view), GTK_ALIGN_FILL);
  gtk_widget_set_valign(GTK_WIDGET(view), GTK_ALIGN_FILL);
  gtk_widget_show(GTK_WIDGET(view));
  entry->first_url = url;
  impl_->pages.emplace(label, std::move(entry));
  impl_->schedule_first_loads();
  return {};
}

bool Backend::has_page(const std::string& label) const { return impl_->find(label) != nullptr; }

Status Backend::show_page(const std::string& label) {
  auto* entry = impl_->find(label);
  if (!entry) return fail(no_page(label));
  gtk_widget_show(GTK_WIDGET(entry->view));
  if (entry->first_url) {  // a page brought to view waits for nothing, and hidden ones wait for it
    impl_->awaited.insert(label);
    impl_->begin_first_load(entry);
  }
  return {};
}

Status Backend::hide_page(const std::string& label) {
  auto* entry = impl_->find(label);
  if (!entry) return fail(no_page(label));
  gtk_widget_hide(GTK_WIDGET(entry->view));
  return {};
}

Status Backend::focus_page(const std::string& label) {
  auto* entry = impl_->find(label);
  if (!entry) return fail(no_page(label));
  gtk_widget_grab_focus(GTK_WIDGET(entry->view));
  return {};
}

Status Backend::reload_page(const std::string& label) {
  auto* entry = impl_->find(label);
  if (!entry) return fail(no_page(label));
  if (entry->first_url)
    impl_->begin_first_load(entry);
  else
    webkit_web_view_reload(entry->view);
  return {};
}

Status Backend::load_url(const std::string& label, const std::string& url) {
  auto* entry = impl_->find(label);
  if (!entry) return fail(no_page(label));
  entry->first_url.reset();  // this load replaces a first load still waiting
  webkit_web_view_load_uri(entry->view, url.c_str());
  return {};
}

Status Backend::close_page(const std::string& label) {
  auto* entry = impl_->find(label);
  if (!entry) return fail(no_page(label));
  GtkWidget* view = GTK_WIDGET(entry->view);
  impl_->forget_page(entry);
  gtk_widget_destroy(view);
  return {};
}

std::optional<std::string> Backend::page_url(const std::string& label) const {
  auto* entry = impl_->find(label);
  if (!entry) return std::nullopt;
  if (entry->first_url) return entry->first_url;
  const char* uri = webkit_web_view_get_uri(entry->view);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

Status Backend::popup_menu(const Menu& model, double x, double y) {
  if (!impl_->window) return fail("The main window does not exist.");
  GdkWindow* target = gtk_widget_get_window(impl_->window);
  if (!target) return fail("the main window is not shown");

  if (impl_->menu) {
    gtk_menu_popdown(GTK_MENU(impl_->menu));  // lets go of its grab before it goes
    gtk_widget_destroy(impl_->menu);
  }
  GtkWidget* menu = gtk_menu_new();
  impl_->menu = menu;
  g_signal_connect(menu, "destroy", G_CALLBACK(+[](GtkWidget* gone, Impl* impl) {
                     if (impl->menu == gone) impl->menu = nullptr;
                   }),
                   impl_.get());
  for (const auto& item : model) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::check:
        widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::plain:
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind != MenuItem::Kind::separator) {
      g_object_set_data_full(G_OBJECT(widget), "tovanu-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, Impl* impl) {
                         std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "tovanu-id"));
                         impl->events.on_menu_event(id);
                       }),
                       impl_.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), impl_->window, nullptr);
  // The menu is built for one showing and goes away once it closes.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destroyed after the chosen item's activation has run; held until then.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer widget) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(widget));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);

  int wx = 0, wy = 0;
  gtk_widget_translate_coordinates(impl_->overlay, impl_->window, static_cast<int>(x), static_cast<int>(y), &wx, &wy);
  GdkRectangle rect{wx, wy, 1, 1};
  // The press that led the page to ask for the menu serves as its trigger, so the menu can grab
  // the pointer the way a menu opened straight from a click does.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(target));
  trigger->button.time = impl_->press_time;
  trigger->button.button = GDK_BUTTON_PRIMARY;
  trigger->button.x_root = impl_->press_root_x;
  trigger->button.y_root = impl_->press_root_y;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target)))
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  gtk_menu_popup_at_rect(GTK_MENU(menu), target, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

Status Backend::open_uri(const std::string& uri) {
  GErrorHolder error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return fail(error.message());
  return {};
}

void Backend::read_cookies(const std::string& url,
                           std::function<void(std::optional<std::vector<Cookie>>)> done) {
  using Done = std::function<void(std::optional<std::vector<Cookie>>)>;
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(impl_->data_manager.get());
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GErrorHolder error;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
        if (error) return (*done)(std::nullopt);
        std::vector<Cookie> cookies;
        for (GList* it = list; it; it = it->next) {
          auto* cookie = static_cast<SoupCookie*>(it->data);
          cookies.push_back(Cookie{soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*done)(std::move(cookies));
      },
      new Done(std::move(done)));
}

void Backend::run_javascript(const std::string& label, const std::string& body,
                             std::function<void(Result<std::string>)> done) {
  using Done = std::function<void(Result<std::string>)>;
  auto* entry = impl_->find(label);
  if (!entry) return done(fail(no_page(label)));
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      entry->view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GErrorHolder error;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out());
        if (!value) return (*done)(fail(error.message()));
        auto owned = GRef<JSCValue>::adopt(value);
        if (jsc_value_is_undefined(value)) return (*done)(std::string("null"));
        GCharPtr text(jsc_value_to_string(value));
        (*done)(std::string(text.get()));
      },
      new Done(std::move(done)));
}

bool Backend::post(std::function<void()> work) {
  using Work = std::function<void()>;
  struct Posted {
    Impl* impl;
    Work work;
  };
  if (impl_->loop_ended) return false;
  // Always queued, also from the main thread itself: work posted from inside a webview or menu
  // callback runs after that callback has returned.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (!posted->impl->loop_ended) posted->work();
        return G_SOURCE_REMOVE;
      },
      new Posted{impl_.get(), std::move(work)}, [](gpointer data) { delete static_cast<Posted*>(data); });
  return true;
}

}  // namespace tovanu::webview::gtk
