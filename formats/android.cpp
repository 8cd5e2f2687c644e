/*
 * Reads and writes Android string resource XML through libxml2. Each <string> becomes an entry and
 * each <plurals> a set of forms, with per-key metadata for descriptions, comments and
 * translatability. Everything else needed to write the file back is kept as JSON text in
 * globalAttributes under "x-android-*" names: other elements, comments, attributes, the DOCTYPE,
 * markup flags and the encoding. parse depends on readXml, which collects problems and attribute
 * order through thread-local pointers set only for one parse. serialize rebuilds the document from
 * those attributes in a fixed order and converts it to the file's encoding last. Message texts
 * that hold markup are parsed again inside a wrapper element to write them.
 */
#include "formats/android.hpp"

#include <iconv.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <memory>
#include <set>

#include "core/profile.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "formats/xml_dom.hpp"

namespace quillet {

namespace {

using xml::view;
using AttrList = std::vector<std::pair<std::string, std::string>>;

// Declared on the written root when a tools:locale attribute is added and no xmlns:tools is
// already present.
constexpr std::string_view kToolsNamespace = "http://schemas.android.com/tools";

// ---- small text helpers ----

// JavaScript's white space set (what \s matches).
bool isJsSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// An empty text counts as blank.
bool blank(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (!isJsSpace(decodeWtf8(s, i))) return false;
  return true;
}

// Runs of white space collapsed to one space, ends trimmed.
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool pendingSpace = false;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = decodeWtf8(s, i);
    if (isJsSpace(c)) {
      pendingSpace = true;
      continue;
    }
    // A space is written only before a following non-space character and only after some output,
    // so leading and trailing runs disappear. For example, "  a \n b " becomes "a b".
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out.append(s, start, i - start);
  }
  return out;
}

// ASCII letters only; any byte of 0x80 or above is left unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- libxml2 reading ----

struct XmlProblem {
  int code;
  int line;
  // Filled from the int2 field of libxml2's error, which holds the column.
  int column;
  std::string message;
};

// Points at the problem list of the parse running on this thread; it is null at any other time, so
// stray errors are dropped.
thread_local std::vector<XmlProblem>* tProblems = nullptr;

// Keeps only fatal errors, flattening the message to one line and trimming the trailing newline
// libxml2 appends.
void collectProblem(void*, xmlErrorPtr e) {
  if (!tProblems || !e || e->level != XML_ERR_FATAL) return;
  std::string message = e->message ? e->message : "XML error";
  for (char& c : message)
    if (c == '\n') c = ' ';
  while (!message.empty() && message.back() == ' ') message.pop_back();
  tProblems->push_back({e->code, e->line, e->int2, std::move(message)});
}

// An entity reference that nothing declares stays a reference ("&name;"): it resolves to an empty
// entity held by a side document, so libxml2 records a reference node instead of dropping it.
thread_local xmlDoc* tUnknownEntities = nullptr;

xmlEntityPtr lookUpEntity(void* ctx, const xmlChar* name) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  xmlEntityPtr entity = xmlSAX2GetEntity(ctx, name);
  // Inside the DTD the normal result is returned unchanged, so declarations behave normally. Only
  // references in the document body get the placeholder.
  if (entity || ctxt->inSubset) return entity;
  if (!tUnknownEntities) {
    // The side document is created on the first unknown name of a parse. It is given an internal
    // subset so that xmlAddDocEntity has somewhere to store the empty entities.
    tUnknownEntities = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (!tUnknownEntities) return nullptr;
    xmlCreateIntSubset(tUnknownEntities, reinterpret_cast<const xmlChar*>("x"), nullptr, nullptr);
  }
  entity = xmlGetDocEntity(tUnknownEntities, name);
  if (!entity)
    entity = xmlAddDocEntity(tUnknownEntities, name, XML_INTERNAL_GENERAL_ENTITY, nullptr, nullptr,
                             reinterpret_cast<const xmlChar*>(""));
  return entity;
}

void silence(void*, const char*, ...) {}

struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

struct ParsedXml {
  DocPtr doc;
  // Source order of the attributes of elements that declare namespaces and have other attributes.
  xml::AttributeOrder attributeOrder;
};

thread_local xml::AttributeOrder* tAttributeOrder = nullptr;

// libxml2 hands namespace declarations and attributes over separately; for an element that has
// both, the start tag (still in the parser's buffer, ending where the parser stands) gives their
// order. "<" cannot occur inside a start tag, so the last one before the cursor opens it.
void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                  const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
  // The default handler runs first, so ctxt->node is the element just built, which becomes the key
  // of the order map.
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  // Order is recorded only when declarations and attributes are both present; otherwise
  // attributesOf needs no help.
  if (!tAttributeOrder || nbNamespaces == 0 || nbAttributes == 0 || !ctxt->node || !ctxt->input) return;
  const xmlChar* base = ctxt->input->base;
  const xmlChar* cur = ctxt->input->cur;
  const xmlChar* open = cur;
  while (open > base && *open != '<') --open;
  // No "<" found between the buffer start and the cursor: the order is not recorded for this
  // element.
  if (*open != '<') return;
  (*tAttributeOrder)[ctxt->node] =
      xml::startTagAttributeNames(std::string_view(reinterpret_cast<const char*>(open), static_cast<size_t>(cur - open)));
}

