// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners for the GLib and GObject values the HTTP client holds: each is released exactly once,
// by the owner that holds it.
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace tovanu::http {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* value) const {
    Release(value);
  }
};

// Takes over one reference; ref() adds one for a second owner.
template <class T>
using GObjectPtr = std::unique_ptr<T, Releaser<g_object_unref>>;

template <class T>
GObjectPtr<T> ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using BytesPtr = std::unique_ptr<GBytes, Releaser<g_bytes_unref>>;
using UriPtr = std::unique_ptr<GUri, Releaser<g_uri_unref>>;
using ErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using ContextPtr = std::unique_ptr<GMainContext, Releaser<g_main_context_unref>>;

// A source attached to a context: releasing it also detaches it, so its callback never runs
// after its owner has gone.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using SourcePtr = std::unique_ptr<GSource, Releaser<destroy_source>>;

}  // namespace tovanu::http
