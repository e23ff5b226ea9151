// vxbak console [--listen HOST:PORT] [--open]: the quarantine in a web page,
// served by this program on the loopback address until SIGINT or SIGTERM.
// The address it prints carries a token that opens a session; see
// console/gate.h for the rules every request passes.
#include "console.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/commands.h"
#include "console/console_site.h"
#include "console/http_server.h"
#include "console/secrets.h"
#include "messages.h"
#include "os/interrupt.h"
#include "platform/native.h"

namespace vxcli {

namespace {

struct ConsoleOptions {
  std::string listen = "127.0.0.1:0";
  bool open = false;
};

struct ListenAddress {
  std::string host;   // as the socket takes it: "127.0.0.1", "::1"
  std::string shown;  // as an address shows it: "127.0.0.1", "[::1]"
  int port = 0;
};

// HOST:PORT, [IPV6]:PORT, or PORT alone (on the loopback address).
bool ParseListen(const std::string& text, ListenAddress& address) {
  std::string host = "127.0.0.1";
  std::string port = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  address.host = host;
  address.shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  address.port = value;
  return true;
}

bool IsLoopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost"; }

int RunConsole(Context& context, const ConsoleOptions& options) {
  ListenAddress address;
  if (!ParseListen(options.listen, address))
    return ReportUsageError("--listen " + options.listen +
                            ": give HOST:PORT, such as 127.0.0.1:8080 (port 0: any free one)");
  if (!IsLoopback(address.host))
    Err("vxbak: warning: --listen " + options.listen +
        " is not the loopback address: other machines may reach the console; its token is all that keeps them out, "
        "and nothing is encrypted\n");
  std::string token = vxconsole::RandomToken();
  if (token.empty()) {
    ReportError("the system's random source failed; the console does not start without a token");
    return kExitFailed;
  }

  vxconsole::HttpServer server;
  std::unique_ptr<vxconsole::ConsoleSite> site;
  bool bound = server.Bind(address.host, address.port,
                           [&site](const vxconsole::HttpRequest& request, vxconsole::HttpResponse& response) {
                             site->Handle(request, response);
                           });
  if (!bound) {
    ReportError("cannot listen on " + options.listen +
                ": the port is taken, or the address is not one of this machine's; try another, or port 0");
    return kExitFailed;
  }
  std::string port = std::to_string(server.Port());
  // The Host values a browser sends for the console: its address, and
  // localhost on the loopback address.
  std::vector<std::string> hosts = {address.shown + ":" + port};
  if (IsLoopback(address.host)) hosts.push_back("localhost:" + port);
  site = std::make_unique<vxconsole::ConsoleSite>(context, token, hosts, server.Port());

  std::string url = "http://" + address.shown + ":" + port + "/?token=" + token;
  if (!Out("vxbak console: " + url + "\n")) return kExitFailed;
  if (options.open && !vxplat::OpenInBrowser(url))
    Err("vxbak: no browser could be started; open the address above in one\n");

  std::atomic<bool> served{true};
  std::atomic<bool> ended{false};
  std::thread serving([&] {
    served = server.Serve();
    ended = true;
  });
  // While the browser starts, the table's first list is made ready.
  std::thread preparing([&site] { site->Prepare(); });
  // The signal is only noted (os/interrupt.h): the request at hand is
  // finished, then the server stops.
  while (!Interrupted() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A stop that comes before the server runs is lost: asked again until it ends.
  while (!ended) {
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  serving.join();
  preparing.join();
  if (!served) {
    ReportError("the console stopped serving: the system refused its connections");
    return kExitFailed;
  }
  Err("vxbak console: stopped\n");
  return kExitOk;
}

}  // namespace

void AddConsoleCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<ConsoleOptions>();
  CLI::App* command = app.add_subcommand("console", "Serve the quarantine as a web page on this machine");
  command->add_option("--listen", options->listen, "Address and port to serve on (default 127.0.0.1:0, a free port)")
      ->type_name("HOST:PORT");
  command->add_flag("--open", options->open, "Open the page in the desktop's browser");
  command->footer(
      "Prints 'vxbak console: http://127.0.0.1:PORT/?token=TOKEN' first: the address, with a token that opens a\n"
      "session (a cookie) in the browser that visits it. Serves until Ctrl+C (SIGINT) or SIGTERM. Listening on\n"
      "another address than the loopback one lets other machines reach the page, unencrypted: it warns.\n"
      "Example:\n  vxbak console --listen 127.0.0.1:8080 --open");
  OnChosen(command, context, options, RunConsole);
}

}  // namespace vxcli