// Parses in recover mode and reports every fatal error; the caller decides which it tolerates.
// Never substitutes entities, loads a DTD or touches the network.
ParsedXml readXml(std::string_view bytes, std::vector<XmlProblem>& problems, bool wantOrder) {
  // libxml2 is initialised once per process, the first time any XML is read.
  static const bool initialized = (xmlInitParser(), true);
  (void)initialized;
  ParsedXml result;
  // xmlCreateMemoryParserCtxt takes an int length.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    problems.push_back({XML_ERR_INTERNAL_ERROR, 0, 0, "file too large"});
    return result;
  }
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
  if (!ctxt) {
    problems.push_back({XML_ERR_DOCUMENT_EMPTY, 1, 1, "Document is empty"});
    return result;
  }
  ctxt->sax->serror = collectProblem;
  ctxt->sax->getEntity = lookUpEntity;
  // XML_PARSE_RECOVER keeps building a tree after fatal errors, so the caller can list problems
  // and still decide to accept undeclared entities.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_RECOVER);
  if (wantOrder) ctxt->sax->startElementNs = startElement;
  // The thread-local sinks are saved and restored, so a parse started while another is in progress
  // on the same thread leaves the outer one's pointers intact.
  std::vector<XmlProblem>* saved = tProblems;
  tProblems = &problems;
  xmlDoc* savedEntities = tUnknownEntities;
  // Each parse starts its own side document of placeholder entities and frees it at the end.
  tUnknownEntities = nullptr;
  xml::AttributeOrder* savedOrder = tAttributeOrder;
  tAttributeOrder = &result.attributeOrder;
  // Errors raised without the parser context (a failed character conversion) reach the
  // process-wide handlers: collect them too, and keep libxml2 from printing anything.
  xmlStructuredErrorFunc savedStructured = xmlStructuredError;
  void* savedStructuredContext = xmlStructuredErrorContext;
  xmlGenericErrorFunc savedGeneric = xmlGenericError;
  void* savedGenericContext = xmlGenericErrorContext;
  xmlSetStructuredErrorFunc(nullptr, collectProblem);
  xmlSetGenericErrorFunc(nullptr, silence);
  xmlParseDocument(ctxt);
  // The process-wide handlers are put back right after parsing, before any other libxml2 call.
  xmlSetStructuredErrorFunc(savedStructuredContext, savedStructured);
  xmlSetGenericErrorFunc(savedGenericContext, savedGeneric);
  tProblems = saved;
  tAttributeOrder = savedOrder;
  // Takes ownership of the tree, which may be null or partial. myDoc is cleared so that
  // xmlFreeParserCtxt does not free it.
  result.doc = DocPtr(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  // The document's reference nodes name these entities but do not point at them.
  if (tUnknownEntities) xmlFreeDoc(tUnknownEntities);
  tUnknownEntities = savedEntities;
  return result;
}

// Undeclared entities are kept as references by lookUpEntity, and XML_ERR_DOCUMENT_END is
// libxml2's report of content after the root element. Every other fatal error rejects the file.
bool tolerated(int code) {
  return code == XML_ERR_UNDECLARED_ENTITY || code == XML_WAR_UNDECLARED_ENTITY || code == XML_ERR_DOCUMENT_END;
}

// The first line that looks like a git conflict marker (seven "<", "=", ">" or "|" then a space,
// a tab or the line end), 1-based, or 0.
size_t conflictMarkerLine(std::string_view text) {
  size_t line = 1;
  for (size_t start = 0; start < text.size(); ++line) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    // The first seven characters must all equal one of "<", "=", ">" or "|", followed by a space,
    // a tab or the line end. For example, "=======" matches, while "========" and "<<<<<<<x" do
    // not.
    if (l.size() >= 7 && std::string_view("<=>|").find(l[0]) != std::string_view::npos &&
        l.find_first_not_of(l[0]) >= 7 && (l.size() == 7 || l[7] == ' ' || l[7] == '\t'))
      return line;
    // CR LF counts as one line break, and a lone CR as one too. Stepping past the last line makes
    // `start` exceed the size, which ends the loop.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return 0;
}

[[noreturn]] void throwXmlError(std::string_view fileName, std::string_view text, const XmlProblem& p) {
  std::string message = "Invalid XML in Android strings file \"" + std::string(fileName) + "\"";
  // The position is added only when libxml2 gave a line.
  if (p.line > 0) message += " (line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ")";
  message += ": " + p.message;
  if (size_t marker = conflictMarkerLine(text))
    message += ". It holds git conflict markers (line " + std::to_string(marker) +
               "): resolve the conflict, keeping the lines from both sides, and remove the markers";
  throw FormatError(message);
}

// ---- character encodings other than UTF-8 ----

bool isUtf8Name(std::string_view name) {
  // Only the spellings "utf-8" and "utf8", case-insensitively, count as UTF-8; any other name goes
  // through iconv.
  std::string n = lower(name);
  return n == "utf-8" || n == "utf8";
}

// Converts with iconv. Going to the file's encoding, a character it cannot hold becomes a character
// reference; coming from it, undecodable bytes throw.
std::string convert(std::string_view in, const std::string& from, const std::string& to, bool charRefs) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // The error names the file's encoding: `to` when writing (charRefs) and `from` when reading.
  if (cd == reinterpret_cast<iconv_t>(-1)) throw FormatError("unsupported encoding " + (charRefs ? to : from));
  std::string out;
  char buffer[4096];
  const char* src = in.data();
  size_t left = in.size();
  while (true) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    // An empty input is passed as a null buffer, which iconv treats as a reset rather than a
    // conversion.
    size_t r = iconv(cd, left ? const_cast<char**>(&src) : nullptr, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r != static_cast<size_t>(-1)) {
      if (left == 0) break;
      continue;
    }
    // The output buffer is full; what it held was already appended, so converting continues into
    // an empty buffer.
    if (errno == E2BIG) continue;
    // When writing, a character the target cannot hold is skipped in the UTF-8 input and replaced
    // by its decimal reference, itself converted. For example, "é" to US-ASCII becomes "&#233;".
    if (charRefs && errno == EILSEQ) {
      size_t at = static_cast<size_t>(src - in.data()), next = at;
      char32_t cp = decodeWtf8(in, next);
      std::string ref = "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
      out += convert(ref, "UTF-8", to, false);
      src = in.data() + next;
      left = in.size() - next;
      continue;
    }
    // Any other failure (undecodable input when reading, or truncated input) closes the descriptor
    // and throws.
    iconv_close(cd);
    throw FormatError("text cannot be converted from " + from + " to " + to);
  }
  // The final call with null input writes any closing shift sequence a stateful encoding needs.
  char* dst = buffer;
  size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buffer, static_cast<size_t>(dst - buffer));
  iconv_close(cd);
  return out;
}

