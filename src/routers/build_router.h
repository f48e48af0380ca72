// The service's route table: the four pages and the 22 Admin API routes, in their fixed order.
#pragma once

#include "controllers/app_context.h"
#include "routers/router.h"

namespace pelora::server {

// Adds every route to `router`, with handlers that use `app` (which must outlive the router), and
// returns the router. The static tree is added afterwards by the caller (HttpEngine::AddStaticTree).
Router& BuildRouter(Router& router, AppContext& app);

}  // namespace pelora::server
