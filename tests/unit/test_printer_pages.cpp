// A spooler job's pages: a form feed before each block that would not fit
// on the rest of its page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/printer_cups.h"

namespace {

struct PagesCase {
  const char* name;
  int heading;              // lines before the first block
  std::vector<int> blocks;  // lines of each block
  int lines;                // lines a page
  std::vector<int> breaks;  // the blocks a form feed goes before
};


TEST(PrinterPages, FormFeedsGoBeforeTheBlocksThatWouldNotFit) {
  const PagesCase cases[] = {
      {"all on one page", 6, {13, 13, 13}, 66, {}},
      {"a block one line too long for the rest", 6, {13, 13, 13, 13, 13}, 66, {4}},
      {"a block that ends the page exactly", 6, {13, 13, 13, 13, 8, 13}, 66, {}},
      {"after a page that ended by itself", 0, {33, 33, 20, 50}, 66, {3}},
      {"a block longer than a page flows on", 10, {80, 20}, 66, {}},
      {"a block longer than a page after others", 10, {20, 80, 50}, 66, {2}},
      {"nothing before the first block", 0, {70}, 70, {}},
      {"A4's 70 lines", 6, {13, 13, 13, 13, 13, 13}, 70, {4}},
  };
  for (const PagesCase& c : cases) {
    std::string text(static_cast<size_t>(c.heading), '\n');
    std::vector<size_t> starts;
    for (size_t b = 0; b < c.blocks.size(); ++b) {
      starts.push_back(text.size());
      text += static_cast<char>('a' + b);  // each block's first line names it
      text += std::string(static_cast<size_t>(c.blocks[b]), '\n');
    }
    std::string paged = platform::keep_blocks_on_pages(text, starts, c.lines);
    std::vector<int> breaks;
    for (size_t i = 0; i + 1 < paged.size(); ++i)
      if (paged[i] == '\f') breaks.push_back(paged[i + 1] - 'a');
    EXPECT_EQ(breaks, c.breaks) << c.name;
    std::string unpaged;
    for (char ch : paged)
      if (ch != '\f') unpaged += ch;
    EXPECT_EQ(unpaged, text) << c.name;  // only form feeds are added
  }
}

TEST(PrinterPages, AFormFeedOfTheTextStartsAPage) {
  std::string text = "\n\n\n\f" + std::string(60, '\n');
  std::vector<size_t> starts = {4, 30};
  // After the text's own form feed the page holds 26 lines when the second
  // block (34 lines) comes: 60 lines fit on a 66-line page.
  EXPECT_EQ(platform::keep_blocks_on_pages(text, starts, 66), text);
  EXPECT_EQ(platform::keep_blocks_on_pages(text, starts, 50), text.substr(0, 30) + "\f" + text.substr(30));
}

}  // namespace
