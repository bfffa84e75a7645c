#include "cfdi/model/stamp_insertion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/strings.h"
#include "cfdi/bindings/cfdv33_binding.h"
#include "cfdi/bindings/cfdv40_binding.h"
#include "cfdi/bindings/retenciones10_binding.h"
#include "cfdi/bindings/retenciones20_binding.h"
#include "cfdi/bindings/tfd10_binding.h"
#include "cfdi/bindings/tfd11_binding.h"
#include "cfdi/model/cfdi_classification.h"
#include "cfdi/model/raw_xml_text.h"
#include "cfdi/xml/xml_well_formed.h"

namespace brulon {

namespace {

constexpr const char* kComplementoPlaceholder = "*complemento*";
constexpr const char* kTimbrePlaceholder = "*timbreFiscalDigital*";

// The "Complemento" of `root`: the stored one, or a new one placed before an
// "Addenda" (the schemas put the Addenda last), else appended.
template <class Root>
TXMLNode ComplementoOf(const Root& root) {
  TXMLNodeList children = root.ChildNodes();
  if (!children.FindNode("Complemento")) {
    if (TXMLNode addenda = children.FindNode("Addenda")) {
      for (int i = 0; i < children.Count(); ++i)
        if (children[i] == addenda) {
          root.AddChild("Complemento", i);
          break;
        }
    }
  }
  return root.Get_Complemento();
}

// `root_xml` with the placeholder replaced by the stamp.
std::string Splice(std::string root_xml, const std::string& placeholder, const std::string& stamp,
                   const char* document) {
  const size_t at = root_xml.find(placeholder);
  if (at == std::string::npos || stamp.empty())
    throw EStampInsertError(std::string("The stamp could not be placed in the ") + document);
  root_xml.replace(at, placeholder.size(), stamp);
  return root_xml;
}

template <class Stamp>
void DeclareStamp(const Stamp& stamp, const char* schema_location) {
  stamp.DeclareNamespace("tfd", tfd11::kNamespace);
  stamp.SetAttribute("xsi:schemaLocation", std::string(tfd11::kNamespace) + " " + schema_location);
}

// The builder adds its placeholder as the first child of "Complemento"; the
// placeholder is searched as the document writes it, whatever prefix the
// document uses (or none).
template <class Root>
std::string StampRoot(const Root& root, const TPACRespuestaTimbrado& answer,
                      std::string (*build)(const TPACRespuestaTimbrado&, const TXMLNode&),
                      const char* document) {
  TXMLNode complemento = ComplementoOf(root);
  const std::string stamp = build(answer, complemento);
  // As the root's text writes it: its own text would declare what it inherits.
  const std::string placeholder = "<" + complemento.ChildNodes()[0].NodeName() + "/>";
  return Splice(root.XML(), placeholder, stamp, document);
}

// The stamped text without a tree. A sealed CFDI is mostly in the form the
// tree's writer gives back (double-quoted attributes, the predefined entities
// only, no comments, CDATA or processing instructions): for such a text the
// writer's output is the text itself with its blank-only text dropped, the
// blanks of its tags as the writer puts them and empty elements closed in
// their start tag. The splice writes exactly that around the stamp in one
// pass; whatever is outside that form, or might fail to load, answers
// nothing and takes the tree, which then answers or raises as it always did.
class TTextSplice {
 public:
  TTextSplice(std::string_view xml, std::string_view cfdi_namespace, std::string_view stamp,
              const TXMLParseLimits& limits, std::string_view prefix)
      : in_(xml), namespace_(cfdi_namespace), stamp_(stamp), prefix_(prefix), limits_(limits) {}

  std::optional<std::string> Run() {
    if (in_.size() > limits_.max_bytes) return std::nullopt;
    size_t i = 0;
    if (in_.substr(0, 2) == "<?") {
      const std::string_view* declaration = nullptr;
      for (const std::string_view& known : kDeclarations)
        if (in_.substr(0, known.size()) == known) declaration = &known;
      if (!declaration) return std::nullopt;
      i = declaration->size();
    }
    while (i < in_.size() && IsBlank(in_[i])) ++i;
    copied_ = i;  // the prolog is not part of the element's text
    out_.reserve(prefix_.size() + in_.size() - i + stamp_.size() + 64);
    out_.append(prefix_);
    if (in_.substr(i, 1) != "<" || !Element(i) || !stamped_) return std::nullopt;
    Flush(i);
    for (; i < in_.size(); ++i)
      if (!IsBlank(in_[i])) return std::nullopt;
    return std::move(out_);
  }

