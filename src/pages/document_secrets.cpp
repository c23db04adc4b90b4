// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/document_secrets.h"

#include <algorithm>
#include <random>
#include <utility>

namespace tovanu::pages {

std::string new_secret() {
  std::random_device random;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    auto word = random();
    for (int j = 0; j < 4; ++j, word >>= 4) out.push_back(hex[word & 15]);
  }
  return out;
}

DocumentSecrets::DocumentSecrets() : next_(new_secret()) {}

void DocumentSecrets::commit() {
  // The new document holds the secret given out since the last commit, or, when it started before
  // the engine had the scripts renewed at that commit, the one it replaced (the newest the document
  // before was accepted with). Any older one can call no more. The next document gets a fresh one.
  std::vector<std::string> secrets;
  if (!document_.empty()) secrets.push_back(std::move(document_.back()));
  secrets.push_back(std::move(next_));
  document_ = std::move(secrets);
  next_ = new_secret();
}

bool DocumentSecrets::accepts(std::string_view secret) const {
  if (secret.empty()) return false;
  return secret == next_ || std::find(document_.begin(), document_.end(), secret) != document_.end();
}

}  // namespace tovanu::pages
