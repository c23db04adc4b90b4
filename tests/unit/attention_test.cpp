// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/attention.h"
#include "pages/switcher.h"
#include "unit/pages_fixture.h"
#include "unit/test_origin.h"

namespace tovanu::pages {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const std::string A = "https://a.localhost", B = "https://b.localhost";

TEST(UnreadCount, ReadsTheCountAtTheStartOfATitle) {
  struct Case {
    std::string title;
    std::optional<std::int64_t> count;
  };
  const Case cases[] = {
      {"(3) Home", 3},
      {"(0) Home", 0},
      {"(12)", 12},
      {"(99+) Home", 99},
      {"(1234567) x", 1234567},
      {"(12345678) x", {}},
      {"Home", {}},
      {"Home (3)", {}},
      {"(3)Home", {}},
      {"() Home", {}},
      {"(x) Home", {}},
      {"(3", {}},
      {" (3) Home", {}},
      {"(-3) Home", {}},
      {"(3+3) Home", {}},
      {"", {}},
      {"(99999999999999999999999) x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(unread_count(c.title), c.count) << c.title;
}

class AttentionTest : public testing::PageHostTest {
 protected:
  AttentionTest() { use({{A, "Alpha", std::nullopt}, {B, "", std::nullopt}}); }

  void use(std::vector<servers::Server> list) {
    attention.reset();
    use_servers(std::move(list), A);
    attention = std::make_unique<Attention>(host, *pages, *registry, loop);
    pages->on_server_shown = [this](const url::Origin& origin) { attention->on_server_shown(origin); };
  }

  // Shows a server's page, its document committed at `url`.
  webview::PageId open(const std::string& origin, std::string url = "") {
    EXPECT_TRUE(pages->open_server_page(as_origin(origin)));
    settle();
    auto id = page_of(origin)->id;
    pages->on_document_committed(id, url.empty() ? origin + "/" : url);
    return id;
  }

  // A page's notification after a quiet spell: shown at once, whatever came before.
  void notify(webview::PageId page, webview::WebNotification notification) {
    loop.advance(NOTIFICATION_BURST);
    attention->on_web_notification(page, notification);
  }
  // A title, then as long as it takes for the change to be published.
  void title(webview::PageId page, const std::string& text) {
    attention->on_title_changed(page, text);
    loop.advance(ATTENTION_PUBLISH_INTERVAL);
  }

  std::vector<std::string> shown_ids() const {
    std::vector<std::string> ids;
    for (const auto& [id, n] : host.notifications) ids.push_back(id);
    return ids;
  }

  std::unique_ptr<Attention> attention;
};

TEST_F(AttentionTest, ListedServersMayNotifyUnlessTheirSwitchIsOff) {
  attention->update_permissions();
  EXPECT_THAT(host.allowed_origins, ElementsAre(A, B));
  EXPECT_THAT(host.denied_origins, IsEmpty());

  registry->set_notifications(B, false, {});
  attention->update_permissions();
  attention->update_permissions();  // nothing changed: the host is not asked again
  EXPECT_THAT(host.allowed_origins, ElementsAre(A));
  EXPECT_THAT(host.denied_origins, ElementsAre(B));
  EXPECT_EQ(host.permission_updates, 2);

  flush();
  servers::Store reread(dir / "servers.json");
  auto stored = reread.open().list.servers;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0].notifications);
  EXPECT_FALSE(stored[1].notifications);
}

TEST_F(AttentionTest, APageNotificationBecomesADesktopOneNamedAfterItsServer) {
  auto a = open(A);
  auto b = open(B);
  host.active = false;
  notify(a, {"1", "Mention", "ann: hi\n\n\n\n\n\n", ""});
  notify(a, {"2", "", "", ""});
  notify(b, {"3", "Reply", "bob: yes", "thread-7"});
  notify(b, {"4", "Reply", "bob: and then", "thread-7"});  // replaces the last, in the page too

  ASSERT_EQ(host.notifications.size(), 3u);
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& [id, n] : host.notifications) {
    EXPECT_FALSE(n.icon_file);  // the app's icon
    texts.emplace_back(n.title, n.body);
  }
  // The server's name leads the summary, where blank lines in the body cannot push it away.
  EXPECT_THAT(texts, UnorderedElementsAre(std::pair{"Alpha: Mention", "ann: hi\n\n\n\n\n\n"}, std::pair{"Alpha", ""},
                                          std::pair{"b.localhost: Reply", "bob: and then"}));
  EXPECT_THAT(host.web_closes, ElementsAre("server-2 3"));
}

