// SPDX-License-Identifier: GPL-3.0-or-later
// tovanu-demo-server: a small local stand-in for a Tovanu server, for demos,
// end-to-end tests and benchmarks. Each instance is an origin of its own with
// its own title, cover image, sign-ins, build id, failure mode and request log.

#include "assets.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using httplib::Request;
using httplib::Response;

// Runs one or more small HTTP servers in one process, answering with generated pages, a JSON API
// and control endpoints. main reads the options, binds every instance, then gives each a listening
// thread and waits for a stop signal. A request is logged before it is routed; API answers then
// pass through the failure mode, while pages are built from the instance's title, build and
// sign-ins. What changes during the run sits behind the instance's mutex; titles and addresses are
// fixed before the threads start. Shutdown wakes slow answers first, then stops the servers and
// joins their threads.
constexpr int MAX_INSTANCES = 50;

// Takes effect in apply_mode, which the two API routes call. Pages, files and the /demo/ controls
// answer as usual whatever the mode, so a test can switch a failing server back.
enum class Mode { normal, slow, error500, badjson, redirect };

// Serves both directions, name to mode and mode to name. A new mode needs a row here and a case in
// apply_mode, and the names are also spelled out in USAGE and in two error messages.
constexpr std::array<std::pair<std::string_view, Mode>, 5> MODES{{
    {"normal", Mode::normal},
    {"slow", Mode::slow},
    {"error500", Mode::error500},
    {"badjson", Mode::badjson},
    {"redirect", Mode::redirect},
}};

// The match is exact and case-sensitive: "Slow" gives an empty result, which the callers turn into
// an error.
std::optional<Mode> mode_from_name(std::string_view name) {
  for (const auto& [text, mode] : MODES)
    if (text == name) return mode;
  return std::nullopt;
}

std::string_view mode_name(Mode mode) {
  for (const auto& [text, value] : MODES)
    if (value == mode) return text;
  // Reached only by a Mode without a row in MODES.
  return "normal";
}

// Filled once by parse_options and copied into Demo. The mode and build are just starting values:
// each instance gets its own copy, and the /demo/ controls change that copy.
struct Options {
  int port = 0;
  int instances = 1;
  std::optional<std::string> title;
  std::string build = "demo-1";
  std::string bind = "127.0.0.1";
  bool own_hosts = false;  // instance i listens on 127.0.0.(2+i) instead of `bind`
  std::optional<std::string> log_file;
  Mode mode = Mode::normal;
  int delay_ms = 15000;
};

// ---- small text helpers ---------------------------------------------------

