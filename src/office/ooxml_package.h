#pragma once
// An Office Open XML package (XLSX, DOCX): the ZIP archive of parts with
// their content types and relationships, held in memory. It serves reading
// workbooks and filling report templates: parts are read, replaced or added
// and the package is written back as a new archive, parts in their order.
//
// Part names are as stored in the archive, without a leading "/"
// ("xl/workbook.xml"), and are found without regard to ASCII case, as the
// package format compares them.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brulon {

// A package that lacks a part it needs, or whose XML cannot be read.
class EOoxmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TOoxmlRelationship {
  std::string id;
  std::string type;    // the full type URI
  std::string target;  // a part name, or the URI itself when external
  bool external = false;

  // The type's last segment is `name` ("worksheet", "sharedStrings",
  // "officeDocument"), in the transitional and the strict namespaces alike.
  bool TypeIs(std::string_view name) const;
};

class TOoxmlPackage {
 public:
  TOoxmlPackage() = default;
  // Reads every part, within the unpacking size limit of the zip helpers;
  // throws EZipError for a damaged archive. `what` names it in messages.
  static TOoxmlPackage FromBytes(std::string_view zip_bytes, std::string_view what = "package");
  static TOoxmlPackage FromFile(const std::filesystem::path& file);
  // A new archive with every part, deflated, in the package's order.
  std::string ToBytes() const;

  std::vector<std::string> PartNames() const;
  bool HasPart(std::string_view name) const { return FindPart(name) != nullptr; }
  // The part's bytes, or nullptr when there is no such part.
  const std::string* FindPart(std::string_view name) const;
  // The part's bytes; EOoxmlError naming the part when it is missing.
  const std::string& Part(std::string_view name) const;
  // Replaces a part's bytes, or adds the part at the end.
  void SetPart(std::string_view name, std::string bytes);
  bool RemovePart(std::string_view name);

  // The relationships of a part ("" for the package's own), targets
  // resolved to part names. None when the part has no relationships part.
  std::vector<TOoxmlRelationship> Relationships(std::string_view source) const;
  // The target of the first relationship of `source` whose type is
  // `type_name`; empty when there is none.
  std::string RelatedPart(std::string_view source, std::string_view type_name) const;
  // The part's content type from [Content_Types].xml (override, else by
  // extension); empty when none is declared.
  std::string ContentType(std::string_view part) const;

  // "xl/_rels/workbook.xml.rels" for "xl/workbook.xml"; "_rels/.rels" for "".
  static std::string RelationshipsPartName(std::string_view source);
  // A relationship target relative to its source part, as a part name:
  // "worksheets/sheet1.xml" from "xl/workbook.xml" is "xl/worksheets/sheet1.xml".
  static std::string ResolveTarget(std::string_view source, std::string_view target);

 private:
  struct Entry {
    std::string name;
    std::string data;
  };
  std::vector<Entry> parts_;
  std::unordered_map<std::string, size_t> index_;  // ASCII lower-cased name -> part
  std::string what_ = "package";
};

}  // namespace brulon
