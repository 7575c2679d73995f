#pragma once
// The dispatcher runs before every page as PHP's auto_prepend_file. A .user.ini beside a
// page may set auto_prepend_file too (a firewall plugin installs one), and PHP would then run
// that file instead: the dispatcher's checks skipped, Pagewick's parameters left in the
// page's $_SERVER. A setting made in a [PATH=...] section of PHP's configuration is fixed for
// every script below that folder, as php_admin_value fixes one: no .user.ini or ini_set()
// can change it. The dispatcher then runs a .user.ini's auto_prepend_file itself, after its
// checks, as it runs the one PHP's configuration names.
#include <filesystem>
#include <optional>
#include <string>

namespace pagewick::php {

// The .ini text that fixes `dispatcher` as the auto_prepend_file of every script below
// `documentRoot` (a section for the folder as given and one for where it leads, when that
// differs). Nothing when a path holds what an .ini file cannot say (a line end).
std::optional<std::string> lockedPrependIni(const std::filesystem::path& dispatcher,
                                            const std::filesystem::path& documentRoot);

}  // namespace pagewick::php
