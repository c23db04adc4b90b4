// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/attention.h"

#include <functional>

#include "url/origin.h"
#include "util/i18n.h"
#include "util/log.h"
#include "util/text.h"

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

Attention::Attention(webview::Host& host, PageManager& pages, servers::Registry& registry, MainLoop& loop)
    : host_(host), pages_(pages), registry_(registry), loop_(loop) {}

void Attention::update_permissions() {
  std::pair<std::vector<std::string>, std::vector<std::string>> lists;
  for (const auto& server : registry_.list().servers)
    (server.notifications ? lists.first : lists.second).push_back(server.origin);
  if (permissions_ == lists) return;
  host_.set_notification_permissions(lists.first, lists.second);
  permissions_ = std::move(lists);
}

bool Attention::speaks_for_server(webview::PageId page) const {
  auto origin = pages_.origin_of(page);
  const Page* found = pages_.find(page);
  return origin && found && found->document_origin == origin;
}

bool Attention::may_notify(webview::PageId page) const {
  auto origin = pages_.origin_of(page);
  auto server = origin ? registry_.find(origin->str()) : std::nullopt;
  return server && server->notifications && speaks_for_server(page);
}

void Attention::on_web_notification(webview::PageId page, const webview::WebNotification& notification) {
  // Only the server's own document in its own page speaks for the server: a page that navigated
  // to another origin, or one whose server has gone or turned notifications off, shows nothing.
  auto origin = pages_.origin_of(page);
  auto server = origin ? registry_.find(origin->str()) : std::nullopt;
  if (!server || !speaks_for_server(page) || !server->notifications) {
    // A page that keeps trying gets a line a burst, not one per notification.
    const auto now = loop_.now();
    auto logged = refusal_logged_.find(page);
    if (logged == refusal_logged_.end() || now - logged->second >= NOTIFICATION_BURST) {
      const Page* found = pages_.find(page);
      const bool named = found && found->document_origin;
      log_line("a notification of " + (named ? found->document_origin->str() : std::string("a page")) + " was refused");
      refusal_logged_[page] = now;
    }
    host_.close_web_notification(page, notification.key);
    return;
  }

  // Only what the desktop shows is kept of the texts. A tag names the notification it replaces:
  // an overlong one stands for itself by its hash.
  webview::WebNotification bounded{notification.key, cut_text(notification.title, NOTIFICATION_SUMMARY_CHARS),
                                   cut_text(notification.body, NOTIFICATION_BODY_CHARS), notification.tag};
  if (bounded.tag.size() > NOTIFICATION_SUMMARY_CHARS)
    bounded.tag = "#hash " + std::to_string(std::hash<std::string>{}(notification.tag));

  // The first of a burst is shown at once; what follows within NOTIFICATION_BURST waits for its
  // end, each newer one closing the one held before.
  Server& entry = servers_[*origin];
  const auto now = loop_.now();
  if (entry.burst_end.armed() || (entry.last_shown && now - *entry.last_shown < NOTIFICATION_BURST)) {
    if (entry.held) host_.close_web_notification(entry.held->page, entry.held->notification.key);
    entry.held = Held{page, std::move(bounded)};
    if (!entry.burst_end.armed()) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*entry.last_shown + NOTIFICATION_BURST - now);
      entry.burst_end = Timer(loop_, wait, [this, origin = *origin] { show_held(origin); });
    }
    return;
  }
  show(*origin, page, bounded);
}

void Attention::show_held(const url::Origin& origin) {
  auto it = servers_.find(origin);
  if (it == servers_.end()) return;
  it->second.burst_end = {};
  if (!it->second.held) return;
  Held held = std::move(*it->second.held);
  it->second.held.reset();
  // The server may have turned its notifications off meanwhile.
  auto server = registry_.find(origin.str());
  if (!server || !server->notifications || !speaks_for_server(held.page)) {
    host_.close_web_notification(held.page, held.notification.key);
    return;
  }
  show(origin, held.page, held.notification);
}

void Attention::show(const url::Origin& origin, webview::PageId page, const webview::WebNotification& notification) {
  Server& entry = servers_[origin];
  entry.last_shown = loop_.now();
  // One with a tag replaces the server's last one of that tag; others stand side by side.
  std::string id = WEB_NOTIFICATION_PREFIX + origin.str() + "\n" +
                   (notification.tag.empty() ? "#" + std::to_string(++untagged_) : "tag:" + notification.tag);
  if (auto replaced = shown_.find(id); replaced != shown_.end()) {
    if (replaced->second.page != page || replaced->second.key != notification.key)
      host_.close_web_notification(replaced->second.page, replaced->second.key);
    std::erase(entry.live, id);
    shown_.erase(replaced);
  }
  while (entry.live.size() >= LIVE_NOTIFICATIONS_PER_SERVER) drop(entry.live.front(), true);

  // The summary names the server: the page's own texts cannot hide where they come from.
  auto server = registry_.find(origin.str());
  std::string name = server && !server->title.empty() ? server->title : origin.host();
  name = cut_text(name, NOTIFICATION_SERVER_CHARS);
  webview::Notification shown;
  shown.id = id;
  shown.title = notification.title.empty()
                    ? name
                    : cut_text(fill(_("{server}: {title}"), {{"server", name}, {"title", notification.title}}),
                               NOTIFICATION_SUMMARY_CHARS);
  shown.body = notification.body;
  if (auto sent = host_.notify(shown); !sent) {
    log_line("a notification of " + origin.str() + " was dropped: " + sent.error());
    host_.close_web_notification(page, notification.key);
    return;
  }
  shown_.insert_or_assign(id, Shown{page, origin, notification.key});
  entry.live.push_back(id);
}

