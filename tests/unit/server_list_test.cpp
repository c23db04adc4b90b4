#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "servers/server_list.h"
#include "servers/store.h"
#include "unit/temp_dir.h"
#include "util/log.h"

namespace tovanu::servers {
namespace {

using nlohmann::json;
using tovanu::testing::read_file;
using tovanu::testing::TempDir;
using tovanu::testing::write_file;

const std::string A = "https://a.example", B = "https://b.example", C = "http://c.example:8080";

ServerList three(std::optional<std::string> current) {
  return {{{A, "Alpha", std::nullopt}, {B, "Beta", "https://b.example/x"}, {C, "", std::nullopt}}, current};
}

std::vector<std::string> origins(const ServerList& list) {
  std::vector<std::string> out;
  for (const auto& s : list.servers) out.push_back(s.origin);
  return out;
}

struct RemoveCase {
  const char* name;
  std::optional<std::string> current_before;
  std::string removed;
  std::vector<std::string> left;
  std::optional<std::string> current_after;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class RemoveTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveTest, KeepsOrderAndMovesCurrentByPosition) {
  TempDir dir;
  Store store(dir / "servers.json");
  AppState state(store, three(GetParam().current_before));
  auto result = state.remove(GetParam().removed);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(origins(*result), GetParam().left);
  EXPECT_EQ(result->current, GetParam().current_after);
  EXPECT_EQ(load_server_list(*std::make_unique<Store>(dir / "servers.json")), *result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTest,
    ::testing::Values(RemoveCase{"current_in_middle_moves_to_next", B, B, {A, C}, C},
                      RemoveCase{"current_at_end_moves_to_previous", C, C, {A, B}, B},
                      RemoveCase{"current_first_moves_to_next", A, A, {B, C}, B},
                      RemoveCase{"other_server_keeps_current", A, C, {A, B}, A},
                      RemoveCase{"unlisted_changes_nothing", B, "https://z.example", {A, B, C}, B},
                      RemoveCase{"no_current_stays_none", std::nullopt, B, {A, C}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppStateTest, RemovingTheOnlyServerLeavesNoCurrent) {
  TempDir dir;
  Store store(dir / "servers.json");
  AppState state(store, {{{A, "Alpha", std::nullopt}}, A});
  auto result = state.remove(A);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->servers.empty());
  EXPECT_EQ(to_json(*result), json::parse(R"({"servers":[],"current":null})"));
}

TEST(AppStateTest, AddAppendsNewAndKeepsExistingRecordUntouched) {
  TempDir dir;
  Store store(dir / "servers.json");
  AppState state(store, three(A));

  auto added = state.add("https://d.example", "Delta");
  ASSERT_TRUE(added);
  EXPECT_EQ(origins(*added), (std::vector<std::string>{A, B, C, "https://d.example"}));
  EXPECT_EQ(added->current, "https://d.example");

  auto again = state.add(B, "New title");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->servers.size(), 4u);
  EXPECT_EQ(again->servers[1], (Server{B, "Beta", "https://b.example/x"}));
  EXPECT_EQ(again->current, B);
}

TEST(AppStateTest, SelectReportsMembershipAndSavesEitherWay) {
  TempDir dir;
  Store store(dir / "servers.json");
  AppState state(store, three(A));
  EXPECT_EQ(state.select(C), true);
  EXPECT_EQ(state.list().current, C);
  std::filesystem::remove(dir / "servers.json");
  EXPECT_EQ(state.select("https://nope.example"), false);
  EXPECT_EQ(state.list().current, C);
  EXPECT_TRUE(std::filesystem::exists(dir / "servers.json"));
}

TEST(AppStateTest, WriteFailureIsReturnedAndTheChangeStaysInMemory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
  TempDir dir;
  std::filesystem::create_directories(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0500);
  Store store(dir / "ro" / "servers.json");
  AppState state(store, {});
  auto added = state.add(A, "Alpha");
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().find("servers.json"), std::string::npos);
  EXPECT_EQ(state.count(), 1u);
}

TEST(AppStateTest, WriteFailureAsRootIsReturned) {
  TempDir dir;
  write_file(dir / "blocker", "a file where the data directory should be");
  Store store(dir / "blocker" / "servers.json");
  AppState state(store, {});
  auto added = state.add(A, "Alpha");
  ASSERT_FALSE(added);
  EXPECT_EQ(state.count(), 1u);

  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  state.record_last_page(A + "/x");
  state.record_last_pages({A + "/y"});
  set_log_sink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("cannot save the last page: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("cannot save the last pages: ", 0), 0u);
}

TEST(StoreFileTest, LoadingReadsOnlyWhatIsValid) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file at all
    std::vector<std::string> origins;
    std::optional<std::string> current;
  };
  const Case cases[] = {
      {"missing", nullptr, {}, std::nullopt},
      {"not json", "{\"servers\": [", {}, std::nullopt},
      {"not an object", "[1,2]", {}, std::nullopt},
      {"servers not an array", R"({"servers": {}, "current": null})", {}, std::nullopt},
      {"one record without title", R"({"servers":[{"origin":"https://a.example","title":"A"},{"origin":"https://b.example"}],"current":"https://a.example"})", {}, std::nullopt},
      {"current not listed", R"({"servers":[{"origin":"https://a.example","title":"A"}],"current":"https://b.example"})", {A}, std::nullopt},
      {"current of another type", R"({"servers":[{"origin":"https://a.example","title":"A"}],"current":1})", {A}, std::nullopt},
      {"valid", R"({"servers":[{"origin":"https://a.example","title":"A","last_url":null,"extra":1},{"origin":"https://b.example","title":""}],"current":"https://b.example"})", {A, B}, B},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) write_file(dir / "servers.json", c.file);
    Store store(dir / "servers.json");
    auto list = load_server_list(store);
    EXPECT_EQ(origins(list), c.origins) << c.name;
    EXPECT_EQ(list.current, c.current) << c.name;
    for (const auto& s : list.servers) EXPECT_FALSE(s.last_url) << c.name;
  }
}

TEST(StoreFileTest, SavingKeepsOtherKeysAndOmitsMissingLastUrl) {
  TempDir dir;
  write_file(dir / "servers.json", R"({"theme":"dark","servers":[],"current":null})");
  Store store(dir / "servers.json");
  AppState state(store, load_server_list(store));
  ASSERT_TRUE(state.add(A, "Alpha"));
  auto saved = json::parse(read_file(dir / "servers.json"));
  EXPECT_EQ(saved, json::parse(R"({"theme":"dark","servers":[{"origin":"https://a.example","title":"Alpha"}],"current":"https://a.example"})"));
}

TEST(StoreFileTest, SaveReplacesTheFileAtomicallyAndLeavesNoTemporaries) {
  TempDir dir;
  Store store(dir / "data" / "servers.json");
  AppState state(store, {});
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(state.add("https://s" + std::to_string(i) + ".example", "S"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "data")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"servers.json"});
  EXPECT_EQ(load_server_list(*std::make_unique<Store>(dir / "data" / "servers.json")).servers.size(), 20u);
}

TEST(StoreFileTest, OpeningRemovesOnlyTheLeftoversOfSavesThatWereKilled) {
  TempDir dir;
  write_file(dir / "servers.json", R"({"servers":[{"origin":"https://a.example","title":"Alpha"}],"current":null})");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {"servers.json.Ab12Cd", true, true},        // a killed save
      {"servers.json.bak.x9Y8z7", true, true},    // a killed copy of an unreadable list
      {"servers.json.Zz00Qq", false, false},      // young: may be another save in progress
      {"servers.json.bak", true, false},          // the kept copy itself
      {"servers.json.Ab12C", true, false},        // not a temporary file's name
      {"servers.json.Ab1-Cd", true, false},
      {"servers.json.Ab12Cde", true, false},
      {"other.json.Ab12Cd", true, false},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, "partial");
    if (c.old) std::filesystem::last_write_time(dir / c.name, old);
  }
  std::filesystem::create_directory(dir / "servers.json.Dir123");
  std::filesystem::last_write_time(dir / "servers.json.Dir123", old);
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  Store store(dir / "servers.json");
  auto list = load_server_list(store);
  set_log_sink(nullptr);
  EXPECT_EQ(list.servers.size(), 1u);
  std::vector<std::string> expected_lines;
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    if (c.removed) expected_lines.push_back("removed an unfinished save " + (dir / c.name).string());
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "servers.json.Dir123"));
  std::sort(lines.begin(), lines.end());
  std::sort(expected_lines.begin(), expected_lines.end());
  EXPECT_EQ(lines, expected_lines);
}

TEST(StoreFileTest, UnreadableFileIsKeptBesideTheNewOne) {
  const char* unreadable[] = {"{\"servers\": [ {\"origin\": ", R"({"servers":[{"origin":"https://a.example"}],"current":null})"};
  for (const char* bytes : unreadable) {
    TempDir dir;
    write_file(dir / "servers.json", bytes);
    Store store(dir / "servers.json");
    AppState state(store, load_server_list(store));
    EXPECT_EQ(state.count(), 0u);
    std::vector<std::string> lines;
    set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(state.add(B, "Beta"));
    ASSERT_TRUE(state.add(C, "Gamma"));
    set_log_sink(nullptr);
    EXPECT_EQ(read_file(dir / "servers.json.bak"), bytes);
    EXPECT_EQ(lines, std::vector<std::string>{"kept the unreadable server list as " + (dir / "servers.json.bak").string()});
    EXPECT_EQ(load_server_list(*std::make_unique<Store>(dir / "servers.json")).servers.size(), 2u);
  }
}

}  // namespace
}  // namespace tovanu::servers
