// The request handler the listeners call, in the HTTP framework's own terms.
// Only code of the HTTP front door includes this header.
#pragma once

#include <functional>
#include <memory>

#include <restinio/all.hpp>

namespace rd::http {

class HandlerSlots;  // http/handler_slots.h

struct RequestHandler {
  // Answers the request at once, or accepts it and answers from a task run
  // with one of `slots` (at once or later).
  std::function<restinio::request_handling_status_t(const restinio::request_handle_t&, HandlerSlots& slots)>
      handle;
};

// Answers every request with 404 "404 page not found".
RequestHandler NotFoundHandler();

class Router;
// Hands every request to the router's chain; handlers that may wait run
// with one of the slots.
RequestHandler RouterHandler(std::shared_ptr<const Router> router);

}  // namespace rd::http
