#pragma once
// Writing libxml2 DOM nodes back as text. Nodes taken out of their document are written the way a
// browser-style DOM serializer writes them, so that preserved resources keep a stable, familiar
// form: attribute values escape < > & " tab LF CR, text escapes < & > (and a CR, which would
// otherwise read back as a line feed), childless elements close
// with "/>", and a detached element declares the prefixes it uses that only an ancestor declared.
// Entity references are written as references and never expanded.
#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::xml {

// libxml2 strings are UTF-8 bytes.
inline std::string_view view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// "prefix:local" or "local".
std::string qualifiedName(const xmlNode* node);
std::string qualifiedName(const xmlAttr* attr);

// The value of an attribute as the document holds it: text with character and predefined entity
// references decoded; any other entity reference kept as "&name;" (never expanded).
std::string attributeValue(const xmlAttr* attr);

// libxml2 keeps namespace declarations apart from the other attributes. For an element that has
// both, this holds the attribute names in the order the source wrote them.
using AttributeOrder = std::unordered_map<const xmlNode*, std::vector<std::string>>;

// Every attribute of an element as [name, value] in document order, namespace declarations
// ("xmlns", "xmlns:p") included; without an order for the element, declarations come first.
std::vector<std::pair<std::string, std::string>> attributesOf(const xmlNode* element,
                                                              const AttributeOrder* order = nullptr);

// Names of the attributes in a start tag, in order; `tag` starts at its "<".
std::vector<std::string> startTagAttributeNames(std::string_view tag);

// The value of the attribute with this qualified name, or nullptr when there is none.
const xmlAttr* findAttribute(const xmlNode* element, std::string_view qualified);

// Appends `text`, writing replacement(c) in place of every byte c for which it is not null.
template <class Replacement>
void appendReplacing(std::string& out, std::string_view text, Replacement replacement) {
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* rep = replacement(text[i]);
    if (!rep) continue;
    out.append(text, from, i - from);
    out += rep;
    from = i + 1;
  }
  out.append(text, from, std::string_view::npos);
}

// Escapes for the detached serializer.
void appendEscapedText(std::string& out, std::string_view text);       // < & > CR
void appendEscapedAttribute(std::string& out, std::string_view value);  // < > & " \t \n \r

// The text of a node serialized on its own, outside its document.
std::string serializeDetached(const xmlNode* node, const AttributeOrder* order = nullptr);

}  // namespace quillet::xml
