/*
 * Feeds argument lists to parse_command_line and checks what comes back: either a command with an
 * action and filled-in options, or an error text. Two tables carry the bulk, one pairing accepted
 * arguments with a predicate on the resulting options, the other pairing refused arguments with
 * the start of the expected message. The config file test writes real files into a TempDir,
 * because the parser takes a path and opens it itself. No service is started here.
 */
#include "hosting/options.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "service_harness.hpp"

namespace pn::hosting::test {
namespace {

// An empty argument list is a valid command line, so what it yields are the built-in values. Link
// lifetimes are in seconds: 86400 for guests, 172800 for accounts. A changed default has to be
// changed here too.
TEST(Options, DefaultsAreTheProductsRules) {
  const auto command = parse_command_line({});
  ASSERT_TRUE(command) << command.error();
  const auto& o = command->options;
  EXPECT_EQ(command->action, Action::Serve);
  EXPECT_EQ(o.listen_host, "127.0.0.1");
  EXPECT_EQ(o.listen_port, 8787);
  EXPECT_EQ(o.max_upload_bytes, 5u * 1024 * 1024);
  EXPECT_EQ(o.guest_plan.daily_captures, 5u);
  EXPECT_EQ(o.guest_plan.link_seconds, 24 * 3600);
  EXPECT_EQ(o.guest_plan.max_pins, 0u);
  EXPECT_EQ(o.account_plan.daily_captures, 20u);
  EXPECT_EQ(o.account_plan.slots, 6u);
  EXPECT_EQ(o.account_plan.link_seconds, 48 * 3600);
  // Checked as a relation and not as a number: the pin default may move as long as it stays under
  // the slots.
  EXPECT_LT(o.account_plan.max_pins, o.account_plan.slots);
}

TEST(Options, ValuesAreReadAndChecked) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const ServiceOptions&)> holds;
  };
  // Some rows show a value being rewritten: the base URL loses its trailing slash, the brackets
  // round ::1 are dropped, and 72 hours become 259200 seconds. With --account-slots 0 a pin limit
  // of 10 passes although 10 is not below 0, so zero slots lift that comparison.
  const Case accepted[] = {
      {{"--listen", "0.0.0.0:9000"},
       [](const auto& o) { return o.listen_host == "0.0.0.0" && o.listen_port == 9000; }},
      {{"--listen=[::1]:0"},
       [](const auto& o) { return o.listen_host == "::1" && o.listen_port == 0; }},
      {{"--base-url", "https://share.example.com/"},
       [](const auto& o) { return o.base_url == "https://share.example.com"; }},
      {{"--google-audience", "a.apps, b.apps"},
       [](const auto& o) {
         return o.google_audiences == std::vector<std::string>{"a.apps", "b.apps"};
       }},
      {{"--account-link-hours", "72"},
       [](const auto& o) { return o.account_plan.link_seconds == 72 * 3600; }},
      {{"--trust-forwarded-for"}, [](const auto& o) { return o.trust_forwarded_for; }},
      {{"--account-slots", "0", "--account-max-pins", "10"},
       [](const auto& o) { return o.account_plan.slots == 0 && o.account_plan.max_pins == 10; }},
      {{"--database", "postgresql://pn@db.internal/pixelnook", "--blobs",
        "s3://captures/pn?endpoint=https://objects.internal&region=eu-west-1"},
       [](const auto& o) {
         return o.database == "postgresql://pn@db.internal/pixelnook" &&
                o.blobs == "s3://captures/pn?endpoint=https://objects.internal&region=eu-west-1";
       }},
  };
  for (const auto& c : accepted) {
    const auto command = parse_command_line(c.args);
    ASSERT_TRUE(command) << c.args[0] << ": " << command.error();
    EXPECT_TRUE(c.holds(command->options)) << c.args[0];
  }

  struct Refused {
    std::vector<std::string> args;
    std::string error;
  };
  // Several rows sit just past a bound: 33 is one over the difficulty limit of 32, and 6 pins
  // equal the default 6 slots, which is refused because the pin limit must be strictly lower.
  const Refused refused[] = {
      {{"--listen", "8787"}, "--listen wants HOST:PORT, such as 127.0.0.1:8787, not \"8787\""},
      {{"--listen", "localhost:99999"}, "--listen wants HOST:PORT"},
      {{"--base-url", "ftp://example.com"}, "--base-url wants an http:// or https:// address"},
      {{"--guest-daily", "-1"}, "--guest-daily wants a whole number from 0 to 1000000, not \"-1\""},
      {{"--check-difficulty", "33"}, "--check-difficulty wants a whole number from 0 to 32"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--data"}, "--data needs a value"},
      {{"--account-max-pins", "6"}, "--account-max-pins must be below --account-slots"},
      {{"serve"}, "unexpected argument \"serve\""},
      {{"--database", "mysql://db/pn"}, "--database wants a postgresql:// address"},
      {{"--blobs", "s3://captures"}, "--blobs: the s3:// address needs endpoint="},
      {{"--blobs", "s3://Captures?endpoint=http://127.0.0.1:9000"},
       "--blobs: the bucket name must be lowercase"},
      {{"--blobs", "s3://captures?endpoint=http://127.0.0.1:9000/path"},
       "--blobs: the endpoint of the s3:// address must be a scheme and a host"},
      {{"--blobs", "s3://captures?endpoint=http://h&key=secret"},
       "--blobs: unknown parameter \"key\""},
      {{"--blobs", "ftp://files/captures"}, "--blobs wants a folder or an s3:// address"},
  };
  for (const auto& c : refused) {
    const auto command = parse_command_line(c.args);
    ASSERT_FALSE(command) << c.args[0];
    // Compares a prefix, so a row may leave out the tail of a message. A message shorter than the
    // row's text still fails, as substr then returns all of it.
    EXPECT_EQ(command.error().substr(0, c.error.size()), c.error);
  }
}

