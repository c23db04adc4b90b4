// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/links.h"
#include "pages/maintenance.h"
#include "unit/manual_loop.h"
#include "unit/pages_fixture.h"
#include "unit/test_origin.h"

namespace tovanu::pages {
namespace {

using Action = LinkDecision::Action;
using webview::NewWindowKind;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

// The requesting page's server, none for the start page.
std::optional<url::Origin> page_at(const std::optional<std::string>& origin) {
  // The start page has no origin, so no link can count as its own server's.
  return origin ? std::optional(as_origin(*origin)) : std::nullopt;
}

// No list of servers is passed here, so a link to B is external like any other site. An origin is
// scheme, host and port: ALPHA.localhost:443 is still A because host case and the default https
// port make no difference, while http or port 8443 makes another site.
TEST(LinkRule, EachRequestStaysInThePageGoesToTheSystemOrIsDropped) {
  struct Case {
    std::optional<std::string> page_origin;  // none: the start page
    std::string url;
    NewWindowKind kind;
    LinkDecision expected;
  };
  const auto link = NewWindowKind::link, script = NewWindowKind::script;
  // The digits alone fill the limit, so the four bytes of "tel:" put the URL over it.
  const std::string huge_tel = "tel:" + std::string(EXTERNAL_URL_MAX_BYTES, '1');
  const Case cases[] = {
      {A, A + "/notes/9", link, {Action::navigate_page, ""}},
      {A, "https://ALPHA.localhost:443/case", script, {Action::navigate_page, ""}},
      {A, "http://alpha.localhost/notes/9", link, {Action::open_external, ""}},
      {A, "https://alpha.localhost:8443/notes/9", link, {Action::open_external, ""}},
      {A, B + "/another-listed-server", link, {Action::open_external, ""}},
      {B, B + "/own", link, {Action::navigate_page, ""}},
      {A, "mailto:someone@example.org", link, {Action::open_external, ""}},
      {A, "tel:+15550100", link, {Action::drop, "dropped a link with the scheme tel: tel:+15550100", true}},
      {A, "file:///etc/passwd", link, {Action::drop, "dropped a link with the scheme file: file:///etc/passwd", true}},
      {A, "data:text/html,hi", script, {Action::drop, "dropped a link with the scheme data: data:text/html,hi", true}},
      {A, "Web+Custom:x", link, {Action::drop, "dropped a link with the scheme web+custom: Web+Custom:x", true}},
      {A, "about:blank", script, {Action::drop, "dropped a link with the scheme about: about:blank"}},
      {A, "", script, {Action::drop, "dropped a link with the scheme about: about:blank"}},
      {A, "", link, {Action::drop, "dropped a link with the scheme : "}},
      // A link too long to hand on is not offered to the clipboard either.
      {A, huge_tel, link, {Action::drop, "dropped a link with the scheme tel: " + huge_tel}},
      // "Open Link in Browser" never loads in the page, even for the page's own server.
      {A, A + "/files/report.pdf", NewWindowKind::context_menu, {Action::open_external, ""}},
      {A, "tel:+1", NewWindowKind::context_menu, {Action::drop, "dropped a link with the scheme tel: tel:+1", true}},
      {std::nullopt, "https://alpha.localhost/", link, {Action::open_external, ""}},
      {std::nullopt,
       "tovanu://app/index.html#add",
       link,
       {Action::drop, "dropped a link with the scheme tovanu: tovanu://app/index.html#add", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page_origin.value_or("(start)") + " " + c.url);
    // The whole decision is compared: the log text and the flag that offers the link for copying
    // must match as well as the action.
    EXPECT_EQ(decide_link(page_at(c.page_origin), c.url, c.kind), c.expected);
  }
}

// A giant URL would travel on the session bus and on a command line: it is never handed over.
TEST(LinkRule, URLsTooLongForAnotherApplicationAreDropped) {
  const std::string body = "mailto:a@b.example?body=";
  // Exactly at the limit, counting the prefix, and still handed over; one more byte below is
  // dropped.
  const std::string longest = body + std::string(EXTERNAL_URL_MAX_BYTES - body.size(), 'x');
  EXPECT_EQ(decide_link(as_origin(A), longest, NewWindowKind::link).action, Action::open_external);
  auto dropped = decide_link(as_origin(A), longest + "x", NewWindowKind::link);
  // The log line gives the length and the scheme alone, so an oversized URL does not fill the log.
  // The offer to copy is off too.
  EXPECT_EQ(dropped, (LinkDecision{Action::drop, "dropped a link of 65537 bytes: mailto:…"}));
  // Choosing the browser from the context menu does not lift the limit: these 140 MiB of query are
  // dropped although the same address, if short, would open externally.
  EXPECT_EQ(
      decide_link(as_origin(A), "https://beta.localhost/?q=" + std::string(140 << 20, 'x'), NewWindowKind::context_menu)
          .action,
      Action::drop);
  // The page's own server still loads in the page, as any navigation of the page would.
  EXPECT_EQ(decide_link(as_origin(A), A + "/?q=" + std::string(100000, 'x'), NewWindowKind::link).action,
            Action::navigate_page);
}

// The fourth argument adds what the first table left out: the listed servers and whether the user
// acted recently. The gesture decides only for scripts that lead away from the page's own server;
// a link is a click, and a script's request for its own origin stays in the page without one.
TEST(LinkRule, OtherListedServersOpenInTheirPagesAndScriptsNeedARecentGesture) {
  struct Case {
    std::optional<std::string> page_origin;
    std::string url;
    NewWindowKind kind;
    // Varied separately from the kind, because a link without a gesture must still open while a
    // script without one is dropped.
    bool recent_gesture;
    Action expected;
  };
  const auto link = NewWindowKind::link, script = NewWindowKind::script, menu = NewWindowKind::context_menu;
  const Case cases[] = {
      {A, B + "/thread/1", link, true, Action::show_server},
      {A, "https://BETA.localhost:8443/x", link, false, Action::show_server},  // a click is the user's own
      {A, B + "/thread/1", script, true, Action::show_server},
      {A, B + "/thread/1", script, false, Action::drop},
      {A, B + "/thread/1", menu, false, Action::open_external},
      {std::nullopt, A + "/", link, true, Action::show_server},
      {A, "https://beta.localhost/", link, true, Action::open_external},  // another port: another site
      {A, A + "/own", script, false, Action::navigate_page},
      {A, "https://elsewhere.example/", script, true, Action::open_external},
      {A, "https://elsewhere.example/", script, false, Action::drop},
      {A, "mailto:a@b.example", script, false, Action::drop},
      {A, "https://elsewhere.example/", link, false, Action::open_external},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.recent_gesture ? " after a gesture" : " without a gesture"));
    EXPECT_EQ(decide_link(page_at(c.page_origin), c.url, c.kind, {{A, B}, c.recent_gesture}).action, c.expected);
  }
  // The log names the missing gesture as the reason, to tell this drop from one caused by the
  // scheme.
  EXPECT_EQ(decide_link(as_origin(A), "https://elsewhere.example/", script, {{A, B}, false}).log,
            "dropped a link a script opened without a user gesture: https://elsewhere.example/");
}

TEST(NavigationRule, ServerPagesNeverReachTheAssetSchemeAndTheStartPageNeverLeavesIt) {
  struct Case {
    bool start_page;
    std::string url;
    bool allowed;
  };
  // The scheme is compared without regard to case, so TOVANU: is refused to a server page like
  // tovanu:. The host must match in full: "app.evil" begins with "app" and is refused to the start
  // page. The about: pages are open to both kinds.
  const Case cases[] = {
      {false, A + "/anywhere", true},
      {false, "https://other.example/", true},
      {false, "tovanu://app/index.html", false},
      {false, "TOVANU://app/style.css", false},
      {false, "about:blank", true},
      {true, "tovanu://app/index.html#add", true},
      {true, "tovanu://app/", true},
      {true, "https://alpha.localhost/", false},
      {true, "tovanu://app.evil/index.html", false},
      {true, "about:blank", true},
      {true, "about:srcdoc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A value returned by refuse_navigation means refusal, hence the negation.
    EXPECT_EQ(!refuse_navigation(c.start_page, c.url).has_value(), c.allowed);
  }
}

TEST(NavigationRule, OnlyWebAndTheEnginesOwnSchemesShowInThePage) {
  for (const char* url : {"https://a.example/", "HTTP://a.example/", "about:blank", "about:srcdoc", "data:text/plain,x",
                          "blob:https://a.example/1", "tovanu://app/failure.html"})
    EXPECT_TRUE(navigates_in_place(url)) << url;
  // An empty URL has no scheme to accept, so it does not count as one the page can show.
  for (const char* url : {"tel:+1", "mailto:a@b.example", "sms:+1", "web+custom:x", "ftp://a.example/", ""})
    EXPECT_FALSE(navigates_in_place(url)) << url;
}

class LinkPolicyTest : public testing::PageHostTest {
 protected:
  // Both servers are listed before a test body runs, so the tests can open their pages straight
  // away.
  LinkPolicyTest() { use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}); }
};

