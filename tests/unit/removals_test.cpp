// SPDX-License-Identifier: GPL-3.0-or-later
// Undoing a removal: the record comes back whole at its place, within its window, and what the
// changes made in the meantime do to it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "servers/removals.h"
#include "servers/store.h"
#include "unit/manual_loop.h"
#include "unit/temp_dir.h"

namespace tovanu::servers {
namespace {

using namespace std::chrono_literals;
using tovanu::testing::ManualLoop;
using tovanu::testing::read_file;
using tovanu::testing::TempDir;
using tovanu::testing::write_file;

const std::string A = "https://a.example", B = "https://b.example", C = "http://c.example:8080";

// B carries every key a record can hold, and one this version does not know.
const std::string STORED = R"({"servers": [
  {"origin": "https://a.example", "title": "Alpha"},
  {"origin": "https://b.example", "title": "Beta", "last_url": "https://b.example/deep/page", "zoom": 1.5,
   "notifications": false, "later": {"pinned": true}},
  {"origin": "http://c.example:8080", "title": ""}
], "current": "CURRENT"})";

std::vector<std::string> origins(const ServerList& list) {
  std::vector<std::string> out;
  for (const auto& s : list.servers) out.push_back(s.origin);
  return out;
}

// A registry over a servers.json of its own, with its removals, on a loop the test moves.
struct Undoable {
  explicit Undoable(const std::string& current) : path(dir / "servers.json"), store(path) {
    std::string text = STORED;
    text.replace(text.find("CURRENT"), 7, current);
    write_file(path, text);
    registry.emplace(store, load_server_list(store), loop);
    removals.emplace(*registry, loop);
  }

  // The token the removal's answer gave, once it came.
  std::optional<std::uint64_t> remove(const std::string& origin) {
    std::optional<Result<Removals::Removed>> answer;
    removals->remove(origin, [&](Result<Removals::Removed> removed) { answer = std::move(removed); });
    EXPECT_TRUE(loop.pump_until([&] { return answer.has_value(); })) << "remove never answered";
    if (!answer || !*answer) return std::nullopt;
    EXPECT_EQ((*answer)->list, registry->list());
    return (*answer)->token;
  }

  // The refusal, or the answer once the restored record is on disk.
  Status undo(std::uint64_t token) {
    std::optional<Status> saved;
    auto refused = removals->undo(token, [&](Status result) { saved = result; });
    if (!refused) return refused;
    EXPECT_TRUE(loop.pump_until([&] { return saved.has_value(); })) << "undo never answered";
    return saved.value_or(fail("no answer"));
  }

  TempDir dir;
  std::filesystem::path path;
  ManualLoop loop;
  Store store;
  std::optional<Registry> registry;
  std::optional<Removals> removals;  // ends before the registry
};

TEST(RemovalsTest, AnUndoPutsTheWholeRecordBackAtItsPlaceAndOnDisk) {
  Undoable list(A);
  const Server before = *list.registry->find(B);
  auto token = list.remove(B);
  ASSERT_TRUE(token);
  EXPECT_EQ(read_file(list.path).find("later"), std::string::npos) << "the removal reached the file";

  ASSERT_TRUE(list.undo(*token));
  EXPECT_EQ(origins(list.registry->list()), (std::vector<std::string>{A, B, C}));
  EXPECT_EQ(list.registry->find(B), before) << "title, last page, zoom, switch and unknown keys";
  Store reread(list.path);
  EXPECT_EQ(load_server_list(reread), list.registry->list());
  EXPECT_NE(read_file(list.path).find(R"("later": {"pinned":true})"), std::string::npos);
}

