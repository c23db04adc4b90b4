// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge secrets of one page. A secret is the token a page's injected top-frame script signs
// every bridge call with; only that script knows it, so a call that carries one of the page's
// secrets comes from a document the client gave the bridge to. Each page holds one
// DocumentSecrets (Page::secrets) and each of its documents gets a fresh secret: the page starts
// with one, given out for its first document, and at every commit of a top-frame document the
// secrets given out until then become the committed document's and a new one is given out for the
// next. Main thread only.
#include <string>
#include <string_view>
#include <vector>

namespace tovanu::pages {

// A fresh 128-bit random secret, as hex.
std::string new_secret();

class DocumentSecrets {
 public:
  // Starts with a fresh secret for the page's first document.
  DocumentSecrets();

  // The secret documents that start from now on are given (what the page's scripts hold).
  const std::string& next() const { return next_; }

  // A top-frame document committed: it speaks with the secret given out since the last commit, or,
  // when it started before the engine had the scripts renewed at that commit, the one those
  // replaced. Older secrets can call no more, and a fresh one is given out for the next document.
  void commit();

  // Whether a call signed with `secret` speaks for the committed document: a secret of that
  // document (given out for it, or by the scripts it started with, whichever set that was), or the
  // one given out since it committed. Never an empty one.
  bool accepts(std::string_view secret) const;

 private:
  std::vector<std::string> document_;  // the committed document's; none before the first commit
  std::string next_;
};

}  // namespace tovanu::pages