TEST_F(LinkPolicyTest, APageReopenedUnderANewIdStillBelongsToItsServer) {
  // B is opened first and gets server-1; opening A then puts B's page in the background, where it
  // can grow idle.
  ASSERT_TRUE(pages->open_server_page(as_origin(B)));
  ASSERT_TRUE(pages->open_server_page(as_origin(A)));
  // The clock moves by exactly the limit, so a page hidden for that long already counts as idle.
  loop.advance(PAGE_IDLE_LIMIT);
  pages->close_idle_pages(PAGE_IDLE_LIMIT);
  // The rest means nothing unless the first page is really gone, so the test stops here if it is
  // not.
  ASSERT_FALSE(host.has_page("server-1"));
  ASSERT_TRUE(pages->open_server_page(as_origin(B)));
  // Labels are not reused: server-1 was closed and server-2 went to A, so B comes back as
  // server-3. The lookup from page to server has to follow the new id, or B's links would be
  // judged as no server's.
  EXPECT_EQ(label_of(B), "server-3");
  EXPECT_EQ(pages->origin_of(host.id_of("server-3")), B);
  EXPECT_EQ(pages->origin_of(host.id_of("start")), std::nullopt);
}

// The plan answers item by item, in the order of the request, and says separately whether to add
// the browser entry. The items that open a link, an image, a frame or media in a window go, as do
// the inspector and the items named unknown and custom; copying, saving and editing stay.
TEST(ContextMenuPlan, KeepsEditingCopyingAndSavingAndOffersTheBrowserForWebLinks) {
  webview::ContextMenuRequest request;
  request.link_url = A + "/attachments/cover.png";
  request.image_url = A + "/attachments/cover.png";
  request.items = {"open-link",
                   "open-link-in-new-window",
                   "download-link-to-disk",
                   "copy-link-to-clipboard",
                   "separator",
                   "open-image-in-new-window",
                   "download-image-to-disk",
                   "copy-image-to-clipboard",
                   "separator",
                   "open-frame-in-new-window",
                   "open-video-in-new-window",
                   "open-audio-in-new-window",
                   "go-back",
                   "copy",
                   "paste",
                   "spelling-guess",
                   "inspect-element",
                   "unknown",
                   "custom"};
  auto plan = plan_context_menu(request);
  std::vector<std::string> kept;
  // The answers are matched to the items by position. Using at() turns a list of answers that is
  // too short into a test failure instead of a read past its end.
  for (std::size_t i = 0; i < request.items.size(); ++i)
    if (plan.keep.at(i)) kept.push_back(request.items[i]);
  EXPECT_EQ(kept, (std::vector<std::string>{"download-link-to-disk", "copy-link-to-clipboard", "separator",
                                            "download-image-to-disk", "copy-image-to-clipboard", "separator", "go-back",
                                            "copy", "paste", "spelling-guess"}));
  EXPECT_TRUE(plan.open_link_in_browser);

  // The failure page's history holds its earlier failure pages: Back goes there, Forward stays.
  webview::ContextMenuRequest history;
  history.items = {"go-back", "go-forward", "stop", "reload"};
  // Without the second argument all four history items stay; with it set, as for the failure page,
  // only the first is removed.
  EXPECT_EQ(plan_context_menu(history).keep, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(plan_context_menu(history, true).keep, (std::vector<bool>{false, true, true, true}));

  // The rest of the request stays as above, so the link's address alone decides. An empty one
  // means the click was not on a link, and the others have schemes that are not handed to another
  // application.
  for (const char* link : {"", "tel:+1", "javascript:void(0)", "tovanu://app/index.html"}) {
    request.link_url = link;
    EXPECT_FALSE(plan_context_menu(request).open_link_in_browser) << link;
  }
  // Mail links are offered as well as web links, in line with decide_link, which opens both
  // externally.
  request.link_url = "mailto:someone@example.org";
  EXPECT_TRUE(plan_context_menu(request).open_link_in_browser);
}

TEST(UnopenedLinkNotice, NamesTheLinkAndWhy) {
  auto web = unopened_link_notice("https://example.org/page");
  EXPECT_EQ(web.title, "Cannot open the link");
  // The address stands on its own line, and the reason after it follows the scheme: "web links"
  // here, "mail links" for mailto.
  EXPECT_EQ(web.body, "https://example.org/page\nNo application on this computer is set up to open web links.");
  EXPECT_THAT(unopened_link_notice("mailto:a@b.example").body, ::testing::EndsWith("open mail links."));
  auto giant = unopened_link_notice("mailto:a@b.example?body=" + std::string(60000, 'x'));
  EXPECT_EQ(giant.body, "mailto:a@b.example?body=" + std::string(NOTICE_URL_CHARS - 25, 'x') +
                            "…\nNo application on this computer is set up to open mail links.");
}

TEST(LinkNotices, ADroppedLinkIsToldRightAfterTheUsersInputOncePerPageAndInterval) {
  using namespace std::chrono_literals;
  testing::ManualLoop loop;
  testing::FakeHost host;
  // One fake host fills both host parameters, so notices and clipboard copies are recorded in the
  // same place.
  LinkNotices notices(host, host, loop);
  const webview::PageId one{1}, two{2};
  struct Step {
    std::chrono::milliseconds after;  // since the step before
    webview::PageId page;
    bool user_acted;
    // Whether this step must put up a new notice.
    bool told;
  };
  // Page one is told at 0 s, and the interval runs from there: its drops at 1 s and 1 ms before
  // the end stay silent and do not restart it, so the one at its exact end is told. Page two was
  // told at 1 s, so at that last moment its own interval still has a second to go. The first step
  // shows that a silent drop starts no interval, as the next one is told at the same instant.
  const Step steps[] = {
      {0ms, one, false, false},  // a script's own doing: nothing on the desktop
      {0ms, one, true, true},
      {1s, one, true, false},  // the same page's burst: told once
      {0ms, two, true, true},  // another page has its own
      {DROPPED_LINK_NOTICE_INTERVAL - 1s - 1ms, one, true, false},
      {1ms, one, true, true},  // the interval has passed
      {0ms, two, true, false},
  };
  int shown = 0;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    loop.advance(steps[i].after);
    // A different number in each step lets the checks below tell which drop a notice or a copied
    // link came from.
    auto url = "tel:+" + std::to_string(i);
    notices.dropped(steps[i].page, url, steps[i].user_acted);
    if (steps[i].told) ++shown;
    // This counts the notices put up so far, so an extra one in a silent step fails as surely as a
    // missing one.
    ASSERT_EQ(std::ranges::count(host.calls, std::string("notify ") + LINK_NOTICE_ID), shown);
    // Copy Link copies the link of the notice on the desktop, the newest.
    notices.on_notification_action(LINK_NOTICE_ID, COPY_LINK_ACTION);
    // Only a step that was told has its own link on the desktop. After a silent one the older
    // notice is still there, and Copy Link yields that notice's link.
    if (steps[i].told) {
      EXPECT_THAT(host.notifications.at(LINK_NOTICE_ID).body, ::testing::StartsWith(url + "\n"));
      EXPECT_EQ(host.clipboard.back(), url);
    }
  }
}

