#pragma once
// The recurrent half of an LSTM direction, fused: for a few sequences at once, each step adds h·W_hhᵀ to
// the step's gate pre-activations, applies the gate functions and writes h. The input projections (and
// biases) are in the gates already, so this is all that stays sequential. The recurrent weight is kept
// transposed ([hidden][4 · hidden]), read once per step for every sequence of the group, and each sum
// runs over the hidden units in order, so a sequence gets the same bits in any group. Runs on the calling
// thread alone and allocates nothing.
#include <cstdint>
#include <vector>

namespace quindle::platform::ml::diarizer {

/// W_hh [4 · hidden][hidden] (gates input, forget, cell, output) as the recurrence reads it.
[[nodiscard]] std::vector<float> transposedRecurrentWeight(const float* whh, int hidden);

struct RecurrenceArgs {
  const float* whhT = nullptr;  // [hidden][4 · hidden]
  int hidden = 0;
  int sequences = 0;  // how many run side by side
  int frames = 0;
  bool reverse = false;
  /// Sequence q's pre-activations at frame t: gates[q · gateStride + t · 4 · hidden …], overwritten.
  float* gates = nullptr;
  std::int64_t gateStride = 0;
  /// Sequence q's h at frame t goes to y[q · yStride + t · ldy …].
  float* y = nullptr;
  std::int64_t yStride = 0;
  std::int64_t ldy = 0;
  /// sequences · 2 · hidden floats for h and c.
  float* state = nullptr;
};

/// The fastest form this processor and the process's instruction-set cap allow.
void lstmRecurrence(const RecurrenceArgs& args);

namespace plain {
/// The same in plain loops (the yardstick of the tests).
void lstmRecurrence(const RecurrenceArgs& args);
}  // namespace plain

}  // namespace quindle::platform::ml::diarizer
