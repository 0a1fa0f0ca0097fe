// The diarizer's clustering on an hour of speech: 5,400 speaker embeddings of 256 values with their
// 128-value projections, from 8 planted speakers, through the agglomerative clustering, 20 VBx
// iterations and the speaker-count step (bounds that force a re-clustering with 10 k-means seeds).
// Target: the three together in at most 9 s on one core. Three hours (16,000 rows) are run once for
// memory: the peak resident size while clustering, target 500 MB.
//
// Baselines measured in the same run: one pass over all n(n-1)/2 pairs of normalised rows (the
// least an exact linkage that keeps no distance matrix must compute), and the bytes of the input
// rows themselves for memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diarization/Offline/Clustering/AHCClustering.h"
#include "diarization/Offline/Clustering/VBxClustering.h"
#include "models/AppLogger.h"

namespace {

using quindle::diarization::AHCClustering;
using quindle::diarization::OfflineDiarizerConfig;
using quindle::diarization::SpeakerCountConstraints;
using quindle::diarization::VBxClustering;
using quindle::diarization::VBxOutput;
using Rows = std::vector<std::vector<double>>;

constexpr int kSpeakers = 8;

struct Recording {
  Rows embeddings;  // 256 values
  Rows rho;         // 128 values
};

// Random unit directions per speaker, rows scattered around them; speakers take turns at random.
const Recording& recording(std::size_t rows) {
  static std::map<std::size_t, Recording> made;
  Recording& r = made[rows];
  if (!r.embeddings.empty()) return r;
  std::mt19937_64 rng(2026);
  std::normal_distribution<double> normal;
  auto directions = [&](std::size_t dim) {
    Rows means(kSpeakers, std::vector<double>(dim));
    for (auto& m : means) {
      double s = 0;
      for (double& v : m) {
        v = normal(rng);
        s += v * v;
      }
      for (double& v : m) v /= std::sqrt(s);
    }
    return means;
  };
  const Rows embeddingMeans = directions(256);
  const Rows rhoMeans = directions(128);
  std::uniform_int_distribution<int> speaker(0, kSpeakers - 1);
  for (std::size_t i = 0; i < rows; ++i) {
    const auto s = static_cast<std::size_t>(speaker(rng));
    std::vector<double> e(256), p(128);
    for (std::size_t d = 0; d < e.size(); ++d) e[d] = embeddingMeans[s][d] + 0.03 * normal(rng);
    for (std::size_t d = 0; d < p.size(); ++d) p[d] = 12.0 * rhoMeans[s][d] + normal(rng);
    r.embeddings.push_back(std::move(e));
    r.rho.push_back(std::move(p));
  }
  return r;
}

VBxClustering vbxOf20Iterations() {
  OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
  config.vbx.convergenceTolerance = 0;  // |change| < 0 never holds: all 20 iterations run
  return VBxClustering(config, std::vector<double>(128, 1.0));
}

// Bounds below the planted count, so the step always re-clusters with its 10 seeds.
const SpeakerCountConstraints kForcedRecluster{std::nullopt, 2, kSpeakers - 2};

struct QuietLogs {
  QuietLogs() { quindle::models::AppLogger::setMinimumLevel(quindle::models::AppLogger::Level::error); }
} quiet;

void pairwiseDistancesBaseline(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Rows& rows = recording(n).embeddings;
  std::vector<double> flat(n * 256);
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0;
    for (const double v : rows[i]) s += v * v;
    for (std::size_t d = 0; d < 256; ++d) flat[i * 256 + d] = rows[i][d] / std::sqrt(s);
  }
  for (auto _ : state) {
    double nearest = 1e300;
    for (std::size_t i = 0; i < n; ++i) {
      const double* x = flat.data() + i * 256;
      for (std::size_t j = i + 1; j < n; ++j) {
        const double* y = flat.data() + j * 256;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (std::size_t d = 0; d < 256; d += 4) {
          const double e0 = x[d] - y[d], e1 = x[d + 1] - y[d + 1], e2 = x[d + 2] - y[d + 2], e3 = x[d + 3] - y[d + 3];
          s0 += e0 * e0;
          s1 += e1 * e1;
          s2 += e2 * e2;
          s3 += e3 * e3;
        }
        nearest = std::fmin(nearest, (s0 + s1) + (s2 + s3));
      }
    }
    benchmark::DoNotOptimize(nearest);
  }
}
BENCHMARK(pairwiseDistancesBaseline)->Arg(5400)->Unit(benchmark::kMillisecond)->UseRealTime();

