/*
 * Stores captures as objects in an S3 bucket over libcurl. open() parses the address, takes the
 * keys from the environment and probes the bucket before handing out a store. write(), read(),
 * remove() and for_each() all go through request(), which signs, sends and returns status and
 * body; an HTTP error status is not a failure there, so each caller checks it. The curl handle
 * belongs to the thread, not to the store, and is reset before each request.
 */
#include "hosting/s3_blobs.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

namespace pn::hosting {

namespace {

// What the object store said in its error body, for the log: "<Code>…</Code>".
std::string error_code_of(const std::string& body) {
  // An empty result means the body had no such element, as with a proxy's HTML page; callers then
  // log the status alone. The 6 below is the length of "<Code>".
  const auto start = body.find("<Code>");
  const auto end = body.find("</Code>");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return body.substr(start + 6, end - start - 6);
}

// Decodes in one pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<". An ampersand that starts none of the five entities is copied as it stands.
std::string xml_unescaped(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out.push_back(c);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// The text of the first <tag> element in `xml` from `from`, or nullopt.
std::optional<std::string> element(std::string_view xml, std::string_view tag,
                                   std::size_t from = 0) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = xml.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = xml.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return xml_unescaped(xml.substr(start + open.size(), end - start - open.size()));
}

// "2024-05-01T10:00:00.000Z" to Unix seconds; 0 when it is not that.
std::int64_t iso8601_seconds(const std::string& text) {
  // Only the first 19 characters count; the fraction is dropped and the time is taken as UTC.
  // std::tm counts years from 1900 and months from 0, so 2024-05 is stored as 124 and 4.
  std::tm utc{};
  if (text.size() < 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6) {
    return 0;
  }
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&utc));
}

// libcurl's write callback, called once for each piece of the body. Returning anything other than
// the number of bytes offered would make libcurl abort the transfer.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One handle per thread, so that each serving thread keeps its connection to
// the object store open between requests.
CURL* thread_handle() {
  struct Handle {
    CURL* curl = curl_easy_init();
    ~Handle() {
      if (curl) curl_easy_cleanup(curl);
    }
  };
  thread_local Handle handle;
  // The reset drops the options of the last request, such as the HEAD flag, the PUT body and
  // pointers to locals that are gone, but keeps the open connections. Without it a GET after a
  // HEAD would return no body.
  if (handle.curl) curl_easy_reset(handle.curl);
  return handle.curl;
}

}  // namespace

Result<S3Location> parse_s3_url(std::string_view url, std::string* region) {
  constexpr std::string_view kScheme = "s3://";
  if (!url.starts_with(kScheme)) return fail("not an s3:// address");
  auto rest = url.substr(kScheme.size());
  std::string_view query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  S3Location location;
  const auto slash = rest.find('/');
  location.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) {
    location.prefix = std::string(rest.substr(slash + 1));
    // The closing slash lets key_of() append to the prefix directly and keeps a listing of "caps/"
    // from including "caps2/".
    if (!location.prefix.empty() && !location.prefix.ends_with('/')) location.prefix += '/';
  }
  if (location.bucket.empty() ||
      location.bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") !=
          std::string::npos) {
    return fail("the bucket name must be lowercase letters, digits, dots and hyphens");
  }
  // Set before the parameters are read, so that region= in the address wins over the environment.
  if (region) {
    const char* from_environment = std::getenv("AWS_REGION");
    *region = from_environment && *from_environment ? from_environment : "us-east-1";
  }
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const auto name = pair.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (name == "endpoint") {
      location.endpoint = std::string(value);
    } else if (name == "region") {
      if (region) *region = std::string(value);
    } else {
      // A misspelt parameter fails here instead of being ignored.
      return fail("unknown parameter \"" + std::string(name) + "\" in the s3:// address");
    }
  }
  const auto scheme_end = location.endpoint.find("://");
  if (scheme_end == std::string::npos ||
      (!location.endpoint.starts_with("http://") && !location.endpoint.starts_with("https://"))) {
    return fail("the s3:// address needs endpoint=http://HOST:PORT or https://HOST");
  }
  while (location.endpoint.ends_with('/')) location.endpoint.pop_back();
  location.host = location.endpoint.substr(scheme_end + 3);
  if (location.host.empty() || location.host.find('/') != std::string::npos) {
    return fail("the endpoint of the s3:// address must be a scheme and a host, without a path");
  }
  return location;
}

