// Application names in the order a reader of the interface language expects: letter case and accents
// do not decide before the letters themselves, so "alpha" sorts before "Zeta".
#pragma once

#include <string>

namespace quindle::app {

// Negative when `a` sorts before `b`, zero when they are equal to the reader, positive otherwise. Names are
// UTF-8; ill-formed bytes do not stop the comparison.
[[nodiscard]] int compareNames(const std::string& a, const std::string& b);

}  // namespace quindle::app
