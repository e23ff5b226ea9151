#include "console/http_server.h"

#include <httplib.h>

#include <cctype>
#include <cstdint>

#include "platform/sockets.h"

namespace vxconsole {

namespace {

// Request bodies are small JSON documents.
constexpr size_t kMaxBody = 64 * 1024;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

HttpRequest Convert(const httplib::Request& from) {
  HttpRequest to;
  to.method = from.method;
  to.path = from.path;
  for (const auto& [name, value] : from.params) to.query.emplace(name, value);
  for (const auto& [name, value] : from.headers) to.headers.emplace(Lower(name), value);
  to.body = from.body;
  return to;
}

}  // namespace

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}
HttpServer::~HttpServer() = default;

bool HttpServer::Bind(const std::string& host, int port, HttpHandler handler) {
  auto serve = [handler](const httplib::Request& request, httplib::Response& response) {
    HttpResponse answer;
    handler(Convert(request), answer);
    response.status = answer.status;
    // The handler's headers replace the defaults of the same name.
    for (const auto& [name, value] : answer.headers) response.headers.erase(name);
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, answer.contentType.c_str());
  };
  // Every method reaches the one handler, which refuses what it does not serve.
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Patch(".*", serve);
  server_->Delete(".*", serve);
  server_->Options(".*", serve);
  server_->set_payload_max_length(kMaxBody);
  // The library's own options would let another socket share the port
  // (SO_REUSEPORT on Linux, SO_REUSEADDR on Windows): a second console, or
  // another program, could then bind it too and take some of the connections,
  // the first visit's token among them. The console holds its port alone.
  server_->set_socket_options([](socket_t socket) { vxplat::HoldAddressAlone(static_cast<std::uintptr_t>(socket)); });
  // Answers the library makes itself (a malformed request) carry no page of
  // its own.
  server_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"},
                                {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"}});
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
    return port_ > 0;
  }
  port_ = port;
  return server_->bind_to_port(host, port);
}

bool HttpServer::Serve() { return server_->listen_after_bind(); }

void HttpServer::Stop() { server_->stop(); }

}  // namespace vxconsole
