/*
 * Works out how far a translation may grow and how long a message can render. budgetOf turns a
 * source length, or an explicit maximum, into a limit. longestRenderingOf expands a message with
 * exactly one plural or select block into its longest branch. maxLengthOf reads the maximum from
 * key metadata.
 */
#include "checks/budget.hpp"

#include <algorithm>
#include <cmath>

#include "core/message.hpp"
#include "core/text.hpp"

namespace quillet {

std::optional<Budget> budgetOf(size_t sourceLength, std::optional<size_t> maxLength) {
  if (maxLength) return Budget{*maxLength, false};
  // With no maximum, an empty source gets no budget at all, so it never produces an expansion
  // finding.
  if (sourceLength == 0) return std::nullopt;
  // Each row caps the source length at `upTo` and multiplies by `ratio`. The largest product,
  // rounded up and never below 12, is the limit. For 25 units the rows give 30, 40, 45, 40, 35 and
  // 33, so the limit is 45. For 4 units the best row gives 12.
  static const std::pair<double, double> rows[] = {{10, 3}, {20, 2}, {30, 1.8}, {50, 1.6}, {70, 1.4}, {INFINITY, 1.3}};
  double best = 12;
  for (auto [upTo, ratio] : rows) best = std::max(best, std::ceil(std::min(static_cast<double>(sourceLength), upTo) * ratio));
  return Budget{static_cast<size_t>(best), true};
}

// The longest rendering of a text given its parse with tags read as text.
std::string longestRenderingOf(const std::string& text, const IcuParseResult& parsed) {
  // An unparsed text, zero blocks, two or more blocks, or any part that branchText cannot flatten
  // all fall back to the text unchanged.
  if (!parsed.ok) return text;
  size_t blocks = 0, at = 0;
  for (size_t i = 0; i < parsed.elements.size(); ++i)
    if (parsed.elements[i].type == IcuType::Plural || parsed.elements[i].type == IcuType::Select) {
      ++blocks;
      at = i;
    }
  if (blocks != 1) return text;
  auto prefix = branchText(IcuElements(parsed.elements.begin(), parsed.elements.begin() + static_cast<std::ptrdiff_t>(at)));
  auto suffix = branchText(IcuElements(parsed.elements.begin() + static_cast<std::ptrdiff_t>(at) + 1, parsed.elements.end()));
  if (!prefix || !suffix) return text;
  std::string best;
  size_t bestLen = 0;
  bool any = false;
  for (const auto& opt : parsed.elements[at].options) {
    auto b = branchText(opt.value);
    if (!b) return text;
    std::string r = *prefix + *b + *suffix;
    size_t len = utf16Length(r);
    if (!any || len > bestLen) {
      best = std::move(r);
      bestLen = len;
      any = true;
    }
  }
  return any ? best : text;
}

std::string longestRendering(const std::string& text, const IcuOptions& noTag) {
  if (text.find('{') == std::string::npos) return text;
  return longestRenderingOf(text, parseIcu(text, noTag));
}

std::optional<size_t> maxLengthOf(const KeyMetadata* meta) {
  const JsonValue* v = meta ? meta->find("x-max-length") : nullptr;
  if (!v || !v->isNumber()) return std::nullopt;
  double d = v->asNumber();
  // The negated comparison also rejects NaN. Values above 2^53−1 or with a fraction are refused
  // rather than rounded.
  if (!(d >= 1) || d > 9007199254740991.0 || d != std::floor(d)) return std::nullopt;
  return static_cast<size_t>(d);
}

}  // namespace quillet
