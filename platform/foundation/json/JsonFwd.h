// The names a record's header needs to declare its JSON coding (`toJson`, `fromJson`, a `Codec`
// specialisation) without the JSON library itself, whose header costs every file that includes it more
// than a second of compiling. The file that encodes or decodes includes platform/foundation/json/Json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quindle::platform::json {

using Value = nlohmann::json;

class Node;

// Defined in Json.h.
template <class T, class Enable = void>
struct Codec;

}  // namespace quindle::platform::json
