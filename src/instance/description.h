// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plain text of a server's Markdown description, for the preview card.
#include <string>
#include <string_view>

namespace tovanu::instance {

// Parses CommonMark (no extensions) and keeps only its words: text, inline code and code block
// lines; line breaks and the ends of paragraphs, headings and list items become spaces; raw HTML
// is dropped. Runs of Unicode White_Space collapse to one space, with none at either end.
std::string description_text(std::string_view markdown);

}  // namespace tovanu::instance