TEST(LinkNotices, CopyLinkCopiesTheLinkOfTheNoticeShownAndNothingElse) {
  testing::ManualLoop loop;
  testing::FakeHost host;
  LinkNotices notices(host, host, loop);
  // True means that the notice's id was recognised, not that something was copied: the clipboard
  // is still empty.
  EXPECT_TRUE(notices.on_notification_action(LINK_NOTICE_ID, COPY_LINK_ACTION));  // none shown yet
  EXPECT_TRUE(host.clipboard.empty());

  notices.unopened("https://example.org/a");
  const auto& shown = host.notifications.at(LINK_NOTICE_ID);
  ASSERT_EQ(shown.buttons.size(), 1u);
  EXPECT_EQ(shown.buttons[0].label, "Copy Link");
  // An empty action stands for a click on the notice's body, which must leave the clipboard alone.
  EXPECT_TRUE(notices.on_notification_action(LINK_NOTICE_ID, ""));  // the notice itself: closed only
  EXPECT_TRUE(host.clipboard.empty());
  // The action comes from the button as shown, which proves that the button and its handler agree
  // on the name.
  EXPECT_TRUE(notices.on_notification_action(LINK_NOTICE_ID, shown.buttons[0].action));
  EXPECT_EQ(host.clipboard, std::vector<std::string>{"https://example.org/a"});

  // A notice the desktop did not take leaves the one it has, and its link.
  host.failing.insert("notify");
  // The remembered link may change only once the host has taken the notice. Otherwise Copy Link
  // would copy /b while the desktop still shows /a.
  notices.unopened("https://example.org/b");
  notices.on_notification_action(LINK_NOTICE_ID, COPY_LINK_ACTION);
  EXPECT_EQ(host.clipboard.back(), "https://example.org/a");

  // Another notice's id is left for its own handler even though the action has the same name.
  EXPECT_FALSE(notices.on_notification_action("download-1", COPY_LINK_ACTION));
  // The two entries are the copies of /a made before and after the failed notice; the foreign id
  // added none.
  EXPECT_EQ(host.clipboard.size(), 2u);
}

TEST(DroppedLinkNotice, NamesTheLinkAndItsSchemeCutToSize) {
  EXPECT_EQ(dropped_link_notice("tel:+15550100").body, "tel:+15550100\nTovanu does not open tel: links.");
  EXPECT_EQ(dropped_link_notice("tel:+1").title, "Cannot open the link");
  // A scheme this long takes up the whole address, so both parts of the text have to be shortened.
  auto long_scheme = std::string(5000, 's');
  auto notice = dropped_link_notice(long_scheme + ":x");
  // The address and the scheme have separate limits, each counting the ellipsis: NOTICE_URL_CHARS
  // - 1 characters and "…" for the first, 31 and "…" for the second, 32 in all.
  EXPECT_EQ(notice.body, long_scheme.substr(0, NOTICE_URL_CHARS - 1) + "…\nTovanu does not open " +
                             long_scheme.substr(0, 31) + "…: links.");
}

}  // namespace
}  // namespace tovanu::pages
