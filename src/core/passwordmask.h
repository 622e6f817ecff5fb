// Passwords in addresses: hidden wherever an address is shown, taken out where one is used.

#pragma once

#include "nqtypes.h"

#include <string_view>

// The text with the password of every address in it replaced by "***"
// ("http://alice:***@host/"). Every output that may show an address - rows,
// reports, messages, progress, saved crawls - passes through it; text
// without such an address comes back unchanged.
String MaskPasswords(std::string_view text);

// The address without its "user:password@"; the two, %xx decoded, into
// user and password (empty when it has none).
String WithoutUserInfo(const String& address, String* user, String* password);
