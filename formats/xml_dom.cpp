/*
 * Writes a libxml2 node as standalone text, outside its document. serializeDetached seeds the
 * namespace bindings for the root, and writeNode dispatches on node type. writeElement writes an
 * element's tag, its namespace declarations and attributes in the recorded source order, any
 * declaration a used prefix lacks, and then recurses into the children with the extended bindings.
 * The other helpers read names, values and attribute order, from the DOM or from raw start-tag
 * text, and escape text and attribute values.
 */
#include "formats/xml_dom.hpp"

#include <algorithm>
#include <optional>

namespace quillet::xml {

namespace {

// The xml prefix is bound implicitly and the xmlns namespace is never declared, so
// needsDeclaration skips both.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// A namespace binding in scope while writing; a null prefix (not "") stands for the node's own
// namespace seeded before the walk, which never matches a real prefix.
struct Binding {
  std::optional<std::string> prefix;
  std::string uri;
};

// Whether a node with this prefix and namespace needs a declaration given the bindings in scope.
bool needsDeclaration(std::string_view prefix, const xmlChar* href, const std::vector<Binding>& visible) {
  std::string_view uri = view(href);
  if (uri.empty()) return false;
  if ((prefix == "xml" && uri == kXmlNamespace) || uri == kXmlnsNamespace) return false;
  // Bindings are searched from the innermost outward, so a nearer redeclaration shadows an outer
  // one: with [a→u1, a→u2] in scope, prefix a with u1 needs a declaration. A seeded binding with a
  // null prefix never matches here.
  for (size_t i = visible.size(); i-- > 0;)
    if (visible[i].prefix && *visible[i].prefix == prefix) return visible[i].uri != uri;
  return true;
}

void writeNode(std::string& out, const xmlNode* node, const std::vector<Binding>& visible, const AttributeOrder* order);

template <class Item>
void sortBySource(std::vector<Item>& items, const xmlNode* element, const AttributeOrder* order) {
  if (!order) return;
  auto it = order->find(element);
  if (it == order->end()) return;
  const std::vector<std::string>& names = it->second;
  auto rank = [&](const Item& item) {
    // A name missing from the recorded list ranks at names.size(). With names [b, xmlns], the
    // items xmlns, a, b come out as b, xmlns, a: listed names in source order, then the rest in
    // their original order, because stable_sort keeps it.
    return static_cast<size_t>(std::find(names.begin(), names.end(), item.name) - names.begin());
  };
  std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return rank(a) < rank(b); });
}

