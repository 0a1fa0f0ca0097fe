/*
 * Puts one check against the model description in front of the virtual prediction hooks. The
 * public calls run validate first and only then reach predictValidated, predictBatchValidated,
 * predictValidatedInto or prepareValidated, so an override need not repeat those checks. The
 * defaults for a batch and for a caller's dictionary are both built on predictValidated, the one
 * hook a model has to supply. Description and configuration are set in the constructor and only
 * read afterwards.
 */
#include "platform/ml/Model.h"

#include <algorithm>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"

namespace quindle::platform::ml {

namespace {

std::string typesText(const std::vector<DataType>& types) {
  std::string s;
  for (std::size_t i = 0; i < types.size(); ++i) s += (i ? " or " : "") + std::string(dataTypeName(types[i]));
  return s;
}

}  // namespace

Model::Model(ModelDescription description, ModelConfiguration configuration)
    : description_(std::move(description)), configuration_(std::move(configuration)) {
  // pool() dereferences this pointer without a test, so an absent pool is replaced here, before
  // any prediction can ask for it.
  if (!configuration_.threadPool) configuration_.threadPool = ThreadPool::shared();
}

Model::~Model() = default;

ThreadPool& Model::pool() const { return *configuration_.threadPool; }

void Model::validate(const FeatureProvider& input, const PredictionOptions& options) const {
  for (const auto& f : description_.inputs) {
    const MultiArray* value = input.featureArray(f.name);
    if (value == nullptr || value->isNull()) throw ModelError("input feature '" + f.name + "' is missing");
    // A feature of kind other must be present, but its shape and element type are not compared.
    if (f.kind == FeatureKind::other) continue;
    if (!f.allowsShape(value->shape()))
      throw ModelError("input feature '" + f.name + "' has shape " + shapeText(value->shape()) + ", expected " +
                       f.allowedShapesText());
    if (std::find(f.accepts.begin(), f.accepts.end(), value->dataType()) == f.accepts.end())
      throw ModelError("input feature '" + f.name + "' holds " + dataTypeName(value->dataType()) + ", expected " +
                       typesText(f.accepts));
  }
  for (const auto& [name, backing] : options.outputBackings) {
    const auto* f = description_.output(name);
    if (f == nullptr) throw ModelError("output backing '" + name + "' names no output of the model");
    if (!f->allowsShape(backing.shape()) || backing.dataType() != f->type)
      throw ModelError("output backing '" + name + "' is " + backing.describe() + ", expected " +
                       f->allowedShapesText() + " " + dataTypeName(f->type));
  }
}

std::unique_ptr<FeatureProvider> Model::prediction(const FeatureProvider& input,
                                                   const PredictionOptions& options) const {
  validate(input, options);
  return predictValidated(input, options);
}

std::vector<std::unique_ptr<FeatureProvider>> Model::predictions(std::span<const FeatureProvider* const> inputs,
                                                                 const PredictionOptions& options) const {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] == nullptr) throw ModelError("batch input " + std::to_string(i) + " is missing");
    // validate knows nothing of the batch, so its error is caught and thrown again with the index
    // in front, as in "batch input 2: input feature 'x' is missing".
    try {
      validate(*inputs[i], options);
    } catch (const ModelError& e) {
      throw ModelError("batch input " + std::to_string(i) + ": " + e.what());
    }
  }
  // Overrides of predictBatchValidated may count on at least one input, so an empty batch ends
  // here. Its options go unchecked, because validate runs once per input.
  if (inputs.empty()) return {};
  return predictBatchValidated(inputs, options);
}

std::vector<std::unique_ptr<FeatureProvider>> Model::predictBatchValidated(
    std::span<const FeatureProvider* const> inputs, const PredictionOptions& options) const {
  std::vector<std::unique_ptr<FeatureProvider>> results;
  results.reserve(inputs.size());
  for (const FeatureProvider* input : inputs) results.push_back(predictValidated(*input, options));
  return results;
}

void Model::prediction(const FeatureProvider& input, DictionaryFeatureProvider& output,
                       const PredictionOptions& options) const {
  validate(input, options);
  // Runs after validate, so a rejected input leaves the dictionary as it was. Entries with
  // described names stay, which lets an override of predictValidatedInto reuse them.
  output.eraseUnless([&](std::string_view name) { return description_.output(name) != nullptr; });
  predictValidatedInto(input, options, output);
}

std::shared_ptr<const PreparedInputs> Model::prepare(const FeatureProvider& input) const {
  validate(input, {});
  return prepareValidated(input);
}

std::shared_ptr<const PreparedInputs> Model::prepareValidated(const FeatureProvider&) const { return nullptr; }

void Model::predictValidatedInto(const FeatureProvider& input, const PredictionOptions& options,
                                 DictionaryFeatureProvider& output) const {
  const auto result = predictValidated(input, options);
  const auto names = result->featureNames();
  // The caller's earlier pass keeps every described name, yet a result may lack an optional
  // output. Dropping names absent from this result stops a value of the previous call from passing
  // as a new one.
  output.eraseUnless([&](std::string_view name) { return names.count(std::string(name)) > 0; });
  for (const auto& name : names) {
    if (const MultiArray* array = result->featureArray(name)) output.set(name, *array);
  }
}

}  // namespace quindle::platform::ml
