// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the client does when a server page cannot show its web app: the failure page it shows
// instead, how soon it tries again, which documents may become a server's last page, and when a
// crashing page is left for the user.
#include <chrono>
#include <optional>
#include <string>

#include "url/origin.h"
#include "webview/host.h"

namespace tovanu::pages {

// Failed loads are tried again after RETRY_FIRST, doubling up to RETRY_MAX; at once when the
// network comes back or the machine resumes.
inline constexpr std::chrono::seconds RETRY_FIRST{5};
inline constexpr std::chrono::seconds RETRY_MAX{60};

// A page whose web process ends twice within this span is not reloaded again until the user asks.
inline constexpr std::chrono::seconds CRASH_WINDOW{60};

inline constexpr const char* FAILURE_PAGE_URL = "tovanu://app/failure.html";

// The wait before try `attempt` (0 for the first retry after a failure).
std::chrono::seconds retry_delay(int attempt);

// Whether a committed top-level document is a page of the server's web app, and so may be
// recorded as its last page: a document of the server's own origin that is HTML. `document` is
// the document's origin, none for a URL without one.
bool is_app_document(const url::Origin& server, const std::optional<url::Origin>& document,
                     const std::string& mime_type);

// The plain sentence the failure page shows for a failed load, or for a page that keeps crashing.
std::string failure_sentence(webview::LoadError error);
// The same for a page of another site than the server's, naming that site's host.
std::string failure_sentence(webview::LoadError error, const std::string& host);
std::string crash_sentence();

// What the failure page shows, and the one-time key that makes its URL the client's own.
struct FailurePageInfo {
  std::string name;  // the server's title; the host when it has none
  std::string host;
  std::string sentence;
  std::optional<std::chrono::seconds> next_try;  // none: waits for "Try again"
  std::string key;
  std::string back_to{};  // the server's title when the page offers "Back to {title}"; empty: none
};
std::string failure_page_url(const FailurePageInfo& info);

// Percent-encodes text for a URL's query.
std::string query_escape(const std::string& text);

}  // namespace tovanu::pages