TEST(Options, ConfigFileIsReadFirstAndTheCommandLineWins) {
  TempDir dir;
  const auto file = (dir.path() / "hosting.conf").string();
  // The stream is a temporary that closes at the end of the statement, so the text is written out
  // before the parser opens the file. The password line shows that the first equals sign splits a
  // line and that later ones, and inner spaces, belong to the value.
  std::ofstream(file) << "# PixelNook hosting\n"
                         "listen = 127.0.0.1:9999\n"
                         "guest-daily = 7   # a comment\n"
                         "smtp-password = pa=ss word\n"
                         "trust-forwarded-for = true\n";
  // --config stands behind --guest-daily, and 9 still beats the file's 7: the source decides, not
  // the position.
  const auto command = parse_command_line({"--guest-daily", "9", "--config", file});
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->options.listen_port, 9999);
  EXPECT_EQ(command->options.guest_plan.daily_captures, 9u);
  EXPECT_EQ(command->options.smtp_password, "pa=ss word");
  EXPECT_TRUE(command->options.trust_forwarded_for);

  // Opening the file again truncates it, so the earlier settings are gone. The first line is
  // valid, which proves that the reported line number is counted.
  std::ofstream(file) << "listen = 127.0.0.1:9999\nnope = 1\n";
  const auto broken = parse_command_line({"--config", file});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), file + " line 2: unknown option \"nope\"");
  // A config file that was asked for but does not exist is an error, not an empty configuration.
  EXPECT_FALSE(parse_command_line({"--config", (dir.path() / "missing.conf").string()}));
}

TEST(Options, SubcommandAndHelp) {
  const auto issue = parse_command_line({"issue-guest", "--data", "/srv/pn"});
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->action, Action::IssueGuest);
  EXPECT_EQ(issue->options.data_dir, "/srv/pn");
  EXPECT_EQ(parse_command_line({"--listen", "x:1", "--help"})->action, Action::Help);

  const auto help = help_text();
  // Walks the parser's own list of names, so an option added without its entry in the help text
  // fails here.
  for (const auto& name : option_names()) {
    EXPECT_NE(help.find("  --" + name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace pn::hosting::test
