// A private connection to a D-Bus bus by its address, and an owning handle for GVariant replies: what
// every reader of the accessibility bus starts from.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace quindle::platform::desktop::atspi {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Connection = std::shared_ptr<GDBusConnection>;

// Connects to the bus at `address`, closed when the last holder lets go; nullptr for an empty address or
// a bus that cannot be reached. A bus that goes away does not end the process.
[[nodiscard]] Connection connect(std::string_view address);

}  // namespace quindle::platform::desktop::atspi
