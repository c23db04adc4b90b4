// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one interface between the client's logic and the window system, by concern: the main
// window (webview/window.h), its pages (webview/pages.h), menus (webview/menus.h), notifications
// (webview/notifications.h) and the system around the client (webview/system.h). The WebKitGTK
// backend in webview/gtk implements all of them, one file of its own a concern; tests use a
// recording fake. A part of the logic takes the concerns it uses, the application all of them.
// Every method is called on the main thread, and every event is raised there.
//
// The backend only moves strings, events and handles: which page loads what and when, who may
// call what, and what a link does are all decided by the logic above it.
#include "webview/menus.h"
#include "webview/notifications.h"
#include "webview/pages.h"
#include "webview/system.h"
#include "webview/window.h"

namespace tovanu::webview {

// What the backend reports to the application; every method runs on the main thread.
class HostEvents : public WindowEvents,
                   public PageEvents,
                   public MenuEvents,
                   public NotificationEvents,
                   public SystemEvents {};

class Host : public WindowHost, public PageHost, public MenuHost, public NotificationHost, public SystemHost {};

}  // namespace tovanu::webview