void writeElement(std::string& out, const xmlNode* n, const std::vector<Binding>& visible, const AttributeOrder* order) {
  std::string name = qualifiedName(n);
  std::string_view prefix = n->ns ? view(n->ns->prefix) : std::string_view();
  std::string written = name;
  if (prefix.empty() && n->ns && n->ns->href) {
    // An unprefixed element in a namespace: written with a prefix when that namespace is in scope
    // under one and is not the default namespace here.
    std::string_view uri = view(n->ns->href);
    // The element's own default declaration wins. Otherwise only an in-scope binding with an empty
    // (not null) prefix and the same URI counts as the default.
    std::optional<std::string> defaultNs;
    for (const xmlNs* d = n->nsDef; d; d = d->next)
      if (!d->prefix) {
        defaultNs = std::string(view(d->href));
        break;
      }
    if (!defaultNs)
      for (size_t i = visible.size(); i-- > 0;)
        if (visible[i].prefix && visible[i].prefix->empty() && visible[i].uri == uri) {
          defaultNs = visible[i].uri;
          break;
        }
    // When this namespace is not the default here, the innermost binding for its URI decides. A
    // real prefix is borrowed; an empty or null (seeded) prefix leaves the name unprefixed.
    if (!defaultNs || *defaultNs != uri)
      for (size_t i = visible.size(); i-- > 0;)
        if (visible[i].uri == uri) {
          if (visible[i].prefix && !visible[i].prefix->empty()) written = *visible[i].prefix + ":" + name;
          break;
        }
  }
  out += '<';
  out += written;
  // A copy, so declarations made on this element reach only its attributes and descendants, never
  // its siblings.
  std::vector<Binding> inner = visible;
  for (const xmlNs* d = n->nsDef; d; d = d->next)
    inner.push_back({std::string(view(d->prefix)), std::string(view(d->href))});
  auto attribute = [&](std::string_view attrName, std::string_view value) {
    out += ' ';
    out += attrName;
    out += "=\"";
    appendEscapedAttribute(out, value);
    out += '"';
  };
  // Declarations and attributes in source order; each prefixed attribute first declares its
  // prefix when the bindings in scope do not.
  struct Item {
    const xmlNs* decl;
    const xmlAttr* attr;
    std::string name;
  };
  std::vector<Item> items;
  for (const xmlNs* d = n->nsDef; d; d = d->next)
    items.push_back({d, nullptr, d->prefix ? "xmlns:" + std::string(view(d->prefix)) : std::string("xmlns")});
  for (const xmlAttr* a = n->properties; a; a = a->next) items.push_back({nullptr, a, qualifiedName(a)});
  sortBySource(items, n, order);
  for (const Item& item : items) {
    if (item.decl) {
      attribute(item.name, view(item.decl->href));
      continue;
    }
    const xmlAttr* a = item.attr;
    if (a->ns) {
      std::string_view p = view(a->ns->prefix);
      // Pushing the new binding into inner keeps a second attribute with the same prefix from
      // declaring it again.
      if (needsDeclaration(p, a->ns->href, inner)) {
        attribute(p.empty() ? std::string("xmlns") : "xmlns:" + std::string(p), view(a->ns->href));
        inner.push_back({std::string(p), std::string(view(a->ns->href))});
      }
    }
    // Entity references in the value stay references.
    out += ' ';
    out += item.name;
    out += "=\"";
    // Only text and entity-reference children are written, the same way attributeValue reads them
    // but escaped.
    for (const xmlNode* c = a->children; c; c = c->next) {
      if (c->type == XML_TEXT_NODE) {
        appendEscapedAttribute(out, view(c->content));
      } else if (c->type == XML_ENTITY_REF_NODE) {
        out += '&';
        out += view(c->name);
        out += ';';
      }
    }
    out += '"';
  }
  // The element's own namespace is declared after its attributes, and only when no borrowed prefix
  // was applied. For a seeded root, prefix "" never matches the nullopt binding, so xmlns="uri" is
  // written.
  if (written == name && n->ns && needsDeclaration(prefix, n->ns->href, inner)) {
    attribute(prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix), view(n->ns->href));
    inner.push_back({std::string(prefix), std::string(view(n->ns->href))});
  }
  if (!n->children) {
    out += "/>";
    return;
  }
  out += '>';
  // Children see inner, which includes every declaration this element wrote.
  for (const xmlNode* c = n->children; c; c = c->next) writeNode(out, c, inner, order);
  out += "</";
  out += written;
  out += '>';
}

void writeNode(std::string& out, const xmlNode* node, const std::vector<Binding>& visible, const AttributeOrder* order) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      writeElement(out, node, visible, order);
      break;
    case XML_TEXT_NODE:
      appendEscapedText(out, view(node->content));
      break;
    case XML_CDATA_SECTION_NODE: {
      // A "]]>" inside the data is split over two sections so the text reads back the same.
      std::string_view data = view(node->content);
      out += "<![CDATA[";
      // For "a]]>b", each "]]>" ends the section after "]]" and opens a new one for ">". This
      // gives <![CDATA[a]]]]><![CDATA[>b]]>, which reads back as a]]>b.
      for (size_t at; (at = data.find("]]>")) != std::string_view::npos; data.remove_prefix(at + 3)) {
        out += data.substr(0, at);
        out += "]]]]><![CDATA[>";
      }
      out += data;
      out += "]]>";
      break;
    }
    // Comment and processing-instruction content is written without escaping. Node types not
    // listed below produce no output.
    case XML_COMMENT_NODE:
      out += "<!--";
      out += view(node->content);
      out += "-->";
      break;
    case XML_PI_NODE:
      out += "<?";
      out += view(node->name);
      out += ' ';
      out += view(node->content);
      out += "?>";
      break;
    case XML_ENTITY_REF_NODE:
      out += '&';
      out += view(node->name);
      out += ';';
      break;
    default:
      break;
  }
}

}  // namespace

std::string qualifiedName(const xmlNode* node) {
  std::string name;
  // A default-namespace binding has no prefix, so such a name comes out local only.
  if (node->ns && node->ns->prefix) {
    name = view(node->ns->prefix);
    name += ':';
  }
  name += view(node->name);
  return name;
}

