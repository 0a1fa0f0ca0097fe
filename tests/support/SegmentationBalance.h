#pragma once
// Random segmentation weights label nearly every frame with one powerset class, whatever the audio: a
// window then yields one local speaker, where a conversation gives two. Benchmarks that want a
// conversation's load, and tests that take a set of random weights through the whole road of two voices,
// move the classifier's biases so that the two one-speaker classes (1 and 2) take the frames of a given
// recording about half and half, every other class held below them. Which frames each class takes still
// depends on the weights and the audio: the shift makes two local speakers likely, never right.
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::testsupport {

/// The shift per powerset class for the segmentation model `model` (a "Segmentation.mlmodelc" folder)
/// from its scores on `samples` (16 kHz mono): the first sixteen 10 s windows 2 s apart, a recording
/// shorter than a window padded with silence. Class 2 moves by the median of its score's difference to
/// class 1's, the rest a margin below the lower of the two. `pool` absent: the process-wide pool.
/// Throws ModelError when the model cannot be loaded or run, std::invalid_argument for no samples.
[[nodiscard]] std::vector<float> conversationalShift(const std::filesystem::path& model, std::span<const float> samples,
                                                     std::shared_ptr<platform::ml::ThreadPool> pool = nullptr);

/// Adds `shift` (one value per class; extra values ignored) to the float32 "classifier.bias" of the
/// safetensors file `weights`, which is rewritten in place atomically. Throws ModelError naming the file
/// when it has no such tensor.
void shiftClassifierBiases(const std::filesystem::path& weights, const std::vector<float>& shift);

}  // namespace quindle::testsupport
