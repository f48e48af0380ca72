// Handlers of the orders: the paged order list and pushing one order to the POS again.
#include "controllers/apis/api_controller.h"

namespace pelora::controllers {

void ApiController::AppGetPlOrdersList(server::Context& c) { fail(c, kNotAvailableYet); }

void ApiController::AppRetryOrders(server::Context& c) { fail(c, kNotAvailableYet); }

}  // namespace pelora::controllers