std::string html_escape(std::string_view text) {
  // Both kinds of quote are escaped, so the result fits in element text and in a quoted attribute.
  // UTF-8 passes through whole, since the bytes of its longer sequences match none of the cases.
  // Escape a value once, where the HTML is put together: a second pass would escape the ampersands
  // of the first.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Request targets come from the network; keep terminal control bytes out of the log.
std::string printable(std::string_view text) {
  // Each control byte becomes a question mark, so the length stays the same and a line break in a
  // target cannot split a log line. The cast matters where char is signed: without it, UTF-8 bytes
  // would be negative and count as below 0x20.
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// Empty text passes, so the callers test for that themselves. The cast is needed because isalnum
// is undefined for negative values other than EOF.
bool all_of_charset(std::string_view text, std::string_view extra) {
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

// The client reads the build id verbatim up to the next quote, so ids are kept
// to characters that need no escaping anywhere.
bool valid_build_id(std::string_view id) { return !id.empty() && id.size() <= 64 && all_of_charset(id, "._-"); }

// Sign-in checks the name with this after trimming and lower-casing it, so a name stored in a
// session is not empty and is plain ASCII.
bool valid_username(std::string_view name) { return !name.empty() && name.size() <= 32 && all_of_charset(name, "._-"); }

// The number has to fill the whole text and lie within the two bounds, both included. "80x" fails
// because parsing stops early, "+5" because from_chars takes no plus sign, and empty or
// overflowing text through the error code.
std::optional<int> parse_int(std::string_view text, int min, int max) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

// Eight draws of eight hex digits give 64 characters. The padding keeps the length fixed: a draw
// of 0x1f is written as 0000001f. Hex digits can stand in a cookie or a header without quoting.
std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 8; ++i) {
    char chunk[9];
    std::snprintf(chunk, sizeof chunk, "%08x", static_cast<unsigned>(device()));
    token += chunk;
  }
  return token;
}

// Finds a cookie by walking the header pair by pair. In "a=1; auth_token=xyz" the first round
// takes a=1 and leaves the rest, and the second drops the leading space and returns xyz. If a name
// occurs twice, the first one wins.
std::optional<std::string> cookie_value(const Request& req, std::string_view name) {
  const std::string cookies = req.get_header_value("Cookie");
  // A view into the string above, which therefore has to stay alive for the whole loop.
  std::string_view header = cookies;
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // The last pair has no semicolon. Adding 1 to npos would wrap to 0 and start over from the
    // front for ever, so that case empties the view and ends the loop.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    auto eq = pair.find('=');
    // The split is at the first equals sign, so a value may contain more of them. A piece without
    // one is skipped.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(const Request& req) {
  constexpr std::string_view prefix = "Bearer ";
  std::string value = req.get_header_value("Authorization");
  // The size test also turns away a header with the scheme but no token after it. The scheme has
  // to be spelled exactly like the prefix.
  if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return value.substr(prefix.size());
}

long long now_ms() {
  using namespace std::chrono;
  // Wall-clock time since the epoch, so the value can be compared with times from other programs,
  // but it jumps when the system clock is set.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string instance_title(const Options& options, int index) {
  static constexpr std::array<const char*, 10> words{"One", "Two",   "Three", "Four", "Five",
                                                     "Six", "Seven", "Eight", "Nine", "Ten"};
  // With the title Shop, a single instance is called Shop, while two are called Shop 1 and Shop 2.
  // The count comes from the options because titles are made while the instances are still being
  // added. Without a title, index 0 is Demo One and index 10 is Demo 11.
  if (options.title) return options.instances == 1 ? *options.title : *options.title + " " + std::to_string(index + 1);
  if (index < static_cast<int>(words.size())) return std::string("Demo ") + words[index];
  return "Demo " + std::to_string(index + 1);
}

std::string instance_description(int index) {
  static constexpr std::array<const char*, 10> ordinals{"first", "second",  "third",  "fourth", "fifth",
                                                        "sixth", "seventh", "eighth", "ninth",  "tenth"};
  // Past the table the wording changes: index 10 gives "number 11".
  std::string ordinal =
      index < static_cast<int>(ordinals.size()) ? ordinals[index] : "number " + std::to_string(index + 1);
  return "The **" + ordinal +
         "** demo server of Tovanu, running on this machine.\n\n"
         "It stands in for a real server in demos, end-to-end tests and benchmarks: "
         "sign in, follow links, download a file or flip its failure mode.";
}

// Enough Markdown for our own descriptions: paragraphs and **strong** runs.
std::string description_html(std::string_view markdown) {
  // Each paragraph is escaped before the strong tags go in, so the tags survive and markup in the
  // text does not. Escaping leaves asterisks alone, so the markers can still be found afterwards.
  std::string out;
  size_t start = 0;
  // The comparison includes the end, so empty text still gives one empty paragraph.
  while (start <= markdown.size()) {
    size_t end = markdown.find("\n\n", start);
    // For the last paragraph end is npos; the length is then far too large, and substr cuts it to
    // what is left.
    std::string para = html_escape(markdown.substr(start, end - start));
    std::string html;
    bool open = false;
    for (size_t i = 0; i < para.size(); ++i) {
      // At the last character compare sees just one, so a lone asterisk at the end is copied as
      // text.
      if (para.compare(i, 2, "**") == 0) {
        html += open ? "</strong>" : "<strong>";
        open = !open;
        // Steps over the second asterisk of the marker; the loop steps over the first.
        ++i;
      } else {
        html += para[i];
      }
    }
    // A run left open is closed with its paragraph, so the tags stay nested and the next paragraph
    // starts plain.
    if (open) html += "</strong>";
    out += "<p>" + html + "</p>";
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

// ---- shared process state -------------------------------------------------

class RequestSink {
 public:
  // Keeps a reference, so the stream has to outlive the sink.
  explicit RequestSink(std::ostream& out) : out_(out) {}
  void write(const std::string& line) {
    // Worker threads of all instances write here; the lock keeps their lines whole. Flushing after
    // each line lets someone following the log see a request at once.
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// Lets slow answers end early when the process is asked to stop.
class Stopping {
 public:
  void sleep_for(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // The flag is tested before the first wait, so a sleep that begins after stop returns at once.
    // It is tested again on every wake-up, so a spurious one does not shorten the delay.
    cv_.wait_for(lock, delay, [this] { return stopping_; });
  }
  void stop() {
    {
      // Setting the flag under the lock closes the gap in which a sleeper has tested it but is not
      // waiting yet and would miss the notification. The lock is released before the notification,
      // so woken threads need not wait for it.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

// Lives behind a unique_ptr because its mutex cannot be moved and the route handlers keep
// references to it: its address must stay the same until the server has stopped.
struct Instance {
  int index = 0;
  int port = 0;
  // An angle on the colour wheel, 0 to 359, which tints the cover and the page's accent colour.
  int hue = 0;
  std::string title;
  std::string description;  // Markdown
  std::string base_url;     // http://host:port, set once bound
  httplib::Server server;
  std::thread thread;

  // Not recursive: signed_in_user, render_page, home_main and apply_mode lock it themselves, so
  // call them without holding it.
  std::mutex mutex;  // guards the fields below
  Mode mode = Mode::normal;
  std::string build;
  // Entries have no expiry and stay until sign-out or the end of the process. One user may have
  // several, one for each sign-in.
  std::map<std::string, std::string> sessions;  // sign-in token -> user name
  std::vector<std::string> requests;
  // Starts as an array because a default json value is null, and a reader of /demo/events would
  // then get null instead of an empty list.
  json events = json::array();
};

// Shared by the handlers of every instance, so it has to outlive their threads. The list of
// instances is complete before the first thread starts and does not change afterwards, which is
// why it is read without a lock.
struct Demo {
  Options options;
  RequestSink& sink;
  Stopping stopping;
  std::vector<std::unique_ptr<Instance>> instances;

  // The instances form a ring: of three, index 2 leads to (2 + 1) % 3 = 0. A single instance is
  // its own neighbour.
  const Instance& next(const Instance& self) const { return *instances[(self.index + 1) % instances.size()]; }
};

// ---- generated assets -----------------------------------------------------

std::string cover_svg(const Instance& self) {
  // The gradient ends 40 degrees further round the wheel, wrapped to stay below 360: a hue of 349
  // gives 29.
  std::string hue = std::to_string(self.hue), hue2 = std::to_string((self.hue + 40) % 360);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"540\" viewBox=\"0 0 960 540\">"
         "<defs><linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
         "<stop offset=\"0\" stop-color=\"hsl(" +
         hue +
         ",70%,56%)\"/>"
         "<stop offset=\"1\" stop-color=\"hsl(" +
         hue2 +
         ",65%,34%)\"/></linearGradient></defs>"
         "<rect width=\"960\" height=\"540\" fill=\"url(#g)\"/>"
         "<circle cx=\"810\" cy=\"100\" r=\"200\" fill=\"#fff\" fill-opacity=\".12\"/>"
         "<circle cx=\"120\" cy=\"500\" r=\"150\" fill=\"#fff\" fill-opacity=\".09\"/>"
         "<text x=\"64\" y=\"300\" font-family=\"system-ui,sans-serif\" font-size=\"88\" "
         "font-weight=\"700\" fill=\"#fff\">" +
         html_escape(self.title) +
         "</text>"
         "<text x=\"68\" y=\"362\" font-family=\"system-ui,sans-serif\" font-size=\"30\" "
         "fill=\"#fff\" fill-opacity=\".8\">Tovanu demo server, port " +
         std::to_string(self.port) + "</text></svg>";
}

// The width is drawn in, so a demo shows which rendition the client picked.
std::string avatar_svg(int size) {
  // The viewBox stays at 64 units while the outer size changes, so the same drawing scales to each
  // width.
  std::string s = std::to_string(size);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s +
         "\" viewBox=\"0 0 64 64\"><rect width=\"64\" height=\"64\" rx=\"32\" fill=\"#5b6cf0\"/>"
         "<circle cx=\"32\" cy=\"25\" r=\"11\" fill=\"#fff\" fill-opacity=\".9\"/>"
         "<path d=\"M12 54c3-11 11-16 20-16s17 5 20 16\" fill=\"#fff\" fill-opacity=\".9\"/>"
         "<text x=\"32\" y=\"62\" text-anchor=\"middle\" font-family=\"sans-serif\" "
         "font-size=\"9\" fill=\"#5b6cf0\">" +
         s + "</text></svg>";
}

std::string display_name(const std::string& username) {
  std::string name = username;
  // Raises the first letter only: ada becomes Ada, and a name that starts with a digit stays as it
  // is.
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// ---- pages ----------------------------------------------------------------

std::optional<std::string> signed_in_user(Instance& self, const Request& req) {
  // A missing cookie and a token that is not in the map give the same empty result, so a cookie
  // left over from an earlier run counts as signed out.
  auto token = cookie_value(req, "auth_token");
  if (!token) return std::nullopt;
  std::lock_guard lock(self.mutex);
  auto found = self.sessions.find(*token);
  if (found == self.sessions.end()) return std::nullopt;
  // Returns a copy, so the name stays valid after the lock is gone and the session has been
  // erased.
  return found->second;
}

// The title is a view, so its text has to last until the page is rendered. main_html goes into the
// page unescaped, so whoever builds it escapes the values in it.
struct PageParts {
  std::string_view doc_title;
  std::string main_html;
  bool report_load = false;
};

std::string render_page(Instance& self, const Request& req, const PageParts& parts) {
  // The build is copied in a scope of its own because signed_in_user below takes the same mutex;
  // still holding it there would deadlock.
  std::string build;
  {
    std::lock_guard lock(self.mutex);
    build = self.build;
  }
  auto user = signed_in_user(self, req);

  // The client finds the build by the "toolbarBuild" key in this config.
  json config = {{"toolbarBuild", build}, {"title", self.title}, {"origin", self.base_url}};
  std::string config_text;
  // Inside a script element the browser looks for the closing tag before anything reads the JSON.
  // With the less-than sign written as a JSON escape, a title that contains such a tag cannot end
  // the element, and a JSON parser still reads back the same character.
  for (char c : config.dump()) config_text += c == '<' ? std::string("\\u003c") : std::string(1, c);

  auto nav_link = [&](std::string_view href, std::string_view label) {
    // The path comes without its query, so /about?x=1 still marks About as the current page.
    std::string current = req.path == href ? " aria-current=\"page\"" : "";
    return "<a href=\"" + std::string(href) + "\"" + current + ">" + std::string(label) + "</a>";
  };
  std::string session =
      user ? "<span id=\"session-user\">" + html_escape(display_name(*user)) +
                 "</span> · <form method=\"post\" action=\"/signout\">"
                 "<button class=\"link-button\" id=\"signout\" type=\"submit\">Sign out</button></form>"
           : "<a id=\"signin-link\" href=\"/signin\">Sign in</a>";
  std::string title = html_escape(self.title);

  return "<!doctype html>\n<html lang=\"en\" style=\"--accent: hsl(" + std::to_string(self.hue) +
         " 65% 42%)\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(parts.doc_title) + " · " + title +
         "</title>"
         "<link rel=\"icon\" href=\"/files/cover.svg\">"
         "<link rel=\"stylesheet\" href=\"/app.css\">"
         "<script id=\"demo-config\" type=\"application/json\">" +
         config_text +
         "</script>"
         "<script src=\"/app.js\" defer></script></head>\n"
         "<body" +
         std::string(parts.report_load ? " data-report-load" : "") +
         ">"
         "<header id=\"titlebar\" class=\"titlebar\" data-drag-region>"
         "<button id=\"switcher\" class=\"switcher\" type=\"button\" title=\"Switch server\">"
         "<img src=\"/files/cover.svg\" alt=\"\"><span>" +
         title + "</span>" + demo::assets::ICON_CHEVRON +
         "</button>"
         "<a class=\"brand\" href=\"/\"><img src=\"/files/cover.svg\" alt=\"\">" +
         title +
         "</a>"
         "<span id=\"server-count\" class=\"count\"></span>"
         "<div class=\"spacer\" data-drag-region></div>"
         "<nav class=\"nav\">" +
         nav_link("/", "Home") + nav_link("/about", "About") + nav_link("/heavy", "Heavy") +
         "</nav>"
         "<div class=\"session\">" +
         session +
         "</div>"
         "<div id=\"window-controls\" class=\"window-controls\" hidden>"
         "<button type=\"button\" data-action=\"minimize\" aria-label=\"Minimize\">" +
         demo::assets::ICON_MINIMIZE +
         "</button>"
         "<button type=\"button\" data-action=\"toggleMaximize\" aria-label=\"Maximize\">" +
         demo::assets::ICON_MAXIMIZE +
         "</button>"
         "<button type=\"button\" data-action=\"close\" class=\"close\" aria-label=\"Close\">" +
         demo::assets::ICON_CLOSE +
         "</button></div></header>\n"
         "<main>" +
         parts.main_html + "</main></body></html>\n";
}

std::string home_main(const Demo& demo, Instance& self, const Request& req) {
  // Called with no lock held: the mutex is taken here for the session, released, and taken again
  // for the build.
  auto user = signed_in_user(self, req);
  std::string build;
  {
    std::lock_guard lock(self.mutex);
    build = self.build;
  }
  std::string account = user ? "<p>Signed in as <strong id=\"user-name\">" + html_escape(display_name(*user)) +
                                   "</strong> (@" + html_escape(*user) + ").</p>"
                             : "<p>Nobody is signed in on this server.</p>"
                               "<a class=\"button\" href=\"/signin\">Sign in</a>";
  // Escapes the address and the text, since a title can come from the command line. The id and the
  // note go in as they are, so pass fixed text for those.
  auto link = [](std::string_view id, std::string_view href, bool blank, std::string_view text, std::string_view note) {
    return "<li><a id=\"" + std::string(id) + "\" href=\"" + html_escape(href) + "\"" +
           (blank ? " target=\"_blank\"" : "") + ">" + html_escape(text) + "</a><small>" + std::string(note) +
           "</small></li>";
  };
  std::string links = link("link-same-blank", "/about", true, "About this server", "same server, new tab") +
                      link("link-same", "/about", false, "About this server", "same server, same tab") +
                      link("link-external", "https://example.org/", true, "example.org", "another site, new tab") +
                      link("link-mailto", "mailto:demo@example.org", true, "demo@example.org", "mail, new tab") +
                      link("link-tel", "tel:+123456", true, "+123456", "telephone, new tab") +
                      link("link-download", "/files/report.txt", false, "report.txt", "download") +
                      link("link-cover", "/files/cover.svg", true, "cover.svg", "an image of this server, new tab");
  // A single instance would link to itself as another server, so the link is left out.
  if (demo.instances.size() > 1) {
    const Instance& next = demo.next(self);
    links += link("link-next-server", next.base_url + "/", true, next.title, "another demo server, new tab");
  }
  links += link("link-external-here", "https://example.org/docs", false, "example.org/docs", "another site, same tab");
  links += link("link-tel-here", "tel:+654321", false, "+654321", "telephone, same tab");
  return "<section class=\"hero\"><img class=\"cover\" src=\"/files/cover.svg\" alt=\"\">"
         "<div><h1>" +
         html_escape(self.title) + "</h1>" + description_html(self.description) +
         "</div></section>"
         "<section class=\"card\"><h2>Account</h2>" +
         account +
         "</section>"
         "<section class=\"card\"><h2>Links</h2><ul class=\"links\">" +
         links +
         "</ul></section>"
         "<section class=\"card\"><h2>This server</h2><dl class=\"facts\">"
         "<dt>Origin</dt><dd id=\"origin\">" +
         html_escape(self.base_url) +
         "</dd>"
         "<dt>Build</dt><dd id=\"build\">" +
         build +
         "</dd>"
         "<dt>Desktop bridge</dt><dd id=\"desktop-status\">not present</dd></dl></section>";
}

std::string heavy_main() {
  // A few thousand nodes, so page loads cost something measurable.
  std::string rows;
  // A fixed seed gives every load the same table, so timings can be compared. The first step makes
  // the seed 3554416254; shifted right by 8 that is 13884438, and its last five digits, 84438,
  // fill the first cell.
  unsigned seed = 12345;
  for (int row = 1; row <= 600; ++row) {
    rows += "<tr><td>" + std::to_string(row) + "</td>";
    for (int col = 0; col < 5; ++col) {
      // The arithmetic is unsigned, so overflow wraps as defined instead of being undefined
      // behaviour.
      seed = seed * 1103515245u + 12345u;
      // The shift drops the low bits, which repeat after a few steps in a generator of this kind.
      rows += "<td>" + std::to_string((seed >> 8) % 100000) + "</td>";
    }
    rows += "</tr>";
  }
  return "<h1>Heavy page</h1><p>600 rows of numbers for load benchmarks.</p>"
         "<div class=\"card heavy\"><table id=\"heavy-table\"><tbody>" +
         rows + "</tbody></table></div>";
}

std::string signin_main(std::string_view error) {
  // Empty text means the first visit and leaves the message out.
  std::string message = error.empty() ? "" : "<p class=\"error\" id=\"signin-error\">" + html_escape(error) + "</p>";
  return "<h1>Sign in</h1><div class=\"card\">" + message +
         "<form class=\"signin\" method=\"post\" action=\"/signin\">"
         "<label for=\"username\">User name</label>"
         "<input id=\"username\" name=\"username\" autocomplete=\"username\" required "
         "maxlength=\"32\" autofocus>"
         "<button id=\"signin\" class=\"button\" type=\"submit\">Sign in</button></form>"
         "<p>Any name of letters, digits, dots, dashes and underscores will do; "
         "there is no password.</p></div>";
}

void send_page(Response& res, std::string html) {
  // What a page shows depends on the sign-in and the build of the moment, so a stored copy would
  // soon be out of date. The status is left alone, so a caller can set 400 beforehand.
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(html), "text/html; charset=utf-8");
}

void send_json(Response& res, const json& body, int status = 200) {
  // Overwrites a status set earlier, so pass any other one as the argument.
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void send_error(Response& res, int status, std::string_view message) {
  send_json(res, json{{"error", message}}, status);
}

// ---- API ------------------------------------------------------------------

// Applies the failure mode to an API answer; true when that already answered.
bool apply_mode(Demo& demo, Instance& self, Response& res, bool may_redirect, std::string_view broken_json) {
  // The mode is copied and the lock released before the switch. A slow answer that waited with the
  // lock held would block the pages and the request that changes the mode.
  Mode mode;
  {
    std::lock_guard lock(self.mutex);
    mode = self.mode;
  }
  switch (mode) {
    case Mode::normal: return false;
    // Returning false lets the caller send its normal answer once the wait is over or the process
    // is stopping.
    case Mode::slow: demo.stopping.sleep_for(std::chrono::milliseconds(demo.options.delay_ms)); return false;
    case Mode::error500: send_error(res, 500, "internal server error"); return true;
    // The content type still says JSON while the body breaks off, so the failure shows when the
    // client parses it.
    case Mode::badjson: res.set_content(std::string(broken_json), "application/json"); return true;
    case Mode::redirect:
      // The profile route passes false, so in this mode it answers normally and only the instance
      // route redirects.
      if (!may_redirect) return false;
      // A single instance redirects to its own endpoint, so a client that follows goes round until
      // it gives up or the mode changes.
      res.set_redirect(demo.next(self).base_url + "/api/v1/instance", 302);
      return true;
  }
  return false;
}

json profile_body(const Instance& self, const std::string& username) {
  auto file = [&](int width) {
    // The addresses are absolute, so a client can use them without knowing the page they came
    // from. The widths have to match the ones the avatar route accepts.
    return json{{"uri", self.base_url + "/files/avatar-" + std::to_string(width) + ".svg"},
                {"meta", {{"width", width}}}};
  };
  // Renditions deliberately out of order, as real servers send them.
  json avatar = {{"files", json::array({file(32), file(128), file(64)})}};
  // The second user has no avatar, so clients meet a null there. selectedUserId has to name the id
  // of the first entry, which is the one signed in.
  return json{
      {"users",
       json::array({
           json{{"id", "1"}, {"displayName", display_name(username)}, {"username", username}, {"avatar", avatar}},
           json{{"id", "2"}, {"displayName", "Second"}, {"username", "second"}, {"avatar", nullptr}},
       })},
      {"selectedUserId", "1"},
  };
}

// httplib refuses a POST without Content-Length (plain `curl -X POST`) before
// an ordinary handler runs; a content-reader handler is called first, so the
// control endpoints accept such requests and drain any body themselves.
template <class Handler>
auto without_body(Handler handler) {
  return [handler](const Request& req, Response& res, const httplib::ContentReader& read) {
    // Without either header the request has no body and there is nothing to read. A body left
    // unread would be taken for the start of the next request on a connection that stays open. It
    // is thrown away, so these endpoints take their parameters from the query.
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
      read([](const char*, size_t) { return true; });
    // Set before the handler runs, so the handler can still replace it with 400 or 204.
    res.status = 200;
    handler(req, res);
  };
}

// The client's API: the instance and the signed-in user's profile, both answered as the mode says.
void add_api_routes(Demo& demo, Instance& self) {
  auto& server = self.server;
  // The handlers keep references to demo and the instance. The fields read here do not change once
  // serving starts, so they need no lock.
  server.Get("/api/v1/instance", [&demo, &self](const Request&, Response& res) {
    if (apply_mode(demo, self, res, true, "{\"title\": \"broken")) return;
    send_json(res, json{{"title", self.title},
                        {"short_description", self.description},
                        {"thumbnail", self.base_url + "/files/cover.svg"}});
  });

  server.Get("/api/v1/accounts/profile", [&demo, &self](const Request& req, Response& res) {
    if (apply_mode(demo, self, res, false, "{\"users\": [")) return;
    std::optional<std::string> username;
    // Pages know a user by cookie and this route by the Authorization header, but both look in the
    // same map: the token from the sign-in cookie works as the bearer token.
    if (auto token = bearer_token(req)) {
      std::lock_guard lock(self.mutex);
      // The name is copied out under the lock, and the answer is built after it has been released.
      if (auto found = self.sessions.find(*token); found != self.sessions.end()) username = found->second;
    }
    if (!username) {
      // HTTP asks for this header with a 401 answer. A missing token and an unknown one are
      // answered alike.
      res.set_header("WWW-Authenticate", "Bearer");
      send_error(res, 401, "not signed in");
      return;
    }
    send_json(res, profile_body(self, *username));
  });
}

// The web app a client shows: its pages, signing in and out, its style, script and files.
void add_page_routes(Demo& demo, Instance& self) {
  auto& server = self.server;
  server.Get("/", [&demo, &self](const Request& req, Response& res) {
    send_page(res, render_page(self, req, {"Home", home_main(demo, self, req)}));
  });
  server.Get("/about", [&self](const Request& req, Response& res) {
    std::string main_html = "<h1>About</h1><div class=\"card\"><p>" + html_escape(self.title) +
                            " is a local demo server. It answers the instance and profile endpoints of a Tovanu "
                            "server and serves this small web app.</p><p><a id=\"link-home\" href=\"/\">Back "
                            "home</a></p></div>";
    send_page(res, render_page(self, req, {"About", main_html}));
  });
  server.Get("/heavy", [&self](const Request& req, Response& res) {
    // The last value sets report_load, which marks the body of this page and no other.
    send_page(res, render_page(self, req, {"Heavy page", heavy_main(), true}));
  });

  server.Get("/signin", [&self](const Request& req, Response& res) {
    send_page(res, render_page(self, req, {"Sign in", signin_main("")}));
  });
  server.Post("/signin", [&self](const Request& req, Response& res) {
    std::string username = req.get_param_value("username");
    while (!username.empty() && std::isspace(static_cast<unsigned char>(username.back()))) username.pop_back();
    while (!username.empty() && std::isspace(static_cast<unsigned char>(username.front()))) username.erase(0, 1);
    // Lower-casing makes Ada and ADA the same user; display_name raises the first letter again for
    // showing.
    for (char& c : username) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!valid_username(username)) {
      // Set here because send_page does not touch the status. The form comes back with the rule
      // that the name broke.
      res.status = 400;
      send_page(res, render_page(
                         self, req,
                         {"Sign in",
                          signin_main("Enter a user name of 1 to 32 letters, digits, dots, dashes or underscores.")}));
      return;
    }
    // Each sign-in gets a new token and leaves the earlier ones valid, so the same user can be
    // signed in from several clients.
    std::string token = random_token();
    {
      std::lock_guard lock(self.mutex);
      self.sessions[token] = username;
    }
    // HttpOnly hides the token from page scripts. There is no lifetime, so the browser treats it
    // as a session cookie and drops it when its session ends.
    res.set_header("Set-Cookie", "auth_token=" + token + "; Path=/; HttpOnly; SameSite=Lax");
    // 303 makes the browser fetch the home page with GET, so reloading it does not send the form
    // again.
    res.set_redirect("/", 303);
  });
  server.Post("/signout", [&self](const Request& req, Response& res) {
    // Erasing the token signs out API calls that use it as well. Without a cookie there is nothing
    // to erase, and the answer is the same.
    if (auto token = cookie_value(req, "auth_token")) {
      std::lock_guard lock(self.mutex);
      self.sessions.erase(*token);
    }
    // A browser replaces a cookie only when name and path match, so the path has to be the one
    // used at sign-in. An age of zero then removes it.
    res.set_header("Set-Cookie", "auth_token=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
    res.set_redirect("/", 303);
  });

  server.Get("/app.css",
             [](const Request&, Response& res) { res.set_content(demo::assets::APP_CSS, "text/css; charset=utf-8"); });
  server.Get("/app.js", [](const Request&, Response& res) {
    res.set_content(demo::assets::APP_JS, "text/javascript; charset=utf-8");
  });
  server.Get("/files/cover.svg",
             [&self](const Request&, Response& res) { res.set_content(cover_svg(self), "image/svg+xml"); });
  // The pattern admits just these three widths, so the conversion to a number cannot fail and
  // other sizes find no route here.
  server.Get(R"(/files/avatar-(32|64|128)\.svg)", [](const Request& req, Response& res) {
    res.set_content(avatar_svg(std::stoi(req.matches[1].str())), "image/svg+xml");
  });
  server.Get("/files/report.txt", [](const Request&, Response& res) {
    // Tells the browser to save the file under this name instead of showing it.
    res.set_header("Content-Disposition", "attachment; filename=\"report.txt\"");
    res.set_content(demo::assets::REPORT_TXT, "text/plain; charset=utf-8");
  });
}

// Controls for tests and demos: the web app's build, the server's mode, and what it has seen.
void add_control_routes(Instance& self) {
  auto& server = self.server;
  server.Post("/demo/build", without_body([&self](const Request& req, Response& res) {
                std::string id = req.get_param_value("id");
                if (!valid_build_id(id)) {
                  send_error(res, 400, "id must be 1 to 64 letters, digits, dots, dashes or underscores");
                  return;
                }
                // Held until the answer is set, which is fine because send_json takes no lock.
                // Pages pick up the new build the next time they are rendered.
                std::lock_guard lock(self.mutex);
                self.build = id;
                send_json(res, json{{"build", id}});
              }));
  server.Post("/demo/mode", without_body([&self](const Request& req, Response& res) {
                auto mode = mode_from_name(req.get_param_value("value"));
                if (!mode) {
                  send_error(res, 400, "value must be normal, slow, error500, badjson or redirect");
                  return;
                }
                // Applies from the next API request on. An answer already waiting in slow mode has
                // read its mode and keeps its delay.
                std::lock_guard lock(self.mutex);
                self.mode = *mode;
                send_json(res, json{{"mode", mode_name(*mode)}});
              }));
  server.Post("/demo/event", without_body([&self](const Request& req, Response& res) {
                std::string name = req.get_param_value("name");
                if (name != "load" && name != "visible" && name != "hidden") {
                  send_error(res, 400, "name must be load, visible or hidden");
                  return;
                }
                // t and page start as null, so each event has the same keys whether or not the
                // client sent them. The time of receipt is the server's own.
                json event = {{"name", name}, {"t", nullptr}, {"page", nullptr}, {"received", now_ms()}};
                if (req.has_param("t")) {
                  std::string t = req.get_param_value("t");
                  double value = 0;
                  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
                  // The whole text has to be a number: 12.5 passes, while 12ms stops early and is
                  // refused.
                  if (ec != std::errc{} || end != t.data() + t.size()) {
                    send_error(res, 400, "t must be a number of milliseconds");
                    return;
                  }
                  event["t"] = value;
                }
                if (req.has_param("page")) event["page"] = printable(req.get_param_value("page").substr(0, 200));
                // Locked after the checks, so a refused event leaves no trace and parsing holds
                // nobody up.
                std::lock_guard lock(self.mutex);
                self.events.push_back(std::move(event));
                res.status = 204;
              }));
  server.Get("/demo/requests", [&self](const Request&, Response& res) {
    // Requests are logged before routing, so the list already contains the request that asks for
    // it.
    std::lock_guard lock(self.mutex);
    send_json(res, json(self.requests));
  });
  server.Get("/demo/events", [&self](const Request&, Response& res) {
    std::lock_guard lock(self.mutex);
    send_json(res, self.events);
  });
}

void add_routes(Demo& demo, Instance& self) {
  auto& server = self.server;

  // Logged on arrival, so a slow answer still shows up at once. Only the
  // method and target: headers (Authorization, Cookie) never reach the log.
  server.set_pre_routing_handler([&demo, &self](const Request& req, Response&) {
    // The line is built once and goes to two places: the instance's own list, which /demo/requests
    // returns, and the log that all instances share.
    std::string line = req.method + " " + printable(req.target);
    {
      std::lock_guard lock(self.mutex);
      self.requests.push_back(line);
    }
    // Written after the instance's lock is released, so slow log output does not hold up its other
    // requests; the sink has a lock of its own.
    demo.sink.write(line);
    // Lets routing go on to the handlers below; the other result would end the request here.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  add_api_routes(demo, self);
  add_page_routes(demo, self);
  add_control_routes(self);
}

// ---- command line ---------------------------------------------------------

constexpr const char* USAGE =
    "usage: tovanu-demo-server [--port N] [--instances K] [--title T] [--build ID]\n"
    "                          [--bind ADDRESS | --own-hosts] [--log FILE] [--mode MODE]\n"
    "                          [--delay-ms MS]\n"
    "  --port N        first port; instances use N, N+1, ...; 0 picks free ports (default 0)\n"
    "  --instances K   number of servers, 1 to 50 (default 1)\n"
    "  --title T       title instead of \"Demo One\", ...; numbered when K > 1\n"
    "  --build ID      initial build id of the web app (default demo-1)\n"
    "  --bind ADDRESS  address to listen on (default 127.0.0.1)\n"
    "  --own-hosts     each instance on a loopback host of its own: 127.0.0.2, 127.0.0.3, ...\n"
    "                  (cookies are per host, so sign-ins then stay apart)\n"
    "  --log FILE      append the request log to FILE instead of stdout\n"
    "  --mode MODE     normal, slow, error500, badjson or redirect (default normal)\n"
    "  --delay-ms MS   answer delay of the slow mode (default 15000)\n";

// Returns options when everything fits together. Otherwise the result is empty and error holds the
// message that main prints above the usage text.
std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
  Options options;
  bool bind_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Accepts --port=80 as well as --port 80. The split is at the first equals sign, so
    // --title=a=b gives the title a=b.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg != "--help" && arg != "-h" && arg != "--own-hosts") {
      // The next argument is the value whatever it looks like: after --title, even a word that
      // starts with dashes becomes the title.
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      value = argv[++i];
    }
    // Reads the current option and value by reference and writes the error itself, so the callers
    // only have to return.
    auto number = [&](int min, int max) {
      auto parsed = parse_int(value, min, max);
      if (!parsed)
        error = arg + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
                value + "\"";
      return parsed;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      // Asking for help ends the process here with success, before any later argument is looked
      // at.
      std::exit(0);
    } else if (arg == "--port") {
      auto n = number(0, 65535);
      if (!n) return std::nullopt;
      options.port = *n;
    } else if (arg == "--instances") {
      auto n = number(1, MAX_INSTANCES);
      if (!n) return std::nullopt;
      options.instances = *n;
    } else if (arg == "--delay-ms") {
      // The upper bound is one hour in milliseconds.
      auto n = number(0, 3'600'000);
      if (!n) return std::nullopt;
      options.delay_ms = *n;
    } else if (arg == "--title") {
      options.title = value;
    } else if (arg == "--build") {
      if (!valid_build_id(value)) {
        error = "--build must be 1 to 64 letters, digits, dots, dashes or underscores";
        return std::nullopt;
      }
      options.build = value;
    } else if (arg == "--bind") {
      options.bind = value;
      bind_given = true;
    } else if (arg == "--own-hosts") {
      if (!value.empty()) {
        error = "--own-hosts takes no value";
        return std::nullopt;
      }
      options.own_hosts = true;
    } else if (arg == "--log") {
      options.log_file = value;
    } else if (arg == "--mode") {
      auto mode = mode_from_name(value);
      if (!mode) {
        error = "--mode must be normal, slow, error500, badjson or redirect";
        return std::nullopt;
      }
      options.mode = *mode;
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  // Checked after the loop, so the order of the options does not matter. The flag is needed
  // because --bind may name the default address, which could not be told from no --bind at all.
  if (options.own_hosts && bind_given) {
    error = "--bind and --own-hosts do not go together";
    return std::nullopt;
  }
  // The last instance uses port + instances - 1: from 65530, six instances end at 65535 and fit,
  // while seven would need 65536. With port 0 the system picks each port, so there is nothing to
  // add up.
  if (options.port != 0 && options.port + options.instances - 1 > 65535) {
    error = "ports " + std::to_string(options.port) + " and up leave no room for " + std::to_string(options.instances) +
            " instances";
    return std::nullopt;
  }
  return options;
}

// The host that URLs handed out by the server name.
std::string url_host(const std::string& bind) {
  // A wildcard address is for listening, not for connecting, so URLs name the loopback address in
  // its place.
  if (bind.empty() || bind == "0.0.0.0") return "127.0.0.1";
  if (bind == "::") return "[::1]";
  // An IPv6 address is put in brackets, so its colons cannot be confused with the one before the
  // port.
  if (bind.find(':') != std::string::npos) return "[" + bind + "]";
  return bind;
}

// Compares the text and resolves no names; it decides only whether main prints its warning.
bool is_loopback(const std::string& bind) { return bind == "localhost" || bind == "::1" || bind.rfind("127.", 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = parse_options(argc, argv, error);
  if (!options) {
    std::cerr << "tovanu-demo-server: " << error << "\n" << USAGE;
    // Status 2 means a wrong command line; a log file that does not open or a port that cannot be
    // bound gives 1.
    return 2;
  }

  // Declared outside the condition because the sink below keeps a reference to it for the rest of
  // the run.
  std::ofstream log_file;
  if (options->log_file) {
    log_file.open(*options->log_file, std::ios::app);
    if (!log_file) {
      std::cerr << "tovanu-demo-server: cannot open the log file " << *options->log_file << "\n";
      return 1;
    }
  }
  RequestSink sink(options->log_file ? static_cast<std::ostream&>(log_file) : std::cout);
  if (!is_loopback(options->bind))
    std::cerr << "tovanu-demo-server: listening on " << options->bind
              << ", beyond this machine; anyone who reaches it can use /demo/ controls\n";

  // Signals are taken by sigwait below; worker threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to come before the first thread starts: a thread with these signals unblocked could
  // receive one and end the process without the orderly shutdown below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client may close its connection in the middle of an answer. The write then fails with an
  // error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  Demo demo{*options, sink, {}, {}};
  for (int i = 0; i < options->instances; ++i) {
    auto self = std::make_unique<Instance>();
    self->index = i;
    // Steps of 67 degrees keep neighbours apart in colour: 215, 282, 349, then 416 - 360 = 56.
    self->hue = (215 + i * 67) % 360;
    self->title = instance_title(*options, i);
    self->description = instance_description(i);
    self->mode = options->mode;
    self->build = options->build;
    // Slow answers hold a worker each; keep enough for a page's resources meanwhile.
    self->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    self->server.set_keep_alive_max_count(100);
    // httplib's default SO_REUSEPORT would let a second server share a busy
    // port silently; SO_REUSEADDR alone still allows a quick restart.
    self->server.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    add_routes(demo, *self);

    // 127.0.0.0/8 is all loopback, and cookies go by host whatever the port: on hosts of their
    // own the instances keep their sign-ins apart, as servers of their own would.
    const std::string bind = options->own_hosts ? "127.0.0." + std::to_string(2 + i) : options->bind;
    // Port 0 lets the system choose for each instance; from port 9000 the third one gets 9002. A
    // failed bind ends up as a value of zero or less either way.
    int port = options->port == 0                                   ? self->server.bind_to_any_port(bind)
               : self->server.bind_to_port(bind, options->port + i) ? options->port + i
                                                                    : -1;
    if (port <= 0) {
      std::cerr << "tovanu-demo-server: cannot listen on " << bind << " port "
                << (options->port == 0 ? std::string("(any)") : std::to_string(options->port + i)) << "\n";
      // No thread runs yet at this point, so returning just destroys the instances bound so far
      // and closes their sockets.
      return 1;
    }
    self->port = port;
    // Built after binding, because with port 0 the number is not known before.
    self->base_url = "http://" + url_host(bind) + ":" + std::to_string(port);
    demo.instances.push_back(std::move(self));
  }

  // The sockets already listen, so printing before serving loses no request.
  for (const auto& self : demo.instances) std::cout << "demo server: " << self->base_url << "\n";
  // Output to a pipe is buffered, so without this a program that started the server could wait for
  // the addresses while they sit in memory.
  std::cout.flush();
  // A loop of its own, after all instances are in the list: handlers read their neighbours without
  // a lock, so the list must not grow once requests are served.
  for (auto& self : demo.instances)
    self->thread = std::thread([&server = self->server] { server.listen_after_bind(); });

  int signal_number = 0;
  // The main thread sleeps here for the whole run. Because the signals are blocked, one that
  // arrived during startup is still pending and is taken at once.
  sigwait(&stop_signals, &signal_number);
  // Comes first, so handlers sleeping in slow mode finish now; otherwise the joins below could
  // wait for the rest of their delay.
  demo.stopping.stop();
  for (auto& self : demo.instances) self->server.stop();
  // Handlers use demo, the sink and the log file, so the threads have to be finished before main
  // returns and destroys them.
  for (auto& self : demo.instances) self->thread.join();
  return 0;
}
