// SPDX-License-Identifier: GPL-3.0-or-later
// The start page in the user's language: the client serves the catalogue of the language its own
// texts are in, and the page applies it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "integration/harness.h"
#include "util/i18n.h"

namespace tovanu::testing {
namespace {

// Runs inside the page, so one result holds both the language the client served and what the page
// made of it.
const char* CONNECT_TEXTS = R"(
  const catalogue = await (await fetch('locale.json')).json();
  return {
    served: catalogue.language,
    lang: document.documentElement.lang,
    heading: document.querySelector('#connect-view h1').textContent,
    connect: document.querySelector('#connect-form button[type="submit"]').textContent,
  };)";

TEST(TranslationTest, TheStartPageSpeaksTheLanguageOfTheClientsTextsAndEnglishWithoutACatalogue) {
  struct Case {
    const char* languages;
    // Compared whole with the object CONNECT_TEXTS returns, so both need the same four keys.
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"de",
       {{"served", "de"}, {"lang", "de"}, {"heading", "Mit Ihrem Tovanu-Server verbinden"}, {"connect", "Verbinden"}}},
      {"xx", {{"served", "en"}, {"lang", "en"}, {"heading", "Connect to your Tovanu server"}, {"connect", "Connect"}}},
  };
  for (const auto& c : cases) {
    // LC_ALL outranks LANG and the other LC_ variables, which keeps the machine's own locale out
    // of the result.
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", c.languages, 1);
    i18n::set_up(TOVANU_LOCALE_DIR);
    {
      ClientHarness client;
      ASSERT_TRUE(client.app().setup());
      ASSERT_TRUE(client.wait_loaded("start", "tovanu://app/"));
      // A loaded document may still have this view hidden, so the texts are read only once it
      // shows.
      ASSERT_TRUE(pump_until(
          [&] { return client.js("start", "return document.querySelector('#connect-view').hidden") == false; }));
      EXPECT_EQ(client.js("start", CONNECT_TEXTS), c.expected) << c.languages;
    }
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    // Unsetting the variables leaves the process's current locale as it was; this call puts it
    // back for later tests.
    std::setlocale(LC_ALL, "C");
  }
}

}  // namespace
}  // namespace tovanu::testing
