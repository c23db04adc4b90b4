#pragma once
// What a new-window request of a page does: stay in the page on its own server, go to the
// system's default application for web and mail links, or be dropped.
#include <string>

namespace tovanu::app {
struct Context;
}

namespace tovanu::pages {

// Called on the main thread for each new-window request of the page with this label; the caller
// refuses the new window whatever happens here.
void open_link(app::Context& ctx, const std::string& label, const std::string& url);

}  // namespace tovanu::pages
