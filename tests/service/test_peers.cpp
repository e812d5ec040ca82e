/*
 * Runs the PostgreSQL and s3rver processes that tests use as shared storage, and the helpers that
 * start, watch and stop child processes. The first call that needs the servers starts both in one
 * temporary folder; later calls reuse them. Tests stay apart by name: each placement gets its own
 * database schema and its own prefix in the one bucket. A mutex serialises placements and
 * restarts, and a failed start is remembered and reported again to later callers.
 */
#include "test_peers.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "hosting/postgres_connection.hpp"
#include "hosting/s3_blobs.hpp"

// Passed to posix_spawnp so that children inherit the environment of the test process.
extern char** environ;

namespace pn::hosting::test {

namespace {

namespace fs = std::filesystem;

const fs::path kPostgresBin = "/usr/lib/postgresql/15/bin";
const std::string kBucket = "pn";

// Starts a program found through PATH, with empty input and both output streams appended to `log`,
// so several commands can share one log. Returns the process id, which the caller must wait for,
// or -1 when the start fails.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A file that cannot be opened reads as an empty string, which lets error messages include a log
// that may not exist.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// PostgreSQL and s3rver in one temporary folder, for the whole test run.
class SharedServers {
 public:
  SharedServers() {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/pn-peers-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
    m_dir = pattern;
    // A constructor that throws gets no destructor call, so whatever has already started is
    // stopped here before the error goes on.
    try {
      start_postgres();
      start_s3rver();
    } catch (...) {
      shut_down();
      throw;
    }
  }

  ~SharedServers() { shut_down(); }

  void place(ServiceOptions& options) {
    const auto name = "t" + std::to_string(m_next.fetch_add(1));
    {
      auto admin = PgConnection::open(m_admin_conninfo);
      if (!admin) throw std::runtime_error(admin.error());
      const auto sql = "CREATE SCHEMA " + name;
      if (auto made = (*admin)->exec(sql.c_str()); !made) throw std::runtime_error(made.error());
    }
    options.database = "postgresql://pn@/postgres?host=" + (m_dir / "pg").string() +
                       "&options=-csearch_path%3D" + name;
    options.blobs = "s3://" + kBucket + "/" + name + "?endpoint=http://127.0.0.1:" + m_s3_port;
  }

  // Fast mode drops the open sessions instead of waiting for them, and -w returns once the server
  // is up again. pg_ctl reuses the options of the first start, so the socket folder and the
  // addresses already handed out stay valid.
  void restart_postgres() {
    const auto pg = m_dir / "pg";
    if (run_command(
            as_server_user({(kPostgresBin / "pg_ctl").string(), "-D", (pg / "data").string(), "-l",
                            (pg / "server.log").string(), "-m", "fast", "-w", "restart"}),
            m_dir / "pg_ctl.log") != 0) {
      throw std::runtime_error("PostgreSQL did not restart: " + read_text(m_dir / "pg_ctl.log"));
    }
  }

 private:
  // Also runs after a partial start, hence the check of what is up. The servers stop before their
  // folder goes; an immediate stop is enough because the data is deleted anyway. Setting
  // PN_KEEP_PEERS, even to an empty value, keeps the folder and its logs.
  void shut_down() {
    m_s3rver.reset();
    if (m_postgres_started) {
      (void)run_command(
          as_server_user({(kPostgresBin / "pg_ctl").string(), "-D",
                          (m_dir / "pg" / "data").string(), "-m", "immediate", "-w", "stop"}),
          m_dir / "pg_ctl.log");
      m_postgres_started = false;
    }
    std::error_code ignored;
    if (!std::getenv("PN_KEEP_PEERS")) fs::remove_all(m_dir, ignored);
  }

  // Under root, "initdb -D x" becomes "runuser -u nobody -- initdb -D x"; the "--" keeps runuser
  // from reading the options meant for the command.
  std::vector<std::string> as_server_user(std::vector<std::string> argv) const {
    if (geteuid() != 0) return argv;
    // PostgreSQL refuses to run as root.
    argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
    return argv;
  }

