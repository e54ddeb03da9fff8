/*
 * Builds the HTML the server sends, as strings, along with the escaping this needs. The login and
 * join forms share one frame, the screen page is a template with two marks filled in, and a
 * printed sheet is cut into pages and blocks. Text from outside is escaped at the point where it
 * enters the markup, while a nonce, a form's body and the screen's JSON go in as they are, so
 * their makers answer for them. The report helpers turn a program's error output into notes and
 * put these into its page or a header value. No state is kept between calls.
 */
#include "tools/web/pages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace web {

// The extern is needed: a const array at namespace scope would otherwise be private to its own
// source file.
extern const char kScreenTemplate[];

namespace {

// Goes on behind the inserted text, so a replacement that contains the mark is not replaced again.
// The mark must not be empty, since an empty one is found everywhere.
void replace_all(std::string& text, const std::string& mark, const std::string& with) {
  for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += with.size()) text.replace(at, mark.size(), with);
}

const char kFormStyle[] =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#000;"
    "color:#aaa;font:16px/1.5 system-ui,sans-serif}main{background:#1c1c1c;padding:2em 2.5em;border:1px solid #444}"
    "h1{font-size:1.3em;color:#fff;margin-top:0}input{font:inherit;padding:.3em;margin:.3em 0 1em;width:16em;"
    "display:block}button{font:inherit;padding:.3em 1.2em}.m{color:#f88}";

// Escapes the title but takes the body as finished HTML, so callers pass the title raw and escape
// what they put into the body.
std::string form_page(const std::string& title, const std::string& body, const std::string& nonce) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         html_escape(title) + "</title><style nonce=\"" + nonce + "\">" + kFormStyle + "</style></head><body><main>" +
         body + "</main></body></html>\n";
}

// Takes plain text. An empty message leaves no paragraph behind, so a form's first showing has no
// empty alert.
std::string message_line(const std::string& message) {
  return message.empty() ? "" : "<p class=\"m\" role=\"alert\">" + html_escape(message) + "</p>";
}

}  // namespace

std::string path_segment(const std::string& text) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values. Each byte of a longer UTF-8
  // character is escaped by itself: an e with an acute accent becomes %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// One pass over the input, so the ampersands it writes are not escaped again. With both kinds of
// quotes covered, the result also fits inside a quoted attribute.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> report_notes(const std::string& errors) {
  std::vector<std::string> notes;
  size_t at = 0;
  while (at < errors.size()) {
    size_t end = errors.find('\n', at);
    // A last line without a line end is still a note.
    if (end == std::string::npos) end = errors.size();
    std::string line = errors.substr(at, end - at);
    at = end + 1;
    // The order matters: "sciscore-report: note: no scores" loses the program's name first, which
    // brings "note: " to the front to be removed in turn.
    for (const char* prefix : {"sciscore-report: ", "note: "})
      if (line.rfind(prefix, 0) == 0) line.erase(0, std::strlen(prefix));
    if (!line.empty()) notes.push_back(line);
  }
  return notes;
}

// Compares in escaped form, as the page holds its text. A note found anywhere in the page counts
// as shown. The others go to the head of the first notes list, or into a new list behind the first
// heading; a page with neither comes back unchanged.
std::string with_notes(const std::string& html, const std::vector<std::string>& notes) {
  std::string items;
  for (const std::string& note : notes)
    if (html.find(html_escape(note)) == std::string::npos) items += "<li>" + html_escape(note) + "</li>\n";
  if (items.empty()) return html;
  std::string out = html;
  const std::string list = "<ul class=\"notes\">\n";
  size_t at = out.find(list);
  if (at != std::string::npos) return out.insert(at + list.size(), items);
  at = out.find("</h1>\n");
  if (at == std::string::npos) return out;
  // 6 is the length of the heading's end tag with its line feed, so the list starts on the next
  // line.
  return out.insert(at + 6, list + items + "</ul>\n");
}

// path_segment() escapes percent signs and line feeds, so a bare %0A can only be a separator: the
// notes "a b" and "c" give a%20b%0Ac.
std::string notes_header(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& note : notes) out += (out.empty() ? "" : "%0A") + path_segment(note);
  return out;
}

std::string screen_page(const std::string& config_json, const std::string& nonce) {
  std::string page = kScreenTemplate;
  // The nonce goes in before the config, so that a config which happens to contain the nonce's
  // mark is left alone.
  replace_all(page, "@NONCE@", nonce);
  size_t at = page.find("@CONFIG@");
  if (at != std::string::npos) page.replace(at, 8, config_json);
  return page;
}

