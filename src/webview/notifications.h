// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications (the client's own and those of pages), who may notify, and the launcher's
// unread badge.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "webview/pages.h"

namespace tovanu::webview {

// A desktop notification. One with the id of a notification still shown replaces it.
struct Notification {
  std::string id;  // the client's own; also what withdraw_notification and activations name
  std::string title;
  std::string body;
  std::optional<std::string> icon_file;  // a local image file; the app icon when none
  struct Button {
    std::string action;  // reported to on_notification_action
    std::string label;
  };
  std::vector<Button> buttons;
};

// A notification a page's document asked to show (the web's Notification API), as the engine
// hands it over. Its origin had been allowed by set_notification_permissions.
struct WebNotification {
  std::string key;  // the backend's name for it, unique among the page's notifications
  std::string title;
  std::string body;
  std::string tag;  // empty: none
};

class NotificationEvents {
 public:
  virtual ~NotificationEvents() = default;
  // The user clicked a notification (action "") or one of its buttons.
  virtual void on_notification_action(const std::string& id, const std::string& action) = 0;
  // A page's document shows a notification, or closed one (itself, or by going).
  virtual void on_web_notification(PageId page, const WebNotification& notification) = 0;
  virtual void on_web_notification_closed(PageId page, const std::string& key) = 0;
};

class NotificationHost {
 public:
  virtual ~NotificationHost() = default;
  // Shows a desktop notification; fails when the desktop has no notification service (nothing
  // waits for one). Withdrawing one that is not shown does nothing.
  virtual Status notify(const Notification& notification) = 0;
  virtual void withdraw_notification(const std::string& id) = 0;
  // The origins whose documents may show notifications, and those refused outright; any other
  // origin that asks is refused too. Documents loaded from now on see the change.
  virtual void set_notification_permissions(const std::vector<std::string>& allowed,
                                            const std::vector<std::string>& denied) = 0;
  // Fires the click event of one of the page's notifications (by on_web_notification's key), or
  // closes it; a notification that has gone is no failure of close.
  virtual Status click_web_notification(PageId page, const std::string& key) = 0;
  virtual void close_web_notification(PageId page, const std::string& key) = 0;
  // The launcher's badge: the total of unread items (0 hides it). Never waits for the desktop.
  virtual void publish_unread_count(std::int64_t total) = 0;
};

}  // namespace tovanu::webview
