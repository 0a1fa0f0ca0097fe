// Where speech models live and whether one is present. A model folder is
// <base>/models/dovetaneinc/sonarel-coreml/<variant>, the layout the engine's download produces; the
// base is either the user's data folder (baseDir) or the "WhisperModels" folder among the program's
// resources (bundledBase), which wins when it holds the variant. All functions are synchronous, never
// throw, and read the file system at each call; callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quindle::core::ModelPaths {

// Application Support / "Tarnwick" ($XDG_DATA_HOME/Tarnwick).
[[nodiscard]] std::filesystem::path baseDir();

// <resources>/WhisperModels when that folder exists; nullopt otherwise.
[[nodiscard]] std::optional<std::filesystem::path> bundledBase();

[[nodiscard]] std::filesystem::path modelFolder(const std::filesystem::path& base, std::string_view variant);
[[nodiscard]] std::filesystem::path modelFolder(std::string_view variant);

// True when the variant's model folder under base lists at least one entry whose name ends with
// ".mlmodelc" (a compiled model). An unreadable or missing folder, and a variant that is not a
// single plain folder name, count as no model.
[[nodiscard]] bool modelExists(const std::filesystem::path& base, std::string_view variant);
[[nodiscard]] bool modelExists(std::string_view variant);

// The base folder holding the variant's model, bundledBase first; nullopt when neither does.
[[nodiscard]] std::optional<std::filesystem::path> availableBase(std::string_view variant);

}  // namespace quindle::core::ModelPaths
