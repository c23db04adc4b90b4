// SPDX-License-Identifier: GPL-3.0-or-later
// The registry: its rules for adding, removing and choosing servers, and how its changes reach
// servers.json from the writer thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "servers/server_list.h"
#include "servers/store.h"
#include "unit/log_capture.h"
#include "unit/manual_loop.h"
#include "unit/temp_dir.h"

namespace tovanu::servers {

// Lists in failure messages as their JSON form.
inline void PrintTo(const ServerList& list, std::ostream* os) { *os << to_json(list).dump(); }

namespace {

using nlohmann::json;
using tovanu::testing::LogCapture;
using tovanu::testing::ManualLoop;
using tovanu::testing::TempDir;
using tovanu::testing::write_file;

const std::string A = "https://a.example", B = "https://b.example", C = "http://c.example:8080";

// Positions matter to the tests: A is 0, B is 1, C is 2. B alone has a last page and C has an
// empty title, so a change that loses or mixes up fields shows in a comparison.
ServerList three(std::optional<std::string> current) {
  return {{{A, "Alpha", std::nullopt}, {B, "Beta", "https://b.example/x"}, {C, "", std::nullopt}}, current};
}

std::vector<std::string> origins(const ServerList& list) {
  std::vector<std::string> out;
  for (const auto& s : list.servers) out.push_back(s.origin);
  return out;
}

// Reads through a Store of its own, so the result comes from the file and not from anything the
// registry's store holds in memory.
ServerList on_disk(const std::filesystem::path& file) {
  Store store(file);
  return load_server_list(store);
}

// The saves of a store as its writer reports them: on which thread, with what result. The record
// is shared with the store's hook, which may still run while the registry ends after this object.
class Saves {
 public:
  // The hook captures the shared record and not this object, which is what lets it outlive Saves.
  explicit Saves(Store& store) : record_(std::make_shared<Record>()) {
    store.on_save([record = record_](const Status& result) {
      // A unique_lock, because it has to be let go before the wait below. Held through the wait,
      // it would block count() and threads() on the test's thread until the release.
      std::unique_lock lock(record->mutex);
      record->threads.push_back(std::this_thread::get_id());
      record->results.push_back(result);
      // The save is recorded before this check, so size 1 means the first one, and a held save
      // already counts in count(). Later saves pass straight through.
      if (record->threads.size() == 1 && record->hold_first) {
        record->entered.set_value();
        // Bounded, so that a registry that waits for its writer fails the test instead of hanging it.
        auto released = record->released.get_future();
        lock.unlock();
        released.wait_for(std::chrono::seconds(30));
      }
    });
  }
  // The first save stops, with the file written, until release().
  void hold_first() {
    std::lock_guard lock(record_->mutex);
    // Has to be set before the change that causes the first save. Once that save is recorded, the
    // flag has no effect.
    record_->hold_first = true;
  }
  // Call it once per object: a promise gives out its future a single time and throws on a second
  // request. False means that no save arrived within 30 seconds.
  bool first_entered() {
    return record_->entered.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  // Also works if the writer has not reached its wait yet, since the promise keeps its value. A
  // second call would throw.
  void release() { record_->released.set_value(); }

  // Goes up when the writer reports a save, failed ones included, and that is before the
  // registry's answers run on the loop.
  std::size_t count() {
    std::lock_guard lock(record_->mutex);
    return record_->threads.size();
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(record_->mutex);
    return record_->threads;
  }

 private:
  struct Record {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<Status> results;
    bool hold_first = false;
    std::promise<void> entered;
    std::promise<void> released;
  };
  std::shared_ptr<Record> record_;
};

// A registry over servers.json in a directory of its own, on a loop the test pumps.
struct RegistryFile {
  // The initial list goes into memory alone; no file exists until the first write. A test that
  // finds the list on disk has therefore seen a write. The file name may contain a directory, as
  // in "blocker/servers.json".
  explicit RegistryFile(ServerList initial = {}, std::string file = "servers.json") : path(dir / file), store(path) {
    state.emplace(store, std::move(initial), loop);
  }

  // What add and remove answered, and what the file held when they did.
  struct Answer {
    Result<ServerList> result;
    ServerList file;
  };

