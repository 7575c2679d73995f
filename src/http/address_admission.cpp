/*
 * Pairs admit() with release() through a count per address; the release that brings it to zero
 * destroys the Parts, ending pointers to them.
 */
#include "http/address_admission.h"

namespace pagewick::http {

AddressAdmission::Parts* AddressAdmission::admit(in_addr_t address) {
  Address& held = addresses_[address];
  if (held.connections >= connectionsPerAddress_) {
    // Only at a limit of zero: operator[] has just made this entry.
    if (held.connections == 0) addresses_.erase(address);
    return nullptr;
  }
  if (!held.parts) held.parts = std::make_unique<Parts>(spoolBytesPerAddress_, memoryBytesPerAddress_);
  ++held.connections;
  return held.parts.get();
}

void AddressAdmission::release(in_addr_t address) {
  const auto entry = addresses_.find(address);
  if (entry == addresses_.end()) return;
  if (--entry->second.connections == 0) addresses_.erase(entry);
}

}  // namespace pagewick::http
