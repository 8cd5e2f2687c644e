#pragma once
// The reader's fast path, for the formats that build their model straight from simdjson's document
// instead of from a JsonValue tree. A text the document accepts is one the strict reader accepts,
// with the same content, except that simdjson reads "-0" as the integer 0; anything a format does
// not take as it is goes to readJson, which words every error.
#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_detail.hpp"

namespace quillet {

// Containers nest at most this deep in a text the reader accepts.
using json_detail::kMaxDepth;

// simdjson's document of a text, held by the calling thread's parser while the object lives (a
// read made meanwhile on the same thread uses a parser of its own).
class JsonDocument {
 public:
  explicit JsonDocument(std::string_view text);
  ~JsonDocument();
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  // Nothing when simdjson rejects the text.
  const std::optional<simdjson::dom::element>& root() const { return root_; }

  struct State;

 private:
  State* state_;
  std::unique_ptr<State> own_;
  std::optional<simdjson::dom::element> root_;
};

// The JsonValue of an element that stands `depth` containers deep; nothing when it nests deeper
// than the reader allows.
std::optional<JsonValue> jsonValueFromDom(simdjson::dom::element e, size_t depth);

struct DomMember {
  std::string_view name;
  simdjson::dom::element value;
};

// The members of an object in JavaScript's own-property order (canonical array indices first,
// ascending), into `out`; false when a name repeats, which the model-building readers leave to the
// reader's own handling of repeats.
bool distinctMembersInOrder(simdjson::dom::object object, std::vector<DomMember>& out);

}  // namespace quillet
