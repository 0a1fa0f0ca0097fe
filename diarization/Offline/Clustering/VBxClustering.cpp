/*
 * Refines hard cluster labels into soft speaker memberships and, if the resulting speaker count
 * breaks the bounds, replaces the labels with k-means ones. refine builds flat buffers and a
 * one-hot starting gamma, hands them to runVBx and reads the final labels off the returned gamma.
 * Each runVBx round goes from gamma to speaker models, back to a new gamma, then to the mixture
 * weights and the bound, so the order of those steps matters. applyConstraints works on a finished
 * output and keeps its gamma, weights and bounds even when it replaces the labels.
 */
#include "diarization/Offline/Clustering/VBxClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "diarization/Core/ASRError.h"
#include "diarization/Offline/Clustering/KMeansClustering.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::diarization {
namespace {

using platform::text::describeNumber;

constexpr double kLog2Pi = 1.8378770664093453;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

void checkCount(std::int64_t value, const char* what) {
  if (value < 0 || value > kInt32Max) throw ASRError::processingFailed(std::string(what) + " exceeds supported range");
}

// Softmax of scale × row, in place; a row whose normaliser is not a finite positive number
// becomes uniform.
void smoothRow(double* row, std::size_t size, double scale) {
  // Subtracting the row's maximum makes the largest exponent 0, so exp cannot overflow. A one-hot
  // row of three with scale 7 becomes about 0.998, 0.001, 0.001: confident, but still open to
  // change.
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < size; ++s) {
    row[s] *= scale;
    m = std::max(m, row[s]);
  }
  double z = 0;
  for (std::size_t s = 0; s < size; ++s) {
    row[s] = std::exp(row[s] - m);
    z += row[s];
  }
  if (std::isfinite(z) && z > 0) {
    for (std::size_t s = 0; s < size; ++s) row[s] /= z;
  } else {
    for (std::size_t s = 0; s < size; ++s) row[s] = 1.0 / static_cast<double>(size);
  }
}

// Divides by the sum, without the exponential of smoothRow. A row of zeros or one with a
// non-finite sum becomes uniform, so later steps can rely on rows that sum to 1.
void normalizeRow(double* row, std::size_t size) {
  double z = 0;
  for (std::size_t s = 0; s < size; ++s) z += row[s];
  if (std::isfinite(z) && z > 0) {
    for (std::size_t s = 0; s < size; ++s) row[s] /= z;
  } else {
    for (std::size_t s = 0; s < size; ++s) row[s] = 1.0 / static_cast<double>(size);
  }
}

VBxOutput emptyOutput() { return {}; }

}  // namespace

