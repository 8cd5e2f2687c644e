// Cleaning of exception texts before they are shown to the user.
#include "core/regex.hpp"
#include "project/loader.hpp"

namespace quillet {

std::string cleanErrorMessage(std::string_view message) {
  static const Regex kJsonToken(R"(Unexpected token '.+?', (?:\.\.\.)?"[\s\S]*?"(?:\.\.\.)? is not valid JSON)");
  static const Regex kQuotedPath(R"('((?:[A-Za-z]:[\\/]|\\\\|\/)[^']*)')");
  std::string text =
      kJsonToken.replaceAll(message, [](const RegexMatch&) { return std::string("malformed JSON (unexpected token)"); });
  // An absolute path tells the reader nothing the file name does not, and may expose the user's folders.
  text = kQuotedPath.replaceAll(text, [](const RegexMatch& m) {
    std::string_view path = m.group(1);
    size_t cut = path.find_last_of("/\\");
    return "'" + std::string(cut == std::string_view::npos ? path : path.substr(cut + 1)) + "'";
  });
  size_t eol = text.find('\n');
  if (eol != std::string::npos) text.resize(eol);
  return text;
}

}  // namespace quillet
