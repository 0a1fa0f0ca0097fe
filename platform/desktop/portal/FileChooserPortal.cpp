#include "platform/desktop/portal/FileChooserPortal.h"

#include <gio/gio.h>

#include "platform/desktop/portal/PortalBus.h"

namespace quindle::platform::desktop::portal {
namespace {

constexpr const char* kFileChooserInterface = "org.freedesktop.portal.FileChooser";

// (sa(us)): the filter's name and its glob patterns (kind 0).
GVariant* filterVariant(const FileFilter& filter) {
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
  for (const auto& p : filter.patterns) g_variant_builder_add(&patterns, "(us)", 0u, p.c_str());
  return g_variant_new("(s@a(us))", filter.name.c_str(), g_variant_builder_end(&patterns));
}

}  // namespace

std::string pathOfFileUri(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return {};
  std::string out(path);
  g_free(path);
  return out;
}

std::unique_ptr<FileChooserPortal> FileChooserPortal::open(const std::string& address, std::string& why) {
  std::unique_ptr<FileChooserPortal> portal(new FileChooserPortal());
  portal->bus_ = PortalBus::open(address, why);
  if (!portal->bus_) return nullptr;
  return portal;
}

FileChooserPortal::~FileChooserPortal() = default;

void FileChooserPortal::openFile(const OpenFileRequest& request, FileChosen done) {
  bus_->run([this, request, done = std::move(done)]() mutable {
    const std::string token = bus_->token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (!request.filter.patterns.empty()) {
      GVariantBuilder filters;
      g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
      g_variant_builder_add_value(&filters, filterVariant(request.filter));
      g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
      g_variant_builder_add(&options, "{sv}", "current_filter", filterVariant(request.filter));
    }
    if (!request.folder.empty()) {
      // A byte string ending in its NUL, as the portal takes file names.
      g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(request.folder.c_str()));
    }
    GVariant* parameters = g_variant_new("(ssa{sv})", request.parentWindow.c_str(), request.title.c_str(), &options);
    bus_->request(kFileChooserInterface, "OpenFile", parameters, token,
                  [done = std::move(done)](unsigned response, GVariant* results) {
                    if (results == nullptr) {
                      done(FileChoice::unavailable, {});
                      return;
                    }
                    const gchar** uris = nullptr;
                    if (response != 0 || !g_variant_lookup(results, "uris", "^a&s", &uris) || uris == nullptr ||
                        uris[0] == nullptr) {
                      g_free(uris);
                      done(FileChoice::cancelled, {});
                      return;
                    }
                    const std::string path = pathOfFileUri(uris[0]);
                    g_free(uris);
                    done(path.empty() ? FileChoice::cancelled : FileChoice::chosen, path);
                  });
  });
}

}  // namespace quindle::platform::desktop::portal