// Whether a text written in this encoding can be read back: its XML declaration must come out as
// ASCII (or as UTF-16/UTF-32, which parsers recognise from the first bytes). Others (UTF-7, say)
// are read but written as UTF-8.
bool writableEncoding(const std::string& name) {
  std::string n = lower(name);
  // UTF-16, UTF-32 and UCS names are accepted without testing, since readers detect them from the
  // first bytes.
  if (startsWith(n, "utf-16") || startsWith(n, "utf-32") || startsWith(n, "ucs")) return true;
  try {
    // The encoding is writable only if the declaration comes out byte for byte as ASCII. An
    // encoding iconv does not know throws inside and counts as not writable.
    return convert("<?xml version=\"1.0\" encoding=\"" + name + "\"?>", "UTF-8", name, false) ==
           "<?xml version=\"1.0\" encoding=\"" + name + "\"?>";
  } catch (const FormatError&) {
    return false;
  }
}

// ---- the DOCTYPE, kept as written ----

// Byte range of the document type declaration in an ASCII-compatible text, found by skipping the
// XML declaration, comments, processing instructions and white space before it.
std::optional<std::pair<size_t, size_t>> findDoctype(std::string_view t) {
  // Returns nothing when anything other than white space, comments or processing instructions
  // comes before the DOCTYPE, or when a construct is unterminated. The end of the range is one
  // past ">".
  size_t i = 0;
  auto skipTo = [&](std::string_view end) {
    size_t at = t.find(end, i);
    if (at == std::string_view::npos) return false;
    i = at + end.size();
    return true;
  };
  while (i < t.size()) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (t.compare(i, 4, "<!--") == 0) {
      if (!skipTo("-->")) return std::nullopt;
    } else if (t.compare(i, 2, "<?") == 0) {
      if (!skipTo("?>")) return std::nullopt;
    } else if (t.compare(i, 9, "<!DOCTYPE") == 0) {
      size_t start = i;
      bool subset = false;
      for (i += 9; i < t.size(); ++i) {
        char d = t[i];
        // Quoted literals are skipped whole, so a ">" inside a system identifier does not end the
        // declaration.
        if (d == '"' || d == '\'') {
          size_t close = t.find(d, i + 1);
          if (close == std::string_view::npos) return std::nullopt;
          i = close;
        } else if (subset && t.compare(i, 4, "<!--") == 0) {
          size_t close = t.find("-->", i + 4);
          if (close == std::string_view::npos) return std::nullopt;
          i = close + 2;
        } else if (subset && t.compare(i, 2, "<?") == 0) {
          size_t close = t.find("?>", i + 2);
          if (close == std::string_view::npos) return std::nullopt;
          i = close + 1;
        } else if (d == '[') {
          subset = true;
        } else if (d == ']') {
          subset = false;
        } else if (d == '>' && !subset) {
          return std::make_pair(start, i + 1);
        }
      }
      return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Names of the general entities a stored DOCTYPE declares.
std::set<std::string, std::less<>> declaredEntities(std::string_view doctype) {
  std::set<std::string, std::less<>> names;
  for (size_t at = 0; (at = doctype.find("<!ENTITY", at)) != std::string_view::npos;) {
    at += 8;
    size_t i = at;
    while (i < doctype.size() && (doctype[i] == ' ' || doctype[i] == '\t' || doctype[i] == '\n' || doctype[i] == '\r')) ++i;
    // Requires white space after "<!ENTITY" and skips parameter entities ("%"). A name that runs
    // to the end of the text stops the scan.
    if (i == at || i >= doctype.size() || doctype[i] == '%') continue;
    size_t end = doctype.find_first_of(" \t\r\n", i);
    if (end == std::string_view::npos) break;
    names.emplace(doctype.substr(i, end - i));
  }
  return names;
}

// ---- markup serialization (the children of a <string> or <item>) ----

void appendEscaped5(std::string& out, std::string_view text, bool attribute) {
  // CR becomes a reference because parsers turn it into LF. In attributes, LF and tab are escaped
  // as well, because attribute-value normalisation would turn them into spaces.
  xml::appendReplacing(out, text, [attribute](char c) -> const char* {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '\'': return "&apos;";
      case '"': return "&quot;";
      // A CR would come back as a line feed; a reference keeps it.
      case '\r': return "&#13;";
      case '\n': return attribute ? "&#10;" : nullptr;
      case '\t': return attribute ? "&#9;" : nullptr;
      default: return nullptr;
    }
  });
}

void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped5(out, value, true);
  out += '"';
}

// Writes nodes in a canonical form: text escaped, CDATA verbatim, entity references as "&name;",
// and elements with explicit end tags (so <b/> becomes <b></b>). Comments and other node types are
// not written.
void appendMarkup(std::string& out, const xmlNode* first, const xml::AttributeOrder* order) {
  for (const xmlNode* n = first; n; n = n->next) {
    switch (n->type) {
      case XML_TEXT_NODE:
        appendEscaped5(out, view(n->content), false);
        break;
      case XML_CDATA_SECTION_NODE:
        out += "<![CDATA[";
        out += view(n->content);
        out += "]]>";
        break;
      case XML_ENTITY_REF_NODE:
        out += '&';
        out += view(n->name);
        out += ';';
        break;
      case XML_ELEMENT_NODE: {
        std::string name = xml::qualifiedName(n);
        out += '<';
        out += name;
        // Passing the recorded order keeps namespace declarations and attributes in their source
        // order.
        for (const auto& [attrName, value] : xml::attributesOf(n, order)) appendAttribute(out, attrName, value);
        out += '>';
        appendMarkup(out, n->children, order);
        out += "</";
        out += name;
        out += '>';
        break;
      }
      default:
        break;
    }
  }
}