std::string qualifiedName(const xmlAttr* attr) {
  std::string name;
  if (attr->ns && attr->ns->prefix) {
    name = view(attr->ns->prefix);
    name += ':';
  }
  name += view(attr->name);
  return name;
}

std::string attributeValue(const xmlAttr* attr) {
  std::string value;
  for (const xmlNode* c = attr->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE) {
      value += view(c->content);
    } else if (c->type == XML_ENTITY_REF_NODE) {
      value += '&';
      value += view(c->name);
      value += ';';
    }
  }
  return value;
}

std::vector<std::pair<std::string, std::string>> attributesOf(const xmlNode* element, const AttributeOrder* order) {
  struct Item {
    std::string name;
    std::string value;
  };
  std::vector<Item> items;
  // Declarations go before ordinary attributes. Without a recorded order for this element,
  // sortBySource leaves them there.
  for (const xmlNs* d = element->nsDef; d; d = d->next)
    items.push_back({d->prefix ? "xmlns:" + std::string(view(d->prefix)) : std::string("xmlns"), std::string(view(d->href))});
  for (const xmlAttr* a = element->properties; a; a = a->next) items.push_back({qualifiedName(a), attributeValue(a)});
  sortBySource(items, element, order);
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(items.size());
  for (auto& item : items) out.emplace_back(std::move(item.name), std::move(item.value));
  return out;
}

// Index 1 skips the "<", and the first loop then skips the element name. Each attribute name runs
// to whitespace or "=", and its value is skipped whole from quote to matching quote. For <a x="1"
// y='>'>, the result is x, y: the ">" inside the value does not end the scan. An unclosed quote or
// a value with no quote ends it.
std::vector<std::string> startTagAttributeNames(std::string_view tag) {
  std::vector<std::string> names;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 1;
  while (i < tag.size() && !space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  while (i < tag.size()) {
    while (i < tag.size() && space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') break;
    size_t start = i;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '=') ++i;
    names.emplace_back(tag.substr(start, i - start));
    while (i < tag.size() && tag[i] != '"' && tag[i] != '\'') ++i;
    if (i >= tag.size()) break;
    size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) break;
    i = close + 1;
  }
  return names;
}

// Compares qualified names one by one. Namespace declarations are not in properties, so "xmlns:p"
// is never found here.
const xmlAttr* findAttribute(const xmlNode* element, std::string_view qualified) {
  for (const xmlAttr* a = element->properties; a; a = a->next)
    if (qualifiedName(a) == qualified) return a;
  return nullptr;
}

void appendEscapedText(std::string& out, std::string_view text) {
  appendReplacing(out, text, [](char c) -> const char* {
    switch (c) {
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '&': return "&amp;";
      // Only a character reference puts a CR into text; written raw it would read back as a
      // line feed.
      case '\r': return "&#13;";
      default: return nullptr;
    }
  });
}

// Tab, LF and CR are written as character references, because XML attribute-value normalization
// would read them back raw as spaces.
void appendEscapedAttribute(std::string& out, std::string_view value) {
  appendReplacing(out, value, [](char c) -> const char* {
    switch (c) {
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '&': return "&amp;";
      case '"': return "&quot;";
      case '\t': return "&#9;";
      case '\n': return "&#10;";
      case '\r': return "&#13;";
      default: return nullptr;
    }
  });
}

std::string serializeDetached(const xmlNode* node, const AttributeOrder* order) {
  std::vector<Binding> visible;
  // An unprefixed element in a namespace that no ancestor binds to a prefix starts with that
  // namespace seeded as in scope without a prefix, so it declares it as its default namespace.
  if (node->type == XML_ELEMENT_NODE && node->ns && node->ns->href && !node->ns->prefix) {
    bool prefixed = false;
    for (const xmlNode* p = node; p && p->type == XML_ELEMENT_NODE && !prefixed; p = p->parent)
      for (const xmlNs* d = p->nsDef; d; d = d->next)
        if (d->prefix && view(d->href) == view(node->ns->href)) prefixed = true;
    if (!prefixed) visible.push_back({std::nullopt, std::string(view(node->ns->href))});
  }
  std::string out;
  writeNode(out, node, visible, order);
  return out;
}

}  // namespace quillet::xml
