// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners for GObjects and GLib resources, so that no early return leaks a reference and each is
// released exactly once, by the owner that holds it. The one family for every layer: GLib and
// GObject only, nothing of the toolkit (the backend adds its own types on top of Owned).
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace tovanu {

// A reference-counted pointer with explicit adoption of a reference (adopt), taking a new one
// (ref), or taking over a floating one (sink: widgets fresh from their constructor).
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }
  static GRef ref(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
  static GRef sink(T* object) { return GRef(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr); }
  GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() { reset(); }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference over to the caller.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  // Drops the reference; the object may go with it.
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// GError out-parameters: `GErrorHolder error; f(..., error.out()); if (error) ... error.message()`.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
  std::string message() const { return error_ && error_->message ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

// A move-only owner for C resources that are not GObjects, freed by `Free`.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* resource) const {
    if (resource) Free(resource);
  }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

using GCharPtr = Owned<char, g_free>;
using BytesPtr = Owned<GBytes, g_bytes_unref>;
using UriPtr = Owned<GUri, g_uri_unref>;

// A source attached to a context: releasing it also detaches it, so its callback never runs
// after its owner has gone.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using SourcePtr = Owned<GSource, destroy_source>;

}  // namespace tovanu
