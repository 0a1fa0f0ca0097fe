/*
 * Joins each speaker embedding of a run with its cluster, renders the records as one JSON array
 * and puts that text into a file. The whole text is built in memory before the file is touched, so
 * a value that cannot be encoded stops the export while the old file is still in place. The
 * decoder reads the same nine keys the encoder writes, so a change to a key or to its type has to
 * be made on both sides.
 */
#include "diarization/Offline/Core/EmbeddingsExport.h"

#include "models/AppLogger.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"

namespace quindle::diarization {

namespace json = platform::json;

std::string encodeExportPayloads(const std::vector<ExportPayload>& payloads) {
  // The library's objects sort their members; the file keeps the record's order, so each object is
  // written member by member, every value through the strict encoder.
  std::string out = "[";
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const ExportPayload& p = payloads[i];
    const std::string at = "[" + std::to_string(i) + "].";
    // Appends one key and value to the text. The first member of a record opens the brace and
    // later ones start with a comma, so a record grows as {"chunkIndex":0 and then
    // ,"speakerIndex":1. Keys go in unescaped and must therefore be plain literals.
    const auto member = [&](const char* key, const json::Value& value, bool first = false) {
      try {
        out += std::string(first ? "{\"" : ",\"") + key + "\":" + json::dump(value);
      } catch (const json::EncodingError& e) {
        // Puts the record's position in front of the encoder's own path: a bad number in the third
        // record's rho128 is reported under a path that starts with [2].rho128.
        throw json::EncodingError(at + key + e.path(), e.description());
      }
    };
    if (i > 0) out += ",";
    // This call must stay first, because its flag writes the opening brace.
    member("chunkIndex", json::Codec<std::int64_t>::encode(p.chunkIndex), true);
    member("speakerIndex", json::Codec<std::int64_t>::encode(p.speakerIndex));
    member("startFrame", json::Codec<std::int64_t>::encode(p.startFrame));
    member("endFrame", json::Codec<std::int64_t>::encode(p.endFrame));
    member("startTime", json::Codec<double>::encode(p.startTime));
    member("endTime", json::Codec<double>::encode(p.endTime));
    member("embedding256", json::Codec<std::vector<float>>::encode(p.embedding256));
    member("rho128", json::Codec<std::vector<double>>::encode(p.rho128));
    member("cluster", json::Codec<std::int64_t>::encode(p.cluster));
    out += "}";
  }
  return out + "]";
}

void fromJson(const json::Node& node, ExportPayload& p) {
  const json::Reader in = node.object();
  p.chunkIndex = in.required<std::int64_t>("chunkIndex");
  p.speakerIndex = in.required<std::int64_t>("speakerIndex");
  p.startFrame = in.required<std::int64_t>("startFrame");
  p.endFrame = in.required<std::int64_t>("endFrame");
  p.startTime = in.required<double>("startTime");
  p.endTime = in.required<double>("endTime");
  p.embedding256 = in.required<std::vector<float>>("embedding256");
  p.rho128 = in.required<std::vector<double>>("rho128");
  p.cluster = in.required<std::int64_t>("cluster");
}

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path) {
  std::vector<ExportPayload> payloads;
  payloads.reserve(embeddings.size());
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    // The values are matched to ExportPayload's fields by position. Swapping two fields of the
    // same type there, such as startFrame and endFrame, would still compile and export them under
    // each other's key.
    payloads.push_back({e.chunkIndex, e.speakerIndex, e.startFrame, e.endFrame, e.startTime, e.endTime, e.embedding256,
                        e.rho128, i < assignments.size() ? assignments[i] : -1});
  }
  platform::files::writeFileAtomically(path, encodeExportPayloads(payloads));
  // Built on the first export that gets this far and kept for later ones; a failed encoding or
  // write throws before the message is logged.
  static const models::AppLogger logger("OfflineDiarizer");
  logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace quindle::diarization
