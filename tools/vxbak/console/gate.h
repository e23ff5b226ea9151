// Who may use the console: the rules every request passes before it is
// served. The console can restore and delete files, and a browser visits
// other sites meanwhile, so each request is taken as hostile until shown
// otherwise:
// - the start token (printed once on standard output) is traded for a
//   session cookie (HttpOnly, SameSite=Strict) and a redirect that drops it
//   from the address; without the cookie: 401;
// - a Host other than the console's own address (or localhost with its
//   port) is refused with 421, so a foreign name resolved to the loopback
//   address (DNS rebinding) reaches nothing;
// - a change is a POST whose Origin is the console's own and which carries
//   the session's request token in X-Vxbak-Request; else 403.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/http_server.h"

namespace vxconsole {

constexpr char kRequestTokenHeader[] = "x-vxbak-request";

class Gate {
 public:
  // `hosts`: the Host values that name the console ("127.0.0.1:8080").
  Gate(std::string token, std::vector<std::string> hosts, int port);

  // True when the request may be served; `requestToken` then receives its
  // session's request token. Otherwise `response` holds the refusal, or
  // the redirect that follows a good start token.
  bool Admit(const HttpRequest& request, bool changing, HttpResponse& response, std::string& requestToken);

 private:
  bool HostAllowed(const std::string& host) const;
  std::string SessionOf(const HttpRequest& request) const;

  std::string token_;
  std::vector<std::string> hosts_;
  std::string cookieName_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> sessions_;  // cookie value -> request token
};

}  // namespace vxconsole
