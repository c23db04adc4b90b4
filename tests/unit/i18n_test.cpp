// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/i18n.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "pages/find.h"
#include "pages/recovery.h"
#include "pages/switcher.h"
#include "pages/zoom.h"

namespace tovanu {
namespace {

// The same two values serve the whole table, so {title} is the one well-formed name without a
// value, and the text with {count} twice shows that a repeated name is replaced at both places.
TEST(Fill, ReplacesTheNamedPlaceholdersAndLeavesEverythingElse) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"Back to {server}", "Back to Alpha"},
      {"{count} of {count}", "3 of 3"},
      {"{server}: {title}", "Alpha: {title}"},  // no value: kept as written
      {"{ server } {} {", "{ server } {} {"},   // not placeholders
      {"{{server}}", "{Alpha}"},                // the inner one is
      {"no placeholders", "no placeholders"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, {{"server", "Alpha"}, {"count", "3"}}), c.expected) << c.text;
  // A value is inserted as it is, never read for placeholders again.
  EXPECT_EQ(fill("{server}: {title}", {{"server", "{title}"}, {"title", "Hi"}}), "{title}: Hi");
}

TEST(LocaleDir, TheBuildTreesOwnForItsExecutableElseTheInstalledPrefixs) {
  // The catalogue directory's parent stands for the build tree. An executable directly inside it
  // gets build / "locale"; for one elsewhere the bin directory is swapped for share/locale under
  // the same prefix, so /usr/bin/tovanu gives /usr/share/locale.
  const std::filesystem::path build = std::filesystem::path(TOVANU_LOCALE_DIR).parent_path();
  EXPECT_EQ(i18n::locale_dir_for(build / "tovanu", build), build / "locale");
  EXPECT_EQ(i18n::locale_dir_for("/usr/bin/tovanu", build), "/usr/share/locale");
  EXPECT_EQ(i18n::locale_dir_for("/home/ann/.local/bin/tovanu", build), "/home/ann/.local/share/locale");
  // An empty build directory matches no executable here, so the installed rule applies.
  EXPECT_EQ(i18n::locale_dir_for("/usr/bin/tovanu", ""), "/usr/share/locale");
}

// The user's languages for one test, with the build's catalogues; afterwards the process is in
// the C locale again, reading no catalogue.
class UserLanguage {
 public:
  // The initialisers read both variables before the body overwrites them; saving them any later
  // would record the test's own values.
  explicit UserLanguage(const char* languages) : all_(saved("LC_ALL")), language_(saved("LANGUAGE")) {
    // gettext reads LANGUAGE only outside the plain C locale.
    setenv("LC_ALL", "C.UTF-8", 1);
    // LANGUAGE is a colon-separated list in order of preference, which is how a case can pass
    // "xx:fr" whole.
    setenv("LANGUAGE", languages, 1);
    // Set-up follows both setenv calls, so that it finds the test's languages in the environment
    // and not those of whoever runs the tests.
    i18n::set_up(TOVANU_LOCALE_DIR);
  }
  ~UserLanguage() {
    restore("LC_ALL", all_);
    restore("LANGUAGE", language_);
    // Naming "C" outright ignores the environment just restored; an empty name would take the
    // locale from it and make later tests depend on the machine.
    std::setlocale(LC_ALL, "C");
  }
  // A copy's destructor would restore the environment while the first object still needs it.
  UserLanguage(const UserLanguage&) = delete;
  UserLanguage& operator=(const UserLanguage&) = delete;

 private:
  // The text is copied because a later setenv may invalidate the pointer from getenv. No value
  // means unset, which is kept apart from set but empty.
  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  // A variable that was unset is removed again, since an empty one would not be the same
  // environment.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> all_;
  std::optional<std::string> language_;
};

// With no servers given, the menu holds just its fixed entries, so their texts can be compared as
// a whole.
std::vector<std::string> fixed_items() {
  std::vector<std::string> texts;
  for (const auto& item : pages::build_switcher_menu({})) texts.push_back(item.text);
  return texts;
}