Result<std::unique_ptr<S3Blobs>> S3Blobs::open(std::string_view url) {
  AwsCredentials credentials;
  auto location = parse_s3_url(url, &credentials.region);
  if (!location) return fail("--blobs: " + location.error());
  const char* key_id = std::getenv("AWS_ACCESS_KEY_ID");
  const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
  if (!key_id || !*key_id || !secret || !*secret) {
    return fail("--blobs: an s3:// store needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
  }
  credentials.access_key_id = key_id;
  credentials.secret_access_key = secret;
  // The constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<S3Blobs> blobs(new S3Blobs(std::move(*location), std::move(credentials)));
  // Fails early, at start-up, on a wrong endpoint, bucket or key.
  const auto probe = blobs->request("HEAD", "", "", "");
  if (!probe) return fail("object store: " + probe.error());
  if (probe->status != 200) {
    return fail("object store: bucket " + blobs->m_location.bucket + " answered " +
                std::to_string(probe->status) +
                (probe->status == 403 ? " (the key or its secret is refused)" : ""));
  }
  return blobs;
}

// With prefix "caps/" the id "abcdef" gives "caps/ab/abcdef.png". for_each() undoes this form, so
// the two must change together.
std::string S3Blobs::key_of(std::string_view id) const {
  return m_location.prefix + std::string(id.substr(0, 2)) + "/" + std::string(id) + ".png";
}

// Sends one request and waits for the answer. Fails only when no answer came, for instance on a
// refused connection or a timeout; a 403 or 404 comes back as an Answer.
Result<S3Blobs::Answer> S3Blobs::request(std::string_view method, const std::string& path,
                                         const std::string& query, std::string_view body) {
  CURL* curl = thread_handle();
  if (!curl) return fail("cannot start an HTTP client");
  // The signature covers this exact path and the query, and the URL below is built from the same
  // strings. If one were encoded differently from the other, the store would refuse the request.
  const std::string uri = "/" + aws_uri_encode(m_location.bucket, false) + path;
  const auto payload_hash = sha256_hex(body);
  const auto date = amz_date(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
  const auto authorization = aws_authorization(
      m_credentials, AwsRequest{method, m_location.host, uri, query, payload_hash, date});
  const std::string url = m_location.endpoint + uri + (query.empty() ? "" : "?" + query);

  curl_slist* headers = nullptr;
  // Host, date and payload hash must equal the values signed above. A name with nothing after the
  // colon tells libcurl to leave that header out: "Expect:" avoids the wait for "100 Continue" on
  // larger uploads, and "Content-Type:" removes a default one. curl_slist_append copies each
  // string, so the temporaries may go.
  for (const auto& header :
       {"Host: " + m_location.host, "X-Amz-Date: " + date, "X-Amz-Content-Sha256: " + payload_hash,
        "Authorization: " + authorization, std::string("Expect:"),
        std::string(method == "PUT" ? "Content-Type: image/png" : "Content-Type:")}) {
    headers = curl_slist_append(headers, header.c_str());
  }
  Answer answer;
  // libcurl wants a terminated string, which a string_view does not promise.
  const std::string method_text(method);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for its timeouts, which does not work in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
  // Limits the whole transfer to 60 seconds, the connection phase included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (method == "PUT") {
    // Setting POSTFIELDS turns the request into a POST; this keeps the body but sends PUT as the
    // method.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // PNG data holds zero bytes, so the size must be given; otherwise libcurl would measure with
    // strlen. The body is not copied either and must live until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method == "HEAD") {
    // Without this libcurl would wait for the body that a HEAD answer announces but never carries.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  const auto code = curl_easy_perform(curl);
  // Freed only now because the transfer uses the list, and before the check so that a failure
  // frees it too.
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    return fail(method_text + " " + uri + ": " + curl_easy_strerror(code));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

Result<void> S3Blobs::write(std::string_view id, std::string_view bytes) {
  const auto key = key_of(id);
  auto answer = request("PUT", "/" + aws_uri_encode(key, true), "", bytes);
  if (!answer) return fail("object store: " + answer.error());
  if (answer->status != 200) {
    return fail("object store: PUT " + key + " answered " + std::to_string(answer->status) + " " +
                error_code_of(answer->body));
  }
  return {};
}

// A missing object is a failure like any other; its status, 404, appears only in the message.
Result<std::string> S3Blobs::read(std::string_view id) {
  const auto key = key_of(id);
  auto answer = request("GET", "/" + aws_uri_encode(key, true), "", "");
  if (!answer) return fail("object store: " + answer.error());
  if (answer->status != 200) {
    return fail("object store: GET " + key + " answered " + std::to_string(answer->status) + " " +
                error_code_of(answer->body));
  }
  return std::move(answer->body);
}

// An object that is already gone counts as removed, so a removal can be repeated after a failure.
Result<void> S3Blobs::remove(std::string_view id) {
  const auto key = key_of(id);
  auto answer = request("DELETE", "/" + aws_uri_encode(key, true), "", "");
  if (!answer) return fail("object store: " + answer.error());
  // S3 answers 204 for an object that is not there, too.
  if (answer->status != 204 && answer->status != 200 && answer->status != 404) {
    return fail("object store: DELETE " + key + " answered " + std::to_string(answer->status) +
                " " + error_code_of(answer->body));
  }
  return {};
}

// Reads the listing page by page and calls `visit` for each capture as its page arrives. When a
// later page fails, the captures of earlier pages have been visited already, so a failure does not
// mean that nothing happened.
Result<void> S3Blobs::for_each(
    const std::function<void(const std::string& id, std::int64_t written_at)>& visit) {
  std::string continuation;
  for (;;) {
    // The canonical query lists its parameters sorted by name.
    std::map<std::string, std::string> parameters{{"list-type", "2"},
                                                  {"prefix", m_location.prefix}};
    if (!continuation.empty()) parameters["continuation-token"] = continuation;
    std::string query;
    for (const auto& [name, value] : parameters) {
      if (!query.empty()) query += '&';
      query += aws_uri_encode(name, false) + "=" + aws_uri_encode(value, false);
    }
    auto answer = request("GET", "", query, "");
    if (!answer) return fail("object store: " + answer.error());
    if (answer->status != 200) {
      return fail("object store: listing answered " + std::to_string(answer->status) + " " +
                  error_code_of(answer->body));
    }
    const std::string_view xml = answer->body;
    // Each <Contents> element is cut out first, so that a field missing from one object is not
    // taken from the next.
    for (auto at = xml.find("<Contents>"); at != std::string_view::npos;
         at = xml.find("<Contents>", at + 1)) {
      const auto end = xml.find("</Contents>", at);
      const auto item = xml.substr(at, end == std::string_view::npos ? xml.npos : end - at);
      const auto key = element(item, "Key");
      // Other objects in the bucket, without the prefix or the ".png" ending, are passed over.
      if (!key || !key->starts_with(m_location.prefix) || !key->ends_with(".png")) continue;
      const auto name = key->substr(m_location.prefix.size());
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      // The 4 is the length of ".png". From "ab/abcdef.png", 13 characters with the slash at 2,
      // this takes 13 - 2 - 1 - 4 = 6 characters from position 3: "abcdef".
      const auto id = name.substr(slash + 1, name.size() - slash - 1 - 4);
      visit(id, iso8601_seconds(element(item, "LastModified").value_or("")));
    }
    const auto truncated = element(xml, "IsTruncated");
    const auto next = element(xml, "NextContinuationToken");
    // A page marked as truncated but without a token ends the listing too; going on with an empty
    // token would fetch the first page again and never finish.
    if (truncated != "true" || !next || next->empty()) return {};
    continuation = *next;
  }
}

}  // namespace pn::hosting
