// SPDX-License-Identifier: GPL-3.0-or-later
// Pages: one web view each, stacked in the main window, with the events and decisions of their
// loads handed to the logic above.
//
// Every handler below may raise an event in which the logic closes the very page it is about, so
// a handler reads what it needs from the page first and touches the page no more after the event.
#include <algorithm>
#include <string_view>

#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

// The secret goes into a script literal: only characters that need no quoting there.
bool is_plain_secret(std::string_view secret) {
  return !secret.empty() && std::ranges::all_of(secret, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string request_uri_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// A link clicked with Control or Shift held, or with the middle button, asks for a new tab.
bool is_new_tab_click(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  if (webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE) return true;
  return (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Page* page) {
  HostEvents& events = page->impl.events;
  const PageId id = page->id;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = request_uri_of(action);
      webkit_policy_decision_ignore(decision);
      events.on_new_window(id, uri, NewWindowKind::link);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = request_uri_of(action);
      // A file dropped on a page would replace the page with the file: keep the page instead.
      if (uri.starts_with("file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (is_new_tab_click(action)) {
        webkit_policy_decision_ignore(decision);
        events.on_new_window(id, uri, NewWindowKind::link);
        return TRUE;
      }
      if (!events.allow_navigation(id, uri, webkit_navigation_action_is_redirect(action))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
      // An error the engine cannot show, in place of the page itself, is a failed load; anything
      // else it cannot show is saved, as a browser would.
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      guint status = webkit_uri_response_get_status_code(response);
      if (status >= 400 && webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        const char* uri = webkit_uri_response_get_uri(response);
        webkit_policy_decision_ignore(decision);
        events.on_load_failed(id, {uri ? uri : "", LoadError::http, "the server answered " + std::to_string(status)});
        return TRUE;
      }
      // A frame inside the page never saves a file on its own: the logic hears of it and refuses.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        const char* uri = webkit_uri_response_get_uri(response);
        if (!events.allow_download(0, {id, uri ? uri : "", true})) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    default: return FALSE;
  }
}

// Scripts opening windows: the logic hears of every one, an empty or blank URL included, and no
// window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, Page* page) {
  page->impl.events.on_new_window(page->id, request_uri_of(action), NewWindowKind::script);
  return nullptr;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, Page* page) {
  if (event->button == GDK_BUTTON_PRIMARY) {
    page->impl.press_time = event->time;
    page->impl.press_root_x = event->x_root;
    page->impl.press_root_y = event->y_root;
  }
  enable_spelling(page->impl);
  page->impl.events.on_user_input(page->id);
  return FALSE;
}

// Keys the client did not take reach the focused view; the user typed them in the page.
gboolean on_view_key_press(GtkWidget*, GdkEventKey* event, Page* page) {
  if (event->is_modifier) return FALSE;
  enable_spelling(page->impl);
  page->impl.events.on_user_input(page->id);
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Page* page) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    ++page->document->generation;  // answers for the document before are dropped from here on
    const char* uri = webkit_web_view_get_uri(view);
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
    std::string type = mime ? mime : "";
    HostEvents& events = page->impl.events;
    const PageId id = page->id;
    events.on_document_committed(id, uri ? uri : "");
    events.on_document_type(id, type);
  } else if (event == WEBKIT_LOAD_FINISHED)
    page->impl.events.on_load_finished(page->id);
}

LoadError classify(const GError* error) {
  if (error->domain == G_RESOLVER_ERROR) return LoadError::host_not_found;
  if (error->domain == G_TLS_ERROR) return LoadError::tls;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT: return LoadError::timeout;
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadError::host_not_found;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED: return LoadError::cannot_connect;
      default: return LoadError::other;
    }
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) return LoadError::cannot_connect;
  return LoadError::other;
}

// A failed main load: the logic shows its own page for it, so the engine shows none. Loads that
// were cancelled or turned into a download or a refusal are not failures.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, Page* page) {
  // A refused port is a failure; other refusals (a download, a scheme no page shows) leave the
  // page as it is.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      (error->domain == WEBKIT_POLICY_ERROR && error->code != WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) ||
      error->domain == WEBKIT_PLUGIN_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR)
    return FALSE;
  page->impl.events.on_load_failed(page->id, {uri ? uri : "", classify(error), error->message ? error->message : ""});
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                                        Page* page) {
  page->impl.events.on_load_failed(
      page->id, {uri ? uri : "", LoadError::tls, "certificate errors " + std::to_string(static_cast<int>(flags))});
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, Page* page) {
  ++page->document->generation;  // the document went with its process
  page->impl.events.on_web_process_gone(page->id, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT);
}

// The view destroyed with the window.
void on_view_destroyed(GtkWidget*, Page* page) {
  Backend::Impl& impl = page->impl;
  std::unique_ptr<Page> gone = impl.take_page(*page);
  impl.events.on_page_closed(gone->id);
}

}  // namespace

