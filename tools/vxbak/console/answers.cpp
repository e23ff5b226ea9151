/*
 * Fills the caller's HttpResponse with a status, the JSON content type and a serialized document;
 * AnswerError wraps its message and code in an error object and goes through AnswerJson too.
 */
#include "console/answers.h"

namespace vxconsole {

using vxcli::JsonValue;

void AnswerJson(HttpResponse& response, int status, const JsonValue& document) {
  response.status = status;
  response.contentType = "application/json; charset=utf-8";
  response.body = document.Serialize();
}

void AnswerError(HttpResponse& response, int status, const std::string& message, const std::string& code) {
  JsonValue error = JsonValue::Object();
  error.Set("message", JsonValue::String(message));
  error.Set("code", code.empty() ? JsonValue::Null() : JsonValue::String(code));
  AnswerJson(response, status, JsonValue::Object().Set("error", std::move(error)));
}

}  // namespace vxconsole
