// Random identifiers: the alphabet, the length, and no character favoured.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "hosting/secrets.hpp"

namespace pn::hosting {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(Secrets, LettersAndDigitsAreUniform) {
  ASSERT_TRUE(init_secrets());
  for (const std::size_t length : {0u, 1u, 22u, 300u}) {
    const auto id = random_letters_and_digits(length);
    EXPECT_EQ(id.size(), length);
    EXPECT_EQ(id.find_first_not_of(kAlphabet), std::string::npos) << id;
  }
  // 4000 draws of each character expected; a plain modulo of a byte would
  // give eight of them a quarter more. A spread of 10 % is six standard
  // deviations.
  std::array<int, 256> seen{};
  for (int i = 0; i < 1000; ++i) {
    for (const char c : random_letters_and_digits(248)) ++seen[static_cast<unsigned char>(c)];
  }
  for (const char c : kAlphabet) {
    const int count = seen[static_cast<unsigned char>(c)];
    EXPECT_GT(count, 3600) << c;
    EXPECT_LT(count, 4400) << c;
  }
}

}  // namespace
}  // namespace pn::hosting