bool hasElementChild(const xmlNode* element) {
  for (const xmlNode* c = element->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return true;
  return false;
}

// The message text of a <string> or <item>; `markup` tells whether it holds child elements.
std::string messageText(const xmlNode* element, bool& markup, const xml::AttributeOrder* order) {
  std::string text;
  // With child elements present, the text is the serialised markup. Otherwise it is the raw
  // character data.
  markup = hasElementChild(element);
  if (markup) {
    appendMarkup(text, element->children, order);
    return text;
  }
  // Character data is copied unescaped, so "&lt;" in the file becomes "<". Unknown entity
  // references stay as "&name;", and comments inside the element are left out here; parse stores
  // them separately.
  for (const xmlNode* c = element->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      text += view(c->content);
    } else if (c->type == XML_ENTITY_REF_NODE) {
      text += '&';
      text += view(c->name);
      text += ';';
    }
  }
  return text;
}

// ---- JSON attribute values ----

JsonValue pairList(const AttrList& attrs) {
  // Stored as [[name, value], ...] to keep order and duplicates.
  JsonArray list;
  for (const auto& [name, value] : attrs) list.emplace_back(JsonArray{JsonValue(name), JsonValue(value)});
  return list;
}

JsonArray stringList(const std::vector<std::string>& items) {
  JsonArray list;
  for (const auto& s : items) list.emplace_back(s);
  return list;
}

// Every structured global attribute is JSON text.
std::optional<JsonValue> readAttribute(const LocaleFile& file, std::string_view name) {
  const std::string* text = file.globalAttributes.find(name);
  if (!text) return std::nullopt;
  try {
    return readJson(*text);
  } catch (const JsonError&) {
    // The attribute is absent, or its JSON text does not parse.
    return std::nullopt;  // a damaged attribute contributes nothing
  }
}

// Items that are not strings are skipped; any value that is not an array gives an empty list.
std::vector<std::string> readStringList(const std::optional<JsonValue>& v) {
  std::vector<std::string> out;
  if (v && v->isArray())
    for (const auto& item : v->asArray())
      if (item.isString()) out.push_back(item.asString());
  return out;
}

AttrList readPairs(const JsonValue* v) {
  AttrList out;
  // Only entries that are arrays of exactly two strings are kept; others are skipped.
  if (v && v->isArray())
    for (const auto& item : v->asArray())
      if (item.isArray() && item.asArray().size() == 2 && item.asArray()[0].isString() && item.asArray()[1].isString())
        out.emplace_back(item.asArray()[0].asString(), item.asArray()[1].asString());
  return out;
}

const JsonValue* member(const std::optional<JsonValue>& v, std::string_view key) {
  if (!v || !v->isObject()) return nullptr;
  return v->asObject().find(key);
}

// ---- writing ----

// The comment that carries a key's description, or "" when it has none.
std::string descriptionComment(const KeyMetadata* meta) {
  // Returns "" when there is no metadata or the description is not a string.
  if (!meta) return "";
  const JsonValue* d = meta->find("description");
  if (!d || !d->isString()) return "";
  std::string cleaned;
  const std::string& s = d->asString();
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = decodeWtf8(s, i);
    // Marks as invalid the characters XML 1.0 does not allow in a comment: C0 controls other than
    // tab, LF and CR, U+FFFE, U+FFFF, surrogates, and stray bytes (a one-byte U+FFFD). Each
    // becomes a space before collapsing.
    bool invalid = (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF ||
                   (c >= 0xD800 && c <= 0xDFFF) || (c == 0xFFFD && i - start == 1);
    if (invalid) cleaned += ' ';
    else cleaned.append(s, start, i - start);
  }
  std::string text = collapseSpace(cleaned);
  if (text.empty()) return "";
  std::string out = "<!-- ";
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // "--" may not occur inside an XML comment, so a space is inserted between each pair. For
    // example, "a---b" becomes "<!-- a- - -b -->".
    if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '-') out += ' ';
  }
  out += " -->";
  return out;
}

bool flagSet(const KeyMetadata* meta, std::string_view name) {
  const JsonValue* v = meta ? meta->find(name) : nullptr;
  return v && v->isBool() && v->asBool();
}

// What goes before a key's element: the comments that came before its description, then the
// description (unless the file had it after the element, on the same line).
void appendLeadingComments(std::string& out, const KeyMetadata* meta) {
  if (!meta) return;
  // Comments that came before the description go each on its own line, indented like the element.
  if (const JsonValue* before = meta->find("x-android-comments-before"); before && before->isArray())
    for (const auto& c : before->asArray())
      if (c.isString()) out += "  " + c.asString() + "\n";
  // A description read from after the element is written after it by appendTrailingComments
  // instead.
  if (flagSet(meta, "x-android-comment-after")) return;
  std::string comment = descriptionComment(meta);
  if (!comment.empty()) out += "  " + comment + "\n";
}

// What follows a key's element on its line.
void appendTrailingComments(std::string& out, const KeyMetadata* meta) {
  if (!meta) return;
  if (flagSet(meta, "x-android-comment-after")) {
    std::string comment = descriptionComment(meta);
    if (!comment.empty()) out += " " + comment;
  }
  // The raw trailing comment follows any description comment, on the same line.
  if (const JsonValue* t = meta->find("x-android-trailing-comment"); t && t->isString()) out += " " + t->asString();
}

// Plain text with the five entities; "&name;" for an entity the DOCTYPE declares stays a reference.
void appendPlainText(std::string& out, std::string_view text, const std::set<std::string, std::less<>>& entities) {
  // Without declared entities, "&name;" in the text is written as "&amp;name;".
  if (entities.empty()) {
    appendEscaped5(out, text, false);
    return;
  }
  size_t from = 0;
  for (size_t at; (at = text.find('&', from)) != std::string_view::npos;) {
    size_t semi = text.find(';', at + 1);
    // Only a name the DOCTYPE declares is copied raw. Any other "&" is escaped and scanning
    // resumes after it. For example, with {app}, "Hi &app; & co" becomes "Hi &app; &amp; co".
    if (semi != std::string_view::npos && entities.contains(text.substr(at + 1, semi - at - 1))) {
      appendEscaped5(out, text.substr(from, at - from), false);
      out.append(text, at, semi + 1 - at);
      from = semi + 1;
    } else {
      appendEscaped5(out, text.substr(from, at + 1 - from), false);
      from = at + 1;
    }
  }
  appendEscaped5(out, text.substr(from), false);
}

