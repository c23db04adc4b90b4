// SPDX-License-Identifier: GPL-3.0-or-later
// The backend's life: GTK and the shared web context at creation, the main loop, and the end,
// after which nothing of it runs.
#include "webview/gtk/backend.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "webview/gtk/application.h"
#include "webview/gtk/impl.h"

// Generated from the embedded files by glib-compile-resources.
extern "C" void tovanu_resources_register_resource(void);

namespace tovanu::webview::gtk {
void replace_all(std::string& text, const std::string& token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

namespace {

// Whether pages would be drawn by a software rasteriser: GL is told to be software, or the machine
// has no DRM render node but a virtual one (vgem draws nothing). Reads two directories and an
// environment variable: no GL context is made, which alone costs more than the answer is worth.
bool renders_in_software() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
      forced && *forced && std::string_view(forced) != "0" && std::string_view(forced) != "false")
    return true;
  if (const char* driver = std::getenv("GALLIUM_DRIVER")) {
    std::string_view name(driver);
    if (name == "llvmpipe" || name == "softpipe" || name == "swr") return true;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    std::string node = entry.path().filename().string();
    if (!node.starts_with("renderD")) continue;
    auto driver = std::filesystem::read_symlink("/sys/class/drm/" + node + "/device/driver", ec);
    if (ec || driver.filename() != "vgem") return false;
  }
  return true;
}

// Every web process may use a quarter of the machine's memory, between 1 and 2 GiB; past that the
// engine first frees what it can and then ends the process (the page then reports its process
// gone, and the client decides what to show). Without a limit a page could take the machine.
std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> web_process_memory() {
  std::unique_ptr<WebKitMemoryPressureSettings, decltype(&webkit_memory_pressure_settings_free)> settings(
      webkit_memory_pressure_settings_new(), webkit_memory_pressure_settings_free);
  long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  guint64 machine_mib = pages > 0 && page_size > 0 ? static_cast<guint64>(pages) * page_size / (1024 * 1024) : 4096;
  guint limit_mib = static_cast<guint>(std::clamp<guint64>(machine_mib / 4, 1024, 2048));
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mib);
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  return settings;
}

}  // namespace

std::string no_page(PageId page) { return "there is no page " + std::to_string(page.value); }

// Spelling in every page's editable fields, in the user's languages that have a dictionary. The
// engine loads the dictionaries into this process as soon as it is given the languages, several
// MiB of heap, so that waits for the user's first key or button press in a page, which the engine
// hears only after this has run: the word being typed, or the one under a right-click, is checked.
void enable_spelling(Backend::Impl& impl) {
  if (std::exchange(impl.spelling_enabled, true)) return;
  auto languages = spelling_languages();
  if (languages.empty()) return;
  std::vector<const char*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(impl.context.get(), names.data());
  webkit_web_context_set_spell_checking_enabled(impl.context.get(), TRUE);
}

