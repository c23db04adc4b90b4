// SPDX-License-Identifier: GPL-3.0-or-later
#include "instance/probe.h"

#include "instance/address.h"
#include "instance/description.h"
#include "json/strict.h"
#include "url/origin.h"
#include "util/i18n.h"

namespace tovanu::instance {

std::optional<InstanceBody> read_instance_body(std::string_view text) {
  auto document = json::parse_strict(text);
  if (!document) return std::nullopt;
  using Presence = json::ObjectReader::Presence;
  // All three fields are read before ok() is asked once, so a body the reader objects to is
  // dropped whole, even if its title was readable.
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
  out["origin"] = preview.origin.str();
  out["title"] = preview.title;
  out["description"] = preview.description;
  // The key is written even without an image, as null, so the object has the same four keys for
  // every preview.
  out["image"] = preview.image ? nlohmann::ordered_json(*preview.image) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string message(const ProbeFailure& failure, const url::Origin& probed_origin) {
  const std::string host = probed_origin.host();
  switch (failure.kind) {
    // Leaves the switch for the return at the end, which holds the text for this kind.
    case ProbeFailure::Kind::unreachable: break;
    case ProbeFailure::Kind::not_server: return fill(_("{host} is not a Tovanu server."), {{"host", host}});
  }
  return fill(_("Cannot reach {host}."), {{"host", host}});
}

namespace {

using Probe = std::expected<InstancePreview, ProbeFailure>;

// The preview in an instance body that answered with status 200 from `final_url`.
Probe read_answer(const std::string& final_url, const std::string& text, Describe describe) {
  using Kind = ProbeFailure::Kind;
  // The client follows only http and https, so the URL that answered always has an origin.
  auto final_origin = url::Origin::of(final_url);
  if (!final_origin) return std::unexpected(ProbeFailure{Kind::unreachable});

  auto body = read_instance_body(text);
  if (!body) return std::unexpected(ProbeFailure{Kind::not_server});

  InstancePreview preview{.origin = std::move(*final_origin), .title = std::move(body->title)};
  // Without Describe::yes the Markdown is never parsed and the description keeps its default.
  if (describe == Describe::yes && body->short_description)
    preview.description = description_text(*body->short_description);
  preview.image = absolute_web_url(body->thumbnail);
  return preview;
}

}  // namespace

void probe_instance(http::Client& client, const url::Origin& origin, Describe describe,
                    std::function<void(Probe)> done) {
  using Kind = ProbeFailure::Kind;
  http::Request request{origin.str() + "/api/v1/instance"};
  // for_json() takes the smaller of the two limits, so the default settings give 1 MiB here
  // instead of 16 MiB.
  request.max_body = client.settings().for_json().max_body;
  request.body_for = http::BodyFor::status_200;
  // Holding the client by reference works because its end cancels the request, and this callback
  // then never runs. The lambda is mutable so that done can be moved on.
  client.get(std::move(request), [&client, describe, done = std::move(done)](Result<http::Response> response) mutable {
    // A body over the limit also arrives here as an error, and so counts as unreachable.
    if (!response) return done(std::unexpected(ProbeFailure{Kind::unreachable}));
    // Must come before the body is read: for any status but 200 the body is empty because of
    // body_for.
    if (response->status != 200) return done(std::unexpected(ProbeFailure{Kind::not_server}));
    // A body over 4096 bytes is parsed on a worker thread, so the reader captures only its own
    // values and leaves the client alone.
    http::read_body<Probe>(
        client, std::move(response->body),
        [final_url = std::move(response->final_url), describe](const std::string& text) {
          return read_answer(final_url, text, describe);
        },
        std::move(done));
  });
}

void preview_server(http::Client& client, std::string_view address,
                    std::function<void(Result<nlohmann::ordered_json>)> done) {
  auto origin = origin_from_address(address);
  if (!origin) {
    // Posted rather than called, so done never runs inside preview_server, just as with a real
    // request. The watch drops the answer if the client is cancelled or gone by then.
    client.loop().post([done = std::move(done), watch = client.watch()] {
      if (watch) done(fail(enter_address_message()));
    });
    return;
  }
  // A bare host was tried on https only; if that could not be reached, plain http may still work.
  const bool https_chosen = !names_scheme(address);
  probe_instance(
      client, *origin, Describe::yes,
      [origin = *origin, https_chosen, done = std::move(done)](std::expected<InstancePreview, ProbeFailure> preview) {
        if (!preview) {
          std::string text = message(preview.error(), origin);
          // The hint fits only a host that gave no usable answer over the assumed https. With
          // not_server something did answer, and a typed scheme was the user's own choice.
          if (https_chosen && preview.error().kind == ProbeFailure::Kind::unreachable)
            text += " " + no_secure_address_hint();
          return done(fail(std::move(text)));
        }
        done(to_json(*preview));
      });
}

}  // namespace tovanu::instance
