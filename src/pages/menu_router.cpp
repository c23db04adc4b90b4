#include "pages/menu_router.h"

#include <optional>

#include "app/context.h"
#include "pages/pages.h"
#include "util/log.h"

namespace tovanu::pages {

void route_menu_event(app::Context& ctx, const std::string& id) {
  if (id == "reload") {
    std::string label = START_LABEL;
    {
      std::lock_guard lock(ctx.pages->mutex);
      if (ctx.pages->visible) {
        if (auto it = ctx.pages->pages.find(*ctx.pages->visible); it != ctx.pages->pages.end())
          label = it->second.label;
      }
    }
    if (!ctx.host.has_page(label)) return;
    if (auto reloaded = ctx.host.reload_page(label); !reloaded) log_line("cannot reload: " + reloaded.error());
  } else if (id == "add-server") {
    show_start_page(ctx, "add");
  } else if (id == "manage-servers") {
    show_start_page(ctx);
  } else if (id.starts_with("server:")) {
    // The server may have left the list since the menu was built; nobody waits for an answer.
    if (auto opened = open_server_page(ctx, id.substr(7)); !opened) log_line(opened.error());
  }
}

}  // namespace tovanu::pages