std::string login_page(const std::string& message, const std::string& nonce) {
  return form_page("Science Management: log in",
                   "<h1>Science Management</h1>" + message_line(message) +
                       "<form method=\"post\" action=\"/login\"><label>Teacher's password"
                       "<input type=\"password\" name=\"password\" autocomplete=\"current-password\" autofocus "
                       "required></label><button>Log in</button></form>",
                   nonce);
}

// The station's name is escaped by where it goes: as HTML in the heading, as a path segment in the
// form's address. The title gets it raw, because form_page() escapes it.
std::string join_page(const std::string& station, const std::string& message, const std::string& nonce) {
  std::string name = html_escape(station);
  return form_page("Station " + station,
                   "<h1>Station " + name + "</h1>" + message_line(message) +
                       "<form method=\"post\" action=\"/station/" + path_segment(station) + "/join\"><label>The station's code, from your teacher"
                       "<input name=\"code\" autocomplete=\"off\" autocapitalize=\"characters\" autofocus required "
                       "maxlength=\"12\"></label><button>Start</button></form>",
                   nonce);
}

std::string too_many_tries(std::chrono::seconds wait) {
  // A wait of zero or less is shown as 1 second. For the rest, 59 gives "59 seconds", 60 gives "1
  // minute" and 125 gives "2 minutes 5 seconds".
  long n = wait.count() > 0 ? static_cast<long>(wait.count()) : 1;
  auto plural = [](long k, const char* unit) { return std::to_string(k) + " " + unit + (k == 1 ? "" : "s"); };
  std::string how = n < 60 ? plural(n, "second")
                           : plural(n / 60, "minute") + (n % 60 ? " " + plural(n % 60, "second") : std::string());
  return "Too many tries. Wait " + how + ", then try again.";
}

std::string sheet_page(const Sheet& sheet, const std::string& nonce) {
  // Pages at the form feeds; in each, the sheet's blocks (a student's
  // report, the class average), each kept on one page where it fits.
  std::vector<size_t> cuts = sheet.blocks;
  for (size_t i = 0; i < sheet.bytes.size(); ++i)
    if (sheet.bytes[i] == '\f') cuts.push_back(i);
  cuts.push_back(0);
  cuts.push_back(sheet.bytes.size());
  std::sort(cuts.begin(), cuts.end());
  // A block may start at offset 0 or right at a form feed; without this, the doubled offset would
  // give an empty piece.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::string pages = "<div class=\"page\">";
  // Each piece runs from one cut to the next. For the bytes AB, form feed, CD with a block at 1,
  // the cuts are 0, 1, 2 and 5: A and B become two blocks of the first page, and CD opens the
  // second.
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    size_t from = cuts[i], to = cuts[i + 1];
    // A form feed is the first byte of its piece: it turns into the page change and is left out of
    // the text.
    if (from < sheet.bytes.size() && sheet.bytes[from] == '\f') {
      pages += "</div>\n<div class=\"page\">";
      ++from;
    }
    // A piece that was only a form feed has opened its page and has no text to add.
    if (to <= from) continue;
    // The line end after <pre> would be dropped by the page's reader: one more keeps the first.
    pages += "<pre class=\"block\">\n" + html_escape(cp437_to_utf8(sheet.bytes.substr(from, to - from))) + "</pre>";
  }
  pages += "</div>\n";
  std::string title = sheet.title.empty() ? "Printed sheet" : sheet.title;
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         "</title><style nonce=\"" + nonce +
         "\">body{margin:1em;font:16px system-ui,sans-serif}pre{font:12px/1.25 \"DejaVu Sans Mono\",monospace;"
         "margin:0}.block{break-inside:avoid}nav{margin-bottom:1em}@media print{nav{display:none}body{margin:0}"
         ".page{break-after:page}.page:last-child{break-after:auto}}</style></head><body><nav><button id=\"print\">"
         "Print</button> <a href=\"/print/" +
         std::to_string(sheet.id) + ".txt\" download>Download text</a> " + html_escape(title) + ", " +
         html_escape(sheet.when) + "</nav>\n" + pages + "<script nonce=\"" + nonce +
         "\">document.getElementById(\"print\").addEventListener(\"click\",()=>print());</script></body></html>\n";
}

}  // namespace web
