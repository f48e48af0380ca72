/*
 * Builds the three envelope shapes and routes each one through Send, which answers HTTP 200 with
 * the JSON content type, so success and failure differ only in the body.
 */
#include "controllers/apis/reply.h"

namespace pelora::controllers {
namespace {

void Send(server::Context& context, const OrderedJson& envelope) {
  context.response().status = 200;
  // Compact output (indent -1), non-ASCII kept as raw UTF-8 rather than escaped, and invalid byte
  // sequences replaced instead of throwing.
  context.response().set_content(envelope.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace),
                                 kJsonContentType);
}

}  // namespace

void ReplySuccess(server::Context& context, OrderedJson data) {
  OrderedJson envelope = OrderedJson::object();
  envelope["code"] = 200;
  envelope["data"] = std::move(data);
  envelope["status"] = "ok";
  Send(context, envelope);
}

void ReplySuccessRow(server::Context& context, OrderedJson rows, int64_t total) {
  if (rows.is_null()) rows = OrderedJson::array();  // an empty page is [], never null
  OrderedJson data = OrderedJson::object();
  data["row"] = std::move(rows);
  data["total"] = total;
  ReplySuccess(context, std::move(data));
}

void ReplyFail(server::Context& context, std::string_view message) {
  OrderedJson envelope = OrderedJson::object();
  envelope["code"] = 400;
  envelope["data"] = nullptr;
  envelope["msg"] = std::string(message);
  envelope["status"] = "fail";
  Send(context, envelope);
  // The message is also attached to the context, after the reply body has been set.
  context.AttachError(std::string(message));
}

}  // namespace pelora::controllers
