// SPDX-License-Identifier: GPL-3.0-or-later
// Instance endpoint bodies: reading ends, and an accepted body makes a preview that serialises.
#include "fuzz/fuzz_check.h"
#include "instance/description.h"
#include "instance/probe.h"

using namespace tovanu;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto body = instance::read_instance_body(fuzz::as_text(data, size));
  if (!body) return 0;

  static const auto origin = url::Origin::parse("https://example.org");
  require(origin.has_value(), "the example is an origin");
  instance::InstancePreview preview{.origin = *origin, .title = body->title};
  if (body->short_description) preview.description = instance::description_text(*body->short_description);
  preview.image = instance::absolute_web_url(body->thumbnail);
  if (preview.image)
    require(preview.image->starts_with("https://") || preview.image->starts_with("http://"),
            "the image is an absolute http(s) URL");
  // The page gets this text; nlohmann throws here on invalid UTF-8.
  auto text = instance::to_json(preview).dump();
  require(fuzz::is_utf8(text), "the preview is UTF-8");
  return 0;
}
