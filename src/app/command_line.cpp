// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>

#include "util/gobject.h"
#include "util/i18n.h"

namespace tovanu::app {
namespace {

// Turns an argument list into an Invocation with GLib's option parser. The OPTIONS table feeds
// both the parser and the help text, so a new option needs a row there, a field here and its
// effect in read_command_line. Nothing is printed and the process is not ended: help, the version
// and mistakes come back as a reply for the caller to deliver.
struct Flags {
  gboolean help = FALSE, version = FALSE, quit = FALSE;
};

struct Option {
  const char* name;
  char short_name;
  // A pointer to member keeps the table constant while each call parses into its own Flags.
  gboolean Flags::*flag;
  const char* description;
};

constexpr Option OPTIONS[] = {
    {"help", 'h', &Flags::help, N_("Show the options and exit")},
    {"version", 0, &Flags::version, N_("Show the version and exit")},
    {"quit", 0, &Flags::quit, N_("End the running client as closing its window does")},
};

std::string help_text(const std::string& program) {
  std::string text = std::string(_("Usage:")) + "\n  " + program + " " + _("[OPTION…]") + "\n\n" +
                     _("Tovanu desktop, the client for the servers of the Tovanu social network.") + "\n\n" +
                     _("Options:") + "\n";
  for (const auto& option : OPTIONS) {
    std::string names = option.short_name ? std::string("-") + option.short_name + ", --" + option.name
                                          : std::string("    --") + option.name;
    // Pads to 16 columns but leaves at least two spaces: "-h, --help" has 10 characters and grows
    // to 16, while names of 15 would grow to 17.
    names.resize(std::max<std::size_t>(names.size() + 2, 16), ' ');
    text += "  " + names + _(option.description) + "\n";
  }
  return text;
}

webview::CommandLineReply mistake(const std::string& program, const std::string& what) {
  return {2, "",
          program + ": " + what + "\n" +
              fill(_("Run “{command}” to see the options."), {{"command", program + " --help"}}) + "\n"};
}

}  // namespace

Invocation read_command_line(const std::vector<std::string>& args) {
  // Only the file name is shown: "/usr/bin/tovanu" becomes "tovanu".
  const std::string program =
      args.empty() || args[0].empty() ? "tovanu" : std::filesystem::path(args[0]).filename().string();
  Flags flags;
  std::vector<GOptionEntry> entries;
  for (const auto& option : OPTIONS)
    entries.push_back({option.name, option.short_name, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &(flags.*option.flag),
                       option.description, nullptr});
  // GLib reads entries until one without a name, so this empty one must stay last.
  entries.push_back({});
  Owned<GOptionContext, g_option_context_free> context(g_option_context_new(nullptr));
  // The help is the client's own text, and a parse never ends the process.
  g_option_context_set_help_enabled(context.get(), FALSE);
  g_option_context_add_main_entries(context.get(), entries.data(), nullptr);

  Owned<gchar*, g_strfreev> left(g_new0(gchar*, args.size() + 1));
  for (std::size_t i = 0; i < args.size(); ++i) left.get()[i] = g_strdup(args[i].c_str());

  Invocation invocation;
  GErrorHolder error;
  // The parser frees the arguments it takes and moves the rest up, so it works on heap copies.
  // Ownership is given up for the call and taken back before the result is checked, which frees
  // the remainder on failure too.
  gchar** parsed = left.release();
  const bool ok = g_option_context_parse_strv(context.get(), &parsed, error.out());
  left.reset(parsed);
  if (!ok) {
    invocation.ends = mistake(program, error.message());
    return invocation;
  }
  // What the options leave, after the program itself.
  if (left && left.get()[0] && left.get()[1]) {
    invocation.ends = mistake(program, fill(_("unexpected argument “{argument}”"), {{"argument", left.get()[1]}}));
    return invocation;
  }
  // Help wins over the version when both are given. quit is set beside either, but
  // App::on_command_line looks at ends first, so "--help --quit" only shows the help.
  if (flags.help)
    invocation.ends = webview::CommandLineReply{0, help_text(program), ""};
  else if (flags.version)
    invocation.ends = webview::CommandLineReply{0, std::string("Tovanu ") + TOVANU_VERSION + "\n", ""};
  invocation.quit = flags.quit;
  return invocation;
}

}  // namespace tovanu::app
