// The entry point of the loadable network module (see loaded_http_client.hpp).
#include "net/curl_http_client.hpp"

extern "C" __attribute__((visibility("default"))) pn::net::HttpClient* pn_new_http_client() {
  return new pn::net::CurlHttpClient();
}