VBxClustering::Iterations VBxClustering::runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                                std::int64_t dimension, const std::vector<double>& phi,
                                                const std::vector<double>& initialGamma, std::int64_t speakerCount,
                                                std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                                double initSmoothing) {
  // The single counts are checked before their product. Each factor is then below 2^31, so the
  // product cannot overflow 64 bits, and the casts to size_t below lose nothing.
  checkCount(frameCount, "VBx frame count");
  checkCount(speakerCount, "VBx speaker count");
  checkCount(dimension, "VBx feature dimension");
  // The per-speaker work spans S × D values at once; it has the same 32-bit limit.
  checkCount(speakerCount * dimension, "VBx speaker-dimension product");
  const auto T = static_cast<std::size_t>(frameCount);
  const auto S = static_cast<std::size_t>(speakerCount);
  const auto D = static_cast<std::size_t>(dimension);
  if (features.size() != T * D || phi.size() != D || initialGamma.size() != T * S) {
    throw ASRError::processingFailed("VBx buffers do not match their counts");
  }

  Iterations out;
  out.gamma = initialGamma;
  // Mixture weights start uniform; the first round uses them in its scores before they are
  // re-estimated.
  out.pi.assign(S, S > 0 ? 1.0 / static_cast<double>(S) : 0.0);
  // With no frames or no speakers the buffers go back as they are and elbos is empty.
  if (T == 0 || S == 0) return out;
  double* gamma = out.gamma.data();
  for (std::size_t t = 0; t < T; ++t) {
    if (initSmoothing >= 0) smoothRow(gamma + t * S, S, initSmoothing);
    // Smoothed rows already sum to 1, so this matters mainly when smoothing is switched off and
    // the caller's rows are used as given.
    normalizeRow(gamma + t * S, S);
  }

  std::vector<double> weights(D), rho(T * D), G(T);
  // The floor keeps the square root below real and each dimension's weight positive.
  for (std::size_t d = 0; d < D; ++d) weights[d] = std::max(phi[d], 1e-12);
  for (std::size_t t = 0; t < T; ++t) {
    double sq = 0;
    for (std::size_t d = 0; d < D; ++d) {
      const double x = features[t * D + d];
      // Scaling by the square root of the weight once here lets the rounds use plain dot products,
      // as neither rho nor G changes between them.
      rho[t * D + d] = x * std::sqrt(weights[d]);
      sq += x * x;
    }
    // Log density of the frame under a unit normal. It is the same for each speaker, so it cancels
    // in gamma and only shifts the bound. With D = 2 and x = (1, 1) it is about -2.84.
    G[t] = -0.5 * (sq + static_cast<double>(D) * kLog2Pi);
  }

  // Work buffers, sized once for every iteration.
  std::vector<double> N(S), invL(S * D), F(S * D), alpha(S * D), q(S), logPi(S), logp(S);
  const double ratio = Fa / Fb;
  double previous = -std::numeric_limits<double>::max();
  // A negative limit counts as zero rounds, which returns the prepared starting gamma with uniform
  // weights.
  const auto iterations = static_cast<std::size_t>(std::max<std::int64_t>(maxIterations, 0));
  out.elbos.reserve(std::max<std::size_t>(iterations, 1));
  for (std::size_t i = 0; i < iterations; ++i) {
    // N and F are accumulated with +=, so they must be cleared each round; the other work buffers
    // are overwritten.
    std::fill(N.begin(), N.end(), 0.0);
    std::fill(F.begin(), F.end(), 0.0);
    for (std::size_t t = 0; t < T; ++t) {
      const double* g = gamma + t * S;
      const double* r = rho.data() + t * D;
      for (std::size_t s = 0; s < S; ++s) {
        N[s] += g[s];
        double* f = F.data() + s * D;
        const double weight = g[s];
        for (std::size_t d = 0; d < D; ++d) f[d] += weight * r[d];
      }
    }
    for (std::size_t s = 0; s < S; ++s) {
      double qs = 0;
      for (std::size_t d = 0; d < D; ++d) {
        // The posterior precision of one speaker in one dimension: 1 from the prior plus the
        // scaled evidence. With ratio 0.5, N = 4 and weight 2 it is 5, so il is 0.2; F = 10 then
        // gives a mean of 1. A speaker without frames gets precision 1 and mean 0, which is the
        // prior itself.
        const double den = ratio * N[s] * weights[d] + 1.0;
        const double il = den > 1e-12 ? 1.0 / den : 1e12;
        invL[s * D + d] = il;
        const double a = ratio * il * F[s * D + d];
        alpha[s * D + d] = a;
        // a² + il is the expected square of the speaker variable, so uncertainty in the model
        // lowers its score as well. The numbers above add 2 × (1 + 0.2) = 2.4.
        qs += weights[d] * (a * a + il);
      }
      q[s] = qs;
      // The floor keeps the logarithm finite, so a speaker whose weight fell to zero stays in the
      // scoring.
      logPi[s] = std::log(std::max(out.pi[s], 1e-8));
    }

    double logLikelihood = 0;
    for (std::size_t t = 0; t < T; ++t) {
      const double* r = rho.data() + t * D;
      double m = -std::numeric_limits<double>::infinity();
      for (std::size_t s = 0; s < S; ++s) {
        const double* a = alpha.data() + s * D;
        double dot = 0;
        for (std::size_t d = 0; d < D; ++d) dot += r[d] * a[d];
        // Fa scales the acoustic part only; the log weight is added unscaled.
        logp[s] = Fa * (dot - 0.5 * q[s] + G[t]) + logPi[s];
        m = std::max(m, logp[s]);
      }
      double z = 0;
      for (std::size_t s = 0; s < S; ++s) {
        // Scores can be far below what exp can represent, so the maximum is taken out first and
        // added back as m + log(z). Scores of -1000 and -1001 become 1 and 0.368, giving
        // memberships of 0.731 and 0.269 and a log-likelihood of about -999.69.
        logp[s] = std::exp(logp[s] - m);
        z += logp[s];
      }
      double* g = gamma + t * S;
      if (std::isfinite(z) && z > 0) {
        for (std::size_t s = 0; s < S; ++s) g[s] = logp[s] / z;
        logLikelihood += m + std::log(z);
      } else {
        // A frame whose scores cannot be normalised is shared equally, so its row still sums to 1.
        for (std::size_t s = 0; s < S; ++s) g[s] = 1.0 / static_cast<double>(S);
        logLikelihood += m;
      }
    }

    // The new weights come from the gamma just computed and first take effect in the next round.
    // Each speaker's weight is its share of all frame memberships.
    double total = 0;
    for (std::size_t s = 0; s < S; ++s) {
      double column = 0;
      for (std::size_t t = 0; t < T; ++t) column += gamma[t * S + s];
      out.pi[s] = column;
      total += column;
    }
    for (std::size_t s = 0; s < S; ++s) {
      out.pi[s] = (std::isfinite(total) && total > 0) ? out.pi[s] / total : 1.0 / static_cast<double>(S);
    }

    double sumLogInvL = 0, sumInvL = 0, sumAlpha2 = 0;
    for (std::size_t k = 0; k < S * D; ++k) {
      sumLogInvL += std::log(invL[k]);
      sumInvL += invL[k];
      sumAlpha2 += alpha[k] * alpha[k];
    }
    // The log-likelihood minus Fb times the divergence of the speaker posteriors from a standard
    // normal. A dimension left at mean 0 and variance 1 adds nothing; with mean 1 and variance 0.2
    // the bracket gets about -1.81.
    const double elbo =
        logLikelihood + Fb * 0.5 * (sumLogInvL - sumInvL - sumAlpha2 + static_cast<double>(S) * static_cast<double>(D));
    out.elbos.push_back(elbo);
    // The test is on the absolute change, and the first round has nothing to compare with. The
    // value is stored before the break, so elbos includes the round that converged. A NaN bound
    // fails the test and the loop runs on to its limit.
    if (i > 0 && std::fabs(elbo - previous) < epsilon) break;
    previous = elbo;
  }
  return out;
}