  // Pumps the loop until the answer comes. The file is read inside the callback, at the moment of
  // the answer, so a registry that answered before its write would be caught with an old file.
  Answer add(const std::string& origin, const std::string& title) {
    std::optional<Answer> answer;
    state->add(origin, title, [&](Status result) {
      if (result)
        answer = Answer{state->list(), on_disk(path)};
      else
        answer = Answer{fail(result.error()), on_disk(path)};
    });
    EXPECT_TRUE(loop.pump_until([&] { return answer.has_value(); })) << "add never answered";
    // A missing answer becomes a failed result, so the caller's ASSERT reports it instead of
    // reading an empty optional.
    return answer.value_or(Answer{fail("no answer"), {}});
  }

  // Unlike add, the registry's remove passes the list along with its answer, so the list is not
  // fetched separately.
  Answer remove(const std::string& origin) {
    std::optional<Answer> answer;
    state->remove(origin, [&](Result<ServerList> result) { answer = Answer{std::move(result), on_disk(path)}; });
    EXPECT_TRUE(loop.pump_until([&] { return answer.has_value(); })) << "remove never answered";
    return answer.value_or(Answer{fail("no answer"), {}});
  }

  // Declaration order matters: members are built from top to bottom, the path from the directory
  // and the store from the path, and they end in reverse.
  TempDir dir;
  std::filesystem::path path;
  ManualLoop loop;
  Store store;
  std::optional<Registry> state;  // ended before the loop and the store
};

struct RemoveCase {
  const char* name;
  std::optional<std::string> current_before;
  std::string removed;
  std::vector<std::string> left;
  std::optional<std::string> current_after;
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class RemoveTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveTest, KeepsOrderAndMovesCurrentByPosition) {
  RegistryFile registry(three(GetParam().current_before));
  auto answer = registry.remove(GetParam().removed);
  ASSERT_TRUE(answer.result) << answer.result.error();
  EXPECT_EQ(origins(*answer.result), GetParam().left);
  EXPECT_EQ(answer.result->current, GetParam().current_after);
  // Holds for the unlisted server too: removing it succeeds, and the answer still comes with the
  // whole list in the file.
  EXPECT_EQ(answer.file, *answer.result) << "answered before the file held the removal";
  EXPECT_EQ(registry.state->list(), *answer.result);
}

// The current server passes to whichever one takes over the removed one's position. With B at
// index 1 removed, C slides to index 1 and becomes current. With C at index 2 removed, nothing
// follows, so B before it is chosen. Removing a server that is not current leaves the choice
// alone.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveTest,
                         ::testing::Values(RemoveCase{"current_in_middle_moves_to_next", B, B, {A, C}, C},
                                           RemoveCase{"current_at_end_moves_to_previous", C, C, {A, B}, B},
                                           RemoveCase{"current_first_moves_to_next", A, A, {B, C}, B},
                                           RemoveCase{"other_server_keeps_current", A, C, {A, B}, A},
                                           RemoveCase{"unlisted_changes_nothing", B, "https://z.example", {A, B, C}, B},
                                           RemoveCase{"no_current_stays_none", std::nullopt, B, {A, C}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryTest, RemovingTheOnlyServerLeavesNoCurrent) {
  RegistryFile registry({{{A, "Alpha", std::nullopt}}, A});
  auto answer = registry.remove(A);
  ASSERT_TRUE(answer.result);
  EXPECT_TRUE(answer.result->servers.empty());
  // Having no current server is written as an explicit null; the key is not left out.
  EXPECT_EQ(to_json(*answer.result), json::parse(R"({"servers":[],"current":null})"));
  EXPECT_EQ(answer.file, *answer.result);
}

TEST(RegistryTest, AddAppendsNewAndKeepsExistingRecordUntouched) {
  RegistryFile registry(three(A));
  const std::string D = "https://d.example";

  auto added = registry.add(D, "Delta");
  ASSERT_TRUE(added.result) << added.result.error();
  EXPECT_EQ(origins(*added.result), (std::vector<std::string>{A, B, C, D}));
  EXPECT_EQ(added.result->current, D);
  EXPECT_EQ(added.file, *added.result) << "answered before the file held the server";

  // Memory changes at once; the answer comes with the write.
  std::optional<Status> answer;
  // Calls the registry directly, because the helper would pump the loop and hide the time between
  // the change in memory and the answer.
  registry.state->add(B, "New title", [&](Status result) { answer = result; });
  EXPECT_FALSE(answer);
  auto now = registry.state->list();
  EXPECT_EQ(now.servers.size(), 4u);
  // Adding a listed origin again chooses it and nothing more: the new title is ignored and the
  // last page stays.
  EXPECT_EQ(now.servers[1], (Server{B, "Beta", "https://b.example/x"}));
  EXPECT_EQ(now.current, B);
  ASSERT_TRUE(registry.loop.pump_until([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_EQ(on_disk(registry.path), now);
}

// The parts that follow the list hear each change once, when the list already shows it, and a
// change that changes nothing is not announced. Moving a server writes the new order.
TEST(RegistryTest, ListenersHearAddsRemovalsMovesRestoresAndSwitchesOnceTheListShowsThem) {
  RegistryFile registry(three(A));
  Registry& state = *registry.state;
  std::vector<std::string> heard;
  // The callbacks ask the registry for its list while they run. That is how the test sees that the
  // change is already in place when it is announced, for example D being last in the list as
  // "added D" is heard.
  state.subscribe({
      .added =
          [&](const Server& s) {
            heard.push_back("added " + s.origin + " last=" + state.list().servers.back().origin);
          },
      .removed = [&](const std::string& o) { heard.push_back("removed " + o + (state.contains(o) ? " listed" : "")); },
      .reordered = [&] { heard.push_back("reordered " + origins(state.list())[0]); },
      .switched = [&] { heard.push_back("switched " + state.list().current.value_or("none")); },
  });
  const std::string D = "https://d.example";
  struct Step {
    std::function<void()> change;
    std::vector<std::string> heard;
  };
  // The steps share one registry, so their order counts. The list goes A B C, then A B C D, then C
  // A B D after the move, C A D and C D after the removals, and A C D and A C D B after the
  // restores. Removing A at index 1 makes D current, since D slides into its place. Restoring a
  // listed server does nothing, even when it asks to be current, and index 99 means the end.
  const Step steps[] = {
      {[&] { state.add(D, "Delta", {}); }, {"added " + D + " last=" + D, "switched " + D}},
      {[&] { state.add(B, "Beta", {}); }, {"switched " + B}},
      {[&] { state.add(B, "Beta", {}); }, {}},
      {[&] { state.select(B); }, {}},
      {[&] { state.select("https://z.example"); }, {}},
      {[&] { state.select(A); }, {"switched " + A}},
      {[&] { state.move(C, 0, {}); }, {"reordered " + C}},
      {[&] { state.move(C, 0, {}); }, {}},
      {[&] { state.remove(B, {}); }, {"removed " + B}},
      {[&] { state.remove(B, {}); }, {}},
      {[&] { state.remove(A, {}); }, {"removed " + A, "switched " + D}},
      {[&] {
         state.restore({A, "Alpha"}, 0, false, {});
       },
       {"added " + A + " last=" + D}},
      {[&] {
         state.restore({A, "Alpha"}, 0, true, {});
       },
       {}},
      {[&] {
         state.restore({B, "Beta"}, 99, true, {});
       },
       {"added " + B + " last=" + B, "switched " + B}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    heard.clear();
    steps[i].change();
    // The loop is not pumped between the change and this check, so listeners have to be told
    // during the call itself.
    EXPECT_EQ(heard, steps[i].heard) << "step " << i;
  }
  // The file is read straight afterwards, so flush has to return with the write finished.
  state.flush();
  EXPECT_EQ(origins(on_disk(registry.path)), (std::vector<std::string>{A, C, D, B}));
}

TEST(RegistryTest, MovingPutsAServerAtItsPlaceAndRefusesAnUnlistedOne) {
  struct Case {
    std::string origin;
    std::size_t index;
    std::vector<std::string> order;
  };
  // The index is the server's position in the finished list: A to 2 gives B C A. An index past the
  // end, such as 99, puts it last. B to 1 changes nothing, yet it is answered and the list is
  // written.
  const Case cases[] = {
      {A, 2, {B, C, A}}, {C, 0, {C, A, B}}, {B, 1, {A, B, C}}, {A, 99, {B, C, A}}, {C, 1, {A, C, B}},
  };
  for (const Case& c : cases) {
    RegistryFile registry(three(A));
    std::optional<Status> saved;
    registry.state->move(c.origin, c.index, [&](Status result) { saved = result; });
    EXPECT_EQ(origins(registry.state->list()), c.order) << c.origin << " to " << c.index;
    ASSERT_TRUE(registry.loop.pump_until([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(on_disk(registry.path), registry.state->list()) << "the order is what the file keeps";
    EXPECT_EQ(registry.state->list().current, A);
  }
  RegistryFile registry(three(A));
  std::optional<Status> refused;
  registry.state->move("https://z.example", 0, [&](Status result) { refused = result; });
  // Checked without pumping: a refusal is answered during the call, as there is no write to wait
  // for.
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error(), "https://z.example is not in the server list.");
}

TEST(RegistryTest, SelectReportsMembershipAndWritesEitherWay) {
  RegistryFile registry(three(A));
  Saves saves(registry.store);
  EXPECT_TRUE(registry.state->select(C));
  EXPECT_EQ(registry.state->list().current, C);
  // Moving the loop's clock makes the held write due. The write itself runs on a real thread, so
  // the test then pumps until it is reported.
  registry.loop.advance(COALESCED_WRITE_DELAY);
  ASSERT_TRUE(registry.loop.pump_until([&] { return saves.count() == 1; }));
  EXPECT_EQ(on_disk(registry.path).current, C);

  // With the file gone, its return shows that a select of an unlisted server still leads to a
  // write, although it reports false and keeps C.
  std::filesystem::remove(registry.path);
  EXPECT_FALSE(registry.state->select("https://nope.example"));
  EXPECT_EQ(registry.state->list().current, C);
  registry.loop.advance(COALESCED_WRITE_DELAY);
  ASSERT_TRUE(registry.loop.pump_until([&] { return saves.count() == 2; }));
  EXPECT_EQ(on_disk(registry.path), three(C));
}

TEST(RegistryTest, ABurstOfFrequentChangesIsOneWriteAfterTheDelay) {
  RegistryFile registry(three(A));
  Saves saves(registry.store);
  for (int i = 0; i < 50; ++i) {
    // The last round has i = 49, which is odd: B is selected, C gets zoom 1.1 and the pages end in
    // 49. Those are the values expected below.
    registry.state->select(i % 2 ? B : C);
    registry.state->record_last_page(A, A + "/page/" + std::to_string(i));
    registry.state->record_last_pages({{B, B + "/b/" + std::to_string(i)}, {C, C + "/c/" + std::to_string(i)}});
    registry.state->set_zoom(C, i % 2 ? 1.1 : 1.2);
    registry.loop.advance(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(registry.state->set_zoom("https://unlisted.example", 2.0));
  registry.state->select(B);
  registry.loop.run_posted();
  // The delay counts from the first change and later ones do not extend it. The loop above used 50
  // ms, so adding the delay less 51 ms stops 1 ms before the write is due. The next advance of 1
  // ms reaches it exactly.
  registry.loop.set_now(registry.loop.now() + COALESCED_WRITE_DELAY - std::chrono::milliseconds(51));
  EXPECT_EQ(saves.count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(registry.path));

  registry.loop.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(registry.loop.pump_until([&] { return saves.count() == 1; }));
  auto expected = registry.state->list();
  EXPECT_EQ(expected.current, B);
  EXPECT_EQ(expected.servers[0].last_url, A + "/page/49");
  EXPECT_EQ(expected.servers[2].last_url, C + "/c/49");
  EXPECT_EQ(expected.servers[2].zoom, 1.1);
  EXPECT_EQ(on_disk(registry.path), expected);

  // Nothing changed since: neither flushing nor time makes another write.
  registry.state->flush();
  registry.loop.advance(std::chrono::seconds(10));
  registry.loop.run_posted();
  // Both the flush and the ten seconds are tried, so a timer left over from the burst would show
  // as a second save.
  EXPECT_EQ(saves.count(), 1u);
}

TEST(RegistryTest, ALastPageIsKeptOnlyUnderItsOwnServerAndUpToItsLimit) {
  RegistryFile registry(three(A));
  registry.state->record_last_page(A, A + "/mine");
  registry.state->record_last_page(B, B + "/mine");
  // The origin and "/?q=" take A.size() + 4 bytes, so the filling brings the URL to exactly
  // LAST_URL_MAX, the longest that is still kept. One more "x" is refused below.
  std::string longest = A + "/?q=" + std::string(LAST_URL_MAX - A.size() - 4, 'x');
  ASSERT_EQ(longest.size(), LAST_URL_MAX);
  const std::vector<LastPage> refused = {
      {A, B + "/chosen-by-alpha"},  // a page of A that went to B: neither A's nor B's last page
      {B, "http://b.example/"},     // the same host under another scheme is another origin
      {A, longest + "x"},
      {B, B + "/?q=" + std::string(3 << 20, 'x')},
      {A, "not a url"},
      {"https://unlisted.example", "https://unlisted.example/"},
  };
  // The same pages go through the single and the batch call, as both have to apply the rules.
  // Neither may add an unlisted server or replace the page already recorded.
  for (const auto& page : refused) registry.state->record_last_page(page.origin, page.url);
  registry.state->record_last_pages(refused);
  EXPECT_EQ(registry.state->find(A)->last_url, A + "/mine");
  EXPECT_EQ(registry.state->find(B)->last_url, B + "/mine");
  EXPECT_FALSE(registry.state->contains("https://unlisted.example"));

  registry.state->record_last_pages({{A, longest}, {B, B + "/"}});
  EXPECT_EQ(registry.state->find(A)->last_url, longest);
  EXPECT_EQ(registry.state->find(B)->last_url, B + "/");
}

TEST(RegistryTest, AnAddCarriesTheHeldChangesWithIt) {
  RegistryFile registry(three(A));
  Saves saves(registry.store);
  // This and the select are held for the delayed write. The add writes the whole list at once and
  // so takes them along; its own server becomes current after the select of C.
  registry.state->record_last_page(A, A + "/held");
  registry.state->select(C);
  auto added = registry.add("https://d.example", "Delta");
  ASSERT_TRUE(added.result);
  EXPECT_EQ(added.file.servers[0].last_url, A + "/held");
  EXPECT_EQ(added.file.current, "https://d.example");
  // Long past the delay: the add's write has to cancel the held one, or a second save would be
  // counted.
  registry.loop.advance(std::chrono::seconds(10));
  registry.state->flush();
  registry.loop.run_posted();
  EXPECT_EQ(saves.count(), 1u) << "the held write ran although the add's write held its changes";
}

TEST(RegistryTest, WritesRunOnTheWriterThreadInOrderWithoutHoldingUpTheCaller) {
  RegistryFile registry;
  Saves saves(registry.store);
  // Set before the first add, so that the writer is certain to stop in A's save.
  saves.hold_first();
  std::vector<std::string> answered;
  auto answer_as = [&](std::string name) {
    // The name is captured by value because the callback runs long after answer_as has returned.
    return [&answered, name](Status result) {
      EXPECT_TRUE(result) << result.error();
      answered.push_back(name);
    };
  };
  registry.state->add(A, "Alpha", answer_as("A"));
  ASSERT_TRUE(saves.first_entered());

  // The writer is stuck in the first save; the main thread goes on regardless.
  registry.state->add(B, "Beta", answer_as("B"));
  registry.state->add(C, "Gamma", answer_as("C"));  // replaces B's snapshot, which is still waiting
  // Held for the delayed write, so it is not in C's snapshot: the file still says C after the two
  // saves and A once the registry has ended.
  EXPECT_TRUE(registry.state->select(A));
  EXPECT_EQ(registry.state->count(), 3u);
  registry.loop.run_posted();
  // The loop was just run, so an answer posted too early would have arrived by now.
  EXPECT_TRUE(answered.empty()) << "answered before the write ended";

  saves.release();
  ASSERT_TRUE(registry.loop.pump_until([&] { return answered.size() == 3; }));
  EXPECT_EQ(answered, (std::vector<std::string>{"A", "B", "C"}));
  // One save for A, and one that holds both B and C. Each add still gets its own answer, in the
  // order of the calls.
  EXPECT_EQ(saves.count(), 2u);
  EXPECT_EQ(on_disk(registry.path).current, C);

  registry.state.reset();  // the held select is written at the end
  EXPECT_EQ(on_disk(registry.path).current, A);
  auto threads = saves.threads();
  // The saves are A's, the one for B and C, and the last one at the registry's end. That one too
  // has to run on the writer thread.
  ASSERT_EQ(threads.size(), 3u);
  for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(RegistryTest, TheEndWritesWhatIsHeldAndDropsTheAnswersStillDue) {
  RegistryFile registry(three(A));
  registry.state->select(C);
  registry.state->record_last_pages({{A, A + "/last"}, {B, B + "/last"}});
  bool answered = false;
  registry.state->add("https://d.example", "Delta", [&](Status) { answered = true; });
  registry.state->select(B);
  // Ending the registry has to finish the write before it returns, with the select made after the
  // add included, so B is current in the file and not the added server.
  registry.state.reset();
  // Gives an answer that was posted in spite of the end a chance to run and be noticed.
  registry.loop.run_posted();
  EXPECT_FALSE(answered);
  auto file = on_disk(registry.path);
  EXPECT_EQ(origins(file), (std::vector<std::string>{A, B, C, "https://d.example"}));
  EXPECT_EQ(file.current, B);
  EXPECT_EQ(file.servers[0].last_url, A + "/last");
  EXPECT_EQ(file.servers[1].last_url, B + "/last");
}

TEST(RegistryTest, AnAnswerThatEndsTheRegistryStopsTheAnswersAfterIt) {
  RegistryFile registry;
  Saves saves(registry.store);
  saves.hold_first();
  // An add may come without a callback; its write takes place all the same.
  registry.state->add(A, "Alpha", nullptr);
  ASSERT_TRUE(saves.first_entered());
  bool ended = false, later = false;
  registry.state->add(B, "Beta", [&](Status) {
    // Destroys the registry from inside one of its own answers. C's answer is due from the same
    // write, so the code that hands out answers must notice the end and not go on with a registry
    // that is gone.
    registry.state.reset();
    ended = true;
  });
  registry.state->add(C, "Gamma", [&](Status) { later = true; });  // written with B
  saves.release();
  ASSERT_TRUE(registry.loop.pump_until([&] { return ended; }));
  registry.loop.run_posted();
  EXPECT_FALSE(later);
  // Dropping C's answer does not drop C: it was already in the snapshot written with B.
  EXPECT_EQ(origins(on_disk(registry.path)), (std::vector<std::string>{A, B, C}));
}

TEST(RegistryTest, AFailedWriteIsAnsweredOrLoggedAndTheChangeReachesTheNextWrite) {
  // A directory where servers.json should be fails the write for every user, root included.
  RegistryFile registry;
  std::filesystem::create_directories(registry.path);
  LogCapture logs;

  auto added = registry.add(A, "Alpha");
  ASSERT_FALSE(added.result);
  EXPECT_NE(added.result.error().find("servers.json"), std::string::npos) << added.result.error();
  // A failed write is not rolled back. The server stays listed in memory and waits for the next
  // write.
  EXPECT_EQ(registry.state->count(), 1u);

  registry.state->record_last_page(A, A + "/x");
  registry.loop.advance(COALESCED_WRITE_DELAY);
  // Exactly one line, so the add's failure was answered and not logged as well. Changes with no
  // callback have the log as their report.
  ASSERT_TRUE(registry.loop.pump_until([&] { return logs.lines().size() == 1; }));
  // rfind with position 0 matches at the start alone, so this checks the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(logs.lines()[0].rfind("cannot save the last page: ", 0), 0u) << logs.lines()[0];

  // Removes the empty directory, which clears the way for the file.
  std::filesystem::remove(registry.path);
  registry.state->flush();  // the failed write is tried again
  // The file now holds both the add and the last page, though the write of each had failed.
  EXPECT_EQ(on_disk(registry.path), (ServerList{{{A, "Alpha", A + "/x"}}, A}));
  registry.loop.run_posted();
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST(RegistryTest, FailedWritesOfFrequentChangesAreLoggedOnce) {
  RegistryFile registry({{{A, "Alpha", std::nullopt}}, A}, "blocker/servers.json");
  // An ordinary file stands where the parent directory of servers.json would have to be, so no
  // write in this test can succeed.
  write_file(registry.dir / "blocker", "a file where the data directory should be");
  Saves saves(registry.store);
  LogCapture logs;

  auto added = registry.add(B, "Beta");
  ASSERT_FALSE(added.result);
  EXPECT_EQ(registry.state->count(), 2u);
  EXPECT_TRUE(logs.lines().empty()) << "an add's failure is its answer, not a log line";

  // B is current since the add, yet selecting it again still arranges a write, which fails and is
  // logged under the select's own wording.
  registry.state->select(B);
  registry.loop.advance(COALESCED_WRITE_DELAY);
  ASSERT_TRUE(registry.loop.pump_until([&] { return logs.lines().size() == 1; }));

  registry.state->record_last_page(A, A + "/x");
  registry.state->record_last_pages({{A, A + "/y"}});
  registry.state->flush();  // logs at once, not when the loop next runs
  auto lines = logs.lines();
  // One flush gives two lines, one for each kind of change held since the last failure. The
  // current server is still unsaved but is not reported again.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("cannot save the current server: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("cannot save the last page: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("cannot save the last pages: ", 0), 0u) << lines[2];
  registry.loop.run_posted();
  EXPECT_EQ(logs.lines().size(), 3u);
  // One save each for the add, the delayed select and the flush. The two last-page changes shared
  // a single write.
  EXPECT_EQ(saves.count(), 3u);
}

}  // namespace
}  // namespace tovanu::servers