 private:
  static constexpr std::string_view kDeclarations[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
                                                       "<?xml version=\"1.0\"?>"};
  // The children of a Comprobante the schemas name; another one takes the
  // tree, which knows where a new Complemento goes among them.
  static constexpr std::string_view kRootChildren[] = {
      "cfdi:InformacionGlobal", "cfdi:CfdiRelacionados", "cfdi:Emisor",     "cfdi:Receptor",
      "cfdi:Conceptos",         "cfdi:Impuestos",        "cfdi:Complemento", "cfdi:Addenda"};
  static constexpr std::string_view kComplemento = "cfdi:Complemento";
  static constexpr std::string_view kAddenda = "cfdi:Addenda";

  // What a byte can be in the form taken: blank, the start of a name (ASCII
  // only), a later character of one.
  enum : uint8_t { kBlank = 1, kNameStart = 2, kNameChar = 4 };
  static constexpr std::array<uint8_t, 256> kBytes = [] {
    std::array<uint8_t, 256> bytes{};
    for (char c : {' ', '\t', '\r', '\n'}) bytes[static_cast<unsigned char>(c)] = kBlank;
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      if (letter) bytes[c] = kNameStart | kNameChar;
      if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':') bytes[c] = kNameChar;
    }
    return bytes;
  }();
  static bool Is(char c, uint8_t what) { return kBytes[static_cast<unsigned char>(c)] & what; }
  static bool IsBlank(char c) { return Is(c, kBlank); }

  void Flush(size_t to) {
    out_.append(in_.data() + copied_, to - copied_);
    copied_ = to;
  }
  void Drop(size_t to) {
    if (recording_ && to > copied_) events_.push_back({copied_, to, false});
    copied_ = to;
  }
  std::string NewComplemento() const {
    return "<" + std::string(kComplemento) + ">" + std::string(stamp_) + "</" + std::string(kComplemento) + ">";
  }

  // The first byte from `at` that a value (kText false: an attribute's,
  // up to its quote) or text (up to its "<") cannot hold as it stands: its
  // end, an entity, what the writer escapes, a control character, a byte of
  // a multi-byte sequence.
  template <bool kText>
  size_t SkipPlain(size_t at) const {
    const char* data = in_.data();
    const size_t size = in_.size();
#ifdef __SSE2__
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                  quote = _mm_set1_epi8('"'), blank = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'),
                  lf = _mm_set1_epi8('\n');
    for (; at + 16 <= size; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      // Signed: bytes from 0x80 on are below the blank too.
      __m128i low = _mm_cmplt_epi8(bytes, blank);
      if (kText) low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, lf)), low);
      __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, amp)));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, kText ? gt : quote));
      if (const int mask = _mm_movemask_epi8(hit)) return at + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    for (; at < size; ++at) {
      const auto c = static_cast<unsigned char>(data[at]);
      if (c < 0x20 && !(kText && (c == '\t' || c == '\n'))) return at;
      if (c >= 0x80 || c == '<' || c == '&' || c == (kText ? '>' : '"')) return at;
    }
    return size;
  }

  // Value<false>, looking first at the next sixteen bytes: mostly a value
  // is a few plain bytes and its quote is among them.
  size_t ValueEnd(size_t at) const {
#ifdef __SSE2__
    if (at + 16 <= in_.size()) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_.data() + at));
      // Signed: bytes from 0x80 on are below the blank too.
      const __m128i hit = _mm_or_si128(
          _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) {
        const size_t first = at + static_cast<size_t>(std::countr_zero(mask));
        if (in_[first] == '"') return first;
      }
    }
