#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/links.h"
#include "pages/maintenance.h"
#include "unit/pages_fixture.h"

namespace tovanu::pages {
namespace {

using Action = LinkDecision::Action;
using webview::NewWindowKind;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

TEST(LinkRule, EachRequestStaysInThePageGoesToTheSystemOrIsDropped) {
  struct Case {
    std::optional<std::string> page_origin;  // none: the start page
    std::string url;
    NewWindowKind kind;
    LinkDecision expected;
  };
  const auto link = NewWindowKind::link, script = NewWindowKind::script;
  const Case cases[] = {
      {A, A + "/notes/9", link, {Action::navigate_page, ""}},
      {A, "https://ALPHA.localhost:443/case", script, {Action::navigate_page, ""}},
      {A, "http://alpha.localhost/notes/9", link, {Action::open_external, ""}},
      {A, "https://alpha.localhost:8443/notes/9", link, {Action::open_external, ""}},
      {A, B + "/another-listed-server", link, {Action::open_external, ""}},
      {B, B + "/own", link, {Action::navigate_page, ""}},
      {A, "mailto:someone@example.org", link, {Action::open_external, ""}},
      {A, "tel:+15550100", link, {Action::drop, "dropped a link with the scheme tel: tel:+15550100"}},
      {A, "file:///etc/passwd", link, {Action::drop, "dropped a link with the scheme file: file:///etc/passwd"}},
      {A, "data:text/html,hi", script, {Action::drop, "dropped a link with the scheme data: data:text/html,hi"}},
      {A, "Web+Custom:x", link, {Action::drop, "dropped a link with the scheme web+custom: Web+Custom:x"}},
      {A, "about:blank", script, {Action::drop, "dropped a link with the scheme about: about:blank"}},
      {A, "", script, {Action::drop, "dropped a link with the scheme : "}},
      {std::nullopt, "https://alpha.localhost/", link, {Action::open_external, ""}},
      {std::nullopt,
       "tovanu://app/index.html#add",
       link,
       {Action::drop, "dropped a link with the scheme tovanu: tovanu://app/index.html#add"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page_origin.value_or("(start)") + " " + c.url);
    EXPECT_EQ(decide_link(c.page_origin, c.url, c.kind), c.expected);
  }
}

TEST(NavigationRule, ServerPagesNeverReachTheAssetSchemeAndTheStartPageNeverLeavesIt) {
  struct Case {
    bool start_page;
    std::string url;
    bool allowed;
  };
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
    EXPECT_EQ(!refuse_navigation(c.start_page, c.url).has_value(), c.allowed);
  }
}

class LinkPolicyTest : public testing::PageHostTest {
 protected:
  LinkPolicyTest() { use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}}); }
};

TEST_F(LinkPolicyTest, APageReopenedUnderANewIdStillBelongsToItsServer) {
  ASSERT_TRUE(pages->open_server_page(B));
  ASSERT_TRUE(pages->open_server_page(A));
  loop.advance(PAGE_IDLE_LIMIT);
  pages->close_idle_pages(PAGE_IDLE_LIMIT);
  ASSERT_FALSE(host.has_page("server-1"));
  ASSERT_TRUE(pages->open_server_page(B));
  EXPECT_EQ(label_of(B), "server-3");
  EXPECT_EQ(pages->origin_of(host.id_of("server-3")), B);
  EXPECT_EQ(pages->origin_of(host.id_of("start")), std::nullopt);
}

}  // namespace
}  // namespace tovanu::pages
