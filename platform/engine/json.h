// A small JSON reader over rapidjson: parse with an error offset, member tests, reads with defaults.
#pragma once
#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pf {

// A read-only view of one value. A missing member or index gives a null view, so chains like
// doc.root()["room"]["players"].at(2).getText("name") never fail; they read the default.
class JsonValue {
 public:
  JsonValue() = default;
  explicit JsonValue(const rapidjson::Value* v) : v_(v) {}

  bool valid() const { return v_ != nullptr; }  // false for missing members
  bool isNull() const { return !v_ || v_->IsNull(); }
  bool isObject() const { return v_ && v_->IsObject(); }
  bool isArray() const { return v_ && v_->IsArray(); }
  bool isString() const { return v_ && v_->IsString(); }
  bool isNumber() const { return v_ && v_->IsNumber(); }
  bool isBool() const { return v_ && v_->IsBool(); }

  bool has(const char* key) const;
  JsonValue operator[](const char* key) const;  // member (null view when missing or not an object)
  JsonValue at(size_t i) const;                 // array element (null view out of range)
  size_t size() const;                          // array length or member count
  std::vector<std::string> keys() const;        // object members in document order

  // The value itself. Numbers and texts convert to each other where it is exact ("12" reads as 12,
  // 12 reads as "12"); anything else gives the default.
  std::string asText(const std::string& def = "") const;
  int64_t asInt64(int64_t def = 0) const;
  int asInt(int def = 0) const;    // the default also when out of int range
  double asDouble(double def = 0) const;
  bool asBool(bool def = false) const;  // true/false, numbers (non-zero), "true"/"false"/"1"/"0"

  // Member reads with defaults.
  std::string getText(const char* key, const std::string& def = "") const { return (*this)[key].asText(def); }
  int getInt(const char* key, int def = 0) const { return (*this)[key].asInt(def); }
  int64_t getInt64(const char* key, int64_t def = 0) const { return (*this)[key].asInt64(def); }
  double getDouble(const char* key, double def = 0) const { return (*this)[key].asDouble(def); }
  bool getBool(const char* key, bool def = false) const { return (*this)[key].asBool(def); }

  const rapidjson::Value* raw() const { return v_; }

 private:
  const rapidjson::Value* v_ = nullptr;
};

// Deepest nesting of arrays and objects the library's own readers of outside texts accept (netplay
// texts, the launch JSON, the hint file): far beyond what they use, and small enough that code
// walking such a document recursively stays safe.
const int kJsonMaxDepth = 64;

// Parses with rapidjson's iterative parser (no recursion, whatever the nesting) and refuses input
// nested deeper than maxDepth. False on error (doc then holds null); error gets the reason and
// offset the byte where parsing stopped.
bool parseJsonDocument(rapidjson::Document& doc, const char* data, size_t size, int maxDepth = kJsonMaxDepth,
                       std::string* error = nullptr, size_t* offset = nullptr);

class Json {
 public:
  // Whole input must be one JSON value (trailing bytes are an error). Nesting depth does not
  // touch the stack. False on error: errorOffset() and error() tell where and why.
  bool parse(const std::string& text) { return parse(text.data(), text.size()); }
  bool parse(const char* data, size_t size);
  bool ok() const { return ok_; }
  size_t errorOffset() const { return errorOffset_; }
  const std::string& error() const { return error_; }
  JsonValue root() const { return ok_ ? JsonValue(&doc_) : JsonValue(); }
  const rapidjson::Document& doc() const { return doc_; }

  // Text escaped as a JSON string literal, quotes included (for writers).
  static std::string quote(const std::string& text);

 private:
  rapidjson::Document doc_;
  bool ok_ = false;
  size_t errorOffset_ = 0;
  std::string error_;
};

}  // namespace pf
