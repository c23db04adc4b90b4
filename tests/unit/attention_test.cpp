// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/attention.h"
#include "pages/switcher.h"
#include "unit/pages_fixture.h"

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
      {"(3) Home", 3},          {"(0) Home", 0},         {"(12)", 12},          {"(99+) Home", 99},
      {"(1234567) x", 1234567}, {"(12345678) x", {}},    {"Home", {}},          {"Home (3)", {}},
      {"(3)Home", {}},          {"() Home", {}},         {"(x) Home", {}},      {"(3", {}},
      {" (3) Home", {}},        {"(-3) Home", {}},       {"(3+3) Home", {}},    {"", {}},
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
    attention = std::make_unique<Attention>(host, *pages, *state);
    pages->on_server_shown = [this](const std::string& origin) { attention->on_server_shown(origin); };
  }

  // Shows a server's page, its document committed at `url`.
  webview::PageId open(const std::string& origin, std::string url = "") {
    EXPECT_TRUE(pages->open_server_page(origin));
    settle();
    auto id = page_of(origin)->id;
    pages->on_document_committed(id, url.empty() ? origin + "/" : url);
    return id;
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

  state->set_notifications(B, false, {});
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

TEST_F(AttentionTest, APageNotificationBecomesADesktopOneWithTheServerAsItsSource) {
  auto a = open(A);
  auto b = open(B);
  host.active = false;
  attention->on_web_notification(a, {"1", "Mention", "ann: hi", ""});
  attention->on_web_notification(a, {"2", "Mention", "", ""});
  attention->on_web_notification(b, {"3", "Reply", "bob: yes", "thread-7"});
  attention->on_web_notification(b, {"4", "Reply", "bob: and then", "thread-7"});  // replaces the last

  ASSERT_EQ(host.notifications.size(), 3u);
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& [id, n] : host.notifications) {
    EXPECT_FALSE(n.icon_file);  // the app's icon
    texts.emplace_back(n.title, n.body);
  }
  EXPECT_THAT(texts, UnorderedElementsAre(std::pair{"Mention", "ann: hi\nAlpha"}, std::pair{"Mention", "Alpha"},
                                          std::pair{"Reply", "bob: and then\nb.localhost"}));
  EXPECT_THAT(host.web_closes, IsEmpty());
}

TEST_F(AttentionTest, RefusesWhatDoesNotSpeakForAnEnabledServer) {
  auto a = open(A);
  auto start = *pages->start_page();
  pages->on_document_committed(a, "https://elsewhere.localhost/login");  // navigated away
  attention->on_web_notification(a, {"1", "Phish", "", ""});
  attention->on_web_notification(start, {"2", "Start", "", ""});
  auto b = open(B);
  state->set_notifications(B, false, {});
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
  attention->on_web_notification(a, {"7", "Mention", "", ""});
  attention->on_web_notification(b, {"8", "Other", "", ""});
  auto clicked = shown_ids()[0].find(A) != std::string::npos ? shown_ids()[0] : shown_ids()[1];

  host.active = true;  // presenting activates the window
  attention->on_notification_action(clicked, "");

  EXPECT_EQ(host.presented, 1);
  EXPECT_EQ(pages->visible_origin(), A);
  EXPECT_EQ(state->list().current, A);  // as a switcher choice does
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
  for (std::string key : {"1", "2"}) attention->on_web_notification(a, {key, "a" + key, "", ""});
  for (std::string key : {"3", "4"}) attention->on_web_notification(b, {key, "b" + key, "", ""});
  ASSERT_EQ(host.notifications.size(), 4u);

  // Shown while the window is inactive: they stay; once it is active they are seen.
  ASSERT_TRUE(pages->open_server_page(A));
  EXPECT_EQ(host.notifications.size(), 4u);
  host.active = true;
  attention->on_window_active(true);
  EXPECT_EQ(host.notifications.size(), 2u);

  attention->on_web_notification_closed(b, "3");  // the page closed it
  attention->on_web_notification_closed(b, "9");  // one never shown
  ASSERT_EQ(host.notifications.size(), 1u);
  EXPECT_EQ(host.notifications.begin()->second.title, "b4");

  attention->on_page_closed(b);  // the page went (idle close, removal)
  EXPECT_THAT(host.notifications, IsEmpty());
  EXPECT_EQ(host.withdrawn.size(), 4u);
}

TEST_F(AttentionTest, UnreadCountsFromTitlesReachTheSwitcherTheLauncherAndTheUrgencyHint) {
  auto a = open(A);
  auto b = open(B);  // in front
  host.active = false;

  attention->on_title_changed(a, "(3) Home");
  EXPECT_TRUE(host.urgent);  // a hidden page gained items while the window is inactive
  attention->on_title_changed(b, "(2) Inbox");
  attention->on_title_changed(a, "(3) Home");  // the same count: nothing new published
  EXPECT_THAT(host.unread_totals, ElementsAre(3, 5));

  auto menu = build_switcher_menu(state->list(), attention->unread());
  EXPECT_EQ(menu[0].text, "Alpha (a.localhost)");  // the text stays as it was
  EXPECT_EQ(menu[0].badge, "(3)");
  EXPECT_EQ(menu[1].text, "b.localhost");
  EXPECT_EQ(menu[1].badge, "(2)");
  EXPECT_EQ(menu[2].badge, "");

  attention->on_window_active(true);
  EXPECT_FALSE(host.urgent);
  host.active = false;
  attention->on_title_changed(b, "(4) Inbox");  // the page in front: no urgency
  attention->on_title_changed(a, "(1) Home");   // fewer: no urgency
  EXPECT_FALSE(host.urgent);
  host.active = true;
  attention->on_title_changed(a, "(9) Home");  // the window is active: no urgency
  EXPECT_FALSE(host.urgent);

  attention->on_title_changed(b, "Inbox");
  attention->on_page_closed(a);
  EXPECT_THAT(host.unread_totals, ElementsAre(3, 5, 7, 5, 13, 9, 0));
  EXPECT_THAT(attention->unread(), IsEmpty());
}

}  // namespace
}  // namespace tovanu::pages