#endif
    return Value<false>(at);
  }

  // Past a multi-byte character at `at` that XML allows; npos otherwise.
  size_t Character(size_t at) const {
    const auto lead = static_cast<unsigned char>(in_[at]);
    const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > in_.size() || FirstInvalidUtf8(in_.substr(at, length)) != std::string_view::npos)
      return std::string_view::npos;
    // U+FFFE and U+FFFF are valid UTF-8 but no XML characters.
    if (in_.substr(at, 2) == "\xEF\xBF" && (in_[at + 2] == '\xBE' || in_[at + 2] == '\xBF'))
      return std::string_view::npos;
    return at + length;
  }

  // Past the entity at `at` when the writer writes it so; npos otherwise.
  // The writer escapes "&" and "<" everywhere, ">" in text, the quote in values.
  size_t Entity(size_t at, bool text) const {
    for (std::string_view entity : {"&amp;", "&lt;", text ? "&gt;" : "&quot;"})
      if (in_.substr(at, entity.size()) == entity) return at + entity.size();
    return std::string_view::npos;
  }

  // The end of a value from `at`: its closing quote (kText false) or the
  // "<" after a text; npos where it holds what the writer writes otherwise.
  template <bool kText>
  size_t Value(size_t at) const {
    for (;;) {
      at = SkipPlain<kText>(at);
      if (at >= in_.size()) return std::string_view::npos;
      const char c = in_[at];
      if (c == (kText ? '<' : '"')) return at;
      if (c == '&') at = Entity(at, kText);
      else if (static_cast<unsigned char>(c) >= 0x80) at = Character(at);
      else return std::string_view::npos;
      if (at == std::string_view::npos) return at;
    }
  }

  // Past the name at `at`, npos where none starts there or it is no
  // qualified name (a second colon, or one last), which the loader refuses;
  // `prefix` the length of its prefix (up to its first ":"), npos without one.
  size_t Name(size_t at, size_t& prefix) const {
    const size_t end = NameEnd(at, prefix);
    if (end == std::string_view::npos || prefix == std::string_view::npos) return end;
    const std::string_view local = in_.substr(at + prefix + 1, end - at - prefix - 1);
    return local.empty() || !Is(local[0], kNameStart) || local.find(':') != std::string_view::npos
               ? std::string_view::npos
               : end;
  }
  size_t NameEnd(size_t at, size_t& prefix) const {
    prefix = std::string_view::npos;
    if (at >= in_.size() || !Is(in_[at], kNameStart)) return std::string_view::npos;
    const char* p = in_.data() + at + 1;
    const char* end = in_.data() + in_.size();
#ifdef __SSE2__
    // Sixteen bytes a step: ASCII letters, digits, "_", ".", "-" and ":".
    const __m128i case_bit = _mm_set1_epi8(0x20), before_a = _mm_set1_epi8('a' - 1), after_z = _mm_set1_epi8('z' + 1),
                  before_dash = _mm_set1_epi8('-' - 1), after_colon = _mm_set1_epi8(':' + 1),
                  slash = _mm_set1_epi8('/'), underscore = _mm_set1_epi8('_'), colon = _mm_set1_epi8(':');
    for (; p + 16 <= end; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i lower = _mm_or_si128(bytes, case_bit);
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, before_a), _mm_cmplt_epi8(lower, after_z));
      const __m128i dash_to_colon = _mm_andnot_si128(
          _mm_cmpeq_epi8(bytes, slash), _mm_and_si128(_mm_cmpgt_epi8(bytes, before_dash), _mm_cmplt_epi8(bytes, after_colon)));
      const __m128i name = _mm_or_si128(_mm_or_si128(letter, dash_to_colon), _mm_cmpeq_epi8(bytes, underscore));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFF;
      // The colons inside the name: those before its first other byte.
      const unsigned colons =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, colon))) & (other ? other - 1 : 0xFFFFu);
      if (colons && prefix == std::string_view::npos)
        prefix = static_cast<size_t>(p - in_.data()) + static_cast<size_t>(std::countr_zero(colons)) - at;
      if (other) return static_cast<size_t>(p - in_.data()) + static_cast<size_t>(std::countr_zero(other));
    }
#endif
    for (; p < end && Is(*p, kNameChar); ++p)
      if (*p == ':' && prefix == std::string_view::npos) prefix = static_cast<size_t>(p - in_.data()) - at;
    return static_cast<size_t>(p - in_.data());
  }

  // Past the blanks from `at`: mostly the indentation between two tags.
  size_t Blanks(size_t at) const {
    const char* data = in_.data();
    const size_t size = in_.size();
#ifdef __SSE2__
    const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n');
    for (; at + 16 <= size; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i blanks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, blank), _mm_cmpeq_epi8(bytes, tab)),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
      if (const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFF)
        return at + static_cast<size_t>(std::countr_zero(other));
    }
