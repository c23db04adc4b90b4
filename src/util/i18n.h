// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's texts in the user's language, through gettext's "tovanu" domain. Texts are
// written in English in the code, marked with _() (or N_() where only the English is kept and
// translated later), and name their values as {placeholders} that fill() replaces, so that a
// translation may order them as its language needs:
//   fill(_n("{count} server", "{count} servers", n), {{"count", std::to_string(n)}})
// Without a catalogue for the user's language every text stays the English one.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tovanu {

inline constexpr const char* TEXT_DOMAIN = "tovanu";

// The text in the user's language, or `msgid` itself.
const char* _(const char* msgid);
// Marks a text for the catalogue without translating it: for constants translated where used.
constexpr const char* N_(const char* msgid) { return msgid; }
// The plural form for `n` in the user's language (English: `singular` for 1, else `plural`).
const char* _n(const char* singular, const char* plural, unsigned long n);

// `text` with every {name} of `values` replaced by its value. Values are inserted as they are and
// never searched again; a {name} without a value, and any other brace, stays as written.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

namespace i18n {

// Takes the user's locale from the environment and reads the domain's catalogues from
// `locale_dir` (<dir>/<language>/LC_MESSAGES/tovanu.mo), as UTF-8.
void set_up(const std::filesystem::path& locale_dir);

// Where the catalogues of the executable at `executable` are: the build tree's own (`build_dir`/locale)
// for an executable in `build_dir`, else the share/locale folder of the prefix it is installed in
// (/usr/bin/tovanu: /usr/share/locale).
std::filesystem::path locale_dir_for(const std::filesystem::path& executable, const std::filesystem::path& build_dir);

// set_up() with the catalogues of the running executable (locale_dir_for()).
void set_up_for_executable(const std::filesystem::path& build_dir);

// The language of the catalogue gettext uses for the user ("de", "fr", "pt_BR"), read from its
// header; empty when the texts are the English ones.
std::string language();

}  // namespace i18n
}  // namespace tovanu
