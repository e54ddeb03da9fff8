// The pages the server sends: all of them self-contained (no other file,
// font or script is fetched), their scripts and styles allowed by a nonce
// of the response.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/web/pc_process.h"

namespace web {

// The screen page; config is a JSON object the page's script reads (role,
// station name, address of its socket).
std::string screen_page(const std::string& config_json, const std::string& nonce);
std::string login_page(const std::string& message, const std::string& nonce);
std::string join_page(const std::string& station, const std::string& message, const std::string& nonce);
// A refused try's message: how long to wait, in seconds, or in minutes and
// seconds.
std::string too_many_tries(std::chrono::seconds wait);
// A printed sheet as a page to print: monospace, a page break at each form
// feed.
std::string sheet_page(const Sheet& sheet, const std::string& nonce);
// The report's notes from its standard error: each line, without the
// program's name.
std::vector<std::string> report_notes(const std::string& errors);
// The report's page with those of the notes it does not show already
// among its own (a list of notes where it has none).
std::string with_notes(const std::string& html, const std::vector<std::string>& notes);
// The notes in one header value: each percent-escaped as a URL's path segment, one
// from the next by a line feed escaped (%0A).
std::string notes_header(const std::vector<std::string>& notes);
// A path segment with every byte but letters, digits and "-._~" escaped.
std::string path_segment(const std::string& text);
// The text with &, <, >, " and ' as entities.
std::string html_escape(const std::string& text);

}  // namespace web
