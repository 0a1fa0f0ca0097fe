#include "platform/desktop/wayland/Keymap.h"

#include <sys/mman.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstring>

namespace quindle::platform::desktop::wayland {

namespace {

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// A context that reads no environment: the keymap is the one we name, whatever XKB_DEFAULT_* says. Its
// own messages stay quiet: a failure reaches the caller as `why`.
xkb_context* newContext() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (context != nullptr) xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  return context;
}

}  // namespace

Keymap::~Keymap() {
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (context_ != nullptr) xkb_context_unref(context_);
}

std::unique_ptr<Keymap> Keymap::compile(const KeymapNames& names, std::string& why) {
  std::unique_ptr<Keymap> k(new Keymap);
  k->context_ = newContext();
  if (k->context_ == nullptr) {
    why = "xkbcommon could not make a context";
    return nullptr;
  }
  const xkb_rule_names rules{.rules = nullptr,
                             .model = orNull(names.model),
                             .layout = orNull(names.layout),
                             .variant = orNull(names.variant),
                             .options = orNull(names.options)};
  k->keymap_ = xkb_keymap_new_from_names(k->context_, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (k->keymap_ == nullptr) {
    why = "xkbcommon cannot compile the keyboard layout \"" + names.layout + "\"" +
          (names.variant.empty() ? "" : " (variant \"" + names.variant + "\")");
    return nullptr;
  }
  return k;
}

std::unique_ptr<Keymap> Keymap::compileFor(const KeymapNames& names, std::span<const std::uint32_t> needed,
                                           std::string& why) {
  auto k = compile(names, why);
  if (!k) return nullptr;
  bool complete = true;
  for (const std::uint32_t keysym : needed) complete = complete && k->stroke(keysym).has_value();
  if (complete) return k;
  KeymapNames withUs = names;
  withUs.layout = (names.layout.empty() ? "us" : names.layout) + ",us";
  withUs.variant = names.variant + ",";
  return compile(withUs, why);
}

std::string sharedKeymapText(int fd, std::uint32_t size) {
  if (size == 0) return {};
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return {};
  const auto* text = static_cast<const char*>(data);
  std::string out(text, ::strnlen(text, size));
  ::munmap(data, size);
  return out;
}

std::unique_ptr<Keymap> Keymap::fromText(const std::string& text, std::string& why) {
  std::unique_ptr<Keymap> k(new Keymap);
  k->context_ = newContext();
  if (k->context_ != nullptr) {
    k->keymap_ = xkb_keymap_new_from_buffer(k->context_, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  if (k->keymap_ == nullptr) {
    why = "xkbcommon rejects the keymap text";
    return nullptr;
  }
  return k;
}

std::optional<KeyStroke> Keymap::stroke(std::uint32_t keysym) const {
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_);
  const xkb_keycode_t max = xkb_keymap_max_keycode(keymap_);
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap_);
  // Groups first, then keys in code order, then levels: the lowest level of the first group that has it.
  for (xkb_layout_index_t group = 0; group < layouts; ++group) {
    std::optional<KeyStroke> best;
    xkb_level_index_t bestLevel = 0;
    for (xkb_keycode_t key = min; key <= max && key >= 8; ++key) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, group);
      for (xkb_level_index_t level = 0; level < levels && (!best || level < bestLevel); ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, group, level, &syms);
        if (count != 1 || syms[0] != keysym) continue;
        std::array<xkb_mod_mask_t, 8> masks{};
        const std::size_t found =
            xkb_keymap_key_get_mods_for_level(keymap_, key, group, level, masks.data(), masks.size());
        if (found == 0) continue;
        best = KeyStroke{key - 8, masks[0], group};
        bestLevel = level;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::uint32_t Keymap::modifier(const char* name) const {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
  return index == XKB_MOD_INVALID ? 0 : (1u << index);
}

std::string Keymap::keysymNameAt(std::uint32_t xkbKeycode) const {
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap_, xkbKeycode, 0, 0, &syms) != 1) return {};
  char name[64];
  return xkb_keysym_get_name(syms[0], name, sizeof name) > 0 ? std::string(name) : std::string();
}

std::vector<std::uint32_t> Keymap::levels(std::uint32_t keycode, std::uint32_t group) const {
  const xkb_keycode_t key = keycode + 8;
  std::vector<std::uint32_t> out(xkb_keymap_num_levels_for_key(keymap_, key, group), 0);
  for (std::size_t level = 0; level < out.size(); ++level) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_, key, group, static_cast<xkb_level_index_t>(level), &syms) == 1)
      out[level] = syms[0];
  }
  return out;
}

std::string Keymap::text() const {
  char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string out = text != nullptr ? text : "";
  free(text);  // NOLINT(cppcoreguidelines-no-malloc): xkbcommon's allocation
  return out;
}

std::uint32_t Keymap::groups() const { return xkb_keymap_num_layouts(keymap_); }

}  // namespace quindle::platform::desktop::wayland
