#include "instance/probe.h"

#include "instance/address.h"
#include "instance/description.h"
#include "json/strict.h"
#include "url/origin.h"

namespace tovanu::instance {

std::optional<InstanceBody> read_instance_body(std::string_view text) {
  auto document = json::parse_strict(text);
  if (!document) return std::nullopt;
  using Presence = json::ObjectReader::Presence;
  json::ObjectReader reader(*document, document->value, json::Pointer{});
  InstanceBody body;
  body.title = reader.string("title", Presence::required).value_or("");
  body.short_description = reader.string("short_description", Presence::nullable);
  body.thumbnail = reader.string("thumbnail", Presence::nullable);
  if (!reader.ok()) return std::nullopt;
  return body;
}

std::optional<std::string> absolute_web_url(const std::optional<std::string>& url) {
  if (url && (url->starts_with("https://") || url->starts_with("http://"))) return url;
  return std::nullopt;
}

nlohmann::ordered_json to_json(const InstancePreview& preview) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["origin"] = preview.origin;
  out["title"] = preview.title;
  out["description"] = preview.description;
  out["image"] = preview.image ? nlohmann::ordered_json(*preview.image) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string message(const ProbeFailure& failure, const std::string& probed_origin) {
  const std::string host = url::host_of_origin(probed_origin);
  switch (failure.kind) {
    case ProbeFailure::Kind::unreachable:
      return "Cannot reach " + host + ".";
    case ProbeFailure::Kind::not_server:
      return host + " is not a Tovanu server.";
  }
  return "Cannot reach " + host + ".";
}

std::expected<InstancePreview, ProbeFailure> probe_instance(const std::string& origin,
                                                            const http::Settings& settings, Describe describe) {
  using Kind = ProbeFailure::Kind;
  auto response = http::get(origin + "/api/v1/instance", settings.for_json());
  if (!response) return std::unexpected(ProbeFailure{Kind::unreachable});
  if (response->status != 200) return std::unexpected(ProbeFailure{Kind::not_server});

  // The client follows only http and https, so the URL that answered always has an origin.
  auto final_origin = url::origin_of(response->final_url);
  if (!final_origin) return std::unexpected(ProbeFailure{Kind::unreachable});

  auto body = read_instance_body(response->body);
  if (!body) return std::unexpected(ProbeFailure{Kind::not_server});

  InstancePreview preview;
  preview.origin = std::move(*final_origin);
  preview.title = std::move(body->title);
  if (describe == Describe::yes && body->short_description)
    preview.description = description_text(*body->short_description);
  preview.image = absolute_web_url(body->thumbnail);
  return preview;
}

Result<nlohmann::ordered_json> preview_server(std::string_view address, const http::Settings& settings) {
  auto origin = origin_from_address(address);
  if (!origin) return fail(enter_address_message());
  auto preview = probe_instance(*origin, settings);
  if (!preview) return fail(message(preview.error(), *origin));
  return to_json(*preview);
}

}  // namespace tovanu::instance
