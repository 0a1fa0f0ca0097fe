/*
 * Checks a list of speaker embeddings, splits it into slices, copies each slice into one float
 * tensor and runs the model once per slice. Both transform overloads end in the same batch loop;
 * the single-embedding one wraps its argument in a list of one, so it pays for a warm-up too. Rows
 * are appended slice after slice, which keeps row i matched to embedding i. The score method
 * stands apart: it needs no model and only compares two rows that are already projected.
 */
#include "diarization/Offline/Extraction/PLDATransform.h"

#include <cmath>
#include <cstring>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "models/ANEMemoryUtils.h"
#include "models/Download/PlatformError.h"
#include "models/ZeroCopyDiarizerFeatureProvider.h"

namespace quindle::diarization {

using platform::ml::DataType;
using platform::ml::MultiArray;

PLDATransform::PLDATransform(std::shared_ptr<const platform::ml::Model> model, std::vector<double> psiValues)
    : pldaRhoModel(std::move(model)),
      psi(std::move(psiValues)),
      memoryOptimizer(std::make_shared<models::ANEMemoryOptimizer>()) {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
  if (embeddings.empty()) return {};
  // All lengths are checked before the first prediction, because transformBatch copies exactly
  // embeddingDimension floats out of each vector and would read past the end of a shorter one.
  for (const auto& e : embeddings)
    if (static_cast<std::int64_t>(e.size()) != embeddingDimension)
      throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                          "-dim embeddings, got " + std::to_string(e.size()));
  // The warm-up result is thrown away, so a failure here costs only the log line; the batches
  // below still run and report their own errors.
  try {
    performWarmup();
  } catch (const std::exception& e) {
    logger.debug(std::string("PLDA warmup skipped due to error: ") + e.what());
  }
  std::vector<std::vector<double>> rows;
  rows.reserve(embeddings.size());
  // With 70 embeddings the slices start at 0, 32 and 64 and hold 32, 32 and 6 rows.
  for (std::size_t first = 0; first < embeddings.size(); first += static_cast<std::size_t>(maxBatchSize)) {
    if (stop.stop_requested()) throw models::CancellationError();
    const std::size_t count = std::min(static_cast<std::size_t>(maxBatchSize), embeddings.size() - first);
    auto batch = transformBatch(embeddings, first, count);
    for (auto& row : batch) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding) const {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
    throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embedding, got " + std::to_string(embedding.size()));
  auto rows = transform(std::vector<std::vector<float>>{embedding});
  return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
  if (static_cast<std::int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const double norms = std::sqrt(na) * std::sqrt(nb);
  // A zero vector makes norms 0 and a NaN fails the comparison, so both give 0 instead of a
  // division.
  return norms > 0 ? dot / norms : 0;
}

void PLDATransform::performWarmup() const {
  // The pool key carries the dimension, so another embeddingDimension asks under another name. The
  // fill gives the model defined input whatever the pooled buffer held before.
  MultiArray buffer =
      memoryOptimizer->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                       {1, static_cast<int>(embeddingDimension)}, DataType::float32);
  buffer.fill(0.0);
  const models::ZeroCopyDiarizerFeatureProvider input({{"embeddings", buffer}});
  models::prefetchToNeuralEngine(buffer);
  (void)pldaRhoModel->prediction(input);
}

// Runs one prediction on the embeddings from first to first + count - 1. Only count is checked
// here; the caller must keep that range inside the list.
std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               std::size_t first, std::size_t count) const {
  if (count == 0) return {};
  if (static_cast<std::int64_t>(count) > maxBatchSize)
    throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                    ", got " + std::to_string(count));
  const int dim = static_cast<int>(embeddingDimension);
  // The tensor is sized to the real count, so a short last slice is not padded with empty rows.
  MultiArray input = memoryOptimizer->createAlignedArray({static_cast<int>(count), dim}, DataType::float32);
  float* rows = input.data<float>();
  // Each row begins at a multiple of the array's own stride, since an aligned array may leave a
  // gap between rows.
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(rows + static_cast<std::int64_t>(i) * input.strides()[0], embeddings[first + i].data(),
                sizeof(float) * static_cast<std::size_t>(dim));
  const models::ZeroCopyDiarizerFeatureProvider provider({{"embeddings", input}});
  models::prefetchToNeuralEngine(input);
  const auto output = pldaRhoModel->prediction(provider);
  const MultiArray* rho = output->featureArray("rho");
  if (rho == nullptr) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  // Six embeddings need 6 * 128 = 768 values. A longer output is accepted and its surplus ignored.
  const std::int64_t needed = static_cast<std::int64_t>(count) * rhoDimension;
  // A model whose output is shorter than the batch asks for is refused instead of read past its end.
  if (rho->count() < needed)
    throw OfflineDiarizationError::processingFailed("PldaRho model produced " + std::to_string(rho->count()) +
                                                    " rho values for " + std::to_string(count) + " embeddings");
  std::vector<std::vector<double>> out(count, std::vector<double>(static_cast<std::size_t>(rhoDimension)));
  // The running index splits into row and column: 300 becomes row 2, column 44. offsetOfLinear
  // maps it to a storage offset, so the output need not be tightly packed.
  for (std::int64_t i = 0; i < needed; ++i)
    out[static_cast<std::size_t>(i / rhoDimension)][static_cast<std::size_t>(i % rhoDimension)] =
        rho->valueAtOffset(rho->offsetOfLinear(i));
  return out;
}

}  // namespace quindle::diarization