void agglomerative(benchmark::State& state) {
  const Recording& r = recording(static_cast<std::size_t>(state.range(0)));
  std::size_t clusters = 0;
  for (auto _ : state) {
    const auto labels = AHCClustering().cluster(r.embeddings, 0.6);
    clusters = std::set<std::int64_t>(labels.begin(), labels.end()).size();
  }
  state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(agglomerative)->Arg(5400)->Unit(benchmark::kMillisecond)->UseRealTime();

void vbx(benchmark::State& state) {
  const Recording& r = recording(static_cast<std::size_t>(state.range(0)));
  const auto warm = AHCClustering().cluster(r.embeddings, 0.6);
  const VBxClustering refiner = vbxOf20Iterations();
  std::size_t iterations = 0;
  for (auto _ : state) {
    const VBxOutput out = refiner.refine(r.rho, warm);
    iterations = out.elbos.size();
  }
  state.counters["iterations"] = static_cast<double>(iterations);
}
BENCHMARK(vbx)->Arg(5400)->Unit(benchmark::kMillisecond)->UseRealTime();

void speakerCount(benchmark::State& state) {
  const Recording& r = recording(static_cast<std::size_t>(state.range(0)));
  const VBxOutput found = vbxOf20Iterations().refine(r.rho, AHCClustering().cluster(r.embeddings, 0.6));
  for (auto _ : state) {
    const VBxOutput out = VBxClustering::applyConstraints(found, r.embeddings, kForcedRecluster);
    benchmark::DoNotOptimize(out.numClusters);
  }
}
BENCHMARK(speakerCount)->Arg(5400)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole clustering as the diarizer runs it; the 9 s target.
void clusteringOneHour(benchmark::State& state) {
  const Recording& r = recording(static_cast<std::size_t>(state.range(0)));
  const VBxClustering refiner = vbxOf20Iterations();
  std::int64_t speakers = 0;
  for (auto _ : state) {
    const auto warm = AHCClustering().cluster(r.embeddings, 0.6);
    const VBxOutput out = VBxClustering::applyConstraints(refiner.refine(r.rho, warm), r.embeddings, kForcedRecluster);
    speakers = out.numClusters;
  }
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(clusteringOneHour)->Arg(5400)->Unit(benchmark::kMillisecond)->UseRealTime();

// Kilobytes of one field of /proc/self/status.
double statusKilobytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return 0;
}

// Peak resident size while clustering three hours, counted from the resident size before it
// (the input rows are already resident then and are reported as the baseline).
void clusteringThreeHoursMemory(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Recording& r = recording(n);
  const VBxClustering refiner = vbxOf20Iterations();
  double before = 0, peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    before = statusKilobytes("VmRSS");
    const auto warm = AHCClustering().cluster(r.embeddings, 0.6);
    const VBxOutput out = VBxClustering::applyConstraints(refiner.refine(r.rho, warm), r.embeddings, kForcedRecluster);
    benchmark::DoNotOptimize(out.numClusters);
    peak = statusKilobytes("VmHWM");
  }
  const double inputBytes = static_cast<double>(n) * (256 + 128) * sizeof(double);
  state.counters["peak_MB"] = peak / 1024;
  state.counters["added_MB"] = (peak - before) / 1024;
  state.counters["input_MB"] = inputBytes / (1024 * 1024);
}
BENCHMARK(clusteringThreeHoursMemory)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
