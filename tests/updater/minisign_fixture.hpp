#pragma once

// Keys, signatures and packages made by Debian's minisign and tar, as the
// release process makes them, for the update tests.

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_context.hpp"

namespace pn::test {

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline void run_or_throw(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

inline std::string base64_of(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
            kAlphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

#ifdef _WIN32
// The key pairs "release" and "other" and their signatures of the tests'
// package, made beforehand by the minisign program into "minisign-fixtures"
// beside the test program (tests/updater/make_minisign_fixtures.sh): under
// wine the program cannot run it. Only that package with the default trusted
// comment can be signed here.
struct MinisignKeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string name;

  static std::filesystem::path made_dir() {
    wchar_t program[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    return std::filesystem::path(std::wstring(program, length)).parent_path() / "minisign-fixtures";
  }

  static MinisignKeyPair make(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    MinisignKeyPair pair{dir / (name + ".pub"), dir / (name + ".key"), name};
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(made_dir() / (name + ".pub"), pair.public_file, overwrite);
    std::filesystem::copy_file(made_dir() / (name + ".key"), pair.secret_file, overwrite);
    return pair;
  }

  std::string key_text() const { return base64_of(read_file(public_file).value()); }

  enum class Form { Prehashed, Legacy };

  std::string sign(const std::filesystem::path& file, Form form,
                   const std::string& trusted_comment = "pixelnook test release") const {
    if (read_file(file) != read_file(made_dir() / "package.tar.gz") ||
        trusted_comment != "pixelnook test release") {
      throw std::runtime_error("only the package made beforehand is signed here");
    }
    const auto signature =
        made_dir() / (name + (form == Form::Legacy ? "-legacy" : "-prehashed") + ".minisig");
    return read_file(signature).value();
  }
};
#else
// A minisign key pair without a password, made by the minisign program.
struct MinisignKeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  static MinisignKeyPair make(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    MinisignKeyPair pair{dir / (name + ".pub"), dir / (name + ".key")};
    run_or_throw("minisign -G -f -W -p " + shell_quote(pair.public_file.string()) + " -s " +
                 shell_quote(pair.secret_file.string()));
    return pair;
  }

  // The Base64 text of the key file, as the build compiles keys in.
  std::string key_text() const { return base64_of(read_file(public_file).value()); }

  enum class Form { Prehashed, Legacy };

  // The whole ".minisig" file for `file`.
  std::string sign(const std::filesystem::path& file, Form form,
                   const std::string& trusted_comment = "pixelnook test release") const {
    const auto signature = file.string() + ".minisig";
    run_or_throw(std::string("minisign -S") + (form == Form::Legacy ? " -l" : "") + " -s " +
                 shell_quote(secret_file.string()) + " -m " + shell_quote(file.string()) + " -x " +
                 shell_quote(signature) + " -t " + shell_quote(trusted_comment));
    return read_file(signature).value();
  }
};
#endif

// A package as releases ship it: a gzip-compressed tar of one folder named
// after the version. `files` are (path inside the folder, source file).
inline std::string make_package(
    const std::filesystem::path& work, const std::string& version,
    const std::vector<std::pair<std::string, std::filesystem::path>>& files) {
  const auto tree = work / ("tree-" + version);
  std::filesystem::remove_all(tree);
  for (const auto& [inside, source] : files) {
    const auto target = tree / version / inside;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(source, target);
  }
  const auto archive = work / ("pixelnook-" + version + ".tar.gz");
  run_or_throw("tar -czf " + shell_quote(archive.string()) + " -C " + shell_quote(tree.string()) +
               " " + shell_quote(version));
  return read_file(archive).value();
}

}  // namespace pn::test
