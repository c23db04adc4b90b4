#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "pages/links.h"
#include "pages/maintenance.h"
#include "pages/pages.h"
#include "unit/pages_fixture.h"

namespace tovanu::pages {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PageHostTest;

const std::string A = "https://alpha.localhost";
const std::string B = "https://beta.localhost:8443";

class LinkPolicyTest : public PageHostTest {
 protected:
  LinkPolicyTest() {
    use_servers({{A, "Alpha", std::nullopt}, {B, "Beta", std::nullopt}});
    EXPECT_TRUE(open_server_page(ctx, B));
    EXPECT_TRUE(open_server_page(ctx, A));  // server-2, in front
    host.calls.clear();
  }
};

TEST_F(LinkPolicyTest, EachRequestStaysInThePageGoesToTheSystemOrIsDropped) {
  enum Outcome { in_page, system, dropped };
  struct Case {
    std::string label;
    std::string url;
    Outcome outcome;
    std::string log;
  };
  const Case cases[] = {
      {"server-2", A + "/notes/9", in_page, ""},
      {"server-2", "https://ALPHA.localhost:443/case", in_page, ""},
      {"server-2", "http://alpha.localhost/notes/9", system, ""},
      {"server-2", "https://alpha.localhost:8443/notes/9", system, ""},
      {"server-2", B + "/another-listed-server", system, ""},
      {"server-1", B + "/own", in_page, ""},
      {"server-2", "mailto:someone@example.org", system, ""},
      {"server-2", "tel:+15550100", dropped, "dropped a link with the scheme tel: tel:+15550100"},
      {"server-2", "file:///etc/passwd", dropped, "dropped a link with the scheme file: file:///etc/passwd"},
      {"server-2", "data:text/html,hi", dropped, "dropped a link with the scheme data: data:text/html,hi"},
      {"server-2", "Web+Custom:x", dropped, "dropped a link with the scheme web+custom: Web+Custom:x"},
      {"start", "https://alpha.localhost/", system, ""},
      {"start", "tovanu://app/index.html#add", dropped,
       "dropped a link with the scheme tovanu: tovanu://app/index.html#add"},
      {"server-7", A + "/unknown-label", system, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.url);
    host.calls.clear();
    host.opened_uris.clear();
    auto logged_before = log_lines().size();

    open_link(ctx, c.label, c.url);
    // A same-origin link is queued, never loaded inside the webview's callback.
    EXPECT_THAT(host.calls, ::testing::Not(::testing::Contains(::testing::StartsWith("load"))));
    host.run_posted();

    switch (c.outcome) {
      case in_page:
        EXPECT_THAT(host.calls, ElementsAre("load " + c.label + " " + c.url));
        EXPECT_THAT(host.opened_uris, IsEmpty());
        break;
      case system:
        EXPECT_THAT(host.opened_uris, ElementsAre(c.url));
        EXPECT_THAT(host.calls, ElementsAre("open " + c.url));
        break;
      case dropped:
        EXPECT_THAT(host.calls, IsEmpty());
        break;
    }
    auto all = log_lines();
    std::vector<std::string> logs(all.begin() + static_cast<std::ptrdiff_t>(logged_before), all.end());
    if (c.log.empty())
      EXPECT_THAT(logs, IsEmpty());
    else
      EXPECT_THAT(logs, ElementsAre(c.log));
  }
}

TEST_F(LinkPolicyTest, AFailingOpenerIsLogged) {
  host.failing = {"open"};
  open_link(ctx, "server-2", "https://example.localhost/page");
  EXPECT_THAT(log_lines(), ElementsAre("cannot open https://example.localhost/page: open failed"));
}

TEST_F(LinkPolicyTest, APageReopenedUnderANewLabelStillResolvesToItsServer) {
  ASSERT_TRUE(open_server_page(ctx, B));
  clock += PAGE_IDLE_LIMIT;
  close_idle_pages(ctx);
  ASSERT_FALSE(host.has_page("server-2"));
  ASSERT_TRUE(open_server_page(ctx, A));
  ASSERT_EQ(label_of(A), "server-3");
  host.calls.clear();

  open_link(ctx, "server-3", A + "/again");
  host.run_posted();

  EXPECT_THAT(host.calls, ElementsAre("load server-3 " + A + "/again"));
  EXPECT_THAT(host.opened_uris, IsEmpty());
}

}  // namespace
}  // namespace tovanu::pages
