// Why the voices of a file could not be told apart, in the interface language and in plain words, with
// what the user can do: the diarizer's models are gated and the hub refused them (accept their conditions,
// log in or set the token, or import a copy), they could not be downloaded for want of a network (connect,
// or import a copy), their download failed otherwise, or the separation itself failed. The exception's own
// text, often an English network message, goes to the log, not into the sentence.
//
// Pure; any thread.
#pragma once

#include <exception>
#include <string>

namespace quindle::core {

enum class SeparationFailure { access, network, download, other };

// What kind of failure the exception (and the errors it wraps) is.
[[nodiscard]] SeparationFailure separationFailureOf(std::exception_ptr error);
// The note the transcript and the naming panel carry for it: what failed, why, what to do, and that the
// text is whole; an access failure names the models' page on the hub, as the hub's refusal gave it.
[[nodiscard]] std::string separationFailureNote(std::exception_ptr error);

}  // namespace quindle::core
