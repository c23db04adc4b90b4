// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/links.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "url/origin.h"
#include "util/i18n.h"
#include "util/log.h"
#include "util/text.h"

namespace tovanu::pages {
namespace {

// A notice names a scheme with at most this many characters.
constexpr std::size_t SCHEME_CHARS = 32;

// The scheme as a parsed URL names it; text that does not parse still gets one for the log.
std::string scheme_of(const std::string& url) {
  if (auto parsed = url::parse(url)) return parsed->scheme;
  // Without a colon the whole text counts as the scheme: "Foo:bar" gives "foo" in the end, "hello"
  // stays "hello", and empty text gives an empty scheme.
  std::string scheme = url.substr(0, std::min(url.find(':'), url.size()));
  // Callers compare with lower-case names, so "MAILTO:" in text that does not parse has to match
  // "mailto" as well.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

bool on_asset_origin(const std::string& url) {
  // The slash closes the origin: without it, a longer host name that merely begins with the same
  // characters would match too.
  const std::string asset = std::string(webview::ASSET_ORIGIN) + "/";
  return url.starts_with(asset);
}

}  // namespace

// The first rule that fits decides: the page's own origin, the scheme, the length, the user's
// gesture, a listed server, and last the outside application. A link chosen in the context menu
// skips the rules on the page's own origin, the gesture and listed servers, so it can go outside
// even when it leads to a listed server.
LinkDecision decide_link(const std::optional<url::Origin>& page_origin, const std::string& raw_url,
                         webview::NewWindowKind kind, const LinkContext& context) {
  // Links with a target of their own and windows opened by scripts follow the same table. A
  // script's window without a URL is the blank page it would open, dropped with its log line.
  using Action = LinkDecision::Action;
  using webview::NewWindowKind;
  // Only a script's empty URL is replaced; an empty URL of another kind stays empty.
  const std::string url = raw_url.empty() && kind == NewWindowKind::script ? "about:blank" : raw_url;
  const auto origin = url::Origin::of(url);
  // A page without an origin matches nothing here, even when the link has none either. A match
  // returns before the length and gesture tests, so those limit only links that leave the page's
  // origin.
  if (kind != NewWindowKind::context_menu && page_origin && origin == page_origin) return {Action::navigate_page, {}};
  auto scheme = scheme_of(url);
  // The third value is true only for a named scheme other than "about" in a URL within the length
  // limit: "foo:x" gives true, a script's blank window false.
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return {Action::drop, "dropped a link with the scheme " + scheme + ": " + url,
            !scheme.empty() && scheme != "about" && url.size() <= EXTERNAL_URL_MAX_BYTES};
  // The log line gives the length and the scheme in place of the URL, which could be of any size.
  // The scheme is one of the three allowed by now, so the line stays short.
  if (url.size() > EXTERNAL_URL_MAX_BYTES)
    return {Action::drop, "dropped a link of " + std::to_string(url.size()) + " bytes: " + scheme + ":…"};
  // The engine lets scripts ask for windows whenever they like; only the user's own recent action
  // may take them out of the page.
  if (kind == NewWindowKind::script && !context.recent_gesture)
    return {Action::drop, "dropped a link a script opened without a user gesture: " + url};
  // This comes after the gesture test, so a script cannot bring another server to the front by
  // itself. The listed origins are compared in their text form.
  if (kind != NewWindowKind::context_menu && origin &&
      std::ranges::find(context.listed_origins, origin->str()) != context.listed_origins.end())
    return {Action::show_server, {}};
  // What is left is a web or mail link within the length limit.
  return {Action::open_external, {}};
}

webview::Notification unopened_link_notice(const std::string& url) {
  // Anything but mailto gets the sentence on web links. The choice rests on the scheme in the full
  // URL, before the text is cut for display.
  const char* sentence = scheme_of(url) == "mailto" ? _("No application on this computer is set up to open mail links.")
                                                    : _("No application on this computer is set up to open web links.");
  // Both link notices carry the same id, by which on_notification_action knows them, and one
  // remembered URL serves them both.
  return {LINK_NOTICE_ID,
          _("Cannot open the link"),
          cut_text(url, NOTICE_URL_CHARS) + "\n" + sentence,
          std::nullopt,
          {{COPY_LINK_ACTION, _("Copy Link")}}};
}

webview::Notification dropped_link_notice(const std::string& url) {
  // A scheme is the page's text too: a long one is cut like the URL it starts.
  return {LINK_NOTICE_ID,
          _("Cannot open the link"),
          cut_text(url, NOTICE_URL_CHARS) + "\n" +
              fill(_("Tovanu does not open {scheme}: links."), {{"scheme", cut_text(scheme_of(url), SCHEME_CHARS)}}),
          std::nullopt,
          {{COPY_LINK_ACTION, _("Copy Link")}}};
}

void LinkNotices::show(webview::Notification notice, const std::string& url) {
  // The URL is remembered only once the notice is accepted. After a failure shown_url_ keeps its
  // former value, so an earlier notice still on screen goes on copying its own link. The URL is
  // kept whole, though the notice shows it cut.
  if (auto told = notifications_.notify(notice); !told) {
    log_line("cannot tell of the link: " + told.error());
    return;
  }
  shown_url_ = url;
}

void LinkNotices::unopened(const std::string& url) { show(unopened_link_notice(url), url); }

// A page gets at most one such notice per DROPPED_LINK_NOTICE_INTERVAL, and none for links dropped
// without the user's doing.
void LinkNotices::dropped(webview::PageId page, const std::string& url, bool user_acted) {
  if (!user_acted) return;
  const auto now = loop_.now();
  // Old entries have to go before the insertion below, or a page told once would never be told
  // again. An entry exactly one interval old is already removed, and told_ holds no more than the
  // pages told lately.
  std::erase_if(told_, [&](const auto& entry) { return now - entry.second >= DROPPED_LINK_NOTICE_INTERVAL; });
  // An entry that is still there makes the insertion fail and keeps its time, so repeated drops do
  // not prolong the silence. The time is noted before the notice is shown, so a notice that fails
  // counts as well.
  if (!told_.emplace(page, now).second) return;
  show(dropped_link_notice(url), url);
}

// False means the notification is not one of these. With the right id the answer is true whatever
// the action, even when there is no URL to copy.
bool LinkNotices::on_notification_action(const std::string& id, const std::string& action) {
  if (id != LINK_NOTICE_ID) return false;
  // Clicking the notice itself does nothing more than close it.
  if (action == COPY_LINK_ACTION && !shown_url_.empty()) system_.copy_to_clipboard(shown_url_);
  return true;
}

webview::ContextMenuPlan plan_context_menu(const webview::ContextMenuRequest& request, bool failure_page) {
  // The engine's items by name; anything not named here (new items of a later engine included) goes.
  static constexpr std::array<std::string_view, 39> kept = {"go-back",
                                                            "go-forward",
                                                            "copy",
                                                            "cut",
                                                            "paste",
                                                            "paste-as-plain-text",
                                                            "delete",
                                                            "select-all",
                                                            "input-methods",
                                                            "unicode",
                                                            "insert-emoji",
                                                            "spelling-guess",
                                                            "no-guesses-found",
                                                            "ignore-spelling",
                                                            "learn-spelling",
                                                            "ignore-grammar",
                                                            "font-menu",
                                                            "bold",
                                                            "italic",
                                                            "underline",
                                                            "outline",
                                                            "copy-link-to-clipboard",
                                                            "copy-image-to-clipboard",
                                                            "copy-image-url-to-clipboard",
                                                            "download-image-to-disk",
                                                            "download-link-to-disk",
                                                            "copy-video-link-to-clipboard",
                                                            "copy-audio-link-to-clipboard",
                                                            "download-video-to-disk",
                                                            "download-audio-to-disk",
                                                            "media-play",
                                                            "media-pause",
                                                            "media-mute",
                                                            "toggle-media-controls",
                                                            "toggle-media-loop",
                                                            "enter-video-fullscreen",
                                                            "stop",
                                                            "reload",
                                                            "separator"};
  webview::ContextMenuPlan plan;
  // The flags follow the request's items one for one and in the same order, so an item is never
  // skipped, only marked false. On a failure page "go-back", "copy" and an unlisted name give
  // false, true, false.
  for (const auto& item : request.items)
    plan.keep.push_back(std::ranges::find(kept, item) != kept.end() && !(failure_page && item == "go-back"));
  // No page origin or context needs to be given: for a context menu link decide_link looks only at
  // the scheme and the length. The item is thus offered just for http, https and mailto links
  // within the limit.
  plan.open_link_in_browser =
      !request.link_url.empty() &&
      decide_link(std::nullopt, request.link_url, webview::NewWindowKind::context_menu).action ==
          LinkDecision::Action::open_external;
  return plan;
}

bool navigates_in_place(const std::string& url) {
  // A scheme outside this list, mailto for one, gives false.
  static constexpr std::array<std::string_view, 6> shown = {"http", "https", "about",
                                                            "data", "blob",  webview::ASSET_SCHEME};
  return std::ranges::find(shown, scheme_of(url)) != shown.end();
}

// An empty result allows the navigation; otherwise the text is the reason for refusing it. The
// start page may go only to the places named below, a server page anywhere but the asset scheme.
std::optional<std::string> refuse_navigation(bool start_page, const std::string& url) {
  if (start_page) {
    // The engine asks about the page's frames too: an empty or inline frame stays allowed.
    if (on_asset_origin(url) || url == "about:blank" || url == "about:srcdoc") return std::nullopt;
    return "refused to take the start page to " + url;
  }
  // The whole asset scheme is refused here, not just ASSET_ORIGIN. navigates_in_place accepts that
  // scheme for any page, so this test is what tells server pages apart.
  if (scheme_of(url) == webview::ASSET_SCHEME) return "refused to take a server page to " + url;
  return std::nullopt;
}

}  // namespace tovanu::pages