// Stops at the last complete row instead of reading past the buffer: five values with two speakers
// give two rows even if three frames are asked for.
std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double>& flat, std::int64_t frameCount,
                                                             std::int64_t speakerCount) {
  const auto T = static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0));
  const auto S = static_cast<std::size_t>(std::max<std::int64_t>(speakerCount, 0));
  std::vector<std::vector<double>> rows;
  rows.reserve(T);
  for (std::size_t t = 0; t < T && (t + 1) * S <= flat.size(); ++t) {
    rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(t * S),
                      flat.begin() + static_cast<std::ptrdiff_t>((t + 1) * S));
  }
  return rows;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
  const std::size_t T = rhoFeatures.size();
  if (T == 0) return emptyOutput();
  std::size_t D = rhoFeatures[0].size();
  for (const auto& row : rhoFeatures) D = std::min(D, row.size());
  if (D == 0) {
    logger.error("VBx received empty feature vectors");
    return emptyOutput();
  }
  auto interval = signposter.beginInterval("VBx Clustering Algorithm");

  std::vector<double> phi;
  // A psi of another length cannot be matched to the dimensions, so all of them get equal weight
  // and the refinement still runs.
  if (psi.size() == D) {
    phi = psi;
  } else {
    logger.warning("PLDA psi dimension (" + std::to_string(psi.size()) + ") mismatches rho dimension (" +
                   std::to_string(D) + "); falling back to identity");
    phi.assign(D, 1.0);
  }

  std::map<std::int64_t, std::int64_t> histogram;
  for (const std::int64_t label : initialClusters) ++histogram[label];
  // The number of distinct labels fixes the number of gamma columns; the refinement can empty a
  // column but never adds one.
  const std::size_t S = std::max<std::size_t>(histogram.size(), 1);
  std::string counts;
  for (const auto& [label, count] : histogram) {
    counts += (counts.empty() ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
  }
  logger.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: [" + counts + "]");

  std::vector<double> X(T * D);
  for (std::size_t t = 0; t < T; ++t)
    std::copy_n(rhoFeatures[t].begin(), D, X.begin() + static_cast<std::ptrdiff_t>(t * D));

  std::vector<double> gamma0(T * S, 0.0);
  if (initialClusters.empty()) {
    std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(S));
  } else {
    // Labels are expected to run from 0 to S - 1, and others are clamped to that range. Labels 0
    // and 3 give S = 2, so 3 becomes column 1. Frames beyond the end of the labels keep a zero
    // row, which the softmax in runVBx turns uniform.
    const auto last = static_cast<std::int64_t>(S) - 1;
    for (std::size_t j = 0; j < T && j < initialClusters.size(); ++j) {
      const std::int64_t c = std::clamp<std::int64_t>(initialClusters[j], 0, last);
      gamma0[j * S + static_cast<std::size_t>(c)] = 1.0;
    }
  }

  Iterations result;
  try {
    result = runVBx(X, static_cast<std::int64_t>(T), static_cast<std::int64_t>(D), phi, gamma0,
                    static_cast<std::int64_t>(S), config.vbx.maxIterations, config.vbx.convergenceTolerance,
                    config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
  } catch (const ASRError& error) {
    // The failed call assigned nothing to result and gamma0 was passed by const reference, so the
    // untouched starting memberships can be returned with uniform weights.
    logger.error("VBx failed to prepare BLAS arguments: " + error.errorDescription());
    result.gamma = std::move(gamma0);
    result.pi.assign(S, 1.0 / static_cast<double>(S));
    result.elbos.clear();
  }

  VBxOutput out;
  out.gamma = reshapeGamma(result.gamma, static_cast<std::int64_t>(T), static_cast<std::int64_t>(S));
  std::vector<std::int64_t> labels;
  labels.reserve(T);
  for (const auto& row : out.gamma) {
    // The strict comparison gives ties to the lowest speaker index.
    std::size_t best = 0;
    for (std::size_t s = 1; s < row.size(); ++s) {
      if (row[best] < row[s]) best = s;
    }
    labels.push_back(static_cast<std::int64_t>(best));
  }
  if (result.pi.empty()) {
    logger.debug("VBx mixture weights unavailable");
  } else {
    const auto [lo, hi] = std::minmax_element(result.pi.begin(), result.pi.end());
    logger.debug("VBx mixture weights – min: " + describeNumber(*lo) + ", max: " + describeNumber(*hi) +
                 ", count: " + std::to_string(S));
  }
  // Moved only after the log message, because lo and hi point into this vector.
  out.pi = std::move(result.pi);
  out.hardClusters.push_back(std::move(labels));
  // Counts all warm-start columns, including speakers that no frame ended up choosing.
  out.numClusters = static_cast<std::int64_t>(S);
  out.elbos = std::move(result.elbos);
  interval.end();
  return out;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
  static const models::AppLogger constraintLogger("OfflineVBx");
  if (!constraints) return output;
  const SpeakerCountConstraints& c = *constraints;
  const std::int64_t assigned = output.assignedClusterCount();
  // The assigned count decides if it already breaks the bounds; otherwise the active count gets a
  // second look. With bounds 2 to 3, three assigned but one active speaker gives detected = 1 and
  // a target of 2.
  const std::int64_t detected =
      (assigned < c.minSpeakers || assigned > c.maxSpeakers) ? assigned : output.activeClusterCount();
  if (c.minSpeakers <= detected && detected <= c.maxSpeakers) return output;
  const std::int64_t target = detected < c.minSpeakers ? c.minSpeakers : c.maxSpeakers;
  constraintLogger.info("Speaker count " + std::to_string(detected) + " outside bounds [" +
                        std::to_string(c.minSpeakers) + ", " + std::to_string(c.maxSpeakers) + "]; re-clustering to " +
                        std::to_string(target));

  constexpr double kLargest = std::numeric_limits<double>::max();
  constexpr std::int64_t kMaxIterations = 100;
  KMeansClustering::Result best;
  const auto rows = static_cast<std::int64_t>(trainingEmbeddings.size());
  if (target < rows) {
    // Rows of unequal length are compared over their common prefix, as the k-means reads them.
    std::size_t dim = trainingEmbeddings[0].size();
    for (const auto& row : trainingEmbeddings) dim = std::min(dim, row.size());
    // The k-means measures distances between unit-length rows, so the inertia below needs the
    // embeddings on that scale too.
    auto normalized = KMeansClustering::normalizeEmbeddings(trainingEmbeddings);
    for (auto& row : normalized) row.resize(dim);
    double bestInertia = kLargest;
    bool taken = false;
    // K-means settles in a local optimum that depends on its start, so ten starts compete and the
    // lowest inertia wins, the earlier seed on ties. The seeds are fixed, which keeps the outcome
    // repeatable.
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
      auto run = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, kMaxIterations, seed);
      double inertia = 0;
      for (std::size_t j = 0; j < normalized.size() && j < run.clusters.size(); ++j) {
        const std::int64_t label = run.clusters[j];
        if (label < 0 || label >= static_cast<std::int64_t>(run.centroids.size())) continue;
        const auto& centroid = run.centroids[static_cast<std::size_t>(label)];
        if (centroid.size() != normalized[j].size()) {
          // Adding the largest double keeps the total from falling below the initial bestInertia,
          // so a run with such a mismatch is not taken.
          inertia += kLargest;
          continue;
        }
        for (std::size_t d = 0; d < centroid.size(); ++d) {
          const double e = centroid[d] - normalized[j][d];
          inertia += e * e;
        }
      }
      if (inertia < bestInertia) {
        bestInertia = inertia;
        best = std::move(run);
        taken = true;
      }
    }
    // No run is taken when no inertia compares below the limit, for example when all are NaN; seed
    // 0 then still supplies labels.
    if (!taken) best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, kMaxIterations, 0);
  } else {
    // With at least as many clusters as rows, each row becomes its own cluster without any
    // randomness, so one run is enough.
    best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, kMaxIterations, 0);
  }

  VBxOutput out;
  // Gamma, weights and bounds still describe the speakers before re-clustering, so their columns
  // do not correspond to the new labels. wasAdjusted tells readers such as computeCentroids to
  // take the k-means centroids instead.
  out.gamma = output.gamma;
  out.pi = output.pi;
  out.elbos = output.elbos;
  out.hardClusters.push_back(std::move(best.clusters));
  out.centroids = std::move(best.centroids);
  out.numClusters = target;
  out.wasAdjusted = true;
  out.originalClusterCount = detected;
  return out;
}

}  // namespace quindle::diarization
