/*
 * Works out what the teacher sees of a station: its progress, its address and its printable card.
 * station_progress reads the score record on the station's disk and compares it with the copy on
 * the management disk; progress_json turns the result into JSON members. listen_address makes the
 * base address that browsers open. station_cards_page sets out one card for each station and draws
 * its address with qr_svg. Nothing is kept between calls.
 */
#include "tools/web/stations_panel.h"

#include <qrencode.h>
#include <unistd.h>

#include <cstring>

#include "frame/records.h"
#include "frame/roster.h"
#include "tools/web/pages.h"
#include "tools/web/pc_process.h"

namespace web {

namespace {

// When nothing is found the plain name is used, and reading that path then fails as for any
// missing file.
std::string in_folder(const std::string& folder, const std::string& name) {
  std::string found = find_in_folder(folder, name);
  return folder + "/" + (found.empty() ? name : found);
}

}  // namespace

// Without a readable record the result keeps its defaults, and progress_json gives only a null
// student.
StationProgress station_progress(const Disk& station, const Disk& management) {
  StationProgress p;
  const TestFiles& files = test_files[station.kind == DiskKind::kTest2 ? 1 : 0];
  ScoreRecord record{};
  std::string path = in_folder(station.path, files.test_score_file);
  if (read_record_file(path.c_str(), &record) != RecordRead::kRead) return p;
  p.has_record = true;
  // The record's name may fill its field with no NUL, so the length is bounded by the field. Only
  // the part before the first newline is shown.
  std::string name(record.name, strnlen(record.name, sizeof record.name));
  p.student = cp437_to_utf8(name.substr(0, name.find('\n')));
  p.answered = answers_given(record);
  p.complete = record_complete(record);
  // The slot comes from the file, so its range is checked before a file name is made of it.
  if (p.complete && record.slot >= 1 && record.slot <= kSlotCount) {
    // The management disk's score file of the slot, as the save wrote it.
    char file[32];
    score_file_name(file, sizeof file, files.score_prefix, record.slot);
    ScoreRecord kept{};
    std::string found = in_folder(management.path, file);
    // It is not enough that the slot's file exists: it must hold this same record. A slot that
    // holds another record shows as not saved.
    p.saved = read_record_file(found.c_str(), &kept) == RecordRead::kRead && same_record(kept, record);
  }
  return p;
}

// Gives members without braces, as stations_json puts them inside its own object.
std::string progress_json(const StationProgress& p) {
  if (!p.has_record) return "\"student\":null";
  return "\"student\":" + json_string(p.student) + ",\"answered\":" + std::to_string(p.answered) +
         ",\"complete\":" + (p.complete ? "true" : "false") + ",\"saved\":" + (p.saved ? "true" : "false");
}

std::string listen_address(bool tls, const std::string& host, unsigned short port) {
  std::string name = host;
  // These hosts mean every interface and are no address to open, so the machine's own name stands
  // in, or "localhost" when it has none.
  if (host == "0.0.0.0" || host == "::") {
    char own[256] = {};
    name = gethostname(own, sizeof own - 1) == 0 && own[0] != 0 ? own : "localhost";
  } else if (host.find(':') != std::string::npos) {
    name = "[" + host + "]";
  }
  bool usual = port == (tls ? 443 : 80);
  return std::string(tls ? "https://" : "http://") + name + (usual ? "" : ":" + std::to_string(port));
}

std::string qr_svg(const std::string& text) {
  QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
  // With no code made the card has no picture, but still shows the address in words.
  if (code == nullptr) return "";
  // Leaves the empty margin of 4 modules on each side that a QR code needs: 21 modules make a
  // picture of 29, and the drawing starts at 4.
  int n = code->width, size = n + 8;
  std::string path;
  // The lowest bit of each byte tells whether the module is dark; each dark one adds a square of
  // one unit to the path.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1) path += "M" + std::to_string(x + 4) + " " + std::to_string(y + 4) + "h1v1h-1z";
  QRcode_free(code);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(size) + " " +
         std::to_string(size) + "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code of " +
         html_escape(text) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path +
         "\"/></svg>";
}

// Names, addresses and codes are escaped before they go into the page. The nonce stands on both
// the style and the script and must be the one the page's content policy names, or the browser
// drops both.
std::string station_cards_page(const std::vector<StationCard>& cards, const std::string& nonce) {
  std::string body;
  for (const StationCard& c : cards)
    body += "<section class=\"card\"><h2>Station " + html_escape(c.name) + "</h2>" + qr_svg(c.address) +
            "<p class=\"address\">" + html_escape(c.address) + "</p><p>Code: <b class=\"code\">" + html_escape(c.code) +
            "</b></p></section>\n";
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Station cards</title><style nonce=\"" +
         nonce +
         "\">body{margin:1em;font:14px system-ui,sans-serif}nav{margin-bottom:1em}main{display:flex;flex-wrap:wrap;"
         "gap:8mm}.card{width:58mm;border:1px dashed #888;padding:4mm;break-inside:avoid}.card h2{margin:0 0 2mm;"
         "font-size:16px}.card svg{width:40mm;height:40mm;display:block}.address{word-break:break-all;"
         "font:12px monospace}.code{font:20px monospace;letter-spacing:.15em}@media print{nav{display:none}}"
         "</style></head><body><nav><button id=\"print\">Print</button> A student opens the address (or scans the "
         "code) and types the station's code.</nav><main>\n" +
         body + "</main><script nonce=\"" + nonce +
         "\">document.getElementById(\"print\").addEventListener(\"click\",()=>print());</script></body></html>\n";
}

}  // namespace web
