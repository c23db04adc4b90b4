// SPDX-License-Identifier: GPL-3.0-or-later
#include "servers/server.h"

namespace tovanu::servers {

using nlohmann::json;

json to_json(const Server& server) {
  json out = json::object();
  out["origin"] = server.origin;
  out["title"] = server.title;
  // Only what departs from the defaults is written: a record without "notifications" means they
  // are on.
  if (server.last_url) out["last_url"] = *server.last_url;
  if (!server.notifications) out["notifications"] = false;
  return out;
}

json to_json(const ServerList& list) {
  json servers = json::array();
  for (const auto& server : list.servers) servers.push_back(to_json(server));
  json out = json::object();
  out["servers"] = std::move(servers);
  // Unlike last_url, a missing current server is written out as null, so the key is there even for
  // an empty list.
  out["current"] = list.current ? json(*list.current) : json(nullptr);
  return out;
}

}  // namespace tovanu::servers
