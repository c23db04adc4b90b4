// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/attention.h"

#include "url/origin.h"
#include "util/log.h"

namespace tovanu::pages {

std::optional<std::int64_t> unread_count(std::string_view title) {
  if (!title.starts_with('(')) return std::nullopt;
  std::size_t i = 1;
  std::int64_t count = 0;
  while (i < title.size() && i <= 8 && title[i] >= '0' && title[i] <= '9') count = count * 10 + (title[i++] - '0');
  // Seven digits at most: no inbox holds more, and longer numbers are not counts.
  if (i == 1 || i > 8) return std::nullopt;
  if (i < title.size() && title[i] == '+') ++i;
  if (i >= title.size() || title[i] != ')') return std::nullopt;
  ++i;
  // "(3)" alone or followed by a space: "(3)Home" or "(3).txt" is a name, not a count.
  if (i < title.size() && title[i] != ' ' && title[i] != '\t') return std::nullopt;
  return count;
}

Attention::Attention(webview::Host& host, PageManager& pages, servers::AppState& state)
    : host_(host), pages_(pages), state_(state) {}

void Attention::update_permissions() {
  std::pair<std::vector<std::string>, std::vector<std::string>> lists;
  for (const auto& server : state_.list().servers)
    (server.notifications ? lists.first : lists.second).push_back(server.origin);
  if (permissions_ == lists) return;
  host_.set_notification_permissions(lists.first, lists.second);
  permissions_ = std::move(lists);
}

bool Attention::may_notify(webview::PageId page) const {
  auto origin = pages_.origin_of(page);
  const Page* found = pages_.find(page);
  auto document_origin = found && found->document_url ? url::origin_of(*found->document_url) : std::nullopt;
  auto server = origin ? state_.find(*origin) : std::nullopt;
  return server && document_origin == origin && server->notifications;
}

void Attention::on_web_notification(webview::PageId page, const webview::WebNotification& notification) {
  // Only the server's own document in its own page speaks for the server: a page that navigated
  // to another origin, or one whose server has gone or turned notifications off, shows nothing.
  auto origin = pages_.origin_of(page);
  const Page* found = pages_.find(page);
  auto document_origin = found && found->document_url ? url::origin_of(*found->document_url) : std::nullopt;
  auto server = origin ? state_.find(*origin) : std::nullopt;
  if (!may_notify(page)) {
    log_line("a notification of " + (document_origin ? *document_origin : std::string("a page")) + " was refused");
    host_.close_web_notification(page, notification.key);
    return;
  }

  // One with a tag replaces the server's last one of that tag; others stand side by side.
  std::string id = WEB_NOTIFICATION_PREFIX + *origin + "\n" +
                   (notification.tag.empty() ? "#" + std::to_string(++untagged_) : "tag:" + notification.tag);
  std::string source = server->title.empty() ? url::host_of_origin(*origin) : server->title;
  webview::Notification shown;
  shown.id = id;
  shown.title = notification.title.empty() ? source : notification.title;
  shown.body = notification.body.empty() ? source : notification.body + "\n" + source;
  if (auto sent = host_.notify(shown); !sent) {
    log_line("a notification of " + *origin + " was dropped: " + sent.error());
    host_.close_web_notification(page, notification.key);
    shown_.erase(id);
    return;
  }
  shown_[id] = Shown{page, *origin, notification.key};
}

void Attention::on_web_notification_closed(webview::PageId page, const std::string& key) {
  withdraw_if([&](const Shown& shown) { return shown.page == page && shown.key == key; });
}

bool Attention::on_notification_action(const std::string& id, const std::string& action) {
  if (!id.starts_with(WEB_NOTIFICATION_PREFIX)) return false;
  auto it = shown_.find(id);
  if (it == shown_.end()) return true;  // its page has closed it, or gone
  Shown clicked = it->second;
  shown_.erase(it);
  host_.withdraw_notification(id);
  if (!action.empty()) return true;  // pages' notifications have no buttons
  if (auto presented = host_.present_window(); !presented) log_line("cannot present the window: " + presented.error());
  // As a choice in the switcher would, except that the server already in front stays where it
  // is: its click handler decides where to go.
  if (pages_.visible_origin() != clicked.origin) {
    if (auto opened = pages_.open_server_page(clicked.origin); !opened) log_line(opened.error());
  }
  if (auto fired = host_.click_web_notification(clicked.page, clicked.key); !fired)
    log_line("cannot pass on a notification's click: " + fired.error());
  return true;
}

void Attention::on_server_shown(const std::string& origin) {
  if (!host_.window_active()) return;
  withdraw_if([&](const Shown& shown) { return shown.origin == origin; });
}

void Attention::on_window_active(bool active) {
  if (!active) return;
  host_.set_urgent(false);
  if (auto front = pages_.visible_origin()) on_server_shown(*front);
}

void Attention::on_title_changed(webview::PageId page, const std::string& title) {
  auto origin = pages_.origin_of(page);
  if (!origin) return;
  std::int64_t count = unread_count(title).value_or(0);
  auto before = unread_.find(*origin);
  std::int64_t previous = before == unread_.end() ? 0 : before->second;
  set_unread(*origin, count);
  if (count > previous && pages_.visible_origin() != origin && !host_.window_active()) host_.set_urgent(true);
}

void Attention::on_page_closed(webview::PageId page) {
  withdraw_if([&](const Shown& shown) { return shown.page == page; });
  // The count of a page that has gone is no longer known; an idle close takes it off the badge.
  for (const auto& [origin, count] : std::map(unread_)) {
    auto open = pages_.find_server(origin);
    if (!open || open->id == page) set_unread(origin, 0);
  }
}

void Attention::forget_server(const std::string& origin) {
  withdraw_if([&](const Shown& shown) { return shown.origin == origin; });
  set_unread(origin, 0);
  update_permissions();
}

template <class Match>
void Attention::withdraw_if(Match match) {
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (match(it->second)) {
      host_.withdraw_notification(it->first);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
}

void Attention::set_unread(const std::string& origin, std::int64_t count) {
  if (count > 0)
    unread_[origin] = count;
  else
    unread_.erase(origin);
  publish_total();
}

void Attention::publish_total() {
  std::int64_t total = 0;
  for (const auto& [origin, count] : unread_) total += count;
  if (total == published_.value_or(0)) return;
  published_ = total;
  host_.publish_unread_count(total);
}

}  // namespace tovanu::pages
