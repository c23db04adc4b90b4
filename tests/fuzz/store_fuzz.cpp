// SPDX-License-Identifier: GPL-3.0-or-later
// servers.json as the client reads it at start: reading ends whatever the bytes, a list that
// comes out is consistent, and what the client would write back reads as the same list and the
// same other keys.
#include "fuzz/fuzz_check.h"
#include "servers/store.h"

using namespace tovanu;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto content = servers::parse_store(fuzz::as_text(data, size));
  const auto& list = content.list;
  if (!content.readable) require(list == servers::ServerList{}, "an unreadable file gives an empty list");
  if (list.current) {
    bool listed = false;
    for (const auto& server : list.servers) listed = listed || server.origin == *list.current;
    require(listed, "the current server is listed");
  }

  const auto text = servers::store_text(list, content.other_keys);
  require(fuzz::is_utf8(text), "the file is written as UTF-8");
  const auto reread = servers::parse_store(text);
  require(reread.readable, "what the client writes it can read");
  require(!reread.numbers_dropped, "what the client writes holds no number out of range");
  require(reread.list == list, "the list survives a rewrite");
  require(reread.other_keys == content.other_keys, "the other keys survive a rewrite");
  return 0;
}
