// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads of every page: the engine asks where each goes and tells when it ends; the client
// decides the place and the name.
#include "util/i18n.h"
#include "util/log.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

namespace {

using Download = Backend::Impl::Download;

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, Download* entry) {
  auto destination = entry->impl.events.decide_download(entry->id, suggested ? suggested : "");
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The client made the file to take its name; the engine writes over that empty file only.
  webkit_download_set_allow_overwrite(download, TRUE);
  Owned<gchar, g_free> uri(g_filename_to_uri(destination->c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

// Every piece that comes; the logic decides how often the window shows it.
void on_received_data(WebKitDownload* download, guint64, Download* entry) {
  std::optional<std::uint64_t> total;
  if (WebKitURIResponse* response = webkit_download_get_response(download))
    if (guint64 length = webkit_uri_response_get_content_length(response)) total = length;
  entry->impl.events.on_download_progress(entry->id, webkit_download_get_received_data_length(download), total);
}

void on_failed(WebKitDownload*, GError* error, Download* entry) {
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    entry->failure = _("The download was cancelled.");
  else
    entry->failure = error && error->message && *error->message ? error->message : _("The download failed.");
}

void on_finished(WebKitDownload*, Download* entry) {
  Backend::Impl& impl = entry->impl;
  auto it = impl.downloads.find(entry->id);
  if (it == impl.downloads.end()) return;
  std::unique_ptr<Download> done = std::move(it->second);
  impl.downloads.erase(it);
  g_signal_handlers_disconnect_by_data(done->download.get(), done.get());
  impl.events.on_download_ended(done->id, done->failure);
}

// The logic decides whether a download may start, knowing the page whose view started it.
void on_download_started(WebKitWebContext*, WebKitDownload* download, Backend::Impl* impl) {
  DownloadRequest request;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    for (const auto& [id, page] : impl->pages)
      if (page->view.get() == view) request.page = id;
  }
  WebKitURIRequest* uri_request = webkit_download_get_request(download);
  const char* uri = uri_request ? webkit_uri_request_get_uri(uri_request) : nullptr;
  request.url = uri ? uri : "";
  DownloadId id = ++impl->last_download;
  if (!impl->events.allow_download(id, request)) {
    webkit_download_cancel(download);  // nothing of it is reported: the logic knows it refused
    return;
  }
  auto entry = std::make_unique<Download>(Download{*impl, id, GRef<WebKitDownload>::ref(download)});
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), entry.get());
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), entry.get());
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), entry.get());
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), entry.get());
  impl->downloads[entry->id] = std::move(entry);
}

}  // namespace

void connect_downloads(Backend::Impl& impl) {
  impl.download_handler =
      g_signal_connect(impl.context.get(), "download-started", G_CALLBACK(on_download_started), &impl);
}

void disconnect_downloads(Backend::Impl& impl) {
  if (impl.download_handler) g_signal_handler_disconnect(impl.context.get(), std::exchange(impl.download_handler, 0));
  // Downloads still running end with the backend, unreported: the client has cleared up already.
  auto running = std::move(impl.downloads);
  impl.downloads.clear();
  for (auto& [id, entry] : running) {
    g_signal_handlers_disconnect_by_data(entry->download.get(), entry.get());
    webkit_download_cancel(entry->download.get());
  }
}

}  // namespace tovanu::webview::gtk
