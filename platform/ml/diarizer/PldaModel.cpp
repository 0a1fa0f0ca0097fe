// The x-vector transform and PLDA projection: "embeddings" [batch, dim] to "rho" [batch, lda]. Per row:
// centre on mean1, scale to length sqrt(dim), project with lda ([dim, lda]), centre on mean2, scale to
// length sqrt(lda), then subtract mu and multiply by trᵀ. A zero-length vector is scaled by a floor of
// its length instead of dividing by zero.
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/ml/ModelError.h"
#include "platform/ml/diarizer/DiarizerArchitectures.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "platform/ml/diarizer/DiarizerRuntime.h"
#include "platform/ml/diarizer/DiarizerWeights.h"

namespace quindle::platform::ml::diarizer {

namespace {

// Smallest length that scaleToLength divides by. A zero vector is multiplied by a huge but finite
// factor and stays zero, where 0 / 0 would give NaN.
constexpr double kNormFloor = 1e-12;

struct PldaWeights {
  std::shared_ptr<TensorReader::Storage> storage;
  // Double precision: an imported transform keeps the float64 arrays it was computed in.
  std::vector<double> mean1, mean2, lda, mu, tr;
};

// Rescales in place, keeping the direction: {3, 4} with length 10 has norm 5, so the factor is 2
// and the result {6, 8}. Vectors shorter than kNormFloor end up shorter than asked.
void scaleToLength(std::vector<double>& v, double length) {
  double norm = 0;
  for (double x : v) norm += x * x;
  const double f = length / std::max(std::sqrt(norm), kNormFloor);
  for (double& x : v) x *= f;
}

class PldaModel final : public Model {
 public:
  PldaModel(ModelDescription description, const ModelConfiguration& configuration, PldaParameters parameters,
            PldaWeights weights)
      : Model(std::move(description), configuration), p_(parameters), w_(std::move(weights)) {}

 protected:
  // Rows are handled one after another on the calling thread and do not influence each other. The
  // buffers are shared by all rows, so each step must overwrite or clear what the previous row
  // left.
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    const MultiArray& in = *input.featureArray("embeddings");
    const int n = in.shape()[0], D = p_.embeddingDim, R = p_.ldaDim;
    MultiArray out = outputArray(options, "rho", {n, R}, kPldaArchitecture);
    // Floats appear only at the edges, for reading and writing rows; the arithmetic between them
    // is in double.
    std::vector<float> row(static_cast<std::size_t>(D)), result(static_cast<std::size_t>(R));
    std::vector<double> x(static_cast<std::size_t>(D)), y(static_cast<std::size_t>(R));
    for (int b = 0; b < n; ++b) {
      readRow(in, b, row.data());
      for (int i = 0; i < D; ++i)
        x[static_cast<std::size_t>(i)] = row[static_cast<std::size_t>(i)] - w_.mean1[static_cast<std::size_t>(i)];
      scaleToLength(x, std::sqrt(static_cast<double>(D)));
      // The projection below adds into y, so the last row's result has to be cleared first.
      std::fill(y.begin(), y.end(), 0.0);
      // Computes x · lda with the input dimension outside, so that lda is read in memory order:
      // element (i, j) lies at i · R + j.
      for (int i = 0; i < D; ++i) {
        const double* l = w_.lda.data() + static_cast<std::size_t>(i) * R;
        for (int j = 0; j < R; ++j) y[static_cast<std::size_t>(j)] += x[static_cast<std::size_t>(i)] * l[j];
      }
      for (int j = 0; j < R; ++j) y[static_cast<std::size_t>(j)] -= w_.mean2[static_cast<std::size_t>(j)];
      // The target length is now that of the projected space, sqrt(R). Centring on mean2 has to
      // come before it, as the length is measured from that centre, and mu is subtracted from the
      // rescaled vector.
      scaleToLength(y, std::sqrt(static_cast<double>(R)));
      for (int j = 0; j < R; ++j) y[static_cast<std::size_t>(j)] -= w_.mu[static_cast<std::size_t>(j)];
      // Output o is the dot product of row o of tr with y, which is the row vector y times trᵀ. It
      // goes to a separate buffer because every output needs the whole of y.
      for (int o = 0; o < R; ++o) {
        const double* t = w_.tr.data() + static_cast<std::size_t>(o) * R;
        double v = 0;
        for (int j = 0; j < R; ++j) v += t[j] * y[static_cast<std::size_t>(j)];
        result[static_cast<std::size_t>(o)] = static_cast<float>(v);
      }
      writeRow(out, b, result.data());
    }
    auto provider = std::make_unique<DictionaryFeatureProvider>();
    provider->set("rho", out);
    return provider;
  }

 private:
  PldaParameters p_;
  PldaWeights w_;
};

}  // namespace

// Shapes are checked before the tensors are read, and each tensor is requested with the shape that
// the loops of the prediction index by. The reader works on the description, so that is moved only
// at the end.
std::shared_ptr<Model> makePldaModel(ModelDescription description, const ModelConfiguration& config) {
  PldaParameters p = PldaParameters::parse(description.parametersJson);
  checkFeatures(kPldaArchitecture, description, {batchFeature("embeddings", {1, p.embeddingDim}, p.maxBatch)},
                {batchFeature("rho", {1, p.ldaDim}, p.maxBatch)});
  TensorReader r(description, kPldaArchitecture);
  PldaWeights w;
  w.storage = r.keep();
  w.mean1 = r.doubles("mean1", {p.embeddingDim});
  w.mean2 = r.doubles("mean2", {p.ldaDim});
  w.lda = r.doubles("lda", {p.embeddingDim, p.ldaDim});
  w.mu = r.doubles("mu", {p.ldaDim});
  w.tr = r.doubles("tr", {p.ldaDim, p.ldaDim});
  return std::make_shared<PldaModel>(std::move(description), config, p, std::move(w));
}

}  // namespace quindle::platform::ml::diarizer
