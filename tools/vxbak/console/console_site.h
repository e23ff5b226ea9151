// The whole console behind its address: the rules of the gate, then the
// JSON interface or the page's files, every answer with the headers that
// keep a browser from running anything but the page's own script.
#pragma once

#include <string>
#include <vector>

#include "console/api.h"
#include "console/gate.h"
#include "console/http_server.h"
#include "context.h"

namespace vxconsole {

class ConsoleSite {
 public:
  ConsoleSite(vxcli::Context& context, std::string token, std::vector<std::string> hosts, int port)
      : gate_(std::move(token), std::move(hosts), port), api_(context) {}

  void Handle(const HttpRequest& request, HttpResponse& response);
  void Prepare() { api_.Prepare(); }

 private:
  Gate gate_;
  Api api_;
};

}  // namespace vxconsole
