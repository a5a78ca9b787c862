// Breaking a message into lines no wider than a limit, for the error dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace x11 {

// Breaks at the text's own line breaks, then between words wherever the next word would make the
// line wider than maxWidth; a word wider than a whole line is broken between its characters (never
// inside a UTF-8 sequence). Runs of spaces between words become one. Never returns an empty list.
std::vector<std::string> WrapText(const std::string& text, int maxWidth,
                                  const std::function<int(const std::string&)>& widthOf);

} // namespace x11
