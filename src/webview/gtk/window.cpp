// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: one frameless GTK window whose content is an overlay of the pages' views.
#include "webview/gtk/impl.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace tovanu::webview::gtk {
namespace {

// Runs for a close by the user and for WindowOp::close alike. It only reports the request; GTK's
// default handling of delete-event then destroys the window, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, Backend::Impl* impl) {
  impl->events.on_close_requested();
  return FALSE;  // the close goes ahead
}

void on_destroy(GtkWidget*, Backend::Impl* impl) {
  // The pages' views go right after this, each raising its page's close.
  find_bar_window_gone(*impl);
  zoom_indicator_window_gone(*impl);
  if (impl->geometry_source) g_source_remove(std::exchange(impl->geometry_source, 0));
  impl->window.reset();
  impl->overlay = nullptr;
  impl->close_menu();
  if (gtk_main_level() > 0) gtk_main_quit();
}

// An empty title bar of no height: the system draws no frame, yet GTK keeps its client-side shadow
// and the resize edges around the window.
GtkWidget* empty_title_bar() {
  // The new box has a floating reference, which the window takes over in gtk_window_set_titlebar.
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(),
                                  "box.tovanu-no-titlebar { min-height: 0; padding: 0; margin: 0; border: none; "
                                  "background: none; box-shadow: none; }",
                                  -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_class(style, "tovanu-no-titlebar");
  // The style context keeps its own reference to the provider, so the local one may go at the end
  // of the function.
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_widget_set_size_request(bar, -1, 0);
  return bar;
}

}  // namespace

Status Backend::create_window(const WindowDefinition& definition) {
  Impl& impl = *impl_;
  if (impl.window) return fail("the window " + definition.label + " exists already");
  // GTK keeps toplevels alive itself; this reference keeps the pointer good until "destroy".
  auto window = GRef<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* gtk_window = GTK_WINDOW(window.get());
  gtk_window_set_title(gtk_window, definition.title.c_str());
  gtk_window_set_default_size(gtk_window, definition.width, definition.height);
  if (definition.x && definition.y)
    gtk_window_move(gtk_window, *definition.x, *definition.y);
  else
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (definition.maximized) gtk_window_maximize(gtk_window);
  impl.normal_width = definition.width;
  impl.normal_height = definition.height;
  impl.normal_x = definition.x;
  impl.normal_y = definition.y;
  GdkGeometry hints{};
  hints.min_width = definition.min_width;
  hints.min_height = definition.min_height;
  gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(gtk_window, definition.resizable);
  gtk_window_set_icon_name(gtk_window, "social.tovanu.Desktop");
  auto icon = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_resource((std::string(RESOURCE_ROOT) + "icons/128x128.png").c_str(), nullptr));
  if (icon) gtk_window_set_icon(gtk_window, icon.get());

  if (!definition.decorations) {
    GtkWidget* bar = empty_title_bar();
    gtk_window_set_titlebar(gtk_window, bar);
    gtk_widget_show(bar);
  }

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  // The client's own controls that stay over whichever page shows (the download button) are
  // overlays of an overlay around the pages'.
  GtkWidget* chrome = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(chrome), overlay);
  gtk_container_add(GTK_CONTAINER(window.get()), chrome);

  g_signal_connect(window.get(), "delete-event", G_CALLBACK(on_delete), &impl);
  g_signal_connect(window.get(), "destroy", G_CALLBACK(on_destroy), &impl);

  impl.window = window;
  impl.overlay = overlay;
  if (impl.application) gtk_application_add_window(impl.application.get(), gtk_window);
  connect_window_geometry(impl);
  connect_window_keys(impl);
  gtk_widget_show_all(window.get());
  gtk_window_present(gtk_window);
  return {};
}

