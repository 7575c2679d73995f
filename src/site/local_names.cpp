#include "site/local_names.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include "text/ascii.h"

namespace pagewick::site {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The host without its port and final dot; `bracketed` for an IPv6 literal.
std::string_view bareHost(std::string_view host, bool& bracketed) {
  bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    const std::size_t close = host.find(']');
    return host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  host = host.substr(0, host.find(':'));
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool parses(int family, std::string_view text, void* address) {
  std::array<char, 64> buffer{};
  if (text.empty() || text.size() >= buffer.size()) return false;
  std::copy(text.begin(), text.end(), buffer.begin());
  return ::inet_pton(family, buffer.data(), address) == 1;
}

}  // namespace

LocalNames::LocalNames(std::filesystem::path hostsFile, std::string machineName)
    : hostsFile_(std::move(hostsFile)), machineName_(lowered(machineName)) {
  std::lock_guard lock(mutex_);
  readHosts();
}

std::string LocalNames::thisMachinesName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

LocalNames::Kind LocalNames::classify(std::string_view host) {
  if (host.empty()) return Kind::ThisMachine;
  bool bracketed = false;
  const std::string name = lowered(bareHost(host, bracketed));
  in6_addr v6{};
  if (bracketed) {
    if (!parses(AF_INET6, name, &v6)) return Kind::Foreign;
    return IN6_IS_ADDR_LOOPBACK(&v6) ? Kind::LoopbackLiteral : Kind::AddressLiteral;
  }
  in_addr v4{};
  if (parses(AF_INET, name, &v4)) return (ntohl(v4.s_addr) >> 24) == 127 ? Kind::LoopbackLiteral : Kind::AddressLiteral;
  if (name == "localhost" || name.ends_with(".localhost")) return Kind::ThisMachine;
  if (!machineName_.empty() && (name == machineName_ || name == machineName_ + ".local")) return Kind::ThisMachine;
  return known(name) ? Kind::ThisMachine : Kind::Foreign;
}

std::string LocalNames::refusal(std::string_view host) const {
  bool bracketed = false;
  std::string name(bareHost(host, bracketed));
  // Only what a host name may hold reaches here (the server refused the rest), but the
  // line is the client's to read: it never says more than a name.
  if (name.size() > 253) name.resize(253);
  std::string line = "Forbidden: \"" + name + "\" is not a name of this machine; Pagewick answers localhost, *.localhost";
  if (!machineName_.empty()) line += ", " + machineName_ + ", " + machineName_ + ".local";
  line += ", IP addresses and the names in " + hostsFile_.string() + " (add a line \"127.0.0.1 " + name +
          "\" there to serve this one).";
  return line;
}

bool LocalNames::known(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (hostsNames_.contains(name)) return true;
  // A name not known yet may have been added since the file was last read.
  readHosts();
  return hostsNames_.contains(name);
}

// Under the lock.
void LocalNames::readHosts() {
  struct stat st {};
  if (::stat(hostsFile_.c_str(), &st) != 0) {
    hostsNames_.clear();
    hostsInode_ = 0;
    return;
  }
  if (st.st_ino == hostsInode_ && st.st_mtim.tv_sec == hostsTime_.tv_sec && st.st_mtim.tv_nsec == hostsTime_.tv_nsec)
    return;
  hostsInode_ = st.st_ino;
  hostsTime_ = st.st_mtim;
  hostsNames_.clear();
  std::ifstream in(hostsFile_);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string address;
    if (!(fields >> address)) continue;
    std::string name;
    while (fields >> name) {
      name = lowered(name);
      if (!name.empty() && name.back() == '.') name.pop_back();
      if (!name.empty()) hostsNames_.insert(name);
    }
  }
}

}  // namespace pagewick::site
