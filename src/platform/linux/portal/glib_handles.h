#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace velmora::platform::portal {

// Owning handles of the GLib objects the portal code keeps.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GMainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct GSourceDestroy {
  // Detaches the source from its context as well, so that it never fires after its owner.
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Takes a floating or full reference: the handle owns one reference either way.
inline GVariantPtr take_variant(GVariant* variant) {
  return GVariantPtr(variant == nullptr ? nullptr : g_variant_take_ref(variant));
}

// An out-parameter for GError that ends up owned by a handle.
class ErrorSlot {
 public:
  GError** out() { return &error_; }
  ~ErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  bool is_set() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  std::string message() const { return error_ != nullptr ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace velmora::platform::portal