namespace {

// Fullscreen and tiled count as maximised too, so their sizes never replace the normal one: a
// window tiled to 960x1080 still reports 1280x860. Before the window is realized there is no state
// to read, and GTK's own flag answers.
bool is_maximized(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return gtk_window_is_maximized(window);
  auto state = gdk_window_get_state(surface);
  return state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
}

// Reports the window's geometry once it has held still for a moment: a resize moves it many
// times a second.
gboolean report_geometry(gpointer data) {
  auto* impl = static_cast<Backend::Impl*>(data);
  impl->geometry_source = 0;
  if (!impl->window) return G_SOURCE_REMOVE;
  GtkWindow* window = GTK_WINDOW(impl->window.get());
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) return G_SOURCE_REMOVE;
  bool maximized = is_maximized(window);
  if (!maximized) {
    gtk_window_get_size(window, &impl->normal_width, &impl->normal_height);
    // Wayland keeps the place of windows to the compositor.
#ifdef GDK_WINDOWING_WAYLAND
    bool placed = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
    bool placed = true;
#endif
    if (placed) {
      // The place gtk_window_move takes: the frame's top-left, the border GTK draws around a
      // window without a system frame included. gtk_window_get_position would leave that border
      // out, and the window would come back that much further down and right at every start.
      GdkRectangle frame{};
      if (surface) {
        gdk_window_get_frame_extents(surface, &frame);
      } else {
        gtk_window_get_position(window, &frame.x, &frame.y);
      }
      impl->normal_x = frame.x;
      impl->normal_y = frame.y;
    }
  }
  WindowGeometry geometry{impl->normal_width, impl->normal_height, impl->normal_x, impl->normal_y, maximized};
  if (geometry.width <= 0 || geometry.height <= 0 || geometry == impl->geometry) return G_SOURCE_REMOVE;
  impl->geometry = geometry;
  impl->events.on_window_geometry(geometry);
  return G_SOURCE_REMOVE;
}

// Each call restarts the 250 ms wait, so events at 0, 100 and 200 ms give one report at about 450
// ms.
void geometry_changed(Backend::Impl* impl) {
  if (impl->geometry_source) g_source_remove(impl->geometry_source);
  impl->geometry_source = g_timeout_add(250, report_geometry, impl);
}

gboolean on_configure(GtkWidget*, GdkEvent*, Backend::Impl* impl) {
  geometry_changed(impl);
  // FALSE lets GTK go on with its own handling of the event.
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEvent*, Backend::Impl* impl) {
  geometry_changed(impl);
  return FALSE;
}

}  // namespace

void connect_window_geometry(Backend::Impl& impl) {
  g_signal_connect(impl.window.get(), "configure-event", G_CALLBACK(on_configure), &impl);
  g_signal_connect(impl.window.get(), "window-state-event", G_CALLBACK(on_window_state), &impl);
}

std::vector<Rect> Backend::work_areas() const {
  std::vector<Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  auto add = [&](GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // Room for the border GTK draws around the content of a window without a system frame (about
    // 10 logical pixels each way without a compositor; the shadow with one may go off-screen).
    constexpr int FRAME = 24;
    // Only the size shrinks, never the origin: a 1920x1080 area at 0,0 becomes 1896x1056 at 0,0.
    // The floor of 1 keeps tiny areas positive.
    areas.push_back({area.x, area.y, std::max(area.width - FRAME, 1), std::max(area.height - FRAME, 1)});
  };
  // GDK may name no primary monitor; the list then simply follows GDK's order. With monitor 1 as
  // primary of two, the order is 1, 0.
  if (primary) add(primary);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i); monitor && monitor != primary) add(monitor);
  return areas;
}

bool Backend::has_window() const { return static_cast<bool>(impl_->window); }

Status Backend::set_title(const std::string& title) {
  // Setting a title without a window counts as success, unlike window_op, which fails.
  if (!impl_->window) return {};
  gtk_window_set_title(GTK_WINDOW(impl_->window.get()), title.c_str());
  return {};
}

Status Backend::window_op(WindowOp op) {
  if (!impl_->window) return fail("The main window does not exist.");
  // Held: closing destroys the window in the middle of this.
  GRef<GtkWidget> held = impl_->window;
  auto* window = GTK_WINDOW(held.get());
  switch (op) {
    case WindowOp::minimize: gtk_window_iconify(window); break;
    case WindowOp::toggle_maximize:
    case WindowOp::drag_toggle_maximize:
      // Asks GTK's maximised flag rather than is_maximized, so a window that is merely tiled gets
      // maximised.
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case WindowOp::close: gtk_window_close(window); break;
    case WindowOp::start_drag:
      // The window manager takes over the drag from a button press, so it is given the root
      // position and time of the press kept in Impl.
      gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, static_cast<int>(impl_->press_root_x),
                                 static_cast<int>(impl_->press_root_y), impl_->press_time);
      break;
  }
  return {};
}

// Success means that the launch was accepted, not that the application has opened the address.
Status Backend::open_uri(const std::string& uri) {
  GErrorHolder error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return fail(error.message());
  return {};
}

}  // namespace tovanu::webview::gtk
