// The server's life: its start is in transport.cpp; here the children
// reaped, the sweep of what has timed out, and the stop.
#include "tools/web/server.h"

#include <utility>  // before Boost.Asio, whose C++20 parts use std::exchange

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/web/hub.h"
#include "tools/web/log.h"

namespace web {

Server::Server(net::io_context& io, const Config& config)
    : io_(io), config_(config), acceptor_(io), tls_(ssl::context::tls_server), signals_(io, SIGTERM, SIGINT),
      children_signal_(io, SIGCHLD), sweep_timer_(io), accept_pause_(io), sign_in_tries_(config.tries, config.all_tries),
      code_tries_(config.tries, config.all_tries), connections_(config.connections), verifier_(1) {}

void Server::reap() {
  children_signal_.async_wait([this](beast::error_code ec, int) {
    if (ec) return;
    int status;
    pid_t pid;
    // Signals of the same kind can fall together, so one SIGCHLD may stand for several children;
    // the loop reaps until none is left.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      auto it = children_.find(pid);
      if (it == children_.end()) continue;
      auto call = std::move(it->second);
      // The entry goes before the call, so the callback is free to change children_ and an id the
      // system gives out again finds no old entry.
      children_.erase(it);
      call(status);
    }
    // A signal_set wait is good for one signal, so it is armed again.
    reap();
  });
}

void Server::sweep() {
  auto now = Clock::now();
  auto keep = config_.keep_minutes * config_.minute;
  // A PC that no page has shown for so long ends.
  auto end_if_unseen = [&](const std::shared_ptr<Pc>& pc) {
    if (pc != nullptr && pc->viewer() == nullptr && pc->running() && now - pc->detached_at() > keep) pc->terminate();
  };
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    end_if_unseen(it->second.pc);
    it = idle_out(it->second, now)
             ? end_session(it, "The session ended after " + std::to_string(config_.idle_minutes) +
                                   " minutes with no key: " + (it->second.teacher ? "log in" : "type the code") +
                                   " again.")
             : std::next(it);
  }
  for (auto& [name, st] : stations_) end_if_unseen(st.pc);
  if (!sessions_.empty() && now - state_saved_ > std::chrono::minutes(1)) write_state_now();
  sign_in_tries_.sweep(now);
  code_tries_.sweep(now);
  event_log().flush(now);
  sweep_timer_.expires_after(std::chrono::seconds(10));
  sweep_timer_.async_wait([this](beast::error_code ec) {
    if (!ec) sweep();
  });
}

// Ends every PC (each program has written its files whole already), waits
// for them a little, and stops.
void Server::shut_down() {
  log_notice("stopping: ending " + std::to_string(sessions_.size()) + " sessions");
  stopping_ = true;
  write_state_now();
  beast::error_code ec;
  acceptor_.close(ec);
  sweep_timer_.cancel();
  std::vector<std::shared_ptr<Pc>> pcs;
  for (auto& [key, s] : sessions_)
    if (s.pc) pcs.push_back(s.pc);
  for (auto& [name, st] : stations_)
    if (st.pc) pcs.push_back(st.pc);
  for (auto& pc : pcs) pc->terminate();
  for (SocketBase* socket : sockets_) socket->close_with("{\"t\":\"stopped\"}");
  auto deadline = Clock::now() + std::chrono::seconds(4);
  for (auto& pc : pcs) {
    while (pc->running() && Clock::now() < deadline) {
      int status;
      pid_t pid = waitpid(pc->pid(), &status, WNOHANG);
      if (pid == pc->pid()) break;
      usleep(10000);
    }
    if (pc->running()) kill(-pc->pid(), SIGKILL);
  }
  event_log().flush(Clock::now(), true);
  io_.stop();
}

int serve(const Config& config) {
  signal(SIGPIPE, SIG_IGN);
  net::io_context io;
  Server server(io, config);
  std::string error;
  if (!server.start(&error)) {
    log_notice(error);
    return 1;
  }
  server.run();
  // Every PC has ended; what is left of the connections' handlers is not
  // taken apart one by one.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace web
