// The fake Google as a program of its own, for tests that drive the real
// desktop program: writes the client description that points at it to the
// file given, prints "listening on <address>" and serves until it is ended.
//   pn-fake-google <client-file> [grant|deny] [email]

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_google.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pn-fake-google <client-file> [grant|deny] [email]\n";
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  pn::test::FakeGoogle google;
  if (argc > 2 && std::string(argv[2]) == "deny") google.set_consent(pn::test::FakeGoogle::Consent::Deny);
  if (argc > 3) google.set_email(argv[3]);
  {
    std::ofstream file(argv[1], std::ios::trunc);
    file << google.client_description().dump(2) << '\n';
    if (!file) {
      std::cerr << "cannot write " << argv[1] << '\n';
      return 1;
    }
  }
  std::cout << "listening on " << google.base_url() << std::endl;
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