// A markup text that no longer parses: "&" escaped unless it starts a reference, "<" and ">" escaped.
void appendEscapedMarkup(std::string& out, std::string_view text) {
  // The pattern is tested on the rest of the text, so "^" anchors at the "&". Numeric references
  // and the five predefined ones are kept; any other named reference is escaped.
  static const Regex reference("^&(?:#\\d+;|#[xX][0-9a-fA-F]+;|(?:amp|lt|gt|quot|apos);)");
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&' && !reference.test(text.substr(i))) out += "&amp;";
    else out += c;
  }
}

std::string writeText(std::string_view text, bool markup, const AttrList& rootNamespaces,
                      const std::set<std::string, std::less<>>& entities) {
  std::string out;
  if (!markup) {
    appendPlainText(out, text, entities);
    return out;
  }
  // The wrapper name grows ("x", "xx", ...) until the text does not contain its end tag, so the
  // text cannot close the wrapper early.
  std::string wrapper = "x";
  while (text.find("</" + wrapper + ">") != std::string_view::npos) wrapper += 'x';
  std::string doc = "<" + wrapper;
  // The root's namespace declarations are repeated on the wrapper, so prefixed names inside the
  // text still parse.
  for (const auto& [name, value] : rootNamespaces) appendAttribute(doc, name, value);
  doc += '>';
  doc += text;
  doc += "</" + wrapper + ">";
  std::vector<XmlProblem> problems;
  ParsedXml result = readXml(doc, problems, true);
  const DocPtr& parsed = result.doc;
  bool ok = parsed && xmlDocGetRootElement(parsed.get());
  // Any error other than an undeclared entity sends the text to the escaping fallback. A parsed
  // text is written in appendMarkup's canonical form.
  for (const auto& p : problems)
    if (p.code != XML_ERR_UNDECLARED_ENTITY && p.code != XML_WAR_UNDECLARED_ENTITY) ok = false;
  if (ok) appendMarkup(out, xmlDocGetRootElement(parsed.get())->children, &result.attributeOrder);
  else appendEscapedMarkup(out, text);
  return out;
}

}  // namespace

std::optional<std::string> androidLocaleFromPath(std::string_view fileName) {
  // The search is not anchored. For example, "app/src/main/res/values-fr/strings.xml" gives "fr",
  // while "values/strings.xml" gives nothing.
  static const Regex folder("values-([^/]+)/strings\\.xml");
  auto m = folder.search(fileName);
  if (!m) return std::nullopt;
  return std::string(m->group(1));
}

