/*
 * Writes a ChunkEmbedding as a JSON object and reads it back. Both directions spell out the same
 * seven keys, so a renamed or added field has to change in both functions.
 */
#include "diarization/Core/ChunkEmbedding.h"
#include "platform/foundation/json/Json.h"

namespace quindle::diarization {

namespace json = platform::json;

json::Value toJson(const ChunkEmbedding& value) {
  json::Writer out;
  out.set("speakerId", value.speakerId);
  out.set("chunkIndex", value.chunkIndex);
  out.set("speakerIndex", value.speakerIndex);
  out.set("startTimeSeconds", value.startTimeSeconds);
  out.set("endTimeSeconds", value.endTimeSeconds);
  out.set("embedding256", value.embedding256);
  out.set("rho128", value.rho128);
  return std::move(out).take();
}

void fromJson(const json::Node& node, ChunkEmbedding& value) {
  const json::Reader in = node.object();
  // Fields are assigned one after another, so when a later key fails to decode, value keeps the
  // new earlier fields beside its old later ones.
  value.speakerId = in.required<std::string>("speakerId");
  value.chunkIndex = in.required<std::int64_t>("chunkIndex");
  value.speakerIndex = in.required<std::int64_t>("speakerIndex");
  value.startTimeSeconds = in.required<double>("startTimeSeconds");
  value.endTimeSeconds = in.required<double>("endTimeSeconds");
  // Element types follow the struct: float here, double for rho128.
  value.embedding256 = in.required<std::vector<float>>("embedding256");
  value.rho128 = in.required<std::vector<double>>("rho128");
}

}  // namespace quindle::diarization