#endif
    while (at < size && IsBlank(data[at])) ++at;
    return at;
  }

  // Whether `size` bytes from `at` are those at `known`, itself in the text.
  bool SameBytes(size_t at, const char* known, size_t size) const {
    if (at + size > in_.size()) return false;
#ifdef __SSE2__
    // Sixteen bytes a step while both sides have them in the text.
    const char* end = in_.data() + in_.size();
    const char* here = in_.data() + at;
    const size_t room = static_cast<size_t>(end - std::max(here, known));
    if (size <= 48 && (size + 15) / 16 * 16 <= room) {
      for (size_t step = 0;; step += 16) {
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(here + step)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(known + step)))));
        if (size - step <= 16) {
          const unsigned wanted = (1u << (size - step)) - 1;
          return (equal & wanted) == wanted;
        }
        if (equal != 0xFFFF) return false;
      }
    }
#endif
    return std::memcmp(in_.data() + at, known, size) == 0;
  }

  // The attributes from `j` up to the end of the start tag when they are,
  // one blank before each and none after the last, the first ones of the
  // last tag of `name` whose attributes were all unprefixed: they are names,
  // none twice and none bound to a prefix, as they were there. Moves `j` to
  // the ">" or "/" then; false (and `j` unmoved) otherwise.
  bool KnownAttributes(std::string_view name, size_t& j) {
    const TShape* shape = nullptr;
    for (const TShape& known : shapes_)
      if (known.count != 0 && known.element.size() == name.size() &&
          (known.element.data() == name.data() || SameBytes(static_cast<size_t>(name.data() - in_.data()),
                                                            known.element.data(), name.size())))
        shape = &known;
    if (!shape) return false;
    size_t at = j;
    for (size_t k = 0; k < shape->count; ++k) {
      const std::string_view attribute = shape->names[k];
      if (at >= in_.size() || in_[at] != ' ') return false;
      // The name with its "=" and opening quote, as they stood there.
      if (!SameBytes(at + 1, attribute.data(), attribute.size() + 2)) return false;
      const size_t value = at + 3 + attribute.size();
      at = Value<false>(value);
      if (at == std::string_view::npos) return false;
      RecordValue(value, at);
      ++at;
      if (at < in_.size() && (in_[at] == '>' || in_[at] == '/')) {
        j = at;
        return true;
      }
    }
    return false;
  }

  // Keeps the attribute names of a tag of `name` when none has a prefix,
  // for KnownAttributes. Nor a default namespace: its value must be read as
  // a namespace name in every tag.
  template <class Name>
  void RecordAttributes(std::string_view name, const Name* names, size_t count) {
    if (count == 0) return;
    for (size_t k = 0; k < count; ++k)
      if (names[k].prefix != std::string_view::npos || names[k].View() == "xmlns") return;
    TShape* slot = nullptr;
    for (TShape& known : shapes_)
      if (known.count != 0 && known.element == name) slot = &known;
    if (!slot) slot = &shapes_[next_shape_++ % std::size(shapes_)];
    slot->element = name;
    slot->count = count;
    for (size_t k = 0; k < count; ++k) slot->names[k] = names[k].View();
  }

  // The element whose "<" is at `i`, with what follows it up to its end;
  // moves `i` past it. False where the text leaves the form.
  bool Element(size_t& i) {
    const size_t depth = open_.size();
    // Its text would be a node one deeper, which the loader counts too.
    if (static_cast<int>(depth) + 2 > limits_.max_depth) return false;
    const size_t tag = i;
    size_t name_prefix;
    size_t j = Name(i + 1, name_prefix);
    if (j == std::string_view::npos) return false;
    const std::string_view name = in_.substr(i + 1, j - i - 1);
    if (depth == 0 && name != "cfdi:Comprobante") return false;
    if (depth == 1 && std::find(std::begin(kRootChildren), std::end(kRootChildren), name) == std::end(kRootChildren))
      return false;
    const bool complemento = depth == 1 && name == kComplemento && !stamped_;
    if (depth == 1 && name == kAddenda && !stamped_ && addenda_at_ == std::string::npos) {
      Flush(tag);
      addenda_at_ = out_.size();
    }
    // The loader refuses a prefix no declaration binds and an attribute
    // written twice: such a text takes the tree.
    // Left uninitialised: only the first name_count are read.
    struct TName {
      const char* data;
      size_t size;
      size_t prefix;
      std::string_view View() const { return {data, size}; }
    };
    TName names[32];
    size_t name_count = 0;
    uint64_t name_bits = 0;
    bool declares = false;
    // Most tags repeat the attributes of an earlier tag of their name: those
    // are compared with it instead of read as names again.
    const bool known = KnownAttributes(name, j);
    for (; !known;) {
      const size_t blanks = j;
      // Mostly one blank before an attribute.
      if (j + 1 < in_.size() && in_[j] == ' ' && !IsBlank(in_[j + 1])) ++j;
      else j = Blanks(j);
      if (j >= in_.size()) return false;
      if (in_[j] == '>' || in_[j] == '/') {
        if (j > blanks) {
          Flush(blanks);
          Drop(j);
        }
        break;
      }
      if (j == blanks) return false;  // an attribute right after a name or a value
      if (j - blanks != 1 || in_[blanks] != ' ') {
        Flush(blanks);
        out_ += ' ';
        pure_ = false;
        Drop(j);
      }
      const size_t attribute = j;
      size_t prefix;
      j = Name(j, prefix);
      if (j == std::string_view::npos || in_.substr(j, 2) != "=\"") return false;
      const std::string_view attribute_name = in_.substr(attribute, j - attribute);
      const uint64_t bit = uint64_t{1} << ((attribute_name.size() * 7 + static_cast<unsigned char>(attribute_name.back())) & 63);
      if (name_count == std::size(names)) return false;
      if (name_bits & bit)
        for (size_t k = 0; k < name_count; ++k)
          if (names[k].View() == attribute_name) return false;
      name_bits |= bit;
      names[name_count++] = {attribute_name.data(), attribute_name.size(), prefix};
      const size_t value = j + 2;
      j = Value<false>(value);
      if (j == std::string_view::npos) return false;
      RecordValue(value, j);
      if (attribute_name == "xmlns" || attribute_name.starts_with("xmlns:")) {
        pure_ = false;
        // The prefixes and namespaces XML reserves take the tree, which
        // refuses them bound as they may not be.
        const std::string_view declared = attribute_name.substr(std::min<size_t>(6, attribute_name.size()));
        const std::string_view uri = in_.substr(value, j - value);
        if (declared == "xml" || declared == "xmlns" || uri.starts_with("http://www.w3.org/XML/1998/namespace") ||
            uri.starts_with("http://www.w3.org/2000/xmlns/") ||
            (!uri.empty() && (uri.find('&') != std::string_view::npos || !xml_detail::IsUriReference(uri))))
          return false;
        if (prefix != std::string_view::npos) {
          if (j == value) return false;
          declared_.push_back({depth, declared});
          ++in_scope_[declared];
          ++declarations_seen_;
        }
      }
      if (prefix != std::string_view::npos && attribute_name == "xmlns:cfdi") {
        // The prefix is the Comprobante's namespace, declared once, on it.
        if (depth != 0 || declares || in_.substr(value, j - value) != namespace_) return false;
        declares = true;
      }
      ++j;
    }
    if (!known) RecordAttributes(name, names, name_count);
    if (depth == 0 && !declares) return false;
    // The names' prefixes, once the tag's declarations are known; two
    // attributes of one local name may be one through two prefixes.
    if (name_prefix != std::string_view::npos && !Declared(name.substr(0, name_prefix))) return false;
    for (size_t k = 0; k < name_count; ++k) {
      const std::string_view attribute_name = names[k].View();
      const size_t colon = names[k].prefix;
      if (colon == std::string_view::npos || attribute_name.starts_with("xmlns:")) continue;
      if (!Declared(attribute_name.substr(0, colon))) return false;
      for (size_t other = 0; other < k; ++other)
        if (names[other].View().ends_with(attribute_name.substr(colon)) && !names[other].View().starts_with("xmlns:"))
          return false;
    }
    if (in_[j] == '/') {
      if (in_.substr(j, 2) != "/>" || depth == 0) return false;
      if (complemento) {
        Flush(j);
        out_.append(">").append(stamp_).append("</").append(kComplemento).append(">");
        Drop(j + 2);
        stamped_ = true;
      }
      i = j + 2;
      Undeclare(depth);
      return true;
    }
    open_.push_back({name, j, complemento, complemento});
    if (complemento) {
      Flush(j + 1);
      out_.append(stamp_);
      stamped_ = true;
    }
    if (!Content(j + 1, i)) return false;
    open_.pop_back();
    Undeclare(depth);
    return true;
  }

  // The content of the open element from `at` and its end tag; `i` past it.
  bool Content(size_t at, size_t& i) {
    const size_t depth = open_.size();
    // By its place: a child's Element() may move the list.
    auto element = [&]() -> TOpen& { return open_[depth - 1]; };
    for (;;) {
      size_t text = at;
      at = Blanks(at);
      if (at >= in_.size()) return false;
      if (in_[at] != '<') {
        // Text beside the children of the Comprobante or of the stamped Complemento takes the tree.
        if (depth == 1 || element().stamped) return false;
        at = Value<true>(at);
        if (at == std::string_view::npos) return false;
        pure_ = false;
        element().content = true;
      } else if (at > text) {
        Flush(text);  // blank-only text: the tree does not keep it
        Drop(at);
      }
      if (in_.substr(at, 2) == "</") break;
      if (at + 1 >= in_.size() || in_[at + 1] == '!' || in_[at + 1] == '?') return false;
      element().content = true;
      if (FollowTemplate(at)) continue;
      const bool records = !recording_ && depth >= 2;
      if (records) StartRecording(at);
      if (!Element(at)) return false;
      if (records) KeepTemplate(at);
    }
    const size_t end_tag = at;
    // The element's own name; a longer one leaves no ">" after it.
    const std::string_view name = element().name;
    size_t j = at + 2 + name.size();
    if (!SameBytes(at + 2, name.data(), name.size())) return false;
    const size_t name_end = j;
    while (j < in_.size() && IsBlank(in_[j])) ++j;
    if (j >= in_.size() || in_[j] != '>') return false;
    i = j + 1;
    if (depth == 1 && !stamped_) {
      const std::string complemento = NewComplemento();
      if (addenda_at_ != std::string::npos) {
        Flush(end_tag);
        out_.insert(addenda_at_, complemento);
      } else {
        Flush(end_tag);
        out_ += complemento;
      }
      stamped_ = true;
      element().content = true;
    }
    if (!element().content) {
      // No child and no text: the writer closes the element in its start tag.
      if (copied_ > element().start_end) {
        out_.pop_back();  // the ">" before the dropped blanks
      } else {
        Flush(element().start_end);
      }
      out_ += "/>";
      pure_ = false;
      Drop(i);
      return true;
    }
    if (j > name_end) {
      Flush(name_end);
      Drop(j);
    }
    return true;
  }

  // Siblings mostly repeat one another but for their values (the concepts
  // of an invoice): an element read below the Comprobante's children is kept
  // as what its reading found, the values it read and the blank-only texts
  // and blanks it dropped. A later element at its depth whose text around
  // those is the same byte for byte reads the same way, so only its values
  // are read and its blanks dropped. An element whose reading wrote
  // anything of its own or declared a namespace is not kept.
  struct TEvent {
    size_t start, end;  // a value up to its closing quote, or blanks dropped
    bool value;
  };
  struct TTemplate {
    size_t start = 0, end = 0;  // the element kept; end 0 for none
    size_t depth = 0, declarations = 0;
    std::vector<TEvent> events;
  };

  void RecordValue(size_t start, size_t end) {
    if (recording_) events_.push_back({start, end, true});
  }
  void StartRecording(size_t at) {
    recording_ = true;
    pure_ = true;
    events_.clear();
    recorded_start_ = at;
    recorded_declarations_ = declarations_seen_;
  }
  void KeepTemplate(size_t end) {
    recording_ = false;
    if (!pure_ || declarations_seen_ != recorded_declarations_) return;
    template_.start = recorded_start_;
    template_.end = end;
    template_.depth = open_.size();
    template_.declarations = declarations_seen_;
    template_.events.swap(events_);
  }

  // The element at `at` read as the template says, when it is the
  // template's text but for its values; moves `at` past it. False (and
  // nothing written) otherwise, for Element() to read it.
  bool FollowTemplate(size_t& at) {
    const TTemplate& kept = template_;
    if (recording_ || kept.end == 0 || kept.depth != open_.size() || kept.declarations != declarations_seen_)
      return false;
    const size_t written = out_.size(), copied = copied_;
    size_t from = kept.start, here = at;
    // The template's text from `from` to `to` is at `here`.
    auto same = [&](size_t to) {
      if (!SameBytes(here, in_.data() + from, to - from)) return false;
      here += to - from;
      from = to;
      return true;
    };
    bool followed = true;
    for (const TEvent& event : kept.events) {
      if (event.value) {
        if (!same(event.start)) {
          followed = false;
          break;
        }
        here = ValueEnd(here);
        if (here == std::string_view::npos) {
          followed = false;
          break;
        }
        from = event.end;
      } else {
        // The text before the blanks and the blanks, compared at once.
        const size_t blanks = here + (event.start - from);
        if (!same(event.end)) {
          followed = false;
          break;
        }
        Flush(blanks);
        Drop(here);
      }
    }
    if (followed && same(kept.end)) {
      at = here;
      return true;
    }
    out_.resize(written);
    copied_ = copied;
    return false;
  }

  struct TOpen {
    std::string_view name;
    size_t start_end;  // the ">" of its start tag
    bool stamped;
    bool content = false;
  };

  std::string_view in_, namespace_, stamp_, prefix_;
  TXMLParseLimits limits_;
  std::string out_;
  size_t copied_ = 0;  // in_[0, copied_) is written or dropped
  // In constant time: a text may hold thousands of declarations in scope.
  // The last prefix found, while no declaration came or went since: mostly
  // every element of a document carries the one prefix.
  bool Declared(std::string_view prefix) const {
    if (prefix == last_declared_ && declarations_seen_ == last_declarations_) return true;
    if (prefix == "xml") return true;
    if (declared_.empty() || !in_scope_.contains(prefix)) return false;
    last_declared_ = prefix;
    last_declarations_ = declarations_seen_;
    return true;
  }
  // Ends the declarations of the element at `depth`.
  void Undeclare(size_t depth) {
    while (!declared_.empty() && declared_.back().first >= depth) {
      const auto found = in_scope_.find(declared_.back().second);
      if (--found->second == 0) {
        in_scope_.erase(found);
        ++declarations_seen_;
      }
      declared_.pop_back();
    }
  }

  // The attribute names of the last tags of a few element names.
  struct TShape {
    std::string_view element;
    std::string_view names[32];
    size_t count = 0;
  };
  TShape shapes_[8];
  size_t next_shape_ = 0;

  TTemplate template_;
  bool recording_ = false;  // an element is being read for a template
  bool pure_ = true;        // nothing of the splice's own written while recording
  std::vector<TEvent> events_;
  size_t recorded_start_ = 0, recorded_declarations_ = 0;

  std::vector<TOpen> open_;
  std::vector<std::pair<size_t, std::string_view>> declared_;  // the prefixes in scope, by their element's depth
  std::unordered_map<std::string_view, size_t> in_scope_;      // how many declarations of each are in scope
  size_t declarations_seen_ = 0;  // changes of in_scope_, which end what Declared and a template keep
  mutable std::string_view last_declared_;
  mutable size_t last_declarations_ = std::string_view::npos;
  bool stamped_ = false;
  size_t addenda_at_ = std::string::npos;  // where a new Complemento goes in out_
};

