#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "hosting/aws_signature.hpp"
#include "hosting/blob_store.hpp"

// Captures in an S3-compatible object store, for any number of instances:
// "<prefix><first two characters of the identifier>/<identifier>.png" in one
// bucket, reached by path ("<endpoint>/<bucket>/<key>"), every request signed
// with AWS Signature Version 4. A PUT replaces an object whole, so a reader
// never sees part of one.
namespace pn::hosting {

struct S3Location {
  std::string endpoint;  // "http://127.0.0.1:9000", no path
  std::string host;      // the endpoint's host and port, as the Host header names it
  std::string bucket;
  std::string prefix;  // "" or ending in "/"
};

// Reads "s3://BUCKET[/PREFIX]?endpoint=URL[&region=NAME]". The region, when
// not given, is AWS_REGION's (or "us-east-1").
[[nodiscard]] Result<S3Location> parse_s3_url(std::string_view url, std::string* region);

class S3Blobs final : public BlobStore {
 public:
  // Credentials come from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.
  [[nodiscard]] static Result<std::unique_ptr<S3Blobs>> open(std::string_view url);

  [[nodiscard]] Result<void> write(std::string_view id, std::string_view bytes) override;
  [[nodiscard]] Result<std::string> read(std::string_view id) override;
  [[nodiscard]] Result<void> remove(std::string_view id) override;
  [[nodiscard]] Result<void> for_each(
      const std::function<void(const std::string& id, std::int64_t written_at)>& visit) override;
  // A PUT that never finished leaves nothing behind.
  std::size_t remove_unfinished() override { return 0; }
  bool shared() const override { return true; }

 private:
  S3Blobs(S3Location location, AwsCredentials credentials)
      : m_location(std::move(location)), m_credentials(std::move(credentials)) {}

  struct Answer {
    long status = 0;
    std::string body;
  };
  // One signed request; `path` is the encoded path after the bucket.
  [[nodiscard]] Result<Answer> request(std::string_view method, const std::string& path,
                                       const std::string& query, std::string_view body);
  std::string key_of(std::string_view id) const;

  S3Location m_location;
  AwsCredentials m_credentials;
};

}  // namespace pn::hosting
