#pragma once
// How many connections each client address holds at once, and its part of the disk space
// for spooled bodies, so that a few hosts holding connections they never finish, or sending
// large bodies slowly, cannot lock the others out.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/spool_budget.h"

namespace pagewick::http {

class AddressAdmission {
 public:
  AddressAdmission(std::size_t connectionsPerAddress, std::uint64_t spoolBytesPerAddress)
      : connectionsPerAddress_(connectionsPerAddress), spoolBytesPerAddress_(spoolBytesPerAddress) {}

  // Counts a connection from `address` and gives the address's part of the spool; nothing,
  // counting nothing, when the address holds its share already. Not safe to call from two
  // threads at once: the server calls it under its lock.
  platform::SpoolBudget* admit(in_addr_t address);
  // A connection that admit() counted has ended.
  void release(in_addr_t address);

  std::size_t connectionsPerAddress() const noexcept { return connectionsPerAddress_; }

 private:
  struct Address {
    std::size_t connections = 0;
    std::unique_ptr<platform::SpoolBudget> spool;  // stays put while the map changes
  };
  std::size_t connectionsPerAddress_;
  std::uint64_t spoolBytesPerAddress_;
  // Only while an address has a connection open.
  std::unordered_map<in_addr_t, Address> addresses_;
};

}  // namespace pagewick::http
