// A text table whose columns line up, fitted to the terminal's width.
#pragma once

#include <string>
#include <vector>

namespace vxcli {

enum class Elide { Never, Start, End };

struct Column {
  std::string title;
  bool alignRight = false;
  // How the column gives up width when the table is too wide: Start keeps
  // the end of the text (paths), End keeps its beginning (names).
  Elide elide = Elide::Never;
  size_t minimum = 8;  // the narrowest an elided column becomes
};

// Rows of UTF-8 cells, two spaces between columns, measured in terminal
// columns (DisplayWidth). Control characters in cells are shown escaped
// (EscapeControls). `width` 0: no limit. The columns that may elide shrink,
// the last first, until the table fits.
std::string RenderTable(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows,
                        size_t width);

}  // namespace vxcli
