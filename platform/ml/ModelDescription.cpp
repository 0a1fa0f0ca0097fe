/*
 * Turns the JSON text of a compiled model into a ModelDescription and back, and answers which
 * shapes a feature allows. readFolder loads the text and resolves the folder, parse checks the
 * document from the top level down to single dimensions, and serialize writes the same members
 * again. Parsing stops at the first bad member through fail, so a caller gets either a complete
 * description or a ModelError. The shape tests rely on rules parseFeature enforces, such as one
 * range per dimension with the default shape inside it.
 */
#include "platform/ml/ModelDescription.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.h"

namespace quindle::platform::ml {

namespace {

using Json = nlohmann::json;

// Being noreturn lets the callers use a value straight after their check, with no else branch.
[[noreturn]] void fail(const std::string& source, const std::string& what) {
  throw ModelError("model description " + source + ": " + what);
}

// The result refers into obj, so it is valid only while obj lives and is unchanged. path is a
// ready prefix that includes its dot: "weights." and "file" give 'weights.file' in the message.
const Json& member(const Json& obj, const char* key, const std::string& path, const std::string& source) {
  auto it = obj.find(key);
  if (it == obj.end()) fail(source, "missing member '" + path + key + "'");
  return *it;
}

std::string stringMember(const Json& obj, const char* key, const std::string& path, const std::string& source) {
  const Json& v = member(obj, key, path, source);
  if (!v.is_string()) fail(source, "member '" + path + key + "' must be a string");
  return v.get<std::string>();
}

int dimension(const Json& dim, const std::string& where, const std::string& source) {
  // The integer test has to come first, since get on a value that is not a number throws the
  // library's own exception instead of a ModelError. Zero is allowed; the upper bound makes the
  // later narrowing to int lossless.
  if (!dim.is_number_integer() || dim.get<std::int64_t>() < 0 ||
      dim.get<std::int64_t>() > std::numeric_limits<int>::max())
    fail(source, where + " has a bad dimension " + dim.dump());
  return dim.get<int>();
}

// Refuses a shape whose element count overflows or passes what any prediction could allocate.
void checkElementCount(const std::vector<int>& shape, const std::string& name, const std::string& what,
                       const std::string& source) {
  std::int64_t count = 1;
  for (int d : shape) {
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // With the limit of 2^36, [65536, 65536, 32] reaches 2^32 after two dimensions; 2^36 / 32 is
    // 2^31, so the third is refused. A zero dimension skips the division and makes the count 0,
    // after which further dimensions pass.
    if (d != 0 && count > kMaxFeatureElements / d)
      fail(source, "feature '" + name + "' " + what + " " + shapeText(shape) + " holds more than " +
                       std::to_string(kMaxFeatureElements) + " elements");
    count *= d;
  }
}

std::vector<int> parseShape(const Json& shape, const std::string& name, const std::string& what,
                            const std::string& source) {
  if (!shape.is_array()) fail(source, "feature '" + name + "' " + what + " must be a list");
  std::vector<int> out;
  for (const Json& dim : shape) out.push_back(dimension(dim, "feature '" + name + "' " + what, source));
  checkElementCount(out, name, what, source);
  return out;
}

// Reads the name before the other members so that later errors can quote it; until then they give
// the position, such as inputs[0]. isOutput matters only for the optional flag.
FeatureDescription parseFeature(const Json& f, const std::string& path, const std::string& source, bool isOutput) {
  if (!f.is_object()) fail(source, "'" + path + "' must be an object");
  FeatureDescription d;
  d.name = stringMember(f, "name", path + ".", source);
  if (d.name.empty()) fail(source, "'" + path + ".name' is empty");
  const std::string typeName = stringMember(f, "type", path + ".", source);
  if (!parseDataType(typeName, d.type))
    fail(source, "feature '" + d.name + "' has unknown element type '" + typeName + "'");
  if (auto it = f.find("kind"); it != f.end()) {
    if (!it->is_string() || (*it != "multiArray" && *it != "other"))
      fail(source, "feature '" + d.name + "' kind must be \"multiArray\" or \"other\", not " + it->dump());
    d.kind = *it == "other" ? FeatureKind::other : FeatureKind::multiArray;
  }
  d.shape = parseShape(member(f, "shape", path + ".", source), d.name, "shape", source);
  if (auto it = f.find("enumerated_shapes"); it != f.end()) {
    if (!it->is_array()) fail(source, "feature '" + d.name + "' enumerated_shapes must be a list");
    for (std::size_t i = 0; i < it->size(); ++i)
      d.enumeratedShapes.push_back(
          parseShape((*it)[i], d.name, "enumerated_shapes[" + std::to_string(i) + "]", source));
  }
  if (auto it = f.find("shape_ranges"); it != f.end()) {
    if (!it->is_array()) fail(source, "feature '" + d.name + "' shape_ranges must be a list");
    // allowsShape and the loop below index ranges and dimensions together, so the two lists must
    // have equal length.
    if (it->size() != d.shape.size())
      fail(source, "feature '" + d.name + "' has " + std::to_string(it->size()) + " shape_ranges for " +
                       std::to_string(d.shape.size()) + " dimensions");
    std::vector<int> largest;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Json& r = (*it)[i];
      const std::string where = "feature '" + d.name + "' shape_ranges[" + std::to_string(i) + "]";
      if (!r.is_array() || r.size() != 2) fail(source, where + " must be a [lower, upper] pair");
      const int lower = dimension(r[0], where, source), upper = dimension(r[1], where, source);
      if (lower > upper)
        fail(source, where + " has lower " + std::to_string(lower) + " above upper " + std::to_string(upper));
      const int def = d.shape[i];
      // Keeping the default inside its range lets allowedShapesText print the ranges alone without
      // losing the default shape.
      if (def < lower || def > upper)
        fail(source, where + " [" + std::to_string(lower) + ", " + std::to_string(upper) +
                         "] does not hold the default dimension " + std::to_string(def));
      d.shapeRanges.push_back({lower, upper});
      largest.push_back(upper);
    }
    // No shape within the ranges has more elements than the one made of all upper bounds, so this
    // single check covers them all. Ranges [1, 32], [1, 1] and [160000, 160000] are checked as
    // [32, 1, 160000], which is 5120000 elements.
    checkElementCount(largest, d.name, "shape_ranges", source);
  }
  // The feature's own type always comes first, even when the description has no accepts list. The
  // loop below skips it if it is listed again.
  d.accepts.push_back(d.type);
  if (auto it = f.find("accepts"); it != f.end()) {
    if (!it->is_array()) fail(source, "feature '" + d.name + "' accepts must be a list");
    for (const Json& t : *it) {
      DataType dt;
      if (!t.is_string() || !parseDataType(t.get<std::string>(), dt))
        fail(source, "feature '" + d.name + "' accepts an unknown element type " + t.dump());
      if (dt != d.type) d.accepts.push_back(dt);
    }
  }
  if (auto it = f.find("optional"); it != f.end()) {
    if (!it->is_boolean()) fail(source, "feature '" + d.name + "' optional must be true or false");
    // Model::validate demands every described input, so an optional one could not be honoured. An
    // explicit false is still accepted.
    if (!isOutput && it->get<bool>()) fail(source, "input '" + d.name + "' cannot be optional");
    d.optional = it->get<bool>();
  }
  return d;
}

std::vector<FeatureDescription> parseFeatures(const Json& root, const char* key, const std::string& source,
                                              bool isOutput) {
  const Json& list = member(root, key, "", source);
  if (!list.is_array()) fail(source, std::string("'") + key + "' must be a list");
  std::vector<FeatureDescription> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    FeatureDescription d = parseFeature(list[i], std::string(key) + "[" + std::to_string(i) + "]", source, isOutput);
    // input() and output() return the first match, so a second feature of the same name could
    // never be found. Inputs and outputs are parsed as separate lists, so one name may appear once
    // in each.
    for (const auto& prev : out)
      if (prev.name == d.name) fail(source, "feature '" + d.name + "' is listed twice");
    out.push_back(std::move(d));
  }
  return out;
}

