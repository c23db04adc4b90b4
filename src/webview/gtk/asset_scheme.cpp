// SPDX-License-Identifier: GPL-3.0-or-later
// The asset scheme: the start page's files, straight from the embedded resources. Every request
// is answered, with the file or with an error.
#include <string>
#include <string_view>

#include "util/i18n.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

// Matches by the end of the path, case-sensitively. The dot is part of each suffix, so "/a.mjs"
// does not match ".js", nor does "/a.json". The result is a string literal, valid for the life of
// the process.
const char* mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> TYPES[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".woff2", "font/woff2"},      {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".json", "application/json"}, {".txt", "text/plain"},
  };
  for (auto [suffix, type] : TYPES)
    if (path.ends_with(suffix)) return type;
  return "application/octet-stream";
}

// The text goes in through %s, so percent escapes in a requested URI are not read as format
// directives.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  GErrorHolder error;
  g_set_error(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Null when there is no such resource; the lookup's error is dropped, and callers test only for
// null. The name is appended to the root as it stands, with no separator put between.
BytesPtr lookup_resource(const std::string& name) {
  GErrorHolder error;
  return BytesPtr(
      g_resources_lookup_data((std::string(RESOURCE_ROOT) + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error.out()));
}

// The start page's catalogue for the language of the client's own texts (util/i18n.h), so that
// both speak the same one; English (no messages) when there is none.
BytesPtr locale_catalogue() {
  std::string language = i18n::language();
  bool plain = !language.empty() && language.find_first_not_of(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@") == std::string::npos;
  if (plain) {
    if (BytesPtr bytes = lookup_resource("ui/locale/" + language + ".json")) return bytes;
    // "pt_BR" may be served by "pt".
    if (auto cut = language.find_first_of("_@"); cut != std::string::npos)
      if (BytesPtr bytes = lookup_resource("ui/locale/" + language.substr(0, cut) + ".json")) return bytes;
  }
  static constexpr std::string_view ENGLISH = "{\"language\": \"en\", \"messages\": {}}";
  return BytesPtr(g_bytes_new_static(ENGLISH.data(), ENGLISH.size()));
}

}  // namespace

// Gives an empty string for a missing resource and for an empty one alike; Backend::create refuses
// to start on either.
std::string lookup_text_resource(const std::string& name) {
  BytesPtr bytes = lookup_resource(name);
  if (!bytes) return {};
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // GLib may give null data for zero bytes, which std::string must not be built from.
  return data ? std::string(data, size) : std::string();
}

void answer_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
  std::string uri = raw_uri ? raw_uri : "";
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  // Only the one asset origin is served, and nothing above the embedded ui/ folder.
  if (!uri.starts_with(std::string(ASSET_ORIGIN) + "/") || path.find("..") != std::string::npos)
    return finish_not_found(request, uri);
  if (path == "/") path = "/index.html";

  BytesPtr bytes = path == "/locale.json" ? locale_catalogue() : lookup_resource("ui" + path);
  if (!bytes) return finish_not_found(request, path);
  gsize size = g_bytes_get_size(bytes.get());
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type_for(path));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tovanu::webview::gtk