TEST_F(AttentionTest, GiantTextsAreCutBeforeTheyReachTheDesktop) {
  use({{A, std::string(5000, 'S'), std::nullopt}});
  auto a = open(A);
  host.active = false;
  const std::string huge(1 << 20, 'x');
  notify(a, {"1", huge, huge, huge});
  notify(a, {"2", "t", "b", huge});  // the same giant tag: replaces the first
  ASSERT_EQ(host.notifications.size(), 1u);
  const auto& [id, shown] = *host.notifications.begin();
  EXPECT_LE(id.size(), 300u);
  EXPECT_EQ(shown.title, std::string(NOTIFICATION_SERVER_CHARS - 1, 'S') + "…: t");
  notify(a, {"3", huge, huge, ""});
  for (const auto& [id, n] : host.notifications) {
    EXPECT_LE(n.title.size(), NOTIFICATION_SUMMARY_CHARS * 4);
    EXPECT_LE(n.body.size(), NOTIFICATION_BODY_CHARS * 4);
  }
}

// A page that floods keeps a few notifications on the desktop, the newest, and a burst costs one.
TEST_F(AttentionTest, AFloodKeepsAFewNewestNotificationsAndCoalescesBursts) {
  auto a = open(A);
  auto b = open(B);
  host.active = false;
  host.calls.clear();
  auto notified = [&] {
    return std::ranges::count_if(host.calls, [](const std::string& c) { return c.starts_with("notify "); });
  };

  // A burst: the first at once, the newest of the rest when it ends, those between closed unseen.
  attention->on_web_notification(a, {"1", "one", "", ""});
  loop.advance(std::chrono::milliseconds(10));
  attention->on_web_notification(a, {"2", "two", "", ""});
  attention->on_web_notification(a, {"3", "three", "", ""});
  attention->on_web_notification(b, {"b1", "other server", "", ""});  // each server has its own bursts
  EXPECT_EQ(notified(), 2);
  EXPECT_THAT(host.web_closes, ElementsAre("server-1 2"));
  loop.advance(NOTIFICATION_BURST);
  EXPECT_EQ(notified(), 3);
  std::vector<std::string> titles;
  for (const auto& [id, n] : host.notifications) titles.push_back(n.title);
  EXPECT_THAT(titles, UnorderedElementsAre("Alpha: one", "Alpha: three", "b.localhost: other server"));

  // 20000 in a few seconds: one shown per burst, never more than a few at once, and every other
  // one closed in its page (the backend holds nothing for it).
  host.web_closes.clear();
  host.calls.clear();
  constexpr int FLOOD = 20000;
  const std::size_t timers = loop.timers();
  for (int i = 0; i < FLOOD; ++i) {
    attention->on_web_notification(a, {"f" + std::to_string(i), "f" + std::to_string(i), "", ""});
    if (i % 100 == 0) loop.advance(std::chrono::milliseconds(20));
    ASSERT_LE(loop.timers(), timers + 2);
  }
  loop.advance(NOTIFICATION_BURST);
  EXPECT_LE(notified(), FLOOD / 100 * 20 / 1000 + 2);
  std::vector<std::string> live;
  for (const auto& [id, n] : host.notifications)
    if (id.find(A) != std::string::npos) live.push_back(n.title);
  ASSERT_EQ(live.size(), LIVE_NOTIFICATIONS_PER_SERVER);
  EXPECT_THAT(live, ::testing::Contains("Alpha: f" + std::to_string(FLOOD - 1)));  // the newest is among them
  // Every one is either on the desktop or closed in the page; the two before the flood were withdrawn.
  EXPECT_EQ(host.web_closes.size(), FLOOD + 2 - LIVE_NOTIFICATIONS_PER_SERVER);

  // Seen: a few withdrawals, not thousands.
  host.withdrawn.clear();
  host.active = true;
  ASSERT_TRUE(pages->open_server_page(as_origin(A)));
  EXPECT_EQ(host.withdrawn.size(), LIVE_NOTIFICATIONS_PER_SERVER);
  EXPECT_EQ(host.notifications.size(), 1u);  // the other server's
}