// Leaves out members that parseFeature fills in by itself: the multiArray kind, empty shape lists,
// an accepts list with a single entry and a false optional flag. A new member needs its default
// handled in both functions.
Json featureJson(const FeatureDescription& f, bool isOutput) {
  Json j = {{"name", f.name}, {"type", dataTypeName(f.type)}, {"shape", f.shape}};
  if (f.kind == FeatureKind::other) j["kind"] = "other";
  if (!f.enumeratedShapes.empty()) j["enumerated_shapes"] = f.enumeratedShapes;
  if (!f.shapeRanges.empty()) {
    Json ranges = Json::array();
    for (const auto& r : f.shapeRanges) ranges.push_back({r.lower, r.upper});
    j["shape_ranges"] = ranges;
  }
  if (f.accepts.size() > 1) {
    Json acc = Json::array();
    for (DataType t : f.accepts) acc.push_back(dataTypeName(t));
    j["accepts"] = acc;
  }
  if (isOutput && f.optional) j["optional"] = true;
  return j;
}

}  // namespace

std::string shapeText(const std::vector<int>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

bool FeatureDescription::allowsShape(const std::vector<int>& candidate) const {
  if (candidate == shape) return true;
  for (const auto& e : enumeratedShapes)
    if (candidate == e) return true;
  // The size comparison must precede the loop, which indexes shapeRanges by the candidate's
  // dimensions. Both bounds are inclusive: a range of 1 to 32 takes 32 and refuses 33.
  if (shapeRanges.empty() || candidate.size() != shapeRanges.size()) return false;
  for (std::size_t i = 0; i < candidate.size(); ++i)
    if (candidate[i] < shapeRanges[i].lower || candidate[i] > shapeRanges[i].upper) return false;
  return true;
}

std::string FeatureDescription::allowedShapesText() const {
  std::string s;
  if (!shapeRanges.empty()) {
    s = "[";
    for (std::size_t i = 0; i < shapeRanges.size(); ++i) {
      s += i ? ", " : "";
      s += std::to_string(shapeRanges[i].lower);
      // A range with equal bounds prints as one number. Ranges 1 to 4 and 80 to 80 with an
      // enumerated shape [2, 100] give "[1…4, 80] or [2, 100]".
      if (shapeRanges[i].upper != shapeRanges[i].lower) s += "\u2026" + std::to_string(shapeRanges[i].upper);
    }
    s += "]";
  } else {
    s = shapeText(shape);
  }
  for (const auto& e : enumeratedShapes) s += " or " + shapeText(e);
  return s;
}

// The pointer refers into the inputs vector, so it lasts only until that vector is changed or the
// description is moved or destroyed. An unknown name gives null.
const FeatureDescription* ModelDescription::input(std::string_view name) const {
  for (const auto& f : inputs)
    if (f.name == name) return &f;
  return nullptr;
}

const FeatureDescription* ModelDescription::output(std::string_view name) const {
  for (const auto& f : outputs)
    if (f.name == name) return &f;
  return nullptr;
}

ModelDescription ModelDescription::parse(std::string_view text, const std::string& source,
                                         const std::filesystem::path& folder) {
  Json root;
  try {
    // The library reports syntax errors with its own exception type, which is translated here so
    // that callers meet only ModelError for malformed text.
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    fail(source, std::string("is not valid JSON (") + e.what() + ")");
  }
  if (!root.is_object()) fail(source, "must be a JSON object");
  if (stringMember(root, "format", "", source) != "quindle-compiled-model")
    fail(source, "member 'format' is not \"quindle-compiled-model\"");
  const Json& version = member(root, "version", "", source);
  if (!version.is_number_integer() || version.get<std::int64_t>() != 1)
    fail(source, "unsupported version " + version.dump());
  ModelDescription d;
  d.architecture = stringMember(root, "architecture", "", source);
  if (auto it = root.find("parameters"); it != root.end()) {
    if (!it->is_object()) fail(source, "member 'parameters' must be an object");
    // Kept as text, so this parser needs no knowledge of any architecture's parameters. Without
    // the member the default "{}" remains, which serialize can still parse.
    d.parametersJson = it->dump();
  }
  d.inputs = parseFeatures(root, "inputs", source, false);
  d.outputs = parseFeatures(root, "outputs", source, true);
  // An explicit null counts the same as a missing member: the description then has no weights.
  if (auto it = root.find("weights"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) fail(source, "member 'weights' must be an object");
    WeightsLocation w;
    const std::string file = stringMember(*it, "file", "weights.", source);
    if (file.empty()) fail(source, "member 'weights.file' is empty");
    w.file = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : folder / file;
    // Removes ".." by text alone, without asking the file system. Folder /models/decoder with
    // "../model.safetensors" becomes /models/model.safetensors, which is why readFolder passes the
    // resolved folder.
    w.file = w.file.lexically_normal();
    if (auto p = it->find("prefix"); p != it->end()) {
      if (!p->is_string()) fail(source, "member 'weights.prefix' must be a string");
      w.prefix = p->get<std::string>();
    }
    d.weights = std::move(w);
  }
  return d;
}

ModelDescription ModelDescription::readFolder(const std::filesystem::path& folder) {
  const auto file = folder / kDescriptionFileName;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ModelError("model description " + file.string() + " cannot be read");
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw ModelError("model description " + file.string() + " cannot be read");
  // The weights are named relative to the folder the description really lies in. Reached through a link at
  // another depth, "folder/../x" taken lexically would name a file beside the link, not beside the folder,
  // and the model would be announced while its weights cannot be found.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(folder, ec);
  // If the folder cannot be resolved, the path as given anchors the weights instead, and loading
  // goes on.
  ModelDescription d = parse(ss.str(), file.string(), ec ? folder : real);
  // Keeps the path the caller gave, not the resolved one used for the weights.
  d.folder = folder;
  return d;
}

std::string ModelDescription::serialize(const std::filesystem::path& folder) const {
  Json root = {{"format", "quindle-compiled-model"}, {"version", 1}, {"architecture", architecture}};
  // parametersJson must hold valid JSON; after parse it does, but text set by hand that is
  // malformed makes this call throw the library's exception.
  root["parameters"] = Json::parse(parametersJson);
  Json in = Json::array(), out = Json::array();
  for (const auto& f : inputs) in.push_back(featureJson(f, false));
  for (const auto& f : outputs) out.push_back(featureJson(f, true));
  root["inputs"] = in;
  root["outputs"] = out;
  if (weights) {
    std::filesystem::path file = weights->file;
    // Reverses the joining done in parse: /models/model.safetensors seen from /models/decoder is
    // written as "../model.safetensors", so the folders can move together. A path that is already
    // relative is written as it stands, and the absolute one is kept when no relative form can be
    // found.
    if (file.is_absolute() && !folder.empty()) {
      std::error_code ec;
      auto rel = std::filesystem::relative(file, folder, ec);
      if (!ec && !rel.empty()) file = rel;
    }
    // generic_string writes forward slashes on every platform, so the text does not depend on
    // where it was made.
    root["weights"] = {{"file", file.generic_string()}, {"prefix", weights->prefix}};
  }
  return root.dump(2) + "\n";
}

}  // namespace quindle::platform::ml
