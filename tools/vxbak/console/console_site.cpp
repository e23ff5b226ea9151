#include "console/console_site.h"

#include "console/answers.h"
#include "console/assets.h"

namespace vxconsole {

namespace {

// Only the console's own files, no inline script or style, no frame around
// it, nothing sent to or taken from elsewhere.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

void AddSecurityHeaders(HttpResponse& response) {
  response.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  // The address of the first visit holds the token: it goes to no one.
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

}  // namespace

void ConsoleSite::Handle(const HttpRequest& request, HttpResponse& response) {
  AddSecurityHeaders(response);
  std::string requestToken;
  if (!gate_.Admit(request, Api::Changes(request.path), response, requestToken)) return;
  if (request.path.rfind("/api/", 0) == 0) {
    api_.Serve(request, requestToken, response);
    return;
  }
  const Asset* asset = request.method == "GET" ? FindAsset(request.path) : nullptr;
  if (asset == nullptr) {
    AnswerError(response, 404, "there is no such page", "");
    return;
  }
  response.status = 200;
  response.contentType = asset->contentType;
  response.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
}

}  // namespace vxconsole