TEST_F(AttentionTest, ANotificationHeldOverABurstGoesWithItsPageOrItsSwitch) {
  auto a = open(A);
  host.active = false;
  attention->on_web_notification(a, {"1", "one", "", ""});
  attention->on_web_notification(a, {"2", "two", "", ""});  // held
  attention->on_web_notification_closed(a, "2");            // the page closed it meanwhile
  loop.advance(NOTIFICATION_BURST);
  EXPECT_EQ(host.notifications.size(), 1u);

  attention->on_web_notification(a, {"3", "three", "", ""});  // a new burst: shown
  attention->on_web_notification(a, {"4", "four", "", ""});   // held
  registry->set_notifications(A, false, {});
  loop.advance(NOTIFICATION_BURST);
  EXPECT_EQ(host.notifications.size(), 2u);
  EXPECT_THAT(host.web_closes, ElementsAre("server-1 4"));
}

TEST_F(AttentionTest, RefusesWhatDoesNotSpeakForAnEnabledServer) {
  auto a = open(A);
  auto start = *pages->start_page();
  pages->on_document_committed(a, "https://elsewhere.localhost/login");  // navigated away
  attention->on_web_notification(a, {"1", "Phish", "", ""});
  attention->on_web_notification(start, {"2", "Start", "", ""});
  auto b = open(B);
  registry->set_notifications(B, false, {});
  attention->on_web_notification(b, {"3", "Off", "", ""});

  EXPECT_THAT(host.notifications, IsEmpty());
  EXPECT_THAT(host.web_closes, ElementsAre("server-1 1", "start 2", "server-2 3"));
  EXPECT_THAT(log_lines(), ::testing::Contains("a notification of https://elsewhere.localhost was refused"));
}

TEST_F(AttentionTest, WithoutANotificationServiceTheNotificationIsDroppedWithOneLine) {
  auto a = open(A);
  host.failing.insert("notify");
  attention->on_web_notification(a, {"1", "Mention", "", ""});
  EXPECT_THAT(host.notifications, IsEmpty());
  EXPECT_THAT(host.web_closes, ElementsAre("server-1 1"));
  auto lines = log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("dropped") != l.npos; }), 1);
}

TEST_F(AttentionTest, AClickPresentsTheWindowPutsTheServerInFrontAndTellsThePage) {
  auto a = open(A);
  auto b = open(B);  // in front
  host.active = false;
  notify(a, {"7", "Mention", "", ""});
  notify(b, {"8", "Other", "", ""});
  auto clicked = shown_ids()[0].find(A) != std::string::npos ? shown_ids()[0] : shown_ids()[1];

  host.active = true;  // presenting activates the window
  attention->on_notification_action(clicked, "");

  EXPECT_EQ(host.presented, 1);
  EXPECT_EQ(pages->visible_origin(), A);
  EXPECT_EQ(registry->list().current, A);  // as a switcher choice does
  EXPECT_THAT(host.web_clicks, ElementsAre("server-1 7"));
  EXPECT_THAT(host.withdrawn, ElementsAre(clicked));
  EXPECT_EQ(host.notifications.size(), 1u);

  // Late or unknown activations do nothing; ids that are not pages' are left to others.
  EXPECT_TRUE(attention->on_notification_action(clicked, ""));
  EXPECT_FALSE(attention->on_notification_action("download-1", ""));
  EXPECT_EQ(host.presented, 1);
}

TEST_F(AttentionTest, AClickOnTheServerInFrontLeavesItsPageWhereItIs) {
  auto a = open(A, A + "/notifications");
  attention->on_web_notification(a, {"7", "Mention", "", ""});
  host.calls.clear();
  attention->on_notification_action(shown_ids().at(0), "");
  EXPECT_THAT(host.calls, ElementsAre("present", "click server-1 7"));
}

TEST_F(AttentionTest, NotificationsAreWithdrawnWhenSeenClosedOrGone) {
  auto a = open(A);
  auto b = open(B);
  host.active = false;
  for (std::string key : {"1", "2"}) notify(a, {key, "a" + key, "", ""});
  for (std::string key : {"3", "4"}) notify(b, {key, "b" + key, "", ""});
  ASSERT_EQ(host.notifications.size(), 4u);

  // Shown while the window is inactive: they stay; once it is active they are seen.
  ASSERT_TRUE(pages->open_server_page(as_origin(A)));
  EXPECT_EQ(host.notifications.size(), 4u);
  host.active = true;
  attention->on_window_active(true);
  EXPECT_EQ(host.notifications.size(), 2u);

  attention->on_web_notification_closed(b, "3");  // the page closed it
  attention->on_web_notification_closed(b, "9");  // one never shown
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications.begin()->second.title, "b.localhost: b4");

  attention->on_page_closed(b);  // the page went (idle close, removal)
  EXPECT_THAT(host.notifications, IsEmpty());
  EXPECT_EQ(host.withdrawn.size(), 4u);
}

