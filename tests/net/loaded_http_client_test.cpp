// The client that loads the network stack on its first request: the module
// built beside the test programs, and a module that is not there.

#include "net/loaded_http_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/loopback_hosting.hpp"

namespace pn::net {
namespace {

TEST(LoadedHttpClient, LoadsTheModuleOnceAndSendsThroughIt) {
  test::FakeHosting server;
  server.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 202;
    response.set_content("got:" + request.body, "text/plain");
  });
  LoadedHttpClient client(http_module_beside_executable());
  for (const char* body : {"first", "second"}) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.base_url() + "/echo";
    request.body = body;
    const auto answer = client.send(request);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 202);
    EXPECT_EQ(answer->body, std::string("got:") + body);
  }
}

TEST(LoadedHttpClient, MissingModuleFailsEveryRequestWithTheLoadersText) {
  LoadedHttpClient client("/nonexistent/libpixelnook-http.so");
  HttpRequest request;
  request.url = "http://127.0.0.1:9/";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto answer = client.send(request);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("cannot load the network module"), std::string::npos)
        << answer.error();
    EXPECT_NE(answer.error().find("/nonexistent/libpixelnook-http.so"), std::string::npos)
        << answer.error();
  }
}

}  // namespace
}  // namespace pn::net
