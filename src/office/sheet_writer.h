#pragma once
// What a routine needs of a workbook that its caller holds open: cell
// formats and the cells of the current sheet. The caller saves it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brulon {

enum class TFillPattern { None, Solid };

// 0xRRGGBB; empty is the automatic colour.
using TSheetColor = std::optional<std::uint32_t>;

struct TSheetCellFormat {
  std::string font_name = "Calibri";
  double font_size = 11;
  TSheetColor font_color;
  bool bold = false;
  TFillPattern fill_pattern = TFillPattern::None;
  TSheetColor fill_color;
};

class ISheetWriter {
 public:
  virtual ~ISheetWriter() = default;
  virtual TSheetCellFormat DefaultFormat() const = 0;
  // Answers the index of the added format.
  virtual int AddFormat(const TSheetCellFormat& format) = 0;
  // Rows and columns count from 1.
  virtual void SetCellFormat(int row, int col, int format) = 0;
  // A format of -1 keeps the cell's format.
  virtual void SetCellValue(int row, int col, const std::string& text, int format = -1) = 0;
};

// A one-sheet workbook kept in memory; Save writes it as .xlsx.
class TXlsxSheetWriter final : public ISheetWriter {
 public:
  explicit TXlsxSheetWriter(std::string sheet_name = "Hoja1");

  TSheetCellFormat DefaultFormat() const override;
  int AddFormat(const TSheetCellFormat& format) override;
  void SetCellFormat(int row, int col, int format) override;
  void SetCellValue(int row, int col, const std::string& text, int format = -1) override;

  // Raises when the file cannot be written.
  void Save(const std::string& path) const;

 private:
  struct TCell {
    int format = 0;
    std::optional<std::string> text;
  };
  TCell& Cell(int row, int col);
  int CheckedFormat(int format) const;

  std::string sheet_name_;
  std::vector<TSheetCellFormat> formats_;  // 0 is the default format
  std::map<std::pair<int, int>, TCell> cells_;
};

}  // namespace brulon