  void start_postgres() {
    if (!fs::exists(kPostgresBin / "initdb")) {
      throw std::runtime_error("PostgreSQL 15 is not installed (" +
                               (kPostgresBin / "initdb").string() + " is missing): run make setup");
    }
    const auto pg = m_dir / "pg";
    fs::create_directories(pg);
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (!nobody) throw std::runtime_error("no user \"nobody\" to run PostgreSQL as");
      // mkdtemp creates the outer folder for its owner alone. The server's user must be able to
      // pass through it and must own the inner one to create its data there.
      if (chown(pg.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          chmod(m_dir.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot hand " + pg.string() + " to nobody");
      }
    }
    const auto log = m_dir / "postgres-setup.log";
    if (run_command(
            as_server_user({(kPostgresBin / "initdb").string(), "-D", (pg / "data").string(), "-U",
                            "pn", "--auth=trust", "-E", "UTF8", "--no-sync", "--no-instructions"}),
            log) != 0) {
      throw std::runtime_error("initdb failed: " + read_text(log));
    }
    // A unix socket only, no TCP; durability is not what the tests are about.
    if (run_command(as_server_user(
                        {(kPostgresBin / "pg_ctl").string(), "-D", (pg / "data").string(), "-l",
                         (pg / "server.log").string(), "-w", "-o",
                         "-k " + pg.string() + " -c listen_addresses='' -F -c max_connections=300",
                         "start"}),
                    log) != 0) {
      throw std::runtime_error("PostgreSQL did not start: " + read_text(log) +
                               read_text(pg / "server.log"));
    }
    // Set only after pg_ctl reported success; from here on shut_down has a server to stop.
    m_postgres_started = true;
    // A host that starts with a slash is the folder of a unix socket to libpq, not a machine name.
    m_admin_conninfo = "host=" + pg.string() + " user=pn dbname=postgres";
  }

  void start_s3rver() {
    const fs::path script =
        fs::path(PN_TESTS_DIR) / "node_modules" / "s3rver" / "bin" / "s3rver.js";
    if (!fs::exists(script)) {
      throw std::runtime_error("s3rver is not installed (" + script.string() +
                               " is missing): run make setup");
    }
    // Node's legacy OpenSSL provider: s3rver makes the continuation tokens of
    // its listings with a cipher that OpenSSL 3 keeps there.
    m_s3rver = std::make_unique<ChildProcess>(
        std::vector<std::string>{"node", "--openssl-legacy-provider", script.string(), "-d",
                                 (m_dir / "s3").string(), "-a", "127.0.0.1", "-p", "0", "--silent",
                                 "--configure-bucket", kBucket},
        m_dir / "s3rver.log");
    // The server was given port 0, so the port it really got is known only from this line of its
    // log.
    m_s3_port = m_s3rver->wait_for_log("S3rver listening on 127\\.0\\.0\\.1:([0-9]+)",
                                       std::chrono::seconds(30));
    // Empty covers both an early exit and the timeout; the log tells which.
    if (m_s3_port.empty()) {
      throw std::runtime_error("s3rver did not start: " + read_text(m_dir / "s3rver.log"));
    }
    // s3rver's own account; the service reads its credentials from here.
    setenv("AWS_ACCESS_KEY_ID", "S3RVER", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "S3RVER", 1);
    setenv("AWS_REGION", "us-east-1", 1);
  }

  fs::path m_dir;
  bool m_postgres_started = false;
  std::string m_admin_conninfo;
  std::unique_ptr<ChildProcess> m_s3rver;
  std::string m_s3_port;
  // Number of the next schema and prefix. It only grows, so no two placements share one.
  std::atomic<int> m_next{1};
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& log)
    : m_pid(spawn(argv, log)), m_log(log) {
  if (m_pid < 0) throw std::runtime_error("cannot start " + argv.front());
}

ChildProcess::~ChildProcess() { (void)stop(SIGKILL); }

// Sends the signal and waits without a time limit, so the child must react to it. The result is
// the raw wait status, to be read with macros such as WIFEXITED, not an exit code. Once stopped,
// further calls return 0 and send nothing.
int ChildProcess::stop(int signal) {
  if (m_ended) return 0;
  kill(m_pid, signal);
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_ended = true;
  return status;
}

// Reads the whole log again every 50 ms and returns the first capture group of the match, so the
// pattern needs one. The log is searched before the child's state is checked, so a line already
// written is found even if the child has ended. Empty means that it ended or the time ran out.
std::string ChildProcess::wait_for_log(const std::string& pattern,
                                       std::chrono::milliseconds wait) const {
  const std::regex expression(pattern);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::smatch match;
    const auto text = read_text(m_log);
    if (std::regex_search(text, match, expression)) return match[1].str();
    int status = 0;
    if (m_ended || waitpid(m_pid, &status, WNOHANG) == m_pid) return {};
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits for the command to finish and returns its exit code. A command that could not start or was
// ended by a signal gives -1, so comparing with 0 catches every failure.
int run_command(const std::vector<std::string>& argv, const fs::path& log) {
  const pid_t pid = spawn(argv, log);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unset or any other value means the embedded storage.
bool shared_storage_wanted() {
  const char* wanted = std::getenv("PN_TEST_STORAGE");
  return wanted && std::string(wanted) == "postgresql";
}

namespace {

// Guards the one SharedServers object and its first start, and keeps a placement from running into
// a database restart. shared_servers() expects the caller to hold it.
std::mutex g_servers_mutex;

// Starts the servers on first use; throws when they cannot start.
SharedServers& shared_servers() {
  // Static, so the servers live until the process exits normally and are shut down then.
  static std::unique_ptr<SharedServers> servers;
  static std::string failure;
  // After a failed start the kept message stops further attempts, so later tests fail at once
  // instead of waiting for the servers again.
  if (!servers && failure.empty()) {
    try {
      servers = std::make_unique<SharedServers>();
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (!servers) throw std::runtime_error("the shared storage is not there: " + failure);
  return *servers;
}

}  // namespace

void use_shared_storage(ServiceOptions& options) {
  std::lock_guard lock(g_servers_mutex);
  shared_servers().place(options);
}

void restart_shared_database() {
  std::lock_guard lock(g_servers_mutex);
  shared_servers().restart_postgres();
}

// Command-line form of the storage settings. An empty setting adds no argument, which leaves that
// choice to the program's default.
std::vector<std::string> storage_arguments(const ServiceOptions& options) {
  std::vector<std::string> arguments;
  if (!options.database.empty())
    arguments.insert(arguments.end(), {"--database", options.database});
  if (!options.blobs.empty()) arguments.insert(arguments.end(), {"--blobs", options.blobs});
  return arguments;
}

std::size_t stored_blobs(const ServiceOptions& options) {
  std::size_t count = 0;
  // Counts through the store's own listing, limited to what the address in `options.blobs` covers;
  // a failure throws rather than passing for a low count.
  if (options.blobs.starts_with("s3://")) {
    auto blobs = S3Blobs::open(options.blobs);
    if (!blobs) throw std::runtime_error(blobs.error());
    auto listed = (*blobs)->for_each([&](const std::string&, std::int64_t) { ++count; });
    if (!listed) throw std::runtime_error(listed.error());
    return count;
  }
  std::error_code error;
  const auto folder =
      options.blobs.empty() ? options.data_dir / "captures" : fs::path(options.blobs);
  // A folder that does not exist yet sets `error` and counts as 0. Subfolders are searched too,
  // but only regular files count.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

}  // namespace pn::hosting::test
