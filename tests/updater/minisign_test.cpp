// Signatures made by the minisign program, in its prehashed and its legacy
// form, checked with the key as the build carries it; every kind of tampering
// is refused.

#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "minisign_fixture.hpp"

namespace pn::updater {
namespace {

using test::MinisignKeyPair;

// Checks the key parser and the signature check against files made by the minisign program. Each
// test starts with a new folder, a "release" key pair and a package file holding exactly
// `content`. The tests sign that file, change one part of the content, the signature or the key,
// and expect the error that belongs to that part. The members are built in the order they are
// declared, so `dir` must stay ahead of the key pair and the path that lie in it.
class MinisignTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  MinisignKeyPair keys = MinisignKeyPair::make(dir.path(), "release");
  std::filesystem::path file = dir.path() / "package.tar.gz";
  // The length is given because a zero byte inside would end a plain C string. It counts 14 + 3 +
  // 9 characters and the literal's closing zero: 27.
  std::string content = std::string("package bytes \x00\x01\x02 and more", 27);

  void SetUp() override { test::write_file(file, content); }

  MinisignKey key() {
    auto parsed = parse_minisign_key(keys.key_text());
    EXPECT_TRUE(parsed) << parsed.error();
    // A function that returns a value cannot use ASSERT, so a failed parse is reported above and
    // an empty key goes on to the caller.
    return parsed.value_or(MinisignKey{});
  }
};

// The signature file with one of its lines changed.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line counts only when a newline ends it; text after the last newline is dropped.
  for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(file.substr(start, end - start));
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string flip_base64_char(std::string line, std::size_t at) {
  // The new character always differs and is still Base64, so decoding succeeds and the refusal
  // comes from the changed bytes.
  line.at(at) = line.at(at) == 'A' ? 'B' : 'A';
  return line;
}

TEST_F(MinisignTest, KeyTextIsTheBase64OfTheKeyFile) {
  // 152 characters, fewer when the identifier starts with a zero digit.
  EXPECT_LE(keys.key_text().size(), 152u);
  const auto text = test::read_file(keys.public_file).value();
  const auto first_line = text.substr(0, text.find('\n'));
  EXPECT_EQ(first_line, "untrusted comment: minisign public key " + key_id_text(key().key_id));
}

TEST_F(MinisignTest, BothFormsVerifyAndEveryTamperingIsRefused) {
  for (const auto form : {MinisignKeyPair::Form::Prehashed, MinisignKeyPair::Form::Legacy}) {
    SCOPED_TRACE(form == MinisignKeyPair::Form::Prehashed ? "prehashed" : "legacy");
    const std::string signature = keys.sign(file, form);
    const std::string algorithm = signature.substr(signature.find('\n') + 1, 2);
    EXPECT_EQ(algorithm, form == MinisignKeyPair::Form::Prehashed ? "RU" : "RW");
    const auto good = verify_minisign(content, test::base64_of(signature), key());
    EXPECT_TRUE(good) << good.error();

    std::string changed = content;
    changed[5] ^= 0x01;
    const auto lines_at = [&](std::size_t n) {
      std::size_t start = 0;
      for (std::size_t i = 0; i < n; ++i) start = signature.find('\n', start) + 1;
      return signature.substr(start, signature.find('\n', start) - start);
    };
    const auto other = MinisignKeyPair::make(dir.path(), "other");
    const struct {
      const char* what;
      std::string content;
      std::string signature;
      std::string error;
    } refused[] = {
        {"a flipped byte in the file", changed, signature,
         "the update's signature does not match the downloaded package"},
        {"a flipped byte in the signature", content,
         with_line(signature, 1, flip_base64_char(lines_at(1), 40)),
         "the update's signature does not match the downloaded package"},
        {"a changed trusted comment", content,
         with_line(signature, 2, "trusted comment: pixelnook test releasE"),
         "the update's trusted comment does not match its signature"},
        {"a flipped byte in the global signature", content,
         with_line(signature, 3, flip_base64_char(lines_at(3), 10)),
         "the update's trusted comment does not match its signature"},
        {"another key", content, other.sign(file, form), "the update was signed with another key"},
        {"no signature at all", content, "", "the update's signature is not a minisign signature"},
        {"a truncated signature", content, signature.substr(0, signature.size() / 2),
         "the update's signature is not a minisign signature"},
    };
    for (const auto& c : refused) {
      const auto result = verify_minisign(c.content, test::base64_of(c.signature), key());
      ASSERT_FALSE(result) << c.what;
      // Only the start is compared, so a message may go on with details.
      EXPECT_EQ(result.error().substr(0, c.error.size()), c.error) << c.what;
    }
  }
}

TEST_F(MinisignTest, KeysThatAreNotMinisignKeysAreRefused) {
  const std::string text = test::read_file(keys.public_file).value();
  // The last text is the real key file without its comment line.
  for (const std::string& bad :
       {std::string(), std::string("not base64!"), test::base64_of("just some text\n"),
        test::base64_of(text.substr(text.find('\n') + 1))}) {
    EXPECT_FALSE(parse_minisign_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace pn::updater
