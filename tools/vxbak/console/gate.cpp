/*
 * Decides whether a request may be served, checking in a fixed order: host, sign-in token,
 * session, and for changes the method, origin and request token. A sign-in opens a session and
 * ends in a redirect, so Admit returns false there as well, with the response already filled in;
 * only true leaves the answer to the caller. Sessions map a cookie value to its request token and
 * are shared, under one lock, by sign-in and lookup.
 */
#include "console/gate.h"

#include "console/answers.h"
#include "console/secrets.h"

namespace vxconsole {

namespace {

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The value of one cookie in a Cookie header; empty when it is absent.
std::string CookieValue(const std::string& header, const std::string& name) {
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop: in "a=1; b=2" (8 characters) start
  // goes 0, 4, 9.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = Trim(header.substr(start, end - start));
    size_t equals = pair.find('=');
    // Splits at the first '=' only, so a value may itself contain one; of two cookies with the
    // same name the first wins.
    if (equals != std::string::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
    start = end + 1;
  }
  return std::string();
}

}  // namespace

// Browsers do not separate cookies by port, so the port in the name keeps two consoles on one host
// from overwriting each other's session.
Gate::Gate(std::string token, std::vector<std::string> hosts, int port)
    : token_(std::move(token)), hosts_(std::move(hosts)), cookieName_("vxbak_console_" + std::to_string(port)) {}

bool Gate::HostAllowed(const std::string& host) const {
  for (const auto& allowed : hosts_) {
    if (host == allowed) return true;
  }
  return false;
}

std::string Gate::SessionOf(const HttpRequest& request) const {
  std::string cookie = CookieValue(request.Header("cookie"), cookieName_);
  if (cookie.empty()) return std::string();
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [session, requestToken] : sessions_) {
    if (SameSecret(session, cookie)) return requestToken;
  }
  return std::string();
}

bool Gate::Admit(const HttpRequest& request, bool changing, HttpResponse& response, std::string& requestToken) {
  std::string host = request.Header("host");
  if (!HostAllowed(host)) {
    AnswerError(response, 421, "this console answers only under its own address; open the address it printed", "");
    return false;
  }
  auto token = request.query.find("token");
  if (token != request.query.end()) {
    if (request.method != "GET" || !SameSecret(token->second, token_)) {
      AnswerError(response, 401, "the token is not this console's; open the address it printed at its start", "");
      return false;
    }
    std::string session = RandomToken();
    std::string newRequestToken = RandomToken();
    // An empty request token must not be stored: SessionOf returns empty for "no session", so that
    // session would never count as signed in.
    if (session.empty() || newRequestToken.empty()) {
      AnswerError(response, 500, "the system's random source failed; no session was opened", "");
      return false;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      sessions_[session] = newRequestToken;
    }
    // The address loses the token at once: it stays out of the history and
    // of what the page shows.
    response.status = 303;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "Signed in.\n";
    // Without an expiry the cookie ends with the browser's session; HttpOnly hides it from the
    // page's script.
    response.headers.emplace_back("Set-Cookie", cookieName_ + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
    // Always the page itself: a path taken from the request could lead elsewhere ("//other.site").
    response.headers.emplace_back("Location", "/");
    return false;
  }
  requestToken = SessionOf(request);
  if (requestToken.empty()) {
    AnswerError(response, 401, "not signed in: open the address that 'vxbak console' printed at its start", "");
    return false;
  }
  // A changing path is held to these checks even when asked for by GET, and so is a POST to a path
  // that changes nothing.
  if (changing || request.method != "GET") {
    if (request.method != "POST") {
      AnswerError(response, 403, "changes are made by POST only", "");
      return false;
    }
    if (request.Header("origin") != "http://" + host) {
      AnswerError(response, 403, "the request does not come from the console's own page", "");
      return false;
    }
    if (!SameSecret(request.Header(kRequestTokenHeader), requestToken)) {
      AnswerError(response, 403, "the request lacks the page's request token; reload the page", "");
      return false;
    }
  }
  return true;
}

}  // namespace vxconsole
