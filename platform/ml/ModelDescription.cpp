#include "platform/ml/ModelDescription.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.h"

namespace quindle::platform::ml {

namespace {

using Json = nlohmann::json;

[[noreturn]] void fail(const std::string& source, const std::string& what) {
  throw ModelError("model description " + source + ": " + what);
}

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

FeatureDescription parseFeature(const Json& f, const std::string& path, const std::string& source, bool isOutput) {
  if (!f.is_object()) fail(source, "'" + path + "' must be an object");
  FeatureDescription d;
  d.name = stringMember(f, "name", path + ".", source);
  if (d.name.empty()) fail(source, "'" + path + ".name' is empty");
  const std::string typeName = stringMember(f, "type", path + ".", source);
  if (!parseDataType(typeName, d.type))
    fail(source, "feature '" + d.name + "' has unknown element type '" + typeName + "'");
  const Json& shape = member(f, "shape", path + ".", source);
  if (!shape.is_array()) fail(source, "feature '" + d.name + "' shape must be a list");
  for (const Json& dim : shape) {
    if (!dim.is_number_integer() || dim.get<std::int64_t>() < 0 ||
        dim.get<std::int64_t>() > std::numeric_limits<int>::max())
      fail(source, "feature '" + d.name + "' shape has a bad dimension " + dim.dump());
    d.shape.push_back(dim.get<int>());
  }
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
    for (const auto& prev : out)
      if (prev.name == d.name) fail(source, "feature '" + d.name + "' is listed twice");
    out.push_back(std::move(d));
  }
  return out;
}

Json featureJson(const FeatureDescription& f, bool isOutput) {
  Json j = {{"name", f.name}, {"type", dataTypeName(f.type)}, {"shape", f.shape}};
  if (f.accepts.size() > 1) {
    Json acc = Json::array();
    for (DataType t : f.accepts) acc.push_back(dataTypeName(t));
    j["accepts"] = acc;
  }
  if (isOutput && f.optional) j["optional"] = true;
  return j;
}

}  // namespace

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
    d.parametersJson = it->dump();
  }
  d.inputs = parseFeatures(root, "inputs", source, false);
  d.outputs = parseFeatures(root, "outputs", source, true);
  if (auto it = root.find("weights"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) fail(source, "member 'weights' must be an object");
    WeightsLocation w;
    const std::string file = stringMember(*it, "file", "weights.", source);
    if (file.empty()) fail(source, "member 'weights.file' is empty");
    w.file = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : folder / file;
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
  return parse(ss.str(), file.string(), folder);
}

std::string ModelDescription::serialize(const std::filesystem::path& folder) const {
  Json root = {{"format", "quindle-compiled-model"}, {"version", 1}, {"architecture", architecture}};
  root["parameters"] = Json::parse(parametersJson);
  Json in = Json::array(), out = Json::array();
  for (const auto& f : inputs) in.push_back(featureJson(f, false));
  for (const auto& f : outputs) out.push_back(featureJson(f, true));
  root["inputs"] = in;
  root["outputs"] = out;
  if (weights) {
    std::filesystem::path file = weights->file;
    if (file.is_absolute() && !folder.empty()) {
      std::error_code ec;
      auto rel = std::filesystem::relative(file, folder, ec);
      if (!ec && !rel.empty()) file = rel;
    }
    root["weights"] = {{"file", file.generic_string()}, {"prefix", weights->prefix}};
  }
  return root.dump(2) + "\n";
}

}  // namespace quindle::platform::ml
