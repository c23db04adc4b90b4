// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners for the toolkit's and the engine's resources, in the family of util/gobject.h (GRef,
// GErrorHolder, Owned and the GLib ones come from there).
#include <gdk/gdk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "util/gobject.h"

namespace tovanu::webview::gtk {

using EventPtr = Owned<GdkEvent, gdk_event_free>;
using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;
using StyleSheetPtr = Owned<WebKitUserStyleSheet, webkit_user_style_sheet_unref>;
using ScriptReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A GList of SoupCookie, as the cookie manager hands it over: the list and every cookie in it.
inline void free_cookie_list(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}
using CookieListPtr = Owned<GList, free_cookie_list>;

}  // namespace tovanu::webview::gtk
