#pragma once
#include <string>
#include <string_view>

namespace pagewick::gateway {

// `params` (fields "name=value" joined with "&", as a form or a query sends them) with the
// value of every field whose name holds "pass", "pwd", "secret", "token", "key", "salt",
// "crypt" or "otp", or is "pin", "cvv", "cvc", "card_number", "credit_card" or "iban" (the
// whole name or one of its array keys), in any letter case and however escaped, written as
// "[filtered]", as web frameworks filter their logs. Everything else stays as it was sent.
std::string filterSecrets(std::string_view params);

// Whether a field's name (form-escaped or plain) names a secret, by the rule above.
bool namesASecret(std::string_view name);

}  // namespace pagewick::gateway
