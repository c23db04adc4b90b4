// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's command line. A start reads it before anything else (after the installer's own
// steps): --help, --version and mistakes are answered there, without a display. A start that
// finds the client already running in the session hands its command line to that one, which reads
// it the same way and answers it (the second start then ends with that answer).
//
//   -h, --help     the options
//   --version      "Tovanu {version}"
//   --quit         ends the running client as closing its window does; nothing when none runs
#include <optional>
#include <string>
#include <vector>

#include "webview/system.h"

namespace tovanu::app {

struct Invocation {
  bool quit = false;
  // Set when the run ends here, with this status and these texts: help, the version, a mistake
  // (status 2). None: the client starts, or the running one does what was asked.
  std::optional<webview::CommandLineReply> ends;
};

// `args` as main() has them, the program first.
Invocation read_command_line(const std::vector<std::string>& args);

}  // namespace tovanu::app