TEST(Translations, TheSwitcherSpeaksTheUsersLanguageAndFallsBackToEnglish) {
  struct Case {
    const char* languages;
    // What i18n::language() must report: the language of the catalogue in use, not the one asked
    // for. It is empty when the built-in English shows, even for "en".
    const char* language;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"de", "de", {"Server hinzufügen…", "Server verwalten…"}},
      {"fr", "fr", {"Ajouter un serveur…", "Gérer les serveurs…"}},
      {"xx", "", {"Add Server\u2026", "Manage Servers\u2026"}},         // no catalogue: English
      {"xx:fr", "fr", {"Ajouter un serveur…", "Gérer les serveurs…"}},  // the first with one
      {"en", "", {"Add Server\u2026", "Manage Servers\u2026"}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case restores the environment before the next one saves
    // it.
    UserLanguage user(c.languages);
    EXPECT_EQ(fixed_items(), c.items) << c.languages;
    EXPECT_EQ(i18n::language(), c.language) << c.languages;
  }
  // The last UserLanguage is gone here, so English shows that its destructor really stopped the
  // translations.
  EXPECT_EQ(fixed_items(), (std::vector<std::string>{"Add Server\u2026", "Manage Servers\u2026"}));
}

TEST(Translations, PluralFormsFollowTheLanguagesRuleAndPlaceholdersAreFilledAfterTranslation) {
  // The count is passed twice: _n picks the form by it while {count} is still in the text, then
  // fill writes the number. Filling first would change the text the catalogue is looked up by.
  auto matches = [](unsigned long n) {
    return fill(_n("{count} match", "{count} matches", n), {{"count", std::to_string(n)}});
  };
  {
    UserLanguage user("fr");  // French counts 0 as one
    EXPECT_EQ(matches(0), "0 résultat");
    EXPECT_EQ(matches(1), "1 résultat");
    EXPECT_EQ(matches(2), "2 résultats");
    EXPECT_EQ(pages::failure_sentence(webview::LoadError::timeout, "alpha.example"),
              "alpha.example a mis trop de temps à répondre.");
  }
  {
    UserLanguage user("de");
    EXPECT_EQ(pages::failure_sentence(webview::LoadError::host_not_found, "alpha.example"),
              "alpha.example wurde nicht gefunden. Überprüfen Sie die Adresse und Ihre Netzwerkverbindung.");
  }
  // Without a catalogue gettext uses the singular for 1 alone, so 0 is plural here although French
  // made it singular above.
  EXPECT_EQ(matches(0), "0 matches");
  EXPECT_EQ(matches(1), "1 match");
}

// What the find bar says after `matches` are counted and the current one moved `steps` back.
std::string find_status(unsigned matches, int steps) {
  pages::FindPosition position;
  position.counted(matches);
  // Stepping back wraps: from 1 of 9, seven steps go 9, 8, 7, 6, 5, 4, 3, hence "3 of 9".
  for (int i = 0; i < steps; ++i) position.step(true);
  return position.label();
}

TEST(Translations, TheFindStatusAndTheZoomLevelAreTheLanguagesOwn) {
  struct Case {
    const char* languages;
    std::vector<std::string> texts;
  };
  // One past the counting limit, so the total shows as "1000+". A step back from the first match
  // then lands on one whose number is unknown, and the label gives the total alone.
  const unsigned over = pages::FIND_MAX_MATCHES + 1;
  const Case cases[] = {
      {"de", {"Keine Treffer", "3 von 9", "1 von 1000+", "1000+ Treffer", "120 %"}},
      {"fr", {"Aucun résultat", "3 sur 9", "1 sur 1000+", "1000+ résultats", "120\u00a0%"}},
      {"en", {"No matches", "3 of 9", "1 of 1000+", "1000+ matches", "120 %"}},
  };
  for (const auto& c : cases) {
    UserLanguage user(c.languages);
    EXPECT_EQ((std::vector<std::string>{find_status(0, 0), find_status(9, 7), find_status(over, 0),
                                        find_status(over, 1), pages::zoom_text(1.2)}),
              c.texts)
        << c.languages;
  }
}

}  // namespace
}  // namespace tovanu
