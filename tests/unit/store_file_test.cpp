// SPDX-License-Identifier: GPL-3.0-or-later
// servers.json itself: what the client reads from it, what it keeps aside, and how it rewrites it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "json/strict.h"
#include "servers/server_list.h"
#include "servers/store.h"
#include "unit/log_capture.h"
#include "unit/temp_dir.h"

namespace tovanu::servers {

// Lists in failure messages as their JSON form.
inline void PrintTo(const ServerList& list, std::ostream* os) { *os << to_json(list).dump(); }

namespace {

using nlohmann::json;
using tovanu::testing::LogCapture;
using tovanu::testing::read_file;
using tovanu::testing::TempDir;
using tovanu::testing::write_file;

// The JSON texts in the tests spell these origins out again, so changing one here means changing
// it there too. D appears in no input file: it marks a list saved after an unreadable one, so it
// cannot be mistaken for something read from the old bytes.
const std::string A = "https://a.example", B = "https://b.example", D = "https://d.example";

// Keeps the list's order and any duplicates, so a comparison with the result also fails when
// records are swapped or repeated.
std::vector<std::string> origins(const ServerList& list) {
  std::vector<std::string> out;
  for (const auto& s : list.servers) out.push_back(s.origin);
  return out;
}

// Opens a new Store for each call, so the result comes from the file and not from anything the
// store under test remembers. Opening also clears old leftovers of killed saves, so check a
// directory's contents before calling this if such files matter.
ServerList on_disk(const std::filesystem::path& file) {
  Store store(file);
  return load_server_list(store);
}

// A set, because the order of directory iteration is unspecified. Subdirectories and links count
// under their own names, and a missing directory throws, which fails the test.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// `depth` arrays, one inside the other, around `inner`.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  // nested(3) gives "[[[1]]]". The parentheses matter: with braces, std::string would take the two
  // arguments as a list of characters rather than a count and a character.
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// An unreadable text must yield an empty list, never the part that parsed before the trouble.
// Damage to a record or to the servers array refuses the whole text, while a current that is
// unlisted or of a wrong type costs just the selection.
TEST(StoreFileTest, ReadsOnlyWhatIsValidAndUnambiguous) {
  // The object around a nested value counts as a level too. LIMIT - 1 arrays inside the top-level
  // object therefore reach the limit exactly, and LIMIT arrays are one level too many.
  constexpr std::size_t LIMIT = tovanu::json::MAX_NESTING;
  const std::string a = R"({"origin":"https://a.example","title":"A"})";
  struct Case {
    std::string name;
    std::string bytes;
    bool readable;
    // The member hides the function of the same name inside this struct only, so the loop below
    // can still call origins() on a list.
    std::vector<std::string> origins;
    std::optional<std::string> current;
  };
  // Repeating a key is fatal here just for the keys that would change the list: servers, current,
  // origin, title and last_url. An unknown key may repeat, but the depth limit applies inside it
  // as well, because its value has to be read to be kept.
  const Case cases[] = {
      {"empty, as a missing file", "", true, {}, std::nullopt},
      {"not json", "{\"servers\": [", false, {}, std::nullopt},
      {"trailing text", R"({"servers":[]} x)", false, {}, std::nullopt},
      {"a comment", R"(/* list */ {"servers":[]})", false, {}, std::nullopt},
      {"not an object", "[1,2]", false, {}, std::nullopt},
      {"servers not an array", R"({"servers": {}, "current": null})", false, {}, std::nullopt},
      {"servers null", R"({"servers": null})", false, {}, std::nullopt},
      {"one record without title",
       R"({"servers":[)" + a + R"(,{"origin":"https://b.example"}],"current":"https://a.example"})",
       false,
       {},
       std::nullopt},
      {"a record not an object", R"({"servers":[)" + a + R"(,"https://b.example"]})", false, {}, std::nullopt},
      {"last_url of another type",
       R"({"servers":[{"origin":"https://a.example","title":"A","last_url":1}]})",
       false,
       {},
       std::nullopt},
      {"no servers key", R"({"current":"https://a.example","theme":"dark"})", true, {}, std::nullopt},
      {"current not listed", R"({"servers":[)" + a + R"(],"current":"https://b.example"})", true, {A}, std::nullopt},
      {"current of another type", R"({"servers":[)" + a + R"(],"current":1})", true, {A}, std::nullopt},
      {"valid",
       R"({"servers":[{"origin":"https://a.example","title":"A","last_url":null,"extra":1},{"origin":"https://b.example","title":""}],"current":"https://b.example"})",
       true,
       {A, B},
       B},
      // A key the client reads, given twice, would make it choose one of two lists silently.
      {"servers twice",
       R"({"servers":[)" + a + R"(],"servers":[{"origin":"https://b.example","title":"B"}]})",
       false,
       {},
       std::nullopt},
      {"current twice",
       R"({"servers":[)" + a + R"(],"current":"https://a.example","current":null})",
       false,
       {},
       std::nullopt},
      {"origin twice",
       R"({"servers":[{"origin":"https://a.example","origin":"https://b.example","title":"A"}]})",
       false,
       {},
       std::nullopt},
      {"title twice",
       R"({"servers":[{"origin":"https://a.example","title":"A","title":"B"}]})",
       false,
       {},
       std::nullopt},
      {"last_url twice",
       R"({"servers":[{"origin":"https://a.example","title":"A","last_url":null,"last_url":"https://a.example/x"}]})",
       false,
       {},
       std::nullopt},
      {"an ignored record key twice",
       R"({"servers":[{"origin":"https://a.example","title":"A","x":1,"x":2}]})",
       true,
       {A},
       std::nullopt},
      {"another key twice",
       R"({"theme":"a","theme":"b","servers":[)" + a + R"(],"current":"https://a.example"})",
       true,
       {A},
       A},
      {"nested to the limit in another key",
       R"({"servers":[)" + a + R"(],"deep":)" + nested(LIMIT - 1) + "}",
       true,
       {A},
       std::nullopt},
      {"nested past the limit in another key",
       R"({"servers":[)" + a + R"(],"deep":)" + nested(LIMIT) + "}",
       false,
       {},
       std::nullopt},
      {"nested past the limit in a record",
       R"({"servers":[{"origin":"https://a.example","title":"A","x":)" + nested(LIMIT) + "}]}",
       false,
       {},
       std::nullopt},
      {"nested past the limit in current",
       R"({"servers":[)" + a + R"(],"current":)" + nested(LIMIT) + "}",
       false,
       {},
       std::nullopt},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the others; the name tells which
  // row failed.
  for (const auto& c : cases) {
    auto content = parse_store(c.bytes);
    EXPECT_EQ(content.readable, c.readable) << c.name;
    EXPECT_EQ(origins(content.list), c.origins) << c.name;
    EXPECT_EQ(content.list.current, c.current) << c.name;
    // The readable rows give last_url as null or leave it out, and both must come back as no
    // value.
    for (const auto& s : content.list.servers) EXPECT_FALSE(s.last_url) << c.name;
  }
  TempDir dir;
  // A file that does not exist goes through the same load as the others and equals a default list,
  // with neither servers nor a current one.
  EXPECT_EQ(on_disk(dir / "missing.json"), ServerList{});
}

// Whatever the client cannot read is copied aside, byte for byte, before the first rewrite; the
// list starts empty. A file nested a million levels deep is refused by depth, never built.
TEST(StoreFileTest, DeepOrAmbiguousFilesAreKeptAsBackupAndTheListStartsEmpty) {
  // Built once and shared by three rows, since it is about two megabytes: a million brackets on
  // each side of the "1".
  const std::string deep = nested(1'000'000);
  const std::string a = R"({"origin":"https://a.example","title":"A"})";
  struct Case {
    const char* name;
    std::string bytes;
    // The depth rows expect nothing of the old file to survive the rewrite. With servers given
    // twice the rest of the text can still be used, so theme is carried over although the list
    // itself is refused.
    std::optional<std::string> kept_key;  // a key of the old file that the rewrite keeps
  };
  const Case cases[] = {
      {"deep in a record",
       R"({"servers":[{"origin":"https://a.example","title":"A","x":)" + deep + "}],\"current\":null}", std::nullopt},
      {"deep in current", R"({"servers":[)" + a + R"(],"current":)" + deep + "}", std::nullopt},
      {"deep in another key", R"({"servers":[)" + a + R"(],"current":null,"deep":)" + deep + "}", std::nullopt},
      {"servers twice",
       R"({"theme":"dark","servers":[)" + a +
           R"(],"current":"https://a.example","servers":[{"origin":"https://b.example","title":"B"}]})",
       "theme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "servers.json", c.bytes);
    Store store(dir / "servers.json");
    EXPECT_EQ(load_server_list(store), ServerList{});
    EXPECT_FALSE(std::filesystem::exists(dir / "servers.json.bak")) << "kept before anything was written";

    // Capturing starts after the load, so the lines compared below come from the two saves alone.
    LogCapture logs;
    const ServerList after{{{D, "Delta", std::nullopt}}, D};
    ASSERT_TRUE(store.save(after));
    // The second save finds a readable file. Were it to make a copy again, the backup would hold
    // the new list and the old bytes would be lost.
    ASSERT_TRUE(store.save(after));
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two strings of megabytes
    // each.
    EXPECT_TRUE(read_file(dir / "servers.json.bak") == c.bytes) << "the backup differs from the old file";
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"kept the unreadable server list as " + (dir / "servers.json.bak").string()});
    EXPECT_EQ(on_disk(dir / "servers.json"), after);
    auto written = json::parse(read_file(dir / "servers.json"));
    // servers and current are always written, which makes two keys; theme makes the third. In the
    // row with a deep third key, a count of two also shows that this key was dropped.
    EXPECT_EQ(written.size(), c.kept_key ? 3u : 2u);
    if (c.kept_key) {
      EXPECT_TRUE(written.contains(*c.kept_key));
    }
  }
}

// theme is unknown to the client and must outlive the rewrite. The result is compared as parsed
// JSON, so neither key order nor spacing matters, but a last_url written as null would count as an
// extra key and fail.
TEST(StoreFileTest, SavingKeepsOtherKeysAndOmitsMissingLastUrl) {
  TempDir dir;
  write_file(dir / "servers.json", R"({"theme":"dark","servers":[],"current":null})");
  Store store(dir / "servers.json");
  EXPECT_EQ(load_server_list(store), ServerList{});
  ASSERT_TRUE(store.save({{{A, "Alpha", std::nullopt}}, A}));
  auto saved = json::parse(read_file(dir / "servers.json"));
  EXPECT_EQ(
      saved,
      json::parse(
          R"({"theme":"dark","servers":[{"origin":"https://a.example","title":"Alpha"}],"current":"https://a.example"})"));
}

// A server's zoom is read and written back; one the client cannot read (a later version's form, a
// hand edit) is dropped without costing the list.
TEST(StoreFileTest, AServersZoomIsKeptAndOneItCannotReadIsDropped) {
  struct Case {
    std::string zoom;
    std::optional<double> want;
  };
  // The last row smuggles in a second key: the text becomes "zoom":1.2,"zoom":2. Unlike a repeated
  // title, which refuses the file, an ambiguous zoom is dropped alone. Zero and negative numbers
  // are valid JSON but no usable zoom, so they are dropped as well.
  const Case cases[] = {
      {"1.5", 1.5},         {"0.67", 0.67},      {"null", std::nullopt}, {R"("big")", std::nullopt},
      {"-1", std::nullopt}, {"0", std::nullopt}, {"[2]", std::nullopt},  {"1.2,\"zoom\":2", std::nullopt}};
  for (const auto& c : cases) {
    auto content = parse_store(R"({"servers":[{"origin":"https://a.example","title":"A","zoom":)" + c.zoom + "}]}");
    ASSERT_TRUE(content.readable) << c.zoom;
    // Must stop the test on failure, because the next line indexes the first record.
    ASSERT_EQ(content.list.servers.size(), 1u);
    EXPECT_EQ(content.list.servers[0].zoom, c.want) << c.zoom;
  }
  ServerList list{{{A, "Alpha"}, {B, "Beta"}}, A};
  // 4/3 has no finite decimal form. The exact comparison below holds only if the text carries
  // enough digits to give back the same double.
  list.servers[0].zoom = 4.0 / 3;
  EXPECT_EQ(parse_store(store_text(list, {})).list, list);
  // Beta is the last record, so searching from its origin onward skips the zoom that Alpha rightly
  // has.
  EXPECT_EQ(store_text(list, {}).find("zoom", store_text(list, {}).find(B)), std::string::npos) << "no default written";
}

// A number out of range (as some writers give it, NaN and Infinity included) costs its key, never
// the list; the file as it was is kept beside the first rewrite.
TEST(StoreFileTest, ANumberOutOfRangeDropsItsKeyNotTheList) {
  // A healthy record placed after the damaged one, to show that dropping a number does not disturb
  // what follows it.
  const std::string b = R"({"origin":"https://b.example","title":"B","zoom":1.5})";
  // NaN and the infinities are not JSON at all, yet they are treated like 1e400. The last entry is
  // a plain integer, a 1 with 400 zeros, far above the largest double of about 1.8e308.
  for (const std::string& zoom :
       std::vector<std::string>{"1e400", "-1e400", "NaN", "Infinity", "-Infinity", "1" + std::string(400, '0')}) {
    SCOPED_TRACE(zoom);
    // Puts such numbers in three places: a key the client reads, an array inside an unknown record
    // key, and an unknown top-level key.
    const std::string bytes = R"({"servers":[{"origin":"https://a.example","title":"A","zoom":)" + zoom +
                              R"(,"later":[1e999]},)" + b + R"(],"current":"https://b.example","size":1e400})";
    auto content = parse_store(bytes);
    ASSERT_TRUE(content.readable);
    EXPECT_TRUE(content.numbers_dropped);
    EXPECT_EQ(origins(content.list), (std::vector<std::string>{A, B}));
    EXPECT_EQ(content.list.servers[0].zoom, std::nullopt);
    EXPECT_EQ(content.list.servers[1].zoom, 1.5);
    EXPECT_EQ(content.list.current, B);

    TempDir dir;
    write_file(dir / "servers.json", bytes);
    Store store(dir / "servers.json");
    EXPECT_EQ(load_server_list(store), content.list);
    LogCapture logs;
    ASSERT_TRUE(store.save(content.list));
    // Saving twice checks that the copy is made and logged once, and that the rewritten file no
    // longer counts as having numbers out of range.
    ASSERT_TRUE(store.save(content.list));
    EXPECT_EQ(read_file(dir / "servers.json.bak"), bytes);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"kept the server list with numbers out of range as " +
                                                     (dir / "servers.json.bak").string()});
    auto written = json::parse(read_file(dir / "servers.json"));
    // A known key goes altogether. Inside an unknown value the number turns into null instead, so
    // [1e999] becomes [null] and the array keeps its length.
    EXPECT_FALSE(written["servers"][0].contains("zoom"));
    EXPECT_EQ(written["servers"][0]["later"], json::parse("[null]"));
    EXPECT_EQ(written["size"], nullptr);
    EXPECT_EQ(on_disk(dir / "servers.json"), content.list);
  }
  // A file without such numbers keeps no copy.
  EXPECT_FALSE(parse_store(R"({"servers":[)" + b + "]}").numbers_dropped);
}

// A later version's keys on a server's record come back with the record, whatever this version
// changes on it; they never stand twice and never follow another record.
TEST(StoreFileTest, ARecordKeepsTheKeysOfALaterVersion) {
  // The unknown keys muted and pin stand on both sides of the known zoom, and the second record
  // has none, so a key that moved to the wrong record would show.
  const std::string bytes =
      R"({"servers":[{"origin":"https://a.example","title":"A","muted":{"until":"2027-01-01"},"zoom":1.5,"pin":true},)"
      R"({"origin":"https://b.example","title":"B"}],"current":null})";
  auto content = parse_store(bytes);
  ASSERT_TRUE(content.readable);
  ServerList list = content.list;
  ASSERT_EQ(list.servers.size(), 2u);
  // Unknown values are held as compact JSON text rather than parsed, and zoom is absent because it
  // has a field of its own.
  EXPECT_EQ(list.servers[0].other_keys,
            (std::map<std::string, std::string>{{"muted", R"({"until":"2027-01-01"})"}, {"pin", "true"}}));
  // Changes the known fields around the unknown keys, so the write has to merge both. The origin
  // stays, since it identifies the record.
  list.servers[0].title = "Alpha";
  list.servers[0].zoom = 2.0;
  list.servers[0].notifications = false;
  list.servers[0].last_url = "https://a.example/home";
  const auto text = store_text(list, {});
  auto saved = json::parse(text);
  EXPECT_EQ(saved["servers"][0], json::parse(R"({"origin":"https://a.example","title":"Alpha",
      "last_url":"https://a.example/home","zoom":2.0,"notifications":false,"muted":{"until":"2027-01-01"},"pin":true})"));
  // Exactly two keys: fields left at their defaults are not written, and nothing from the first
  // record has leaked in.
  EXPECT_EQ(saved["servers"][1], json::parse(R"({"origin":"https://b.example","title":"B"})"));
  EXPECT_EQ(parse_store(text).list, list);
}

// Other keys are written as compactly as they are read: a value nested to the reader's limit,
// spread over lines, neither grows the file nor changes.
TEST(StoreFileTest, OtherKeysSurviveWithoutGrowing) {
  // The top-level object, the arrays, and an object holding an array: at the limit exactly.
  const std::size_t arrays = tovanu::json::MAX_NESTING - 3;
  std::string deep;
  // Each level adds four characters of white space, which a compact rewrite removes. Indenting by
  // depth would instead make the file grow with the square of the nesting.
  for (std::size_t i = 0; i < arrays; ++i) deep += "[\n  ";
  deep += R"({"é": "\u00e9\u0000", "n": [1, 2.5, -0.0, 1e5, 18446744073709551615]})";
  for (std::size_t i = 0; i < arrays; ++i) deep += "\n]";
  const std::string bytes = R"({"servers": [{"origin": "https://a.example", "title": "A", "last_url": null}],
  "deep": )" + deep + R"(, "theme": "dark"})";
  auto before = parse_store(bytes);
  ASSERT_TRUE(before.readable);

  TempDir dir;
  write_file(dir / "servers.json", bytes);
  Store store(dir / "servers.json");
  const ServerList after{{{A, "A", std::nullopt}, {B, "Bé \"quoted\"", "https://b.example/p?q=1#f"}}, B};
  // No load goes before this save, and it must still carry deep and theme over from the file.
  ASSERT_TRUE(store.save(after));
  const auto text = read_file(dir / "servers.json");
  // The 200 bytes leave room for the second record and for current, which the old file lacked; the
  // nested value itself may not grow.
  EXPECT_LE(text.size(), bytes.size() + 200);
  auto reread = parse_store(text);
  EXPECT_TRUE(reread.readable);
  EXPECT_EQ(reread.list, after);
  EXPECT_EQ(reread.other_keys, before.other_keys);
  auto parsed = json::parse(text);
  EXPECT_EQ(parsed["deep"], json::parse(bytes)["deep"]);
  // One record to a line, so the file stays readable by eye.
  EXPECT_NE(text.find("\n    {\"origin\": \"https://a.example\", \"title\": \"A\"},\n"), std::string::npos)
      << text.substr(0, 300);
}

// A store that is a symbolic link is written through it: the link stays, its final target is
// replaced atomically in the target's own directory.
TEST(StoreFileTest, ASymlinkedStoreIsWrittenThroughTheLink) {
  const std::string old_list =
      R"({"servers":[{"origin":"https://a.example","title":"A"}],"current":"https://a.example","theme":"dark"})";
  struct Case {
    const char* name;
    // A target starting with "@/" stands for an absolute path under the temporary directory, whose
    // name is not known when the table is built. Other targets are relative to the directory that
    // holds the link, not to the working directory.
    std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
    std::string target;                                      // the regular file at the end
    bool target_exists;
  };
  const Case cases[] = {
      {"relative, same directory", {{"data/servers.json", "real.json"}}, "data/real.json", true},
      {"a chain across directories",
       {{"data/servers.json", "../elsewhere/link"}, {"elsewhere/link", "@/target/real.json"}},
       "target/real.json",
       true},
      {"to a file not made yet", {{"data/servers.json", "../fresh/real.json"}}, "fresh/real.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    // Made even where the target file does not exist yet, so that row tests a missing file and not
    // a missing directory.
    std::filesystem::create_directories((dir / c.target).parent_path());
    const auto target_dir = (dir / c.target).parent_path();
    const auto target_name = (dir / c.target).filename().string();
    if (c.target_exists) {
      write_file(dir / c.target, old_list);
      // What a save killed earlier left beside the target.
      write_file(target_dir / (target_name + ".Ab12Cd"), "partial");
      // An hour old, so it counts as abandoned; a fresh one might belong to a save in progress and
      // would be left alone.
      std::filesystem::last_write_time(target_dir / (target_name + ".Ab12Cd"),
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    for (const auto& [link, to] : c.links) {
      std::filesystem::create_directories((dir / link).parent_path());
      // Cutting two characters also takes the slash away. Joining a path with one that begins with
      // a slash would discard the temporary directory and point at the real root.
      std::string where = to.starts_with("@/") ? (dir / to.substr(2)).string() : to;
      std::filesystem::create_symlink(where, dir / link);
    }

    // Starts before the store is opened, so the message about the removed leftover is captured.
    LogCapture logs;
    Store store(dir / "data" / "servers.json");
    EXPECT_EQ(origins(load_server_list(store)),
              c.target_exists ? std::vector<std::string>{A} : std::vector<std::string>{});
    EXPECT_EQ(logs.lines().size(), c.target_exists ? 1u : 0u) << "the killed save's leftover was not removed";
    const ServerList after{{{A, "A", std::nullopt}, {B, "B", std::nullopt}}, B};
    ASSERT_TRUE(store.save(after));

    // is_symlink looks at the link itself. A save that renamed its temporary file onto the link
    // would have put a regular file here.
    for (const auto& [link, to] : c.links) EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
    EXPECT_EQ(on_disk(dir / c.target), after);
    EXPECT_EQ(on_disk(dir / "data" / "servers.json"), after);
    if (c.target_exists) {
      EXPECT_EQ(json::parse(read_file(dir / c.target))["theme"], "dark");
    }
    // Nothing is left beside the link or the target, not even what the killed save had left.
    std::set<std::string> in_data{"servers.json"};
    // In the first row link and target share the directory, so it must hold servers.json and
    // real.json. In the others data holds just the link, and the target's directory is checked
    // separately.
    if (target_dir == dir / "data") in_data.insert(target_name);
    EXPECT_EQ(names_in(dir / "data"), in_data);
    if (target_dir != dir / "data") {
      EXPECT_EQ(names_in(target_dir), std::set<std::string>{target_name});
    }
  }
}

// The two links point at each other, so there is no final file to replace. Loading treats this as
// an empty list, but saving must report an error and leave the link in place.
TEST(StoreFileTest, ALinkLoopIsAWriteError) {
  TempDir dir;
  std::filesystem::create_symlink("b.json", dir / "servers.json");
  std::filesystem::create_symlink("servers.json", dir / "b.json");
  Store store(dir / "servers.json");
  EXPECT_EQ(load_server_list(store), ServerList{});
  auto saved = store.save({{{A, "A", std::nullopt}}, A});
  // Must stop the test on failure, as error() may not be called on a result that holds a value.
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("symbolic links"), std::string::npos) << saved.error();
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "servers.json"));
}

TEST(StoreFileTest, SaveReplacesTheFileAtomicallyAndLeavesNoTemporaries) {
  TempDir dir;
  // The data directory does not exist yet, so the first save has to create it. The other nineteen
  // replace an existing file, and a temporary left by any of them would show in the listing below.
  Store store(dir / "data" / "servers.json");
  ServerList list;
  for (int i = 0; i < 20; ++i) {
    list.servers.push_back({"https://s" + std::to_string(i) + ".example", "S", std::nullopt});
    ASSERT_TRUE(store.save(list));
  }
  EXPECT_EQ(names_in(dir / "data"), std::set<std::string>{"servers.json"});
  EXPECT_EQ(on_disk(dir / "data" / "servers.json"), list);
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
  // A leftover's name is the store's or its backup's name, a dot and exactly six letters or
  // digits. Ab12C is one short, Ab12Cde one too long, and Ab1-Cd contains a hyphen. Both the name
  // and the age must fit before a file is removed.
  const Case cases[] = {
      {"servers.json.Ab12Cd", true, true},      // a killed save
      {"servers.json.bak.x9Y8z7", true, true},  // a killed copy of an unreadable list
      {"servers.json.Zz00Qq", false, false},    // young: may be another save in progress
      {"servers.json.bak", true, false},        // the kept copy itself
      {"servers.json.Ab12C", true, false},      // not a temporary file's name
      {"servers.json.Ab1-Cd", true, false},    {"servers.json.Ab12Cde", true, false},
      {"other.json.Ab12Cd", true, false},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, "partial");
    // Set after writing, because writing would make the file young again.
    if (c.old) std::filesystem::last_write_time(dir / c.name, old);
  }
  // Dir123 fits the name pattern and is made old as well, so being a directory is all that spares
  // it.
  std::filesystem::create_directory(dir / "servers.json.Dir123");
  std::filesystem::last_write_time(dir / "servers.json.Dir123", old);
  std::vector<std::string> lines;
  {
    LogCapture logs;
    Store store(dir / "servers.json");
    auto list = load_server_list(store);
    EXPECT_EQ(list.servers.size(), 1u);
    // Copied out because the capture ends with this block.
    lines = logs.lines();
  }
  std::vector<std::string> expected_lines;
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    if (c.removed) expected_lines.push_back("removed an unfinished save " + (dir / c.name).string());
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "servers.json.Dir123"));
  // Leftovers are found in directory order, which is unspecified, so both sides are sorted before
  // they are compared.
  std::sort(lines.begin(), lines.end());
  std::sort(expected_lines.begin(), expected_lines.end());
  EXPECT_EQ(lines, expected_lines);
}

TEST(StoreFileTest, UnreadableFileIsKeptBesideTheNewOne) {
  // Two ways to be unreadable: text that breaks off, and valid JSON whose record has no title.
  // Both must be kept byte for byte.
  const char* unreadable[] = {"{\"servers\": [ {\"origin\": ",
                              R"({"servers":[{"origin":"https://a.example"}],"current":null})"};
  for (const char* bytes : unreadable) {
    TempDir dir;
    write_file(dir / "servers.json", bytes);
    Store store(dir / "servers.json");
    EXPECT_EQ(load_server_list(store).servers.size(), 0u);
    LogCapture logs;
    ServerList list{{{B, "Beta", std::nullopt}}, B};
    ASSERT_TRUE(store.save(list));
    // The second save differs from the first, so the checks below can tell that the file holds the
    // newest list while the backup still holds the oldest bytes.
    list.servers.push_back({D, "Delta", std::nullopt});
    ASSERT_TRUE(store.save(list));
    EXPECT_EQ(read_file(dir / "servers.json.bak"), bytes);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"kept the unreadable server list as " + (dir / "servers.json.bak").string()});
    EXPECT_EQ(on_disk(dir / "servers.json"), list);
  }
}

TEST(StoreFileTest, AnUnreadableFileIsNeverOverwrittenWhileItsCopyCannotBeMade) {
  TempDir dir;
  const std::string bytes = R"({"servers": "hand-edited"})";
  write_file(dir / "servers.json", bytes);
  std::filesystem::create_directory(dir / "servers.json.bak");  // the copy cannot take its place
  LogCapture logs;
  Store store(dir / "servers.json");
  EXPECT_EQ(load_server_list(store), ServerList{});
  // Giving up the save is the price for keeping the only copy of the old bytes, so the file must
  // be unchanged afterwards.
  EXPECT_FALSE(store.save({{{A, "A", std::nullopt}}, A}));
  EXPECT_EQ(read_file(dir / "servers.json"), bytes);

  // Removes the directory only if it is empty, and throws otherwise. The same store then tries
  // again, so the failed attempt must not have marked the old file as already kept.
  std::filesystem::remove(dir / "servers.json.bak");
  ASSERT_TRUE(store.save({{{A, "A", std::nullopt}}, A}));
  EXPECT_EQ(read_file(dir / "servers.json.bak"), bytes);
  EXPECT_EQ(origins(on_disk(dir / "servers.json")), std::vector<std::string>{A});
}

}  // namespace
}  // namespace tovanu::servers