// What an undo does after the changes of its ten seconds. `current` is the current server
// before the removal of `removed`; `meanwhile` runs between the removal and the undo.
struct UndoCase {
  const char* name;
  std::string current;
  std::string removed;
  std::function<void(Undoable&, std::uint64_t token)> meanwhile;
  std::string refusal;  // empty: the undo is done
  std::vector<std::string> order;
  std::optional<std::string> current_after;
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

class UndoTest : public ::testing::TestWithParam<UndoCase> {};

TEST_P(UndoTest, FollowsTheRulesOfItsWindow) {
  const UndoCase& c = GetParam();
  Undoable list(c.current);
  auto token = list.remove(c.removed);
  ASSERT_TRUE(token);
  if (c.meanwhile) c.meanwhile(list, *token);
  auto undone = list.undo(*token);
  if (c.refusal.empty()) {
    EXPECT_TRUE(undone) << undone.error();
  } else {
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(), c.refusal);
    EXPECT_EQ(list.undo(*token).error(), c.refusal == undo_gone_message() ? c.refusal : undo_gone_message())
        << "a refused undo gives its record up";
  }
  EXPECT_EQ(origins(list.registry->list()), c.order);
  EXPECT_EQ(list.registry->list().current, c.current_after);
}

const std::string GONE = undo_gone_message();

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoTest,
    ::testing::Values(
        UndoCase{"just_before_the_window_ends",
                 A,
                 B,
                 [](Undoable& l, auto) { l.loop.advance(UNDO_WINDOW - 1ms); },
                 "",
                 {A, B, C},
                 A},
        UndoCase{
            "once_the_window_has_ended", A, B, [](Undoable& l, auto) { l.loop.advance(UNDO_WINDOW); }, GONE, {A, C}, A},
        UndoCase{"the_current_server_is_current_again", B, B, {}, "", {A, B, C}, B},
        UndoCase{"the_last_and_current_server", C, C, {}, "", {A, B, C}, C},
        UndoCase{"not_current_again_once_another_was_chosen",
                 B,
                 B,
                 [](Undoable& l, auto) { l.registry->select(A); },
                 "",
                 {A, B, C},
                 A},
        UndoCase{"a_server_chosen_after_its_removal_stays_current",
                 A,
                 B,
                 [](Undoable& l, auto) { l.registry->select(C); },
                 "",
                 {A, B, C},
                 C},
        UndoCase{"at_its_index_after_a_reordering",
                 A,
                 A,
                 [](Undoable& l, auto) { l.registry->move(C, 0, {}); },
                 "",
                 {A, C, B},
                 A},
        UndoCase{"refused_once_its_server_was_added_again",
                 A,
                 B,
                 [](Undoable& l, auto) { l.registry->add(B, "Beta again", {}); },
                 listed_message(B),
                 {A, C, B},
                 B},
        UndoCase{
            "a_second_removal_ends_the_first", A, B, [](Undoable& l, auto) { ASSERT_TRUE(l.remove(C)); }, GONE, {A}, A},
        UndoCase{"a_second_removal_still_being_written_ends_the_first",
                 A,
                 B,
                 [](Undoable& l, auto) { l.removals->remove(C, {}); },
                 GONE,
                 {A},
                 A},
        UndoCase{"a_token_that_was_never_given",
                 A,
                 B,
                 [](Undoable& l, std::uint64_t token) { EXPECT_FALSE(l.undo(token + 1)); },
                 "",
                 {A, B, C},
                 A}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemovalsTest, NothingToUndoWhenNothingWasRemovedOrTheWindowRanOut) {
  Undoable list(A);
  EXPECT_EQ(list.remove("https://z.example"), std::nullopt);
  auto first = list.remove(B);
  ASSERT_TRUE(first);
  ASSERT_TRUE(list.undo(*first));
  EXPECT_EQ(list.undo(*first).error(), GONE) << "an undo is done once";

  // The window counts from the answer, and a removal after an undo gets a token of its own.
  auto second = list.remove(B);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  list.loop.advance(UNDO_WINDOW);
  EXPECT_EQ(list.undo(*second).error(), GONE);
  EXPECT_EQ(origins(list.registry->list()), (std::vector<std::string>{A, C}));
}

}  // namespace
}  // namespace tovanu::servers