TEST_F(AttentionTest, UnreadCountsFromTitlesReachTheSwitcherTheLauncherAndTheUrgencyHint) {
  auto a = open(A);
  auto b = open(B);  // in front
  host.active = false;

  title(a, "(3) Home");
  EXPECT_TRUE(host.urgent);  // a hidden page gained items while the window is inactive
  title(b, "(2) Inbox");
  title(a, "(3) Home");  // the same count: nothing new published
  EXPECT_THAT(host.unread_totals, ElementsAre(3, 5));

  auto menu = build_switcher_menu(registry->list(), attention->unread());
  EXPECT_EQ(menu[0].text, "Alpha (a.localhost)");  // the text stays as it was
  EXPECT_EQ(menu[0].badge, "(3)");
  EXPECT_EQ(menu[1].text, "b.localhost");
  EXPECT_EQ(menu[1].badge, "(2)");
  EXPECT_EQ(menu[2].badge, "");
  // A screen reader says the count with the server; an item without one is named by its text.
  EXPECT_EQ(menu[0].accessible_name, "Alpha (a.localhost), 3 unread");
  EXPECT_EQ(menu[1].accessible_name, "b.localhost, 2 unread");
  EXPECT_EQ(menu[2].accessible_name, "");

  attention->on_window_active(true);
  EXPECT_FALSE(host.urgent);
  host.active = false;
  title(b, "(4) Inbox");  // the page in front: no urgency
  title(a, "(1) Home");   // fewer: no urgency
  EXPECT_FALSE(host.urgent);
  host.active = true;
  title(a, "(9) Home");  // the window is active: no urgency
  EXPECT_FALSE(host.urgent);

  title(b, "Inbox");
  attention->on_page_closed(a);
  EXPECT_THAT(host.unread_totals, ElementsAre(3, 5, 7, 5, 13, 9, 0));
  EXPECT_THAT(attention->unread(), IsEmpty());
}

// A page that changes its title as fast as it can reaches the launcher and the window four times
// a second at most, and the last count always gets there.
TEST_F(AttentionTest, TitleFloodsArePublishedAtMostEveryQuarterSecond) {
  auto a = open(A);
  open(B);  // in front
  host.active = false;
  int urgent_changes = 0;
  bool was_urgent = false;
  const std::size_t timers = loop.timers();
  for (int i = 0; i < 20000; ++i) {
    attention->on_title_changed(a, i % 2 ? "(2) t" : "(1) t");
    if (i % 2) loop.advance(std::chrono::milliseconds(1));  // 10 s in all
    urgent_changes += host.urgent != was_urgent;
    was_urgent = host.urgent;
    ASSERT_LE(loop.timers(), timers + 1);
  }
  EXPECT_LE(host.unread_totals.size(), 10000 / 250 + 2u);
  EXPECT_EQ(urgent_changes, 1);
  loop.advance(ATTENTION_PUBLISH_INTERVAL);
  EXPECT_EQ(host.unread_totals.back(), 2);  // the last title's count
  EXPECT_EQ(attention->total(), 2);

  // A quiet spell, then one change: out at once.
  loop.advance(std::chrono::seconds(1));
  attention->on_title_changed(a, "(5) t");
  EXPECT_EQ(host.unread_totals.back(), 5);
}

TEST_F(AttentionTest, AFailurePageOrAnotherSitesTitleIsNoCount) {
  use({{A, "(42) Alpha", std::nullopt}});
  auto a = open(A);
  title(a, "(3) Home");
  // The server goes down: its failure page is titled with the server's name.
  pages->on_load_failed(a, {A + "/", webview::LoadError::cannot_connect, ""});
  settle();
  pages->on_document_committed(a, host.page("server-1").url);
  ASSERT_TRUE(pages->shows_failure_page(a));
  title(a, "(42) Alpha");
  EXPECT_THAT(attention->unread(), IsEmpty());
  // Another site in the server's page speaks for nobody either.
  pages->on_document_committed(a, "https://elsewhere.localhost/");
  title(a, "(7) Elsewhere");
  EXPECT_THAT(attention->unread(), IsEmpty());
  EXPECT_THAT(host.unread_totals, ElementsAre(3, 0));
}

}  // namespace
}  // namespace tovanu::pages
