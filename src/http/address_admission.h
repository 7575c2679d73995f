#pragma once
// How many connections each client address holds at once, and its part of the memory and
// of the disk space that bodies and answers take, so that a few hosts holding connections
// they never finish, or sending large bodies slowly, cannot lock the others out.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/spool_budget.h"

namespace pagewick::http {

class AddressAdmission {
 public:
  AddressAdmission(std::size_t connectionsPerAddress, std::uint64_t spoolBytesPerAddress,
                   std::uint64_t memoryBytesPerAddress)
      : connectionsPerAddress_(connectionsPerAddress),
        spoolBytesPerAddress_(spoolBytesPerAddress),
        memoryBytesPerAddress_(memoryBytesPerAddress) {}

  // An address's parts of the budgets, as long as it has a connection open.
  struct Parts {
    platform::SpoolBudget spool;
    platform::SpoolBudget memory;
    Parts(std::uint64_t spoolBytes, std::uint64_t memoryBytes) : spool(spoolBytes), memory(memoryBytes) {}
  };

  // Counts a connection from `address` and gives the address's parts of the budgets;
  // nothing, counting nothing, when the address holds its share already. Not safe to call
  // from two threads at once: the server calls it under its lock.
  Parts* admit(in_addr_t address);
  // A connection that admit() counted has ended.
  void release(in_addr_t address);

  std::size_t connectionsPerAddress() const noexcept { return connectionsPerAddress_; }

 private:
  struct Address {
    std::size_t connections = 0;
    std::unique_ptr<Parts> parts;  // stays put while the map changes
  };
  std::size_t connectionsPerAddress_;
  std::uint64_t spoolBytesPerAddress_;
  std::uint64_t memoryBytesPerAddress_;
  // Only while an address has a connection open.
  std::unordered_map<in_addr_t, Address> addresses_;
};

}  // namespace pagewick::http
