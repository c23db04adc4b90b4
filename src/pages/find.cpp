// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/find.h"

#include <algorithm>

#include "util/i18n.h"
#include "util/log.h"
#include "util/text.h"

namespace tovanu::pages {
namespace {

constexpr unsigned OVER = FIND_MAX_MATCHES + 1;

void complain(const Status& done) {
  if (!done) log_line("cannot find: " + done.error());
}

}  // namespace

FindPosition::Then FindPosition::counted(unsigned matches) {
  matches = std::min(matches, OVER);
  const bool first = !known_;
  const unsigned before = count_;
  known_ = true;
  count_ = matches;
  if (matches == 0) {
    index_ = 0;
    return Then::nothing;
  }
  // A fresh search has made the first match current; so does one made again where there were none,
  // or where the current one was lost past the bound.
  if (first || before == 0 || (index_ == 0 && matches != OVER)) {
    index_ = 1;
    return first ? Then::nothing : Then::search;
  }
  if (matches == before) return Then::nothing;
  // The page changed: the current match is held within the count (past the bound it stays unknown).
  if (matches != OVER) index_ = std::min(index_, matches);
  return Then::refresh;
}

bool FindPosition::step(bool backwards) {
  if (!known_ || count_ == 0) return false;
  if (count_ != OVER) {
    index_ = backwards ? (index_ <= 1 ? count_ : index_ - 1) : (index_ >= count_ ? 1 : index_ + 1);
    return true;
  }
  // More matches than the bound: counted while within it, unknown once past either end.
  if (index_ == 0) return true;
  if (backwards)
    index_ = index_ - 1;
  else
    index_ = index_ < FIND_MAX_MATCHES ? index_ + 1 : 0;
  return true;
}

std::string FindPosition::label() const {
  if (!known_) return {};
  if (count_ == 0) return _("No matches");
  const std::string bound = std::to_string(FIND_MAX_MATCHES);
  if (index_ == 0) {
    if (count_ == OVER) return fill(_("{count}+ matches"), {{"count", bound}});
    return fill(_n("{count} match", "{count} matches", count_), {{"count", std::to_string(count_)}});
  }
  // TRANSLATORS: the current match and the number of matches ("3 of 9", "3 of 1000+").
  return fill(_("{index} of {total}"),
              {{"index", std::to_string(index_)}, {"total", count_ == OVER ? bound + "+" : std::to_string(count_)}});
}

Find::Find(webview::PageHost& host, MainLoop& loop) : host_(host), loop_(loop) {}

void Find::open(webview::PageId page) {
  if (page_ != page) {
    reset();
    page_ = page;
  }
  if (auto done = host_.find_in_page(page, webview::FindOp::open); !done) {
    complain(done);
    reset();
  }
}

void Find::step(webview::PageId page, bool backwards) {
  if (page_ != page) return open(page);  // the bar's text is searched for: its first match
  if (text_.empty() || !position_.step(backwards)) return;
  complain(host_.find_in_page(page, backwards ? webview::FindOp::previous : webview::FindOp::next));
  show();
}

void Find::close(webview::PageId page) {
  if (page_ != page) return;
  reset();
  complain(host_.find_in_page(page, webview::FindOp::close));
}

void Find::on_page_closed(webview::PageId page) {
  if (page_ == page) reset();
}

void Find::on_report(webview::PageId page, const webview::FindReport& report) {
  using Kind = webview::FindReport::Kind;
  if (report.kind == Kind::closed) return on_page_closed(page);
  // The bar reports for the page it was opened for; anything else is late.
  if (page != page_) return;
  switch (report.kind) {
    case Kind::text: {
      std::string text = cut_utf8(report.text, FIND_MAX_TEXT);
      if (text == text_ && position_.known()) return;
      text_ = std::move(text);
      search(false);
      return;
    }
    case Kind::next:
    case Kind::previous: return step(page, report.kind == Kind::previous);
    case Kind::counted: {
      if (report.text != text_ || text_.empty()) return;  // for a text since changed
      counting_ = 0;
      switch (position_.counted(report.matches)) {
        case FindPosition::Then::search: search(false); break;
        case FindPosition::Then::refresh: search(true); break;
        case FindPosition::Then::nothing: break;
      }
      show();
      return;
    }
    case Kind::closed: return;
  }
}

void Find::search(bool keep_current) {
  if (!keep_current) position_.restart();
  counting_ = text_.empty() ? 0 : 1;
  if (auto done = host_.find_search(page_, text_, FIND_MAX_MATCHES, keep_current); !done) {
    complain(done);
    counting_ = 0;
  }
  show();
  if (text_.empty())
    recount_.cancel();
  else if (!recount_.armed())
    recount_ = Timer(loop_, FIND_RECOUNT, [this] { recount(); });
}

void Find::recount() {
  recount_ = Timer(loop_, FIND_RECOUNT, [this] { recount(); });
  // One count at a time: a page slow to count is asked again only once it has answered.
  if (counting_ > 0 && ++counting_ <= FIND_COUNT_PATIENCE) return;
  counting_ = 1;
  if (auto done = host_.find_count(page_, text_, FIND_MAX_MATCHES); !done) {
    complain(done);
    counting_ = 0;
  }
}

void Find::show() {
  std::string label = text_.empty() ? std::string() : position_.label();
  // Until the new text is counted, the bar keeps saying what it said.
  if (!text_.empty() && !position_.known()) return;
  if (label == shown_) return;
  shown_ = label;
  complain(host_.set_find_status(page_, label));
}

void Find::reset() {
  recount_.cancel();
  page_ = {};
  text_.clear();
  position_.restart();
  shown_.clear();
  counting_ = 0;
}

}  // namespace tovanu::pages
