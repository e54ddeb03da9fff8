// The pages the server sends: all of them self-contained (no other file,
// font or script is fetched), their scripts and styles allowed by a nonce
// of the response.
#pragma once

#include <string>

#include "tools/web/pc_process.h"

namespace web {

// The screen page; config is a JSON object the page's script reads (role,
// station name, address of its socket).
std::string screen_page(const std::string& config_json, const std::string& nonce);
std::string login_page(const std::string& message, const std::string& nonce);
std::string join_page(const std::string& station, const std::string& message, const std::string& nonce);
// A printed sheet as a page to print: monospace, a page break at each form
// feed.
std::string sheet_page(const Sheet& sheet, const std::string& nonce);
// The text with &, <, >, " and ' as entities.
std::string html_escape(const std::string& text);

}  // namespace web
