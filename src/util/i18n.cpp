// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/i18n.h"

#include <libintl.h>

#include <clocale>
#include <system_error>

namespace tovanu {

// Looks up texts in gettext's catalogues, fills in their placeholders and finds where the
// catalogues lie. Startup runs from set_up_for_executable() through locale_dir_for() to set_up(),
// which sets the process-wide locale and domain binding that the lookups and language() depend on.
// fill() uses none of that state.
const char* _(const char* msgid) { return dgettext(TEXT_DOMAIN, msgid); }

const char* _n(const char* singular, const char* plural, unsigned long n) {
  return dngettext(TEXT_DOMAIN, singular, plural, n);
}

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    auto open = text.find('{', at);
    if (open == std::string_view::npos) break;
    auto close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    auto name = text.substr(open + 1, close - open - 1);
    const std::pair<std::string_view, std::string_view>* value = nullptr;
    // No break here: when a name is listed twice, the last entry wins.
    for (const auto& entry : values)
      if (entry.first == name) value = &entry;
    if (value) {
      out.append(value->second);
      at = close + 1;
    } else {
      // Not a placeholder of ours: keep the brace and look for the next one after it.
      out.push_back('{');
      // Resumes just after the brace, not after the '}', so a placeholder further in is still
      // found: with n = 5, "{x {n}" becomes "{x 5".
      at = open + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

namespace i18n {

void set_up(const std::filesystem::path& locale_dir) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(TEXT_DOMAIN, locale_dir.c_str());
  // Without this, gettext converts translations to the locale's own charset.
  bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
}

std::filesystem::path locale_dir_for(const std::filesystem::path& executable, const std::filesystem::path& build_dir) {
  std::error_code ec;
  auto folder = executable.parent_path();
  // A folder that cannot be examined sets ec instead of throwing, and counts as not the build
  // tree.
  if (!build_dir.empty() && std::filesystem::equivalent(folder, build_dir, ec)) return build_dir / "locale";
  return folder.parent_path() / "share" / "locale";
}

void set_up_for_executable(const std::filesystem::path& build_dir) {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  set_up(locale_dir_for(ec ? std::filesystem::path("/usr/bin/tovanu") : executable, build_dir));
}

std::string language() {
  // The empty msgid's translation is the catalogue's header; without a catalogue it stays "".
  std::string_view header = dgettext(TEXT_DOMAIN, "");
  constexpr std::string_view KEY = "Language:";
  for (std::size_t at = 0; at < header.size();) {
    auto end = header.find('\n', at);
    auto line = header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // The colon in KEY keeps "Language-Team:" from matching.
    if (line.starts_with(KEY)) {
      auto value = line.substr(KEY.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

}  // namespace i18n
}  // namespace tovanu
