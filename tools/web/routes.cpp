// What each address of the server answers, and the headers every answer
// carries.
#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <cstdio>

#include "tools/web/hub.h"
#include "tools/web/log.h"
#include "tools/web/pages.h"
#include "tools/web/request_fields.h"

namespace web {

// The page must come from this server: its Origin is one of the origins
// named, or else the address the browser asked for.
bool Server::origin_allowed(const Request& req, bool tls, bool required) const {
  auto origin = req.find(http::field::origin);
  // Some clients send no Origin; the caller decides whether that is enough. handle lets such forms
  // through.
  if (origin == req.end()) return !required;
  beast::string_view value = origin->value();
  // Once origins are configured they alone decide, and the Host field is not looked at.
  if (!config_.origins.empty()) {
    for (const std::string& allowed : config_.origins)
      if (beast::iequals(value, allowed)) return true;
    return false;
  }
  auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  return beast::iequals(value, std::string(tls ? "https://" : "http://") + std::string(host->value()));
}

Peer Server::client_of(const Request& req, const Peer& from) const {
  Peer peer = from;
  // Any client can write X-Forwarded-For itself, so without configured proxies it is ignored and
  // the connection's own address stands.
  if (config_.proxies.empty()) return peer;
  std::string forwarded;  // several fields are one list
  for (const auto& field : req)
    if (beast::iequals(field.name_string(), "X-Forwarded-For"))
      forwarded += (forwarded.empty() ? "" : ",") + std::string(field.value());
  peer.address = client_behind(from.address, forwarded, config_.proxies);
  return peer;
}

// The other answers here are built on this one and so share its headers. A caller may set headers
// afterwards, but a changed body would need prepare_payload again.
Response Server::text(const Request& req, http::status status, const std::string& body, const char* type) const {
  Response res{status, req.version()};
  res.set(http::field::server, "sciscore-web");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  // same-origin, not no-referrer: with no-referrer a browser sends its forms with Origin "null".
  res.set("Referrer-Policy", "same-origin");
  // The strictest policy is the default; page and report replace it with set, which leaves one
  // field, not two.
  res.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  res.body() = body;
  res.keep_alive(req.keep_alive());
  // Works out Content-Length from the body, so it comes after the body is set.
  res.prepare_payload();
  return res;
}

Response Server::page(const Request& req, http::status status, const std::string& body,
                      const std::string& nonce) const {
  Response res = text(req, status, body, "text/html; charset=utf-8");
  // The body must carry this same nonce on its script and style elements, or the browser will not
  // apply them.
  res.set("Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                                         nonce +
                                         "'; img-src data:; connect-src 'self'; form-action 'self'; "
                                         "frame-ancestors 'none'; base-uri 'none'");
  return res;
}

Response Server::refuse(const Request& req, http::status status, const std::string& why) const {
  return text(req, status, why + "\n");
}

Response Server::redirect(const Request& req, const std::string& to) const {
  // See Other makes the browser fetch the new address with GET, so reloading after a form does not
  // send the form again.
  Response res = text(req, http::status::see_other, "");
  res.set(http::field::location, to);
  return res;
}

// The order of the tests decides who may reach what: stations check their own sessions, login and
// the front page work without one, and everything below the "log in first" answer needs a
// teacher's session. Each path answers once and returns, as req and respond may have been moved
// away.
void Server::handle(Request&& req, const Peer& from, Respond respond) {
  Peer peer = client_of(req, from);
  std::string target(req.target());
  if (target.empty() || target[0] != '/') return respond(refuse(req, http::status::bad_request, "bad request"));
  std::string path = path_of(target);
  // HEAD takes the same routes as GET.
  bool get = req.method() == http::verb::get || req.method() == http::verb::head;
  bool post = req.method() == http::verb::post;
  if (!get && !post) return respond(refuse(req, http::status::method_not_allowed, "method not allowed"));
  // Stands before all routes, so a new POST route is covered without a check of its own.
  if (post && !origin_allowed(req, peer.tls, false)) {
    log_event("refused a form from " + peer.address + ": it comes from another site");
    return respond(refuse(req, http::status::forbidden, "this form comes from another site"));
  }
  // Drawn anew for each request and given both to the page's text and to its policy header.
  std::string nonce = new_code(22);

  // ---- stations ----
  if (path.rfind("/station/", 0) == 0) {
    // The prefix has nine characters. "/station/Lab%201/join" gives raw "Lab%201" and tail
    // "/join"; name becomes "Lab 1" below.
    std::string rest = path.substr(9), raw = rest.substr(0, rest.find('/')), name;
    std::string tail = rest.size() > raw.size() ? rest.substr(raw.size()) : "";
    // Decoding comes after the split at "/", and percent_decode refuses an escaped slash, so a
    // name cannot run into the tail.
    Station* station = percent_decode(raw, &name) ? station_named(name) : nullptr;
    if (station == nullptr) return respond(refuse(req, http::status::not_found, "no such station"));
    if (tail.empty() && get) {
      // The session must belong to this station; without one the visitor gets the join page
      // instead of the screen.
      if (session_of(req, false, name) == nullptr)
        return respond(page(req, http::status::ok, join_page(name, ended_message(req, kStationCookie), nonce), nonce));
      std::string config = "{\"role\":\"station\",\"station\":" + json_string(name) + "}";
      return respond(page(req, http::status::ok, screen_page(config, nonce), nonce));
    }
    if (tail == "/join" && post) return join(std::move(req), peer, *station, std::move(respond));
    if (tail == "/session" && get)  // whether a page's session lives on, for the page
      return respond(text(req, session_of(req, false, name) ? http::status::no_content : http::status::unauthorized, ""));
    return respond(refuse(req, http::status::not_found, "not found"));
  }

  // ---- the teacher ----
  if (path == "/login" && post) return login(std::move(req), peer, std::move(respond));
  Session* session = session_of(req, true);
  if (path == "/" && get) {
    if (session == nullptr)
      return respond(page(req, http::status::ok, login_page(ended_message(req, kTeacherCookie), nonce), nonce));
    return respond(page(req, http::status::ok, screen_page("{\"role\":\"teacher\"}", nonce), nonce));
  }
  if (path == "/logout" && post) {
    // Logging out without a session is no error: the cookie is still emptied and the browser sent
    // to the front page.
    if (session != nullptr) end_session(sessions_.find(token_key(cookie(req, kTeacherCookie))), "You have logged out.");
    Response res = redirect(req, "/");
    res.set(http::field::set_cookie, set_cookie(kTeacherCookie, "", "/", peer.tls, true));
    return respond(std::move(res));
  }
  // From here on session is not null, which the report and print routes rely on when they use it.
  if (session == nullptr) return respond(refuse(req, http::status::unauthorized, "log in first"));
  if (path == "/api/session" && get) return respond(text(req, http::status::no_content, ""));
  if (path == "/api/end-others" && post) {
    std::string mine = token_key(cookie(req, kTeacherCookie));
    int ended = 0;
    // end_session hands back the next position, so the loop steps forward itself only when it ends
    // nothing. The count rises inside the condition, after the other two tests have passed.
    for (auto it = sessions_.begin(); it != sessions_.end();)
      if (it->first != mine && it->second.teacher && ++ended)
        it = end_session(it, "The teacher ended this session from another PC.");
      else
        ++it;
    log_notice("the teacher ended " + std::to_string(ended) + " other session" + (ended == 1 ? "" : "s"));
    return respond(text(req, http::status::no_content, ""));
  }
  if (path == "/api/stations/renew" && post) {
    // A missing field becomes an empty name and is looked up like any other.
    Station* station = station_named(form_field(req.body(), "station").value_or(""));
    if (station == nullptr) return respond(refuse(req, http::status::not_found, "no such station"));
    renew_code(*station);
    return respond(text(req, http::status::ok, stations_json(), "application/json"));
  }
  if (path == "/stations/cards" && get)
    return respond(page(req, http::status::ok, station_cards_page(station_cards(), nonce), nonce));
  if (path == "/api/stations" && get)
    return respond(text(req, http::status::ok, stations_json(), "application/json"));
  if (path == "/report" && get) return report(std::move(req), *session, false, std::move(respond));
  if (path == "/report.csv" && get) return report(std::move(req), *session, true, std::move(respond));
  if (path.rfind("/print/", 0) == 0 && get) {
    // The prefix has seven characters: "/print/12.txt" gives id "12" as a download, "/print/12"
    // the same sheet as a page. A bare ".txt" is not cut and fails the digit test.
    std::string id = path.substr(7);
    bool download = id.size() > 4 && id.compare(id.size() - 4, 4, ".txt") == 0;
    if (download) id.resize(id.size() - 4);
    // At most 12 digits always fit in 64 bits, so stoull below cannot throw.
    if (id.empty() || id.size() > 12 || id.find_first_not_of("0123456789") != std::string::npos)
      return respond(refuse(req, http::status::not_found, "no such sheet"));
    uint64_t n = std::stoull(id);
    // Only this session's own sheets are searched; one pushed out by newer sheets is answered as
    // not found.
    for (const Sheet& sheet : session->sheets) {
      if (sheet.id != n) continue;
      if (!download) return respond(page(req, http::status::ok, sheet_page(sheet, nonce), nonce));
      Response res = text(req, http::status::ok, cp437_to_utf8(sheet.bytes));
      // id holds nothing but digits by now, so it cannot break the quoted file name.
      res.set(http::field::content_disposition, "attachment; filename=\"sheet-" + id + ".txt\"");
      return respond(std::move(res));
    }
    return respond(refuse(req, http::status::not_found, "no such sheet"));
  }
  return respond(refuse(req, http::status::not_found, "not found"));
}

}  // namespace web