LocaleFile AndroidAdapter::parse(std::string_view text, std::string_view fileName) const {
  std::vector<XmlProblem> problems;
  // Attribute order is recorded so that attributesOf can give the source order throughout the walk
  // below.
  ParsedXml parsed = readXml(text, problems, true);
  const DocPtr& doc = parsed.doc;
  const xml::AttributeOrder* order = &parsed.attributeOrder;
  for (const auto& p : problems)
    if (!tolerated(p.code)) throwXmlError(fileName, text, p);
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) throwXmlError(fileName, text, problems.empty() ? XmlProblem{0, 0, 0, "no root element"} : problems[0]);

  LocaleFile file;
  std::optional<std::string> encoding;
  // The encoding is kept only when it is not UTF-8 and can be written back. Otherwise
  // file.encoding stays empty, and serialize writes UTF-8.
  if (doc->encoding && !isUtf8Name(view(doc->encoding)) && writableEncoding(std::string(view(doc->encoding))))
    encoding = std::string(view(doc->encoding));
  file.encoding = encoding;

  // Document level: comments around the root; a DOCTYPE kept as written.
  std::vector<std::string> header, footer;
  bool afterRoot = false;
  // Top-level comments before the root go to the header and those after it to the footer. Other
  // top-level nodes are not recorded here.
  for (const xmlNode* n = doc->children; n; n = n->next) {
    if (n == root) afterRoot = true;
    else if (n->type == XML_COMMENT_NODE) (afterRoot ? footer : header).push_back(xml::serializeDetached(n, order));
  }
  std::optional<std::string> doctype;
  if (doc->intSubset) {
    if (auto range = findDoctype(text)) {
      std::string_view raw = text.substr(range->first, range->second - range->first);
      // The DOCTYPE is taken from the raw bytes, which are in the file's encoding, so it is
      // converted to UTF-8 for storage.
      doctype = encoding ? convert(raw, *encoding, "UTF-8", false) : std::string(raw);
    }
  }

  // The container: the first <resources> element, else the root.
  const xmlNode* resources = nullptr;
  // Depth-first, pre-order walk that never leaves the root's subtree, stopping at the first
  // <resources>.
  for (const xmlNode* n = root; n && !resources;) {
    if (n->type == XML_ELEMENT_NODE && xml::qualifiedName(n) == "resources") {
      resources = n;
      break;
    }
    if (n->children && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    while (n && !n->next && n != root) n = n->parent;
    if (!n || n == root) break;
    n = n->next;
  }
  const xmlNode* container = resources ? resources : root;
  // When no <resources> is found, the root's attributes are not recorded.
  AttrList rootAttrs = resources ? xml::attributesOf(resources, order) : AttrList{};
  std::optional<std::string> toolsLocale;
  if (resources)
    if (const xmlAttr* a = xml::findAttribute(resources, "tools:locale")) toolsLocale = xml::attributeValue(a);

  // The folder name takes precedence over tools:locale.
  if (auto folder = androidLocaleFromPath(fileName)) file.locale = *folder;
  else if (toolsLocale) file.locale = *toolsLocale;

  std::vector<std::string> preserved, unanchored;
  OrderedMap<AttrList> stringAttrs;
  OrderedMap<OrderedMap<AttrList>> itemAttrs;
  OrderedMap<OrderedMap<std::vector<std::string>>> itemComments;
  OrderedMap<std::vector<std::string>> nested;
  std::vector<std::string> markupKeys;
  OrderedMap<std::vector<std::string>> pluralMarkup;
  OrderedMap<PluralForms> plurals;

  // The comment right before the next element (its description) and the comments before that one,
  // which travel with the same element.
  const xmlNode* pending = nullptr;
  std::vector<const xmlNode*> earlier;
  // Comments that no element follows (they come before a non-element node or at the end) are kept
  // in order as free comments.
  auto unanchor = [&] {
    for (const xmlNode* c : earlier) unanchored.push_back(xml::serializeDetached(c, order));
    if (pending) unanchored.push_back(xml::serializeDetached(pending, order));
    pending = nullptr;
    earlier.clear();
  };
  // A comment after an element on the element's own line belongs to that element.
  std::string lineKey;
  // True right after an element until a line break or another node. lineKey names that element
  // when it is a keyed <string> or <plurals>, and is empty otherwise.
  bool lineOpen = false;
  auto trailing = [&](const xmlNode* c) {
    // After an element that is not a key, the comment joins the preserved nodes directly after
    // that element; serialize puts it back on the same line.
    if (lineKey.empty()) {
      preserved.push_back(xml::serializeDetached(c, order));
      return;
    }
    KeyMetadata* meta = file.metadata.find(lineKey);
    if (!meta) meta = &file.metadata.set(lineKey, {});
    std::string description = collapseSpace(view(c->content));
    // The first same-line comment becomes the description only when the element has none.
    // Otherwise the raw comment is stored as the trailing comment, and a later one overwrites it.
    if (!meta->contains("description") && !description.empty()) {
      meta->set("description", JsonValue(description));
      meta->set("x-android-comment-after", JsonValue(true));
    } else {
      meta->set("x-android-trailing-comment", JsonValue(xml::serializeDetached(c, order)));
    }
  };
  std::set<std::string, std::less<>> markupSet;
  auto forget = [&](std::vector<std::string>& list, const std::string& key) {
    if (markupSet.erase(key)) std::erase(list, key);
  };
  for (const xmlNode* n = container->children; n; n = n->next) {
    if (n->type == XML_COMMENT_NODE) {
      if (lineOpen) {
        trailing(n);
        lineOpen = false;
        continue;
      }
      // Only the last comment before an element is its description; the ones before it move to
      // `earlier`.
      if (pending) earlier.push_back(pending);
      pending = n;
      continue;
    }
    if (n->type == XML_TEXT_NODE && blank(view(n->content))) {
      // White space without a line break keeps a same-line comment attached to the element before
      // it.
      if (view(n->content).find('\n') != std::string_view::npos) lineOpen = false;
      continue;
    }
    lineOpen = false;
    if (n->type != XML_ELEMENT_NODE) {
      // Non-blank text, CDATA and other nodes detach any waiting comments; the node itself is not
      // recorded.
      unanchor();
      continue;
    }
    const xmlNode* comment = pending;
    pending = nullptr;
    std::vector<const xmlNode*> before = std::move(earlier);
    earlier.clear();
    lineOpen = true;
    lineKey.clear();
    std::string tag = xml::qualifiedName(n);
    const xmlAttr* nameAttr = xml::findAttribute(n, "name");
    std::string key = nameAttr ? xml::attributeValue(nameAttr) : std::string();
    // Other elements, and <string> or <plurals> without a name, are kept verbatim together with
    // their comments, in order.
    if ((tag != "string" && tag != "plurals") || key.empty()) {
      for (const xmlNode* c : before) preserved.push_back(xml::serializeDetached(c, order));
      if (comment) preserved.push_back(xml::serializeDetached(comment, order));
      preserved.push_back(xml::serializeDetached(n, order));
      continue;
    }
    lineKey = key;
    // A later element of the same name replaces the earlier one.
    KeyMetadata meta;
    if (!before.empty()) {
      JsonArray raw;
      for (const xmlNode* c : before) raw.emplace_back(xml::serializeDetached(c, order));
      meta.set("x-android-comments-before", JsonValue(std::move(raw)));
    }
    if (comment) {
      std::string description = collapseSpace(view(comment->content));
      if (!description.empty()) meta.set("description", JsonValue(description));
    }
    const xmlAttr* translatable = xml::findAttribute(n, "translatable");
    // Only the exact value "false" is recorded. Serialize writes translatable="false" from
    // notForTranslation.
    if (translatable && xml::attributeValue(translatable) == "false") meta.set("x-android-no-translate", JsonValue(true));
    // The earlier element's metadata is dropped first, so a duplicate key keeps nothing from it.
    file.metadata.erase(key);
    if (!meta.empty()) file.metadata.set(key, std::move(meta));
    AttrList others;
    for (auto& [name, value] : xml::attributesOf(n, order))
      if (name != "name" && name != "translatable") others.emplace_back(std::move(name), std::move(value));
    // All side data of an earlier element with this key is dropped before the new element's data
    // is collected.
    stringAttrs.erase(key);
    if (!others.empty()) stringAttrs.set(key, std::move(others));
    nested.erase(key);
    itemAttrs.erase(key);
    itemComments.erase(key);
    pluralMarkup.erase(key);
    forget(markupKeys, key);
    std::vector<std::string> inner;

    if (tag == "string") {
      bool markup = false;
      file.entries.set(key, messageText(n, markup, order));
      if (markup) {
        markupKeys.push_back(key);
        markupSet.insert(key);
      }
      // Comments inside a <string> are not part of its text. They are kept in `nested` and written
      // after the text.
      for (const xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_COMMENT_NODE) inner.push_back(xml::serializeDetached(c, order));
      // A <string> replaces a <plurals> of the same name, and a <plurals> replaces a <string> (see
      // below).
      plurals.erase(key);
    } else {
      PluralForms forms;
      OrderedMap<AttrList> perItem;
      std::vector<std::string> markupForms;
      std::vector<std::string> notes;  // comments waiting for the item they describe
      OrderedMap<std::vector<std::string>> itemNotes;
      for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE) continue;
        if (c->type == XML_COMMENT_NODE) {
          notes.push_back(xml::serializeDetached(c, order));
          continue;
        }
        // Only <item> elements have a quantity. Anything else that is not text or a comment is
        // kept raw in `nested`, after the comments before it.
        const xmlAttr* quantityAttr = c->type == XML_ELEMENT_NODE && xml::qualifiedName(c) == "item"
                                          ? xml::findAttribute(c, "quantity")
                                          : nullptr;
        std::string quantity = quantityAttr ? xml::attributeValue(quantityAttr) : std::string();
        if (quantity.empty()) {
          for (auto& note : notes) inner.push_back(std::move(note));
          notes.clear();
          inner.push_back(xml::serializeDetached(c, order));
          continue;
        }
        // A repeated quantity replaces the earlier item, including its comments, markup flag and
        // attributes.
        itemNotes.erase(quantity);
        if (!notes.empty()) itemNotes.set(quantity, std::move(notes));
        notes.clear();
        bool markup = false;
        forms.set(quantity, messageText(c, markup, order));
        std::erase(markupForms, quantity);
        if (markup) markupForms.push_back(quantity);
        AttrList attrs;
        for (auto& [name, value] : xml::attributesOf(c, order))
          if (name != "quantity") attrs.emplace_back(std::move(name), std::move(value));
        perItem.erase(quantity);
        if (!attrs.empty()) perItem.set(quantity, std::move(attrs));
      }
      // Comments after the last item have no item to describe and go to `nested`.
      for (auto& note : notes) inner.push_back(std::move(note));
      plurals.set(key, std::move(forms));
      if (!perItem.empty()) itemAttrs.set(key, std::move(perItem));
      itemComments.erase(key);
      if (!itemNotes.empty()) itemComments.set(key, std::move(itemNotes));
      if (!markupForms.empty()) pluralMarkup.set(key, std::move(markupForms));
      file.entries.erase(key);
    }
    if (!inner.empty()) nested.set(key, std::move(inner));
  }
  // Comments left at the end of the container are kept as free comments.
  unanchor();

  auto& g = file.globalAttributes;
  // An empty tools:locale is not stored.
  if (toolsLocale && !toolsLocale->empty()) g.set("tools:locale", *toolsLocale);
  if (!preserved.empty()) g.set("x-android-preserved", writeJson(stringList(preserved)));
  if (!unanchored.empty()) g.set("x-android-unanchored-comments", writeJson(stringList(unanchored)));
  if (!header.empty()) g.set("x-android-header-comments", writeJson(stringList(header)));
  if (!footer.empty()) g.set("x-android-footer-comments", writeJson(stringList(footer)));
  if (!stringAttrs.empty()) {
    JsonObject o;
    for (auto&& [key, attrs] : stringAttrs) o.set(key, pairList(attrs));
    g.set("x-android-string-attrs", writeJson(JsonValue(std::move(o))));
  }
  if (!itemAttrs.empty()) {
    JsonObject o;
    for (auto&& [key, perItem] : itemAttrs) {
      JsonObject q;
      for (auto&& [quantity, attrs] : perItem) q.set(quantity, pairList(attrs));
      o.set(key, JsonValue(std::move(q)));
    }
    g.set("x-android-plural-item-attrs", writeJson(JsonValue(std::move(o))));
  }
  if (!nested.empty()) {
    JsonObject o;
    for (auto&& [key, nodes] : nested) o.set(key, stringList(nodes));
    g.set("x-android-nested", writeJson(JsonValue(std::move(o))));
  }
  if (!itemComments.empty()) {
    JsonObject o;
    for (auto&& [key, perItem] : itemComments) {
      JsonObject q;
      for (auto&& [quantity, comments] : perItem) q.set(quantity, stringList(comments));
      o.set(key, JsonValue(std::move(q)));
    }
    g.set("x-android-item-comments", writeJson(JsonValue(std::move(o))));
  }
  if (!markupKeys.empty()) g.set("x-android-markup", writeJson(stringList(markupKeys)));
  if (!pluralMarkup.empty()) {
    JsonObject o;
    for (auto&& [key, quantities] : pluralMarkup) o.set(key, stringList(quantities));
    g.set("x-android-plural-markup", writeJson(JsonValue(std::move(o))));
  }
  if (!rootAttrs.empty()) g.set("x-android-root-attrs", writeJson(pairList(rootAttrs)));
  if (doctype) g.set("x-android-doctype", *doctype);
  if (!plurals.empty()) file.plurals = std::move(plurals);
  return file;
}

