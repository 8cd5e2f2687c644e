#include "project/loader.hpp"

namespace quillet {

void LastKnownTexts::adopt(std::string root, OrderedMap<std::string> texts) {
  root_ = std::move(root);
  texts_ = std::move(texts);
}

const std::string* LastKnownTexts::get(const std::string& relPath) const { return texts_.find(relPath); }

void LastKnownTexts::set(const std::string& relPath, std::string text) { texts_.set(relPath, std::move(text)); }

void LastKnownTexts::erase(const std::string& relPath) { texts_.erase(relPath); }

}  // namespace quillet
