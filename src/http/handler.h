// The request handler the listeners call, in the HTTP framework's own terms.
// Only code of the HTTP front door includes this header.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <restinio/all.hpp>

#include "http/listening.h"

namespace rd::http {

struct RequestHandler {
  // Answers the request at once, or accepts it and answers from a task it
  // gave one of the listener's lanes.
  std::function<restinio::request_handling_status_t(const restinio::request_handle_t&,
                                                     const std::shared_ptr<Listening>& listening)>
      handle;
  // Lanes besides the database lane, numbered from 1 in this order.
  std::vector<LaneOptions> lanes;
};

// Answers every request with 404 "404 page not found".
RequestHandler NotFoundHandler();

class Router;
// Hands every request to the router's chain; handlers that may wait run
// on the router's lanes.
RequestHandler RouterHandler(std::shared_ptr<const Router> router);

}  // namespace rd::http
