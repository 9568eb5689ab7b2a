// A stand-in for the outside feeding platform: an HTTP server on 127.0.0.1
// inside the test process that records every request and answers as the
// test tells it, per path.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rd::test {

struct FakeAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body = R"({"status":0,"data":[]})";
  std::chrono::milliseconds delay{0};
  bool silent = false;  // read the request, never answer (until the fake stops)
  bool unannounced = false;  // no Content-Length: the body ends where the connection closes

  static FakeAnswer Json(std::string body) { return {200, "application/json", std::move(body)}; }
  static FakeAnswer Html(int status) { return {status, "text/html", "<html><body>Bad Gateway</body></html>"}; }
  static FakeAnswer Silence() {
    FakeAnswer a;
    a.silent = true;
    return a;
  }
};

struct FakeRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", as sent
  std::string content_type;
  std::string body;
  // The value of multipart field `name` ("" when absent).
  std::string FormField(const std::string& name) const;
};

class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // Answers for `path`: each request takes the first of the queue; the
  // last one stays for every later request. Unset paths get the default.
  void Answer(const std::string& path, std::vector<FakeAnswer> answers);
  void Answer(const std::string& path, FakeAnswer answer) { Answer(path, std::vector<FakeAnswer>{answer}); }
  // What arrived, in order; only those to `path` when given.
  std::vector<FakeRequest> Requests(const std::string& path = "") const;
  void Clear();

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::string, std::deque<FakeAnswer>> answers_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace rd::test
