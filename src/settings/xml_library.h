#pragma once

namespace pagewick::settings {

// Prepares libxml2 once per process; every parse and save calls it first. Safe to call from
// any thread.
void initXmlLibrary();

}  // namespace pagewick::settings
