/*
 * Two readers, one for whole numbers and one for words, share a pattern: fetch the variable,
 * return early on a good value, else describe what is accepted, hand that to a common reporter and
 * return the fallback.
 */
#include "environment.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zefcu_hostrt::detail {

namespace {

void report_invalid(const char* name, const char* value, const std::string& accepted, const char* fallback_text)
{
    std::fprintf(stderr, "zefcu_hostrt: %s=\"%s\" is not valid (accepted: %s); using the default, %s\n", name,
                 value, accepted.c_str(), fallback_text);
}

}  // namespace

long environment_integer(const char* name, long lo, long hi, long fallback, const char* fallback_text)
{
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    // strtol skips leading blanks and takes a sign, so the first character must be a digit: " 12"
    // and "+5" are refused, as is "12k", which leaves end at the k. errno catches overflow, where
    // the clamped result could still equal hi.
    if (*end == '\0' && errno == 0 && n >= lo && n <= hi && (*v >= '0' && *v <= '9')) return n;
    report_invalid(name, v, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), fallback_text);
    return fallback;
}

int environment_choice(const char* name, std::initializer_list<const char*> words, int fallback,
                       const char* fallback_text)
{
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    int index = 0;
    std::string accepted;
    for (const char* w : words) {
        if (std::strcmp(v, w) == 0) return index;
        // The list grows during the search, so it is complete once no word has matched.
        accepted += (index ? ", " : "") + std::string(w);
        ++index;
    }
    report_invalid(name, v, accepted, fallback_text);
    return fallback;
}

}  // namespace zefcu_hostrt::detail