void Attention::drop(std::string id, bool close_in_page) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  Shown gone = std::move(it->second);
  shown_.erase(it);
  if (auto server = servers_.find(gone.origin); server != servers_.end()) std::erase(server->second.live, id);
  host_.withdraw_notification(id);
  if (close_in_page) host_.close_web_notification(gone.page, gone.key);
}

template <class Match>
void Attention::drop_if(Match match, bool close_in_page) {
  std::vector<std::string> ids;
  for (const auto& [id, shown] : shown_)
    if (match(shown.page, shown.origin)) ids.push_back(id);
  for (const auto& id : ids) drop(id, close_in_page);
  for (auto& [origin, server] : servers_) {
    if (!server.held || !match(server.held->page, origin)) continue;
    if (close_in_page) host_.close_web_notification(server.held->page, server.held->notification.key);
    server.held.reset();
  }
}

void Attention::on_web_notification_closed(webview::PageId page, const std::string& key) {
  for (const auto& [id, shown] : shown_) {
    if (shown.page != page || shown.key != key) continue;
    drop(id, false);
    break;
  }
  for (auto& [origin, server] : servers_)
    if (server.held && server.held->page == page && server.held->notification.key == key) server.held.reset();
}

bool Attention::on_notification_action(const std::string& id, const std::string& action) {
  if (!id.starts_with(WEB_NOTIFICATION_PREFIX)) return false;
  auto it = shown_.find(id);
  if (it == shown_.end()) return true;  // its page has closed it, or gone
  Shown clicked = it->second;
  drop(id, false);
  if (action.empty()) {
    if (auto presented = host_.present_window(); !presented)
      log_line("cannot present the window: " + presented.error());
    // As a choice in the switcher would, except that the server already in front stays where it
    // is: its click handler decides where to go.
    if (pages_.visible_origin() != clicked.origin) {
      if (auto opened = pages_.open_server_page(clicked.origin); !opened) log_line(opened.error());
    }
    if (auto fired = host_.click_web_notification(clicked.page, clicked.key); !fired)
      log_line("cannot pass on a notification's click: " + fired.error());
  }
  // Off the desktop, so gone for the page too (after its click, which the page sees first).
  host_.close_web_notification(clicked.page, clicked.key);
  return true;
}

void Attention::on_server_shown(const url::Origin& origin) {
  if (!host_.window_active()) return;
  drop_if([&](webview::PageId, const url::Origin& of) { return of == origin; }, true);
}

void Attention::on_window_active(bool active) {
  if (!active) return;
  // The user's own doing: cleared at once, not held back like the pages' changes.
  urgent_wanted_ = urgent_published_ = false;
  host_.set_urgent(false);
  if (auto front = pages_.visible_origin()) on_server_shown(*front);
}

void Attention::on_title_changed(webview::PageId page, const std::string& title) {
  auto origin = pages_.origin_of(page);
  if (!origin) return;
  // The failure page and other sites' documents say nothing of the server's unread items, even
  // when their titles start like a count ("(42) Alpha" is a server's name on its failure page).
  std::int64_t count = speaks_for_server(page) ? unread_count(title).value_or(0) : 0;
  auto before = unread_.find(*origin);
  std::int64_t previous = before == unread_.end() ? 0 : before->second;
  if (count > previous && pages_.visible_origin() != origin && !host_.window_active()) urgent_wanted_ = true;
  set_unread(*origin, count);
}

void Attention::on_page_closed(webview::PageId page) {
  drop_if([&](webview::PageId of, const url::Origin&) { return of == page; }, false);
  refusal_logged_.erase(page);
  // The count of a page that has gone is no longer known; an idle close takes it off the badge.
  for (const auto& [origin, count] : std::map(unread_)) {
    auto open = pages_.find_server(origin);
    if (!open || open->id == page) set_unread(origin, 0);
  }
}

void Attention::forget_server(const url::Origin& origin) {
  drop_if([&](webview::PageId, const url::Origin& of) { return of == origin; }, true);
  servers_.erase(origin);
  set_unread(origin, 0);
  update_permissions();
}

void Attention::set_unread(const url::Origin& origin, std::int64_t count) {
  if (count > 0)
    unread_[origin] = count;
  else
    unread_.erase(origin);
  request_publish();
}

void Attention::request_publish() {
  if (publish_timer_.armed()) return;  // the publication on its way takes the latest values
  const auto now = loop_.now();
  if (!last_publish_ || now - *last_publish_ >= ATTENTION_PUBLISH_INTERVAL) return publish();
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*last_publish_ + ATTENTION_PUBLISH_INTERVAL - now);
  publish_timer_ = Timer(loop_, wait, [this] {
    publish_timer_ = {};
    publish();
  });
}

void Attention::publish() {
  std::int64_t total = 0;
  for (const auto& [origin, count] : unread_) total += count;
  bool sent = false;
  if (total != published_.value_or(0)) {
    published_ = total;
    host_.publish_unread_count(total);
    sent = true;
  }
  if (urgent_wanted_ && !urgent_published_) {
    urgent_published_ = true;
    host_.set_urgent(true);
    sent = true;
  }
  if (sent) last_publish_ = loop_.now();
}

}  // namespace tovanu::pages
