// The page's table of each question's p on each disk, for three disks and
// more: beside the items table they would carry it past the paper's edge,
// so they stand in a table of their own, a row a disk and ten questions a
// block, which grows down the pages however many disks there are.
#include "tools/report/pages.h"

namespace report {

void disk_p_section(std::string* out, const ClassData& data, const std::vector<Item>& items) {
  *out += "<section id=\"disk-p\">\n<h2>p on each disk</h2>\n";
  constexpr int kBlock = 10;
  for (int first = 0; first < kQuestions; first += kBlock) {
    appendf(out, "<table class=\"disk-p\">\n<caption class=\"text\">Questions %d&#8211;%d</caption>\n<thead><tr>"
                 "<th class=\"text\">Disk</th>",
            first + 1, first + kBlock);
    for (int i = first; i < first + kBlock; ++i) appendf(out, "<th>%d</th>", i + 1);
    *out += "</tr></thead>\n<tbody>\n";
    for (size_t d = 0; d < data.disks.size(); ++d) {
      appendf(out, "<tr><td class=\"label\">%s</td>", escaped(printable(data.disks[d].label)).c_str());
      for (int i = first; i < first + kBlock; ++i) {
        const Item& item = items[static_cast<size_t>(i)];
        appendf(out, "<td>%s</td>", item.dropped ? "&#8211;" : figure(item.disk_p[d], 2, "&#8211;").c_str());
      }
      *out += "</tr>\n";
    }
    *out += "</tbody>\n</table>\n";
  }
  *out += "<p class=\"about\">p: the share of the disk's class that answered right; &#8211; for a dropped "
          "question or a disk without a complete test.</p>\n</section>\n";
}

}  // namespace report