// The version of a CFDI's Comprobante, 3.3 or 4.0; raises for another.
std::string CfdiVersion(std::string_view xml) {
  // Read from the document element, prefixed or in the default namespace.
  const std::string version = CfdiXmlVersion(xml);
  if (version != "3.3" && version != "4.0")
    throw EStampInsertError("The text is no CFDI 3.3 or 4.0 (version \"" + version +
                            "\"): the stamp was not inserted");
  return version;
}

std::string Timbre11Text(const TPACRespuestaTimbrado& answer) {
  tfd11::TXMLTimbreFiscalDigital stamp = tfd11::NewTimbreFiscalDigital11();
  DeclareStamp(stamp, tfd11::kSchemaLocation);
  // The builder writes a stamp 1.1 whatever version the answer names.
  stamp.Set_Version("1.1");
  stamp.Set_UUID(answer.UUID);
  stamp.Set_FechaTimbrado(answer.FechaTimbrado);
  stamp.Set_RfcProvCertif(answer.RfcProvCertif);
  if (!answer.Leyenda.empty()) stamp.Set_Leyenda(answer.Leyenda);
  stamp.Set_SelloCFD(answer.selloCFD);
  stamp.Set_NoCertificadoSAT(answer.noCertificadoSAT);
  stamp.Set_SelloSAT(answer.selloSAT);
  return stamp.XML();
}

}  // namespace

