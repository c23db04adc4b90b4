// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/recovery.h"

#include <algorithm>
#include <cctype>

#include "url/origin.h"
#include "util/i18n.h"

namespace tovanu::pages {

std::chrono::seconds retry_delay(int attempt) {
  auto delay = RETRY_FIRST;
  // Attempts 0 to 4 give 5, 10, 20, 40 and 60 s: the last doubling reaches 80 and is capped below.
  // Stopping at RETRY_MAX also keeps a large attempt count from overflowing the delay.
  for (int i = 0; i < attempt && delay < RETRY_MAX; ++i) delay *= 2;
  return std::min(delay, RETRY_MAX);
}

bool is_app_document(const url::Origin& server, const std::optional<url::Origin>& document,
                     const std::string& mime_type) {
  // An empty document origin compares unequal to any server, so documents without one end here.
  if (document != server) return false;
  // Parameters such as "; charset=utf-8" aside, compared without case.
  std::string type = mime_type.substr(0, mime_type.find(';'));
  // "Text/HTML ; charset=utf-8" has become "Text/HTML " by now and ends as "text/html". The
  // unsigned char parameter matters, as the cctype functions are undefined for negative values.
  std::erase_if(type, [](unsigned char c) { return std::isspace(c); });
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "text/html" || type == "application/xhtml+xml";
}

std::string failure_sentence(webview::LoadError error) {
  using enum webview::LoadError;
  switch (error) {
    case cannot_connect: return _("The server could not be reached. It may be down or restarting.");
    case host_not_found: return _("The server's address could not be found. Check your network connection.");
    case tls: return _("A secure connection to the server could not be made.");
    case timeout: return _("The server took too long to answer.");
    case http: return _("The server answered with an error.");
    // Leaves the switch for the general sentence at the end.
    case other: break;
  }
  return _("The page could not be loaded.");
}

std::string failure_sentence(webview::LoadError error, const std::string& host) {
  using enum webview::LoadError;
  switch (error) {
    case cannot_connect:
      // The host is filled in after the translation lookup, so the looked-up text is the same for
      // every host.
      return fill(_("{host} could not be reached. It may be down, or the address may be wrong."), {{"host", host}});
    case host_not_found:
      return fill(_("{host} could not be found. Check the address and your network connection."), {{"host", host}});
    case tls: return fill(_("A secure connection to {host} could not be made."), {{"host", host}});
    case timeout: return fill(_("{host} took too long to answer."), {{"host", host}});
    case http: return fill(_("{host} answered with an error."), {{"host", host}});
    case other: break;
  }
  return fill(_("The page on {host} could not be loaded."), {{"host", host}});
}

// The minute named here is CRASH_WINDOW; change both together.
std::string crash_sentence() { return _("The page stopped working twice within a minute."); }

std::string query_escape(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte: a space becomes %20 and a UTF-8 "é" becomes %C3%A9. Unsigned bytes keep
  // the hex indexes within 0 to 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string failure_page_url(const FailurePageInfo& info) {
  std::string url = std::string(FAILURE_PAGE_URL) + "?name=" + query_escape(info.name) +
                    "&host=" + query_escape(info.host) + "&reason=" + query_escape(info.sentence);
  // Whole seconds, such as "&retry=5"; left out when the page waits for the user.
  if (info.next_try) url += "&retry=" + std::to_string(info.next_try->count());
  if (!info.back_to.empty()) url += "&back=" + query_escape(info.back_to);
  // PageManager compares the whole URL to recognize its failure page, so a fresh key for each
  // failure tells this load from an earlier one with the same texts.
  return url + "&key=" + query_escape(info.key);
}

}  // namespace tovanu::pages
