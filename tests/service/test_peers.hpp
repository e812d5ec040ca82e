#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hosting/options.hpp"

// The servers the service runs against in its shared deployment, started by
// the tests themselves on this machine: PostgreSQL from Debian (initdb and
// pg_ctl, on a unix socket in a temporary folder) and s3rver (an S3-compatible
// object store written in JavaScript, on loopback). PN_TEST_STORAGE chooses
// what the service harness runs on: "embedded" (the default: the data
// folder's SQLite file and capture folder) or "postgresql" (PostgreSQL and
// s3rver). Every harness then gets a schema and a key prefix of its own.
// PN_KEEP_PEERS=1 keeps the servers' folder, logs included, after the run.
namespace pn::hosting::test {

// A program started by a test, ended (SIGKILL) and waited for on destruction.
class ChildProcess {
 public:
  // Standard output and error go to `log`.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  // Sends `signal` and waits for the process to end; answers its wait status.
  int stop(int signal);
  // The first match of `pattern`'s first group in the log, waiting up to
  // `wait`; "" when the process ended or the time ran out.
  std::string wait_for_log(const std::string& pattern, std::chrono::milliseconds wait) const;

 private:
  pid_t m_pid = -1;
  std::filesystem::path m_log;
  bool m_ended = false;
};

// Runs a command to its end; answers its exit code (-1 when it could not run)
// and leaves its output in `log`.
int run_command(const std::vector<std::string>& argv, const std::filesystem::path& log);

// Whether the harness runs on PostgreSQL and s3rver.
bool shared_storage_wanted();

// Sets options.database and options.blobs to a fresh schema and key prefix on
// the shared servers, starting them on first use. Throws when they cannot
// start: a run asked for them must fail without them, not pass on SQLite.
void use_shared_storage(ServiceOptions& options);

// Restarts the shared PostgreSQL server (fast shutdown, every connection
// dropped), as an operator or a fail-over would.
void restart_shared_database();

// The --database and --blobs arguments for a separate process of the service
// on the same storage as `options`; empty for the embedded storage.
std::vector<std::string> storage_arguments(const ServiceOptions& options);

// Captures stored through the options' blob store.
std::size_t stored_blobs(const ServiceOptions& options);

}  // namespace pn::hosting::test
