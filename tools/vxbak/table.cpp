/*
 * Lays out rows of text as one table in a single string. Cells are escaped first and then measured
 * to size the columns, the columns that may elide are narrowed to the given width, and the heading
 * and rows then pass through one lambda that cuts and pads them. Escaping has to come before
 * measuring, because an escaped control character takes more columns than the raw one.
 */
#include "table.h"

#include "text.h"

namespace vxcli {

namespace {

std::string ElideText(const std::string& text, size_t width, Elide elide) {
  if (elide == Elide::Never) return text;
  return FitWidth(text, width, elide == Elide::Start);
}

std::string Pad(const std::string& text, size_t width, bool right) {
  size_t shown = DisplayWidth(text);
  // The test keeps the subtraction from wrapping when the text is wider than the column.
  std::string padding(shown < width ? width - shown : 0, ' ');
  return right ? padding + text : text + padding;
}

}  // namespace

std::string RenderTable(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& given,
                        size_t width) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(given.size());
  for (const auto& row : given) {
    std::vector<std::string> cells;
    for (const auto& cell : row) cells.push_back(EscapeControls(cell));
    rows.push_back(std::move(cells));
  }
  std::vector<size_t> widths(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    widths[c] = DisplayWidth(columns[c].title);
    for (const auto& row : rows) {
      if (c < row.size() && DisplayWidth(row[c]) > widths[c]) widths[c] = DisplayWidth(row[c]);
    }
  }
  if (width > 0) {
    size_t total = 2 * (columns.size() - 1);
    for (size_t w : widths) total += w;
    // First down to each column's minimum, then, on a narrow terminal, to
    // one character and the ellipsis.
    for (bool narrow : {false, true}) {
      // With widths 30 and 20, both elidable with a minimum of 8, the total is 52; for a width of
      // 40 the last column gives 12 and the first keeps its 30.
      for (size_t c = columns.size(); c-- > 0 && total > width;) {
        size_t floor = narrow ? 2 : columns[c].minimum;
        if (columns[c].elide == Elide::Never || widths[c] <= floor) continue;
        size_t give = widths[c] - floor;
        if (give > total - width) give = total - width;
        widths[c] -= give;
        total -= give;
      }
    }
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string cell = c < cells.size() ? ElideText(cells[c], widths[c], columns[c].elide) : std::string();
      bool last = c + 1 == columns.size();
      // A left-aligned last column gets no padding, so lines do not end in filler spaces.
      text += last && !columns[c].alignRight ? cell : Pad(cell, widths[c], columns[c].alignRight);
      if (!last) text += "  ";
    }
    out += text + "\n";
  };
  std::vector<std::string> titles;
  for (const auto& column : columns) titles.push_back(column.title);
  line(titles);
  for (const auto& row : rows) line(row);
  return out;
}

}  // namespace vxcli