Result<std::unique_ptr<Backend>> Backend::create(const BackendOptions& options, HostEvents& events) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // Before anything is made: a second start makes nothing and writes nothing.
  GtkApplication* application = process_application(options.single_instance);
  if (options.single_instance) {
    if (auto status = hand_over_to_running_client(application, options.command_line)) {
      if (options.handed_over) options.handed_over(*status);
      return std::unique_ptr<Backend>();
    }
    if (options.hand_over_only) return std::unique_ptr<Backend>();
  }
  if (options.before_writing)
    if (auto claimed = options.before_writing(); !claimed) return fail(claimed.error());
  static std::once_flag registered;
  std::call_once(registered, [] { tovanu_resources_register_resource(); });

  auto impl = std::make_shared<Impl>(events);
  connect_application(*impl, application);
  impl->host_script = lookup_text_resource("scripts/host.js");
  impl->desktop_script = lookup_text_resource("scripts/desktop.js");
  if (impl->host_script.empty() || impl->desktop_script.empty())
    return fail("the page scripts are missing from the build");
  replace_all(impl->desktop_script, "__PLATFORM__", PLATFORM);

  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  impl->data_manager = GRef<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", options.data_dir.c_str(),
                   "base-cache-directory", options.cache_dir.c_str(), nullptr)));
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(impl->data_manager.get());
  webkit_cookie_manager_set_persistent_storage(cookies, (options.data_dir / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  auto memory = web_process_memory();
  impl->context = GRef<WebKitWebContext>::adopt(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", impl->data_manager.get(),
                                      "memory-pressure-settings", memory.get(), nullptr)));
  webkit_web_context_set_cache_model(impl->context.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
  webkit_web_context_register_uri_scheme(impl->context.get(), ASSET_SCHEME, answer_asset_request, nullptr, nullptr);
  // Secure and CORS-enabled, so that the start page's ES modules and local storage work.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);

  impl->settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  // The engine's own acceleration policy where the machine has a GPU; none where it would run on a
  // software rasteriser, which costs well over a hundred MiB per page for nothing the pages need.
  // No page cache: every document a page shows is a new one, with a bridge secret of its own (a
  // document restored from the cache would still hold the secret of its first showing).
  // Developer extras: the inspector opens from the client's key only (Ctrl+Shift+I).
  // Windows opened by scripts: the engine would drop those without a user gesture unheard; they
  // all reach the link rule instead ("create"), which decides by the page's recent input, and no
  // window is ever made.
  g_object_set(impl->settings.get(), "enable-developer-extras", TRUE, "media-playback-requires-user-gesture", FALSE,
               "enable-page-cache", FALSE, "javascript-can-open-windows-automatically", TRUE, nullptr);
  if (renders_in_software())
    g_object_set(impl->settings.get(), "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                 nullptr);
  connect_downloads(*impl);

  watch_system(*impl);
  connect_notification_permissions(*impl);
  return std::unique_ptr<Backend>(new Backend(std::move(impl)));
}

Backend::Backend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Backend::~Backend() {
  Impl& impl = *impl_;
  g_cancellable_cancel(impl.cancellable.get());
  unwatch_system(impl);
  end_notifications(impl);
  disconnect_application(impl);
  disconnect_downloads(impl);
  if (impl.geometry_source) g_source_remove(std::exchange(impl.geometry_source, 0));
  impl.close_menu();

  // The window is taken first, so that nothing asked from the page events below can make a page.
  GRef<GtkWidget> window = std::move(impl.window);
  impl.overlay = nullptr;
  if (window) g_signal_handlers_disconnect_by_data(window.get(), &impl);

  while (!impl.pages.empty()) {
    std::unique_ptr<Page> page = impl.take_page(*impl.pages.begin()->second);
    impl.closing.push_back({std::move(page->content), std::move(page->view)});
    impl.events.on_page_closed(page->id);
  }
  impl.destroy_closed_views();
  if (window) gtk_widget_destroy(window.get());
}

void Backend::run() {
  using Token = std::weak_ptr<Impl>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto impl = static_cast<Token*>(data)->lock()) {
          impl->events.on_ready();
          // Without a main window there is nothing to wait for.
          if (!impl->window && gtk_main_level() > 0) gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      new Token(impl_), [](gpointer data) { delete static_cast<Token*>(data); });
  // The signals stay caught through on_exit: one that comes while the store is written waits for
  // it instead of cutting it short.
  EndSignals signals(impl_);
  gtk_main();
  impl_->events.on_exit();
}

std::unique_ptr<Page> Backend::Impl::take_page(Page& page) {
  auto it = pages.find(page.id);
  std::unique_ptr<Page> taken = std::move(it->second);
  pages.erase(it);
  g_signal_handlers_disconnect_by_data(taken->view.get(), taken.get());
  g_signal_handlers_disconnect_by_data(taken->content.get(), taken.get());
  return taken;
}

void Backend::Impl::destroy_closed_views() {
  if (closing_source) g_source_remove(std::exchange(closing_source, 0));
  std::vector<Closing> views = std::move(closing);
  closing.clear();
  for (Closing& gone : views) {
    webkit_user_content_manager_unregister_script_message_handler(gone.content.get(), CHANNEL);
    gtk_widget_destroy(GTK_WIDGET(gone.view.get()));
  }
}

}  // namespace tovanu::webview::gtk
