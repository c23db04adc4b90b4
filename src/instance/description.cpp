// SPDX-License-Identifier: GPL-3.0-or-later
#include "instance/description.h"

#include <cmark.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace tovanu::instance {

namespace {

struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
// The iterator walks nodes owned by the document, so description_text declares it second: locals
// are destroyed in reverse order, and the iterator goes while the tree still exists.
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// Splits at runs of Unicode White_Space and joins the pieces with single spaces.
std::string collapse_white_space(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A run of white space is only remembered here and written as one space when the next other
  // character arrives: "  a \n b " gives "a b".
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed bytes give a negative c, count as no white space and are copied through
    // unchanged.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      pending_space = true;
      continue;
    }
    // The check for an empty result drops leading space; trailing space is dropped because nothing
    // follows to write it.
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

}  // namespace

std::string description_text(std::string_view markdown) {
  std::unique_ptr<cmark_node, NodeDeleter> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
  if (!document) return {};
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
  if (!iter) return {};

  std::string text;
  // cmark reports a container twice, on entering and on leaving, but a leaf such as text or code
  // only on entering. Literals are therefore taken on ENTER and separators added on EXIT. A link
  // adds the words inside it, as its children are visited too, but not its target.
  for (auto event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter.get())) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (event == CMARK_EVENT_ENTER) {
      switch (type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK:
          if (const char* literal = cmark_node_get_literal(node)) text += literal;
          break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK: text += ' '; break;
        default: break;  // raw HTML and the start of every other element add nothing
      }
    } else if (event == CMARK_EVENT_EXIT) {
      // Keeps neighbouring blocks apart: a heading "Hi" followed by a paragraph "there" would
      // otherwise read "Hithere". Nested ends, such as a paragraph in a list item, add several
      // spaces, which the final collapse reduces to one.
      if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING || type == CMARK_NODE_ITEM) text += ' ';
    }
  }
  return collapse_white_space(text);
}

}  // namespace tovanu::instance
