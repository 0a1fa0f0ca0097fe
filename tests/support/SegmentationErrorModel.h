// How far two float32 computations of the segmentation network's recurrent part and head (four
// bidirectional LSTM layers, the linear layers, the classifier and the log-softmax) may lie apart, derived
// from the arithmetic along the network's own trajectory rather than measured on one processor.
//
// The network is run in double precision on a given front-end output (the reference's), and beside it the
// first-order propagation of error variances through every operation at the values the operation really
// meets: a gate's derivative where its pre-activation stands, the forget gate that carries the cell's error
// on, the weights' squares that carry a state's error into the next products. Two sources are followed
// separately:
//  - rounding: every product of K terms (any fp32 summation order, any road) moves by sqrt(K) u_fp32 of
//    its terms' size (ReferenceBounds.h), each gate function and tanh by a few units of float rounding;
//  - the input: a front-end output that differs by a relative rms of 1 (of each value's own size), so that
//    a real front end's relative difference scales it.
// Errors of different sources and components are taken as independent: they add in quadrature, as the
// roundings of ReferenceBounds.h do.
#pragma once

#include <vector>

#include "platform/ml/checkpoint/TorchCheckpoint.h"

namespace quindle::testsupport {

struct SegmentationErrors {
  int frames = 0, classes = 0;
  std::vector<double> rounding;          // [frames][classes]: rms error of each log-probability from rounding
  std::vector<double> perInput;          // [frames][classes]: rms error per unit relative rms error of the input
  std::vector<double> logProbabilities;  // the double-precision output, [frames][classes]
};

// The network's front end (waveform norm, SincNet filters, three convolution blocks) in double precision:
// the LSTM's input for a 10 s window, [channels][frames].
[[nodiscard]] std::vector<double> segmentationFrontEnd(const platform::ml::checkpoint::TorchCheckpoint& checkpoint,
                                                       const std::vector<float>& wave, int& channels, int& frames);

// `frontEnd` is the LSTM's input, [channels][frames] as the reference stores it. The checkpoint gives the
// weights ("lstm.*", "linear.N.*", "classifier.*").
[[nodiscard]] SegmentationErrors segmentationErrors(const platform::ml::checkpoint::TorchCheckpoint& checkpoint,
                                                    const std::vector<double>& frontEnd, int channels, int frames);

}  // namespace quindle::testsupport