std::string CreaTimbre11(const TPACRespuestaTimbrado& answer, const TXMLNode& complemento) {
  if (!answer.TieneTimbre) return {};
  std::string stamp = Timbre11Text(answer);
  complemento.AddChild(kComplementoPlaceholder, 0);
  return stamp;
}

std::string CreaTimbre10(const TPACRespuestaTimbrado& answer, const TXMLNode& complemento) {
  if (!answer.TieneTimbre) return {};
  tfd10::TXMLTimbreFiscalDigital stamp = tfd10::NewTimbreFiscalDigital10();
  DeclareStamp(stamp, tfd10::kSchemaLocation);
  stamp.Set_FechaTimbrado(answer.FechaTimbrado);
  stamp.Set_UUID(answer.UUID);
  stamp.Set_noCertificadoSAT(answer.noCertificadoSAT);
  stamp.Set_selloCFD(answer.selloCFD);
  stamp.Set_selloSAT(answer.selloSAT);
  stamp.Set_version("1.0");
  complemento.AddChild(kTimbrePlaceholder, 0);
  return stamp.XML();
}

std::string InsertaTimbreCfdiTree(std::string_view xml, const TPACRespuestaTimbrado& answer) {
  if (!answer.TieneTimbre) return {};
  const std::string version = CfdiVersion(xml);
  TXMLDocument document;
  document.LoadFromXML(xml);
  if (version == "3.3")
    return StampRoot(cfdv33::GetComprobante33(document), answer, CreaTimbre11,
                     "CFDI 3.3");
  return StampRoot(cfdv40::GetComprobante40(document), answer, CreaTimbre11,
                   "CFDI 4.0");
}

