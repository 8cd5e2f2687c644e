// The floor for loading a project: read every locale file of a project folder and hand its bytes to
// the underlying parser alone (simdjson for ARB, i18next JSON and String Catalogs; libxml2 for
// Android XML and .stringsdict; for .strings only the UTF-8 or UTF-16 validation every reader
// needs). No model is built. One thread, one reused parser.
//
//   load_floor DIR            prints {"files":…,"bytes":…,"ms":…,"maxRssKb":…}
//   load_floor DIR --verify   also parses every file with our own adapters and reports rejections
//                             (a check of the generated projects; not timed)
#include <libxml/parser.h>
#include <simdjson.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "formats/apple_strings.hpp"
#include "formats/registry.hpp"
#include "formats/stringsdict.hpp"

namespace fs = std::filesystem;

namespace {

enum class Kind { Json, Xml, Strings };

struct LocaleFilePath {
  fs::path path;
  Kind kind;
  std::string format;  // adapter id for --verify
};

bool underFolderNamed(const fs::path& p, const std::string& name) {
  for (const auto& part : p.parent_path())
    if (part == name) return true;
  return false;
}

// Locale files are recognised by name, the way each ecosystem lays them out.
std::vector<LocaleFilePath> localeFiles(const fs::path& root) {
  std::vector<LocaleFilePath> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    if (it->is_directory()) {
      if (name.starts_with(".") || name == "node_modules" || name == "build") it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    const auto ext = it->path().extension().string();
    const auto rel = fs::relative(it->path(), root);
    if (ext == ".arb") out.push_back({it->path(), Kind::Json, "arb"});
    else if (ext == ".xcstrings") out.push_back({it->path(), Kind::Json, "xcstrings"});
    else if (ext == ".json" && underFolderNamed(rel, "locales")) out.push_back({it->path(), Kind::Json, "i18next-json"});
    else if (name == "strings.xml" && rel.parent_path().filename().string().starts_with("values"))
      out.push_back({it->path(), Kind::Xml, "android-xml"});
    else if (ext == ".stringsdict") out.push_back({it->path(), Kind::Xml, "stringsdict"});
    else if (ext == ".strings") out.push_back({it->path(), Kind::Strings, "ios-strings"});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes;
  in.seekg(0, std::ios::end);
  bytes.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

bool validUtf16(const std::string& b, bool littleEndian, size_t from) {
  if ((b.size() - from) % 2) return false;
  bool wantLow = false;
  for (size_t i = from; i < b.size(); i += 2) {
    auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
    unsigned u = littleEndian ? (hi << 8 | lo) : (lo << 8 | hi);
    bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    if (wantLow != low) return false;
    wantLow = high;
  }
  return !wantLow;
}

bool validStringsBytes(const std::string& b) {
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE)
    return validUtf16(b, true, 2);
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF)
    return validUtf16(b, false, 2);
  return simdjson::validate_utf8(b.data(), b.size());
}

// Our own reading of one file; an empty string when it is accepted.
std::string verify(const LocaleFilePath& f, const std::string& bytes) {
  const auto name = f.path.string();
  try {
    if (f.format == "stringsdict") {
      quillet::loadStringsdict(bytes, name);
    } else if (f.format == "ios-strings") {
      auto decoded = quillet::decodeStringsBytes(bytes, name);
      quillet::formatRegistry().adapterFor(f.format).parse(decoded.text, name);
    } else {
      const auto& adapter = quillet::formatRegistry().adapterFor(f.format);
      if (adapter.multiLocale()) adapter.parseMultiLocale(bytes, name);
      else adapter.parse(bytes, name);
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: load_floor DIR [--verify]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const bool check = argc > 2 && std::string(argv[2]) == "--verify";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "load_floor: not a folder: " << root.string() << "\n";
    return 2;
  }

  const auto started = std::chrono::steady_clock::now();
  const auto files = localeFiles(root);
  simdjson::dom::parser json;
  uint64_t bytes = 0;
  int rejected = 0;
  for (const auto& f : files) {
    std::string text = readAll(f.path);
    bytes += text.size();
    bool ok = true;
    switch (f.kind) {
      case Kind::Json: {
        simdjson::dom::element doc;
        ok = json.parse(text).get(doc) == simdjson::SUCCESS;  // copies into padded memory, as a reader must
        break;
      }
      case Kind::Xml: {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        ok = doc != nullptr;
        xmlFreeDoc(doc);
        break;
      }
      case Kind::Strings:
        ok = validStringsBytes(text);
        break;
    }
    if (!ok) {
      ++rejected;
      std::cerr << "load_floor: parser rejected " << f.path.string() << "\n";
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"files\":%zu,\"bytes\":%llu,\"ms\":%.1f,\"maxRssKb\":%ld}\n", files.size(),
              static_cast<unsigned long long>(bytes), ms, usage.ru_maxrss);

  if (check) {
    for (const auto& f : files) {
      auto why = verify(f, readAll(f.path));
      if (!why.empty()) {
        ++rejected;
        std::cerr << "load_floor: our reader rejected " << fs::relative(f.path, root).string() << ": " << why << "\n";
      }
    }
  }
  return rejected ? 1 : 0;
}
