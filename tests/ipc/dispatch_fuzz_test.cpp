// Garbage on the command boundary: random JSON, huge numbers, deep nesting and
// invalid UTF-8 go through every command's decoder and through the text entry
// of the dispatcher. Every call must end in a decoded job or a clear
// rejection, never in a crash or an escaped exception. Bounded by a fixed
// number of rounds (and a time cap so a slow machine still finishes).
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "ipc/command_table.hpp"
#include "support/test_context.hpp"

namespace pn {
namespace {

class JunkMaker {
 public:
  explicit JunkMaker(std::uint32_t seed) : m_random(seed) {}

  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(m_random() % n); }

  std::string text() {
    static const std::string pieces[] = {"", "a", "Ctrl+A", "region", "fullScreen", "drive",
                                         "\xff", "\xc3\x28", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                         "\x00", "\xe2\x82", "\"", "\\", "{", "%s%n",
                                         std::string(5000, 'x')};
    std::string out;
    for (std::uint32_t i = below(4); i > 0; --i) out += pieces[below(std::size(pieces))];
    return out;
  }

  Json number() {
    switch (below(9)) {
      case 0: return Json(std::numeric_limits<std::int64_t>::min());
      case 1: return Json(std::numeric_limits<std::uint64_t>::max());
      case 2: return Json(4294967296ULL);
      case 3: return Json(-2147483649LL);
      case 4: return Json(1e308);
      case 5: return Json(-0.0);
      case 6: return Json(255.5);
      case 7: return Json(static_cast<std::int64_t>(m_random()) - (1LL << 31));
      default: return Json(below(300));
    }
  }

  Json value(int depth) {
    const std::uint32_t kind = depth > 6 ? below(5) : below(7);
    switch (kind) {
      case 0: return Json(nullptr);
      case 1: return Json(below(2) == 0);
      case 2: return number();
      case 3: return Json(text());
      case 4: return Json(below(2) == 0 ? "ask" : "save");
      case 5: {
        Json array = Json::array();
        for (std::uint32_t i = below(6); i > 0; --i) array.push_back(value(depth + 1));
        return array;
      }
      default: return object(depth + 1);
    }
  }

  Json object(int depth) {
    static const char* keys[] = {"retentionDays", "autoDelete", "hosting", "enabled",  "profiles",
                                 "mode",          "after",      "message", "state",    "language",
                                 "x",             "y",          "width",   "height",   "id",
                                 "bytes",         "imagePath",  "hotkey",  "email",    "code",
                                 "kept",          "\xff"};
    Json out = Json::object();
    for (std::uint32_t i = below(8); i > 0; --i) {
      out[keys[below(std::size(keys))]] = value(depth);
    }
    return out;
  }

  // Raw bytes for the text entry: mostly near-JSON, sometimes pure noise.
  std::string raw() {
    if (below(4) == 0) {
      std::string noise;
      for (std::uint32_t i = below(64); i > 0; --i) noise.push_back(static_cast<char>(m_random()));
      return noise;
    }
    std::string text = object(0).dump(-1, ' ', false, Json::error_handler_t::ignore);
    if (below(3) == 0 && !text.empty()) text[below(static_cast<std::uint32_t>(text.size()))] = '\xff';
    if (below(5) == 0) text = std::string(below(200), '[') + text;
    return text;
  }

 private:
  std::mt19937 m_random;
};

TEST(DispatchFuzz, DecodersRejectJunkCleanly) {
  JunkMaker junk(20261213);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  for (; rounds < 40000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    const auto table = ipc::command_table();
    const auto& command = table[junk.below(static_cast<std::uint32_t>(table.size()))];
    const Json args = junk.below(10) == 0 ? junk.value(0) : junk.object(0);
    ipc::Decoded<ipc::Job> decoded;
    ASSERT_NO_THROW(decoded = command.decode(command.name, args)) << command.name << " " << args;
    if (!decoded) {
      EXPECT_NE(decoded.error().text.find(command.name), std::string::npos) << decoded.error().text;
    }
  }
  EXPECT_GT(rounds, 100);
}

TEST(DispatchFuzz, TextEntryAnswersEveryCallOnce) {
  test::TestBackend b;
  JunkMaker junk(7);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int round = 0; round < 5000 && std::chrono::steady_clock::now() < deadline; ++round) {
    // Names that exist but only take harmless arguments, and names that do not.
    static const char* names[] = {"debug_log", "get_config", "is_first_run", "\xff\xfe", "",
                                  "save_last_choice"};
    const char* name = names[junk.below(std::size(names))];
    const std::string text = junk.raw();
    int answers = 0;
    b.dispatcher.call_with_text(name, text, [&](ipc::Outcome outcome) {
      ++answers;
      // Whatever came in, the answer can be written out as JSON text.
      EXPECT_NO_THROW((void)to_compact_text(outcome.value));
    });
    b.shell->run_pending();
    EXPECT_EQ(answers, 1) << name;
  }
}

}  // namespace
}  // namespace pn
