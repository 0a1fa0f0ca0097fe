#pragma once
// A loaded model: its description and a prediction from input features to output features.
// Predictions are re-entrant: weights are read-only after load and every call takes its own scratch,
// so several threads may predict with one model at once. Tests replace a model by deriving from Model
// with a description of their own and a scripted `predictValidated`.
//
// A decoder predicts once per token, so the second form of `prediction` lets a caller keep everything a
// step needs: the outputs go into a dictionary the caller holds (entries of the same names are reused)
// and, with output backings, into arrays it holds. A model that overrides `predictValidatedInto` then
// makes a warm step without a single heap allocation.
//
// What a model derives from inputs that stay the same over many predictions (a decoder's cross-attention
// keys and values, from the encoder output of the window it decodes) it may derive once: `prepare` takes
// those inputs and the predictions of the run are handed its result in their options.
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/ModelDescription.h"

namespace quindle::platform::ml {

class ThreadPool;

/// Where a model may run. All run on the CPU here; the choice is accepted and recorded.
enum class ComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

struct ModelConfiguration {
  ComputeUnits computeUnits = ComputeUnits::all;
  /// The pool the kernels run on; absent means the process-wide pool.
  std::shared_ptr<ThreadPool> threadPool;
  /// Run on the plain-loop reference kernels instead of the fastest this processor offers (tests and
  /// benchmarks compare the two).
  bool referenceKernels = false;
};

/// What `Model::prepare` derived; opaque to everyone but the model that made it.
class PreparedInputs {
 public:
  virtual ~PreparedInputs() = default;
};

struct PredictionOptions {
  /// Arrays to write named outputs into instead of new ones; each must match the output's shape and type.
  std::map<std::string, MultiArray, std::less<>> outputBackings;
  /// What `prepare` of this model derived from the same arrays, holding the same values as this
  /// prediction's inputs: the prediction reads it instead of deriving it again. Absent: the model derives
  /// it (or finds it again) at each prediction.
  std::shared_ptr<const PreparedInputs> prepared;
  /// A warm-up: a model whose work grows with its input's frames (the audio encoder) computes only
  /// this many of its frames and fills the rest of its output with zeros, while every buffer and set-up a
  /// whole input needs is made as a whole input would make it. The outputs serve nothing but to be thrown
  /// away. 0: a real prediction, every frame computed.
  int warmUpFrames = 0;
};

class Model {
 public:
  Model(ModelDescription description, ModelConfiguration configuration);
  virtual ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  [[nodiscard]] const ModelDescription& modelDescription() const { return description_; }
  [[nodiscard]] const ModelConfiguration& configuration() const { return configuration_; }
  [[nodiscard]] ComputeUnits computeUnits() const { return configuration_.computeUnits; }

  /// Checks every described input (present, shape equal, element type accepted) and predicts.
  /// Throws ModelError naming the feature when an input is missing or malformed, or when an output
  /// backing does not fit.
  [[nodiscard]] std::unique_ptr<FeatureProvider> prediction(const FeatureProvider& input,
                                                            const PredictionOptions& options = {}) const;
  /// One prediction per provider, in order: n providers give n results. Every input is checked before
  /// any runs; an error names the batch index. An architecture may run the batch as one.
  [[nodiscard]] std::vector<std::unique_ptr<FeatureProvider>> predictions(
      std::span<const FeatureProvider* const> inputs, const PredictionOptions& options = {}) const;
  /// The same checks and prediction, with the outputs set into `output`; entries of other names are
  /// dropped from it. Outputs without a backing may be arrays the model reuses at a later call once
  /// nobody else holds them, so a caller that keeps one beyond the next call copies its handle first.
  void prediction(const FeatureProvider& input, DictionaryFeatureProvider& output,
                  const PredictionOptions& options = {}) const;
  /// The same checks, then what the predictions over these inputs share, derived once for all of them
  /// (null when the model derives nothing). A caller that changes an array the result was made from, or
  /// hands its predictions another array, prepares again.
  [[nodiscard]] std::shared_ptr<const PreparedInputs> prepare(const FeatureProvider& input) const;

 protected:
  /// Runs with inputs already checked against the description.
  [[nodiscard]] virtual std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                                          const PredictionOptions& options) const = 0;
  /// Runs with inputs already checked, setting every output into `output`. The default runs
  /// `predictValidated` and copies its outputs over.
  virtual void predictValidatedInto(const FeatureProvider& input, const PredictionOptions& options,
                                    DictionaryFeatureProvider& output) const;
  /// Runs a checked, non-empty batch. The default predicts each input in turn.
  [[nodiscard]] virtual std::vector<std::unique_ptr<FeatureProvider>> predictBatchValidated(
      std::span<const FeatureProvider* const> inputs, const PredictionOptions& options) const;
  /// Prepares from inputs already checked. The default derives nothing.
  [[nodiscard]] virtual std::shared_ptr<const PreparedInputs> prepareValidated(const FeatureProvider& input) const;
  [[nodiscard]] ThreadPool& pool() const;

 private:
  void validate(const FeatureProvider& input, const PredictionOptions& options) const;

  ModelDescription description_;
  ModelConfiguration configuration_;
};

/// Builds a model of one architecture from its description.
using ArchitectureFactory = std::shared_ptr<Model> (*)(ModelDescription, const ModelConfiguration&);

/// Adds an architecture that descriptions may name, beside the built-in ones (tests register their own).
/// A name registered again is replaced. Safe from any thread.
void registerArchitecture(const std::string& name, ArchitectureFactory factory);

/// Loads the compiled-model folder: reads its description and builds the architecture it names.
/// Throws ModelError naming the folder, file, tensor or parameter at fault.
[[nodiscard]] std::shared_ptr<Model> loadModel(const std::filesystem::path& folder,
                                               const ModelConfiguration& configuration = {});

}  // namespace quindle::platform::ml
