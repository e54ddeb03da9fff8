// What the teacher's Stations panel shows of each station, and the sheet of
// station cards to print for the lab: each station's address, its code and
// the address as a QR code, for phones and Chromebooks.
#pragma once

#include <string>
#include <vector>

#include "tools/web/disks.h"

namespace web {

// How far the student at a station is, from the record on its disk and
// the management disk's score file of its slot.
struct StationProgress {
  bool has_record = false;
  std::string student;  // UTF-8
  int answered = 0;     // of the 40 questions
  bool complete = false;
  bool saved = false;   // the management disk holds the complete record as it is
};
StationProgress station_progress(const Disk& station, const Disk& management);
// The progress as members of the panel's JSON object ("student":...).
std::string progress_json(const StationProgress& progress);

// The address where the server listens, as the lab's machines reach it:
// an address of every interface (0.0.0.0, ::) stands for this machine's
// name.
std::string listen_address(bool tls, const std::string& host, unsigned short port);

struct StationCard {
  std::string name, address, code;
};
// The page of cards, four to a printed page's row, each kept whole.
std::string station_cards_page(const std::vector<StationCard>& cards, const std::string& nonce);
// The text as a QR code drawn in SVG, one square a module with a quiet
// zone of four; "" when it cannot be encoded.
std::string qr_svg(const std::string& text);

}  // namespace web
