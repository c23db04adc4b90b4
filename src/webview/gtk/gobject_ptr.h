#pragma once
// Owners for GObjects and GLib resources, so that no early return leaks a reference.
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace tovanu::webview::gtk {

// A reference-counted pointer with explicit adoption of a reference (adopt) or taking a new one (ref).
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }
  static GRef ref(T* object) { return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
  GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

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
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ && error_->message ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace tovanu::webview::gtk