std::string AndroidAdapter::serialize(const LocaleFile& file) const {
  const auto& g = file.globalAttributes;
  std::string out = "<?xml version=\"1.0\" encoding=\"";
  // With no stored encoding the declaration says utf-8; otherwise the text is built in UTF-8 and
  // converted at the end.
  out += file.encoding ? *file.encoding : std::string("utf-8");
  out += "\"?>\n";
  std::set<std::string, std::less<>> entities;
  if (const std::string* doctype = g.find("x-android-doctype")) {
    out += *doctype;
    out += '\n';
    // Entity names declared in the DOCTYPE stay references in plain texts (appendPlainText).
    entities = declaredEntities(*doctype);
  }
  for (const auto& c : readStringList(readAttribute(file, "x-android-header-comments"))) {
    out += c;
    out += '\n';
  }

  // The root element and its namespace declarations (the markup wrapper carries them too).
  AttrList rootAttrs;
  if (auto v = readAttribute(file, "x-android-root-attrs")) rootAttrs = readPairs(&*v);
  // The stored tools:locale overrides the root attribute. When the root has none, the attribute is
  // added, together with xmlns:tools if no declaration is present.
  if (const std::string* locale = g.find("tools:locale")) {
    bool replaced = false;
    for (auto& [name, value] : rootAttrs)
      if (name == "tools:locale") {
        value = *locale;
        replaced = true;
      }
    if (!replaced) {
      bool declared = false;
      for (const auto& [name, value] : rootAttrs) declared = declared || name == "xmlns:tools";
      if (!declared) rootAttrs.emplace_back("xmlns:tools", std::string(kToolsNamespace));
      rootAttrs.emplace_back("tools:locale", *locale);
    }
  }
  // These declarations are also placed on the wrapper writeText parses, so prefixes used inside
  // markup texts resolve.
  AttrList rootNamespaces;
  for (const auto& [name, value] : rootAttrs)
    if (name == "xmlns" || startsWith(name, "xmlns:")) rootNamespaces.emplace_back(name, value);
  // The container is always written as <resources>, whatever root element the file was read from.
  out += "<resources";
  for (const auto& [name, value] : rootAttrs) appendAttribute(out, name, value);
  out += ">\n";

  std::optional<JsonValue> stringAttrs = readAttribute(file, "x-android-string-attrs");
  std::optional<JsonValue> itemAttrs = readAttribute(file, "x-android-plural-item-attrs");
  std::optional<JsonValue> nested = readAttribute(file, "x-android-nested");
  std::optional<JsonValue> pluralMarkup = readAttribute(file, "x-android-plural-markup");
  KeySet markupKeys = androidMarkupKeys(g);

  auto openTag = [&](std::string_view tag, const std::string& key) {
    out += '<';
    out += tag;
    appendAttribute(out, "name", key);
    const KeyMetadata* meta = file.metadata.find(key);
    // Any other stored attributes follow name and translatable, in their recorded order.
    if (meta && notForTranslation({meta})) out += " translatable=\"false\"";
    for (const auto& [name, value] : readPairs(member(stringAttrs, key))) appendAttribute(out, name, value);
    out += '>';
  };
  auto nestedOf = [&](const std::string& key) {
    std::vector<std::string> nodes;
    if (const JsonValue* v = member(nested, key))
      for (const auto& item : v->isArray() ? v->asArray() : JsonArray{})
        if (item.isString()) nodes.push_back(item.asString());
    return nodes;
  };

  std::optional<JsonValue> itemComments = readAttribute(file, "x-android-item-comments");
  // All strings are written first, in entry order, then all plurals.
  for (auto&& [key, text] : file.entries) {
    const KeyMetadata* meta = file.metadata.find(key);
    appendLeadingComments(out, meta);
    out += "  ";
    openTag("string", key);
    out += writeText(text, markupKeys.contains(key), rootNamespaces, entities);
    // Comments that were inside the element follow its text.
    for (const auto& node : nestedOf(key)) out += node;
    out += "</string>";
    appendTrailingComments(out, meta);
    out += '\n';
  }
  if (file.plurals) {
    for (auto&& [key, forms] : *file.plurals) {
      const KeyMetadata* meta = file.metadata.find(key);
      appendLeadingComments(out, meta);
      out += "  ";
      openTag("plurals", key);
      out += '\n';
      const JsonValue* perItem = member(itemAttrs, key);
      std::set<std::string, std::less<>> markupForms;
      if (const JsonValue* m = member(pluralMarkup, key); m && m->isArray())
        for (const auto& q : m->asArray())
          if (q.isString()) markupForms.insert(q.asString());
      const JsonValue* notes = member(itemComments, key);
      // Items follow canonicalFormOrder, each preceded by the comments that stood before it.
      for (const auto& quantity : canonicalFormOrder(forms)) {
        if (notes && notes->isObject())
          if (const JsonValue* list = notes->asObject().find(quantity); list && list->isArray())
            for (const auto& c : list->asArray())
              if (c.isString()) out += "    " + c.asString() + "\n";
        out += "    <item";
        appendAttribute(out, "quantity", quantity);
        if (perItem && perItem->isObject())
          for (const auto& [name, value] : readPairs(perItem->asObject().find(quantity))) appendAttribute(out, name, value);
        out += '>';
        out += writeText(forms.at(quantity), markupForms.contains(quantity), rootNamespaces, entities);
        out += "</item>\n";
      }
      // Comments and other nodes kept from inside <plurals> come after the items, each on its own
      // line.
      for (const auto& node : nestedOf(key)) {
        out += "    ";
        out += node;
        out += '\n';
      }
      out += "  </plurals>";
      appendTrailingComments(out, meta);
      out += '\n';
    }
  }
  std::vector<std::string> kept = readStringList(readAttribute(file, "x-android-preserved"));
  // A comment the reader kept after the last kept element shared that element's line; on a line
  // of its own it would read back as a free comment.
  auto isComment = [](const std::string& node) { return node.starts_with("<!--"); };
  // For example, kept = ["<foo/>", "<!-- x -->"] is written as "  <foo/> <!-- x -->", restoring
  // the comment's place on the element's line.
  bool trailingLast = kept.size() >= 2 && isComment(kept.back()) && !isComment(kept[kept.size() - 2]);
  for (size_t i = 0; i < kept.size(); ++i) {
    out += "  ";
    out += kept[i];
    if (trailingLast && i + 2 == kept.size()) {
      out += ' ';
      out += kept[++i];
    }
    out += '\n';
  }
  // Free comments are written after the preserved nodes, just before </resources>.
  for (const auto& node : readStringList(readAttribute(file, "x-android-unanchored-comments"))) {
    out += "  ";
    out += node;
    out += '\n';
  }
  out += "</resources>\n";
  for (const auto& c : readStringList(readAttribute(file, "x-android-footer-comments"))) {
    out += c;
    out += '\n';
  }
  // Characters the encoding cannot hold become numeric character references.
  if (file.encoding && !isUtf8Name(*file.encoding)) return convert(out, "UTF-8", *file.encoding, true);
  return out;
}

// Writes UTF-8 with one empty <string> for each key, in the given order, and each name
// attribute-escaped.
std::string AndroidAdapter::createEmptyFile(std::string_view, const std::vector<std::string>& keys) const {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
  for (const auto& key : keys) {
    out += "  <string";
    appendAttribute(out, "name", key);
    out += "></string>\n";
  }
  out += "</resources>\n";
  return out;
}

}  // namespace quillet