std::optional<std::string> InsertaTimbreCfdiText(std::string_view xml, const TPACRespuestaTimbrado& answer,
                                                 std::string_view prefix) {
  if (!answer.TieneTimbre) return std::string();
  const std::string version = CfdiVersion(xml);
  const std::string stamp = Timbre11Text(answer);
  if (stamp.empty()) return std::nullopt;
  return TTextSplice(xml, version == "3.3" ? cfdv33::kNamespace : cfdv40::kNamespace, stamp, TXMLParseLimits(),
                     prefix)
      .Run();
}

std::string InsertaTimbreCfdi(std::string_view xml, const TPACRespuestaTimbrado& answer, std::string_view prefix) {
  if (std::optional<std::string> stamped = InsertaTimbreCfdiText(xml, answer, prefix)) return std::move(*stamped);
  std::string stamped = InsertaTimbreCfdiTree(xml, answer);
  if (!stamped.empty()) stamped.insert(0, prefix);
  return stamped;
}

std::string InsertaTimbreRetenciones10(std::string_view xml, const TPACRespuestaTimbrado& answer) {
  if (!answer.TieneTimbre) return {};
  TXMLDocument document;
  document.LoadFromXML(xml);
  return StampRoot(retenciones10::GetRetenciones(document), answer, CreaTimbre10,
                   "retention receipt 1.0");
}

std::string InsertaTimbreRetenciones20(std::string_view xml, const TPACRespuestaTimbrado& answer) {
  if (!answer.TieneTimbre) return {};
  TXMLDocument document;
  document.LoadFromXML(xml);
  // Receipts 2.0 carry the stamp 1.1, as CFDI 3.3 and 4.0 do; 1.0 kept the stamp 1.0.
  return StampRoot(retenciones20::GetRetenciones20(document), answer, CreaTimbre11,
                   "retention receipt 2.0");
}

}  // namespace brulon
