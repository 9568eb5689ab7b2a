// The request handler the listeners call, in the HTTP framework's own terms.
// Only code of the HTTP front door includes this header.
#pragma once

#include <functional>
#include <memory>

#include <restinio/all.hpp>

namespace rd::http {

class WorkerPool;  // http/workers.h

struct RequestHandler {
  // Answers the request at once, or accepts it and answers later from a
  // task of `workers`.
  std::function<restinio::request_handling_status_t(const restinio::request_handle_t&, WorkerPool& workers)>
      handle;
};

// Answers every request with 404 "404 page not found".
RequestHandler NotFoundHandler();

class Router;
// Hands every request to the router's chain; handlers that may wait run on
// the workers.
RequestHandler RouterHandler(std::shared_ptr<const Router> router);

}  // namespace rd::http
