/*
 * Fills lines greedily: each word is tried on the end of the current line, and the caller's
 * widthOf decides whether it fits. With one unit per character and a limit of 5, "ab cdefghi j"
 * gives "ab", "cdefg" and "hi j": the last piece of a broken word stays open for the words after
 * it.
 */
#include "TextWrap.h"

#include <sstream>

namespace x11 {
namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for a stray continuation byte).
std::size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::vector<std::string> WrapText(const std::string& text, int maxWidth,
                                  const std::function<int(const std::string&)>& widthOf)
{
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word, line;
        while (words >> word) {
            std::string candidate = line.empty() ? word : line + ' ' + word;
            if (widthOf(candidate) <= maxWidth) {
                line = std::move(candidate);
                continue;
            }
            if (!line.empty())
                lines.push_back(std::move(line));
            // The string was moved from, so it is emptied explicitly before being used again.
            line.clear();
            if (widthOf(word) <= maxWidth) {
                line = word;
                continue;
            }
            // Too wide for any line: as many characters on each line as fit, at least one.
            for (std::size_t i = 0; i < word.size();) {
                // The minimum keeps a sequence cut short at the word's end from reaching past it.
                std::size_t n = std::min(SequenceLength(static_cast<unsigned char>(word[i])), word.size() - i);
                std::string longer = line + word.substr(i, n);
                // An empty line takes its character whatever the width, so even a tiny limit makes
                // progress.
                if (!line.empty() && widthOf(longer) > maxWidth) {
                    lines.push_back(std::move(line));
                    line = word.substr(i, n);
                } else {
                    line = std::move(longer);
                }
                i += n;
            }
        }
        // A blank paragraph has no words and so leaves an empty line here.
        lines.push_back(std::move(line));
    }
    if (lines.empty())
        lines.emplace_back();
    return lines;
}

} // namespace x11
