// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The instance probe: whether a Tovanu server answers at an origin, and its preview card.
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "url/origin.h"
#include "util/result.h"

namespace tovanu::instance {

// What the instance endpoint returns, as far as the client reads it.
struct InstanceBody {
  std::string title;                             // unchanged, may be empty
  std::optional<std::string> short_description;  // Markdown; absent and null both mean none
  std::optional<std::string> thumbnail;          // absent and null both mean none
};

// nullopt unless the text is exactly one JSON object with a string `title`, optional string-or-null
// `short_description` and `thumbnail`, and none of these three keys given twice. Other keys are
// ignored, repeats of them included.
std::optional<InstanceBody> read_instance_body(std::string_view text);

// The URL when it is absolute http or https, spelled in lower case ("https://", "http://");
// nullopt otherwise. Relative URLs are not resolved.
std::optional<std::string> absolute_web_url(const std::optional<std::string>& url);

struct InstancePreview {
  url::Origin origin;  // of the URL that finally answered, after redirects
  std::string title;
  std::string description{};           // plain text, empty when there is none
  std::optional<std::string> image{};  // null in JSON when absent
  bool operator==(const InstancePreview&) const = default;
};

// Keys in the order origin, title, description, image. An ordered_json keeps that order when it
// is dumped; converting it to nlohmann::json would sort the keys.
nlohmann::ordered_json to_json(const InstancePreview& preview);

struct ProbeFailure {
  enum class Kind {
    unreachable,  // no usable answer: no connection, TLS, too many redirects, time limit, unreadable body
    not_server,   // an answer, but the status is not 200 or the body is not an instance body
  };
  Kind kind;
  bool operator==(const ProbeFailure&) const = default;
};

// "Cannot reach {}." or "{} is not a Tovanu server." with the host of the probed origin.
std::string message(const ProbeFailure& failure, const url::Origin& probed_origin);

// Whether a probe turns the Markdown description into text: only the preview card shows it, and
// it is the costliest part of reading the answer.
enum class Describe { yes, no };

// Reads "{origin}/api/v1/instance" with the client's settings for a JSON answer. `done` runs later
// on the main loop (see http::Client::get), with the preview or why there is none; a status other
// than 200 is not_server without its body being read. With Describe::no the description is left
// empty.
void probe_instance(http::Client& client, const url::Origin& origin, Describe describe,
                    std::function<void(std::expected<InstancePreview, ProbeFailure>)> done);

// The whole preview of a typed address: normalise it to an origin, probe it, and answer with the
// preview (ordered as to_json) or the error text the start page shows. Error texts name the host
// of the normalised origin, never a redirect target; when a bare host could not be reached on
// https, the text goes on with no_secure_address_hint(). `done` always runs later on the main loop,
// also for an address that is no origin at all.
void preview_server(http::Client& client, std::string_view address,
                    std::function<void(Result<nlohmann::ordered_json>)> done);

}  // namespace tovanu::instance
