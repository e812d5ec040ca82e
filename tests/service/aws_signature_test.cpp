#include "hosting/aws_signature.hpp"

#include <gtest/gtest.h>

// Requests to the object store are signed by hand. The expected headers were
// made by botocore (Debian's python3-botocore), an implementation written
// elsewhere, for the same requests; the first one is also the "GET Bucket
// (List Objects)" example of Amazon's documentation of Signature Version 4.
namespace pn::hosting {
namespace {

TEST(AwsSignature, MatchesAnIndependentImplementation) {
  const AwsCredentials documented{"AKIAIOSFODNN7EXAMPLE",
                                  "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
  AwsCredentials frankfurt = documented;
  frankfurt.region = "eu-central-1";
  struct Case {
    const char* what;
    AwsCredentials credentials;
    AwsRequest request;
    std::string body;
    std::string signature;
  };
  const Case cases[] = {
      {"the documented listing",
       documented,
       {"GET", "examplebucket.s3.amazonaws.com", "/", "max-keys=2&prefix=J", "",
        "20130524T000000Z"},
       "",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"a listing by another region",
       frankfurt,
       {"GET", "examplebucket.s3.amazonaws.com", "/", "max-keys=2&prefix=J", "",
        "20261214T043944Z"},
       "",
       "0e294f72470d0c3d5a73095fe0dcd898f201b12bfd038d807748a1ad6667086d"},
      {"a PUT with a body, by path, on a port",
       frankfurt,
       {"PUT", "127.0.0.1:9000", "/pn/t1/ab/abcdef.png", "", "", "20261214T043944Z"},
       "hello png",
       "8861ad2dc040608ef1467f2aa79f201a639af7287ac7bfbe1a263a27006fba8a"},
      {"a listing with an encoded continuation token",
       frankfurt,
       {"GET", "127.0.0.1:9000", "/pn", "continuation-token=a%2Fb%3D&list-type=2&prefix=t1%2F", "",
        "20261214T043944Z"},
       "",
       "822d41db1c76d3957231164f3ae42677fc8debfaa65bf59fa54c6df18ed363be"},
      {"a DELETE of a key that needs encoding",
       frankfurt,
       {"DELETE", "127.0.0.1:9000", "/pn/a%20b/x.png", "", "", "20261214T043944Z"},
       "",
       "1f08d32f7bc4849da1e01adb6b78019e06448feedc8e62cded9e8808e213c2cc"},
  };
  for (const auto& c : cases) {
    auto request = c.request;
    const auto payload = sha256_hex(c.body);
    request.payload_sha256 = payload;
    const auto date = std::string(request.amz_date.substr(0, 8));
    EXPECT_EQ(aws_authorization(c.credentials, request),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/" + date + "/" +
                  c.credentials.region +
                  "/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                  "Signature=" +
                  c.signature)
        << c.what;
  }
  EXPECT_EQ(aws_uri_encode("pn/a b/x~y_z-1.png", true), "pn/a%20b/x~y_z-1.png");
  EXPECT_EQ(aws_uri_encode("t1/=&", false), "t1%2F%3D%26");
  EXPECT_EQ(amz_date(1369353600), "20130524T000000Z");
}

}  // namespace
}  // namespace pn::hosting
