// SPDX-License-Identifier: GPL-3.0-or-later
/* The floor of the benchmarks: the least a WebKitGTK host with the client's shape can do.
 *
 *   tovanu-bench-floor [--cache-model viewer|document|browser] [--memory-limit MB] [--related yes] URL...
 *
 * One 1280x860 window; one web view per URL, stacked in it and sharing one web context, one
 * website data manager and one user content manager, with one script message handler with reply
 * ("floor") that answers the constant 1. The last view is in front, the others hidden, the way the
 * client keeps its start page behind the current server's page. Lines on standard input add views
 * the way a user opens pages in the client:
 *
 *   open URL     a new view in front, the one before it hidden
 *   show N       the N-th view (from 0) in front
 *
 * Settings follow the client's where they change cost (hardware acceleration never, the web
 * browser cache model): anything more would make the floor a different program, anything less
 * would not be a floor. The options try other engine settings for the same pages: the benchmarks
 * run without them, the measurements behind proposals for the client's settings use them. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget* overlay;
static WebKitWebContext* context;
static WebKitUserContentManager* content;
static WebKitSettings* settings;
static GPtrArray* views;
static gboolean related;  // server views after the first share its web process

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(message), 1);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void show_only(guint index) {
  for (guint i = 0; i < views->len; ++i) {
    GtkWidget* view = g_ptr_array_index(views, i);
    if (i == index) {
      gtk_widget_show(view);
      gtk_widget_grab_focus(view);
    } else {
      gtk_widget_hide(view);
    }
  }
}

static void open_view(const char* url) {
  GtkWidget* view;
  if (related && views->len >= 2) {
    // As the client would do it: the shared process, but each page with its own content manager.
    WebKitUserContentManager* own = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(own, "floor", NULL);
    g_signal_connect(own, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", g_ptr_array_index(views, 1),
                                   "user-content-manager", own, "settings", settings, NULL));
    g_object_unref(own);
  } else {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "settings", settings, NULL));
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
  g_ptr_array_add(views, view);
  show_only(views->len - 1);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  gchar* line = NULL;
  GIOStatus status = g_io_channel_read_line(channel, &line, NULL, NULL, NULL);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (line) {
    g_strchomp(line);
    if (g_str_has_prefix(line, "open "))
      open_view(line + 5);
    else if (g_str_has_prefix(line, "show "))
      show_only((guint)strtoul(line + 5, NULL, 10));
    g_free(line);
  }
  return G_SOURCE_CONTINUE;
}

static int usage(const char* name) {
  fprintf(stderr, "usage: %s [--cache-model viewer|document|browser] [--memory-limit MB] [--related yes] URL...\n", name);
  return 2;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitCacheModel cache_model = WEBKIT_CACHE_MODEL_WEB_BROWSER;
  unsigned memory_limit = 0;
  int first = 1;
  for (; first + 1 < argc && g_str_has_prefix(argv[first], "--"); first += 2) {
    const char* value = argv[first + 1];
    if (strcmp(argv[first], "--cache-model") == 0 && strcmp(value, "viewer") == 0)
      cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    else if (strcmp(argv[first], "--cache-model") == 0 && strcmp(value, "document") == 0)
      cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
    else if (strcmp(argv[first], "--cache-model") == 0 && strcmp(value, "browser") == 0)
      cache_model = WEBKIT_CACHE_MODEL_WEB_BROWSER;
    else if (strcmp(argv[first], "--related") == 0 && strcmp(value, "yes") == 0)
      related = TRUE;
    else if (strcmp(argv[first], "--memory-limit") == 0 && atoi(value) > 0)
      memory_limit = (unsigned)atoi(value);
    else
      return usage(argv[0]);
  }
  if (first >= argc) return usage(argv[0]);

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "tovanu-bench-floor", NULL);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "tovanu-bench-floor", NULL);
  WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL));
  WebKitMemoryPressureSettings* pressure = NULL;
  if (memory_limit) {
    pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, memory_limit);
  }
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                            "memory-pressure-settings", pressure, NULL));
  if (pressure) webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, cache_model);

  settings = webkit_settings_new();
  g_object_set(settings, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, NULL);

  content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(window);

  views = g_ptr_array_new();
  for (int i = first; i < argc; ++i) open_view(argv[i]);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);

  gtk_main();
  g_free(data_dir);
  g_free(cache_dir);
  return 0;
}
