#pragma once
// The C library's reasons (strerror, dlerror and the like) stand inside the
// program's Spanish sentences: they are to be in the user's language too, as
// glibc has them translated.

namespace torva::platform::posix {

// Takes the language of messages from the environment (LC_ALL, LC_MESSAGES,
// LANG, and LANGUAGE after them, as for any program) and has the C library
// give its texts in UTF-8, the encoding of everything the program writes.
// Every other category stays "C": above all LC_CTYPE, by whose case rules
// the C library, unixODBC and FreeTDS compare and parse (under tr_TR.UTF-8
// strcasecmp("DRIVER", "driver") is not 0), and LC_NUMERIC, so that no
// report or T-SQL statement changes with the user's language. Call it
// before anything formats a reason.
void UseUsersLanguageForSystemReasons();

}  // namespace torva::platform::posix
