// How a window or terminal shows that Claude Code runs in it: its title ends with one of four suffixes,
// tried in this order: " - Claude Code", " – Claude Code" (en dash), " — Claude Code" (em dash),
// " - Claude".
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::app::ClaudeTitles {

inline constexpr std::array<std::string_view, 4> kSuffixes = {" - Claude Code", " \xE2\x80\x93 Claude Code",
                                                              " \xE2\x80\x94 Claude Code", " - Claude"};

// The title without the first suffix it ends with, white space trimmed (line breaks kept); nothing when
// it ends with none, or nothing is left.
[[nodiscard]] std::optional<std::string> withoutSuffix(std::string_view title);

// The first of the suffixes whose removal leaves a title that `known` accepts, trimmed; nothing when none.
[[nodiscard]] std::optional<std::string> knownTitle(std::string_view title,
                                                    const std::function<bool(const std::string&)>& known);

}  // namespace quindle::app::ClaudeTitles
