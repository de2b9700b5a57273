// The value types' peers compiled as their users compile them: -O3
// -march=native with the compiler's default contraction, in a shared library
// that does not link zefculib2 and keeps its inline functions to itself
// (hidden visibility), so that the program's copies of the same GLM and Eigen
// functions, built with the library's flags, do not replace these.
#include "zefcu_bench_values_peers.hpp"

zefcu_bench_values::case_list zefcu_bench_usual_peers(zefcu_bench_values::raw_source raw)
{
    zefcu_bench_values::case_list list;
    zefcu_bench_values::peer_cases(list, raw);
    return list;
}
