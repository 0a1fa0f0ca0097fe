#pragma once
// The one value that parametrises an offline diarization run: a nested record per pipeline stage,
// the named presets, validate() (which rejects an unusable configuration before any audio is
// touched) and the window sizes in samples derived from it.
// Plain values: copied on assignment, safe to read from several threads at once.
#include <cstdint>
#include <optional>
#include <string>

namespace quindle::diarization {

struct OfflineDiarizerConfig {
  // When an earlier embedding of the same local speaker may be reused.
  struct EmbeddingSkipStrategy {
    enum class Kind { maskSimilarity, none };
    Kind kind = Kind::none;
    float threshold = 0;  // payload of maskSimilarity

    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    static EmbeddingSkipStrategy none() { return {Kind::none, 0}; }
  };

  struct Segmentation {
    double windowDurationSeconds = 0;
    std::int64_t sampleRate = 0;
    double minDurationOn = 0;
    double minDurationOff = 0;
    double stepRatio = 0;
    float speechOnsetThreshold = 0;
    float speechOffsetThreshold = 0;

    static Segmentation community();
  };

  struct Embedding {
    std::int64_t batchSize = 0;
    bool excludeOverlap = false;
    double minSegmentDurationSeconds = 0;
    EmbeddingSkipStrategy skipStrategy;

    static Embedding community();
  };

  struct Clustering {
    double threshold = 0;
    double warmStartFa = 0;
    double warmStartFb = 0;
    std::optional<std::int64_t> minSpeakers;
    std::optional<std::int64_t> maxSpeakers;
    std::optional<std::int64_t> numSpeakers;
    bool constrainedAssignment = false;

    static Clustering community();
  };

  struct VBx {
    std::int64_t maxIterations = 0;
    double convergenceTolerance = 0;

    static VBx community();
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0;
    bool exclusiveSegments = false;

    static PostProcessing community();
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0;

    static ZeroVoteReembed disabled();
  };

  struct Export {
    std::optional<std::string> embeddingsPath;

    static Export none();
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  ZeroVoteReembed zeroVoteReembed;
  Export export_;
  bool exposeChunkEmbeddings = false;

  OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                        PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export exportSettings,
                        bool exposeChunkEmbeddings);

  // The flat form; what it does not take is set as the presets set it (no speaker counts,
  // constrained assignment on, re-embedding disabled, chunk embeddings not exposed).
  OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                        std::int64_t sampleRate, double segmentationStepRatio, std::int64_t embeddingBatchSize,
                        bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
                        double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                        float speechOnsetThreshold, float speechOffsetThreshold, double segmentationMinDurationOn,
                        double segmentationMinDurationOff, std::int64_t maxVBxIterations, double convergenceTolerance,
                        std::optional<std::string> embeddingExportPath);

  // The seven presets with chunk embeddings not exposed: what the application starts from.
  static OfflineDiarizerConfig defaultConfig();

  // Flat accessors: each reads or writes exactly its nested field.
  double& clusteringThreshold() { return clustering.threshold; }
  double clusteringThreshold() const { return clustering.threshold; }
  double& Fa() { return clustering.warmStartFa; }
  double Fa() const { return clustering.warmStartFa; }
  double& Fb() { return clustering.warmStartFb; }
  double Fb() const { return clustering.warmStartFb; }
  double& windowDuration() { return segmentation.windowDurationSeconds; }
  double windowDuration() const { return segmentation.windowDurationSeconds; }
  std::int64_t& sampleRate() { return segmentation.sampleRate; }
  std::int64_t sampleRate() const { return segmentation.sampleRate; }
  double& segmentationStepRatio() { return segmentation.stepRatio; }
  double segmentationStepRatio() const { return segmentation.stepRatio; }
  double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
  double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
  double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
  double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
  float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
  float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
  float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
  std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
  bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
  bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
  EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
  double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
  double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
  std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
  double& convergenceTolerance() { return vbx.convergenceTolerance; }
  double convergenceTolerance() const { return vbx.convergenceTolerance; }
  double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
  double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
  bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  std::optional<std::string>& embeddingExportPath() { return export_.embeddingsPath; }
  const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }

  // windowDurationSeconds × sampleRate, truncated toward zero. Only meaningful for a configuration
  // that validate() accepts; otherwise a non-finite product gives 0 and a huge one saturates.
  [[nodiscard]] std::int64_t samplesPerWindow() const;
  // stepRatio × samplesPerWindow, truncated toward zero, and at least 1.
  [[nodiscard]] std::int64_t samplesPerStep() const;

  // Throws OfflineDiarizationError for the first failing check; changes nothing.
  void validate() const;

  // A copy with the bounds set and no exact count.
  [[nodiscard]] OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min,
                                                   std::optional<std::int64_t> max) const;
  // A copy with the exact count set and no bounds.
  [[nodiscard]] OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;
};

}  // namespace quindle::diarization
