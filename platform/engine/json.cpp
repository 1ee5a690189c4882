#include "engine/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pf {
namespace {

// Counts nesting only; the real parse follows once the text passed.
struct DepthCheck : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthCheck> {
  explicit DepthCheck(int max) : max_(max) {}
  bool Default() { return true; }
  bool StartObject() { return ++depth_ <= max_; }
  bool EndObject(rapidjson::SizeType) { --depth_; return true; }
  bool StartArray() { return ++depth_ <= max_; }
  bool EndArray(rapidjson::SizeType) { --depth_; return true; }
  int max_;
  int depth_ = 0;
};

bool parseInt64(const std::string& s, int64_t* out) {
  if (s.empty() || s.size() > 32) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  *out = v;
  return true;
}

bool parseDouble(const std::string& s, double* out) {
  if (s.empty() || s.size() > 64) return false;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

bool JsonValue::has(const char* key) const {
  return key && v_ && v_->IsObject() && v_->FindMember(key) != v_->MemberEnd();
}

JsonValue JsonValue::operator[](const char* key) const {
  if (!key || !v_ || !v_->IsObject()) return JsonValue();
  auto it = v_->FindMember(key);
  return it == v_->MemberEnd() ? JsonValue() : JsonValue(&it->value);
}

JsonValue JsonValue::at(size_t i) const {
  if (!v_ || !v_->IsArray() || i >= v_->Size()) return JsonValue();
  return JsonValue(&(*v_)[rapidjson::SizeType(i)]);
}

size_t JsonValue::size() const {
  if (!v_) return 0;
  if (v_->IsArray()) return v_->Size();
  if (v_->IsObject()) return v_->MemberCount();
  return 0;
}

std::vector<std::string> JsonValue::keys() const {
  std::vector<std::string> out;
  if (!v_ || !v_->IsObject()) return out;
  for (auto it = v_->MemberBegin(); it != v_->MemberEnd(); ++it)
    out.emplace_back(it->name.GetString(), it->name.GetStringLength());
  return out;
}

std::string JsonValue::asText(const std::string& def) const {
  if (!v_) return def;
  if (v_->IsString()) return std::string(v_->GetString(), v_->GetStringLength());
  if (v_->IsInt64()) return std::to_string(v_->GetInt64());
  if (v_->IsUint64()) return std::to_string(v_->GetUint64());
  if (v_->IsDouble()) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    if (w.Double(v_->GetDouble())) return sb.GetString();
  }
  return def;
}

int64_t JsonValue::asInt64(int64_t def) const {
  if (!v_) return def;
  if (v_->IsInt64()) return v_->GetInt64();
  if (v_->IsDouble() || v_->IsUint64()) {
    double d = v_->GetDouble();
    // Only whole numbers inside the range; 2^63 itself is out.
    if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
      return int64_t(d);
    return def;
  }
  if (v_->IsString()) {
    int64_t v;
    if (parseInt64(std::string(v_->GetString(), v_->GetStringLength()), &v)) return v;
  }
  return def;
}

int JsonValue::asInt(int def) const {
  const int64_t sentinel = std::numeric_limits<int64_t>::min();
  int64_t v = asInt64(sentinel);
  if (v == sentinel || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return def;
  return int(v);
}

double JsonValue::asDouble(double def) const {
  if (!v_) return def;
  if (v_->IsNumber()) return v_->GetDouble();
  if (v_->IsString()) {
    double d;
    if (parseDouble(std::string(v_->GetString(), v_->GetStringLength()), &d)) return d;
  }
  return def;
}

bool JsonValue::asBool(bool def) const {
  if (!v_) return def;
  if (v_->IsBool()) return v_->GetBool();
  if (v_->IsNumber()) return v_->GetDouble() != 0;
  if (v_->IsString()) {
    std::string s(v_->GetString(), v_->GetStringLength());
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
  }
  return def;
}

bool parseJsonDocument(rapidjson::Document& doc, const char* data, size_t size, int maxDepth, std::string* error,
                       size_t* offset) {
  static const char kEmpty[] = "";
  if (!data) {
    data = kEmpty;
    size = 0;
  }
  doc.SetNull();
  {
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(data, size);
    DepthCheck check(maxDepth);
    rapidjson::ParseResult r = reader.Parse<rapidjson::kParseIterativeFlag>(ms, check);
    if (!r) {
      if (error)
        *error = r.Code() == rapidjson::kParseErrorTermination
                     ? "nesting deeper than " + std::to_string(maxDepth)
                     : std::string(rapidjson::GetParseError_En(r.Code()));
      if (offset) *offset = r.Offset();
      return false;
    }
  }
  doc.Parse<rapidjson::kParseIterativeFlag>(data, size);
  if (doc.HasParseError()) {
    if (error) *error = rapidjson::GetParseError_En(doc.GetParseError());
    if (offset) *offset = doc.GetErrorOffset();
    doc.SetNull();
    return false;
  }
  return true;
}

bool Json::parse(const char* data, size_t size) {
  ok_ = false;
  errorOffset_ = 0;
  error_.clear();
  if (!data && size > 0) {
    error_ = "no input";
    return false;
  }
  doc_.SetNull();
  doc_.GetAllocator().Clear();
  static const char kEmpty[] = "";
  doc_.Parse<rapidjson::kParseIterativeFlag>(data ? data : kEmpty, size);
  if (doc_.HasParseError()) {
    errorOffset_ = doc_.GetErrorOffset();
    error_ = rapidjson::GetParseError_En(doc_.GetParseError());
    doc_.SetNull();
    return false;
  }
  ok_ = true;
  return true;
}

std::string Json::quote(const std::string& text) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.String(text.data(), rapidjson::SizeType(text.size()));
  return std::string(sb.GetString(), sb.GetSize());
}

}  // namespace pf
