// The console's answers: JSON documents and the error document
// {"error": {"message": ..., "code": "0x…" or null}}.
#pragma once

#include <string>

#include "console/http_server.h"
#include "json_writer.h"

namespace vxconsole {

void AnswerJson(HttpResponse& response, int status, const vxcli::JsonValue& document);
// `code` empty: the error has no code (null).
void AnswerError(HttpResponse& response, int status, const std::string& message, const std::string& code);

}  // namespace vxconsole
