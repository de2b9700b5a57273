// The stand-in's settings from the environment (ZEFCU_HOSTRT_*).  Unset or
// empty, a variable means its default; any other value outside the accepted
// ones is reported on standard error in one line, naming the variable, the
// value and what is accepted, and the default is used: a typo must not pass
// for a setting.
#pragma once

#include <initializer_list>

namespace zefcu_hostrt::detail {

// A whole number from lo to hi, or fallback; fallback_text says what the
// default is, for the message.
long environment_integer(const char* name, long lo, long hi, long fallback, const char* fallback_text);

// The index of the value among words, or fallback.
int environment_choice(const char* name, std::initializer_list<const char*> words, int fallback,
                       const char* fallback_text);

}  // namespace zefcu_hostrt::detail