void connect_page_signals(Page& page) {
  WebKitWebView* view = page.view.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &page);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &page);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &page);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key_press), &page);
  connect_printing(page);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &page);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &page);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &page);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), &page);
  connect_context_menu(page);
  connect_attention(page);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), &page);
}

void Backend::Impl::close_later(Page& taken) {
  gtk_widget_hide(GTK_WIDGET(taken.view.get()));
  closing.push_back({std::move(taken.content), std::move(taken.view)});
  if (!closing_source)
    closing_source = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* impl = static_cast<Impl*>(data);  // the source goes before the Impl does
          impl->closing_source = 0;
          impl->destroy_closed_views();
          return G_SOURCE_REMOVE;
        },
        this);
}

Result<PageId> Backend::create_page(const PageOptions& options) {
  Impl& impl = *impl_;
  if (!impl.window) return fail("The main window does not exist.");
  if (!is_plain_secret(options.secret)) return fail("the secret of the page " + options.label + " is not plain text");

  auto page = std::make_unique<Page>(impl, PageId{++impl.last_page_id}, options.label);
  page->content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  impl.install_scripts(*page, options.secret);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(page->content.get(), CHANNEL, nullptr))
    return fail("cannot open the page channel for " + options.label);

  page->view = GRef<WebKitWebView>::sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context.get(), "user-content-manager",
                                   page->content.get(), "settings", impl.settings.get(), nullptr)));
  connect_channel(*page);
  connect_page_signals(*page);

  // Filling the window, hidden until the logic shows it.
  GtkWidget* view = GTK_WIDGET(page->view.get());
  gtk_widget_set_halign(view, GTK_ALIGN_FILL);
  gtk_widget_set_valign(view, GTK_ALIGN_FILL);
  gtk_widget_set_no_show_all(view, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(impl.overlay), view);

  PageId id = page->id;
  impl.pages.emplace(id, std::move(page));
  return id;
}

void Backend::Impl::install_scripts(Page& page, const std::string& secret) {
  std::string host = host_script;
  replace_all(host, "__SECRET__", secret);
  // The web process applies each change on its own, and a document may start between two of
  // them: the new scripts go in before the old ones go, so that no document ever starts without a
  // bridge. One that starts in between runs the old ones (the scripts define their globals once),
  // whose secret is still accepted until the next commit.
  std::vector<UserScriptPtr> added;
  for (const std::string* source : {&host, &desktop_script}) {
    added.emplace_back(webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(page.content.get(), added.back().get());
  }
  for (const auto& old : page.scripts) webkit_user_content_manager_remove_script(page.content.get(), old.get());
  page.scripts = std::move(added);
}

Status Backend::set_page_secret(PageId id, const std::string& secret) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    if (!is_plain_secret(secret)) return fail("the secret of the page " + page.label + " is not plain text");
    impl_->install_scripts(page, secret);
    return {};
  });
}

Status Backend::show_page(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    GtkWidget* view = GTK_WIDGET(page.view.get());
    gtk_widget_show(view);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(impl_->overlay), view, -1);  // on top of any other in view
    return {};
  });
}

Status Backend::hide_page(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    gtk_widget_hide(GTK_WIDGET(page.view.get()));
    return {};
  });
}

Status Backend::focus_page(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    gtk_widget_grab_focus(GTK_WIDGET(page.view.get()));
    return {};
  });
}

Status Backend::reload_page(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    webkit_web_view_reload(page.view.get());
    return {};
  });
}

Status Backend::load_url(PageId id, const std::string& url) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    webkit_web_view_load_uri(page.view.get(), url.c_str());
    return {};
  });
}

Status Backend::close_page(PageId id) {
  return impl_->with_page(id, [&](Page& page) -> Status {
    std::unique_ptr<Page> gone = impl_->take_page(page);
    impl_->close_later(*gone);
    impl_->events.on_page_closed(id);
    return {};
  });
}

std::optional<std::string> Backend::page_url(PageId id) const {
  Page* page = impl_->find(id);
  if (!page) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(page->view.get());
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

WebKitWebView* Backend::web_view(PageId id) const {
  Page* page = impl_->find(id);
  return page ? page->view.get() : nullptr;
}

void Backend::run_javascript(PageId id, const std::string& body, std::function<void(Result<std::string>)> done) {
  using Done = std::function<void(Result<std::string>)>;
  Page* page = impl_->find(id);
  if (!page) return done(fail(no_page(id)));
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      page->view.get(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, impl_->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
        GErrorHolder error;
        auto value = GRef<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (pending->impl.expired()) return;  // the backend has gone
        if (!value) return pending->done(fail(error.message()));
        if (jsc_value_is_undefined(value.get())) return pending->done(std::string("null"));
        GCharPtr text(jsc_value_to_string(value.get()));
        pending->done(std::string(text ? text.get() : "null"));
      },
      new Pending<Done>{impl_, std::move(done)});
}

}  // namespace tovanu::webview::gtk
