// The peers' cases: std::complex, GLM and Eigen (each where the build found
// it), included by both units of the value-type benchmark so that each
// compiles them with its own flags.
#pragma once

#include "zefcu_bench_values.hpp"

#if ZEFCU_BENCH_HAVE_GLM
#include <glm/glm.hpp>
#endif
#if ZEFCU_BENCH_HAVE_EIGEN
#include <Eigen/Dense>
#endif

#include <complex>

namespace zefcu_bench_values {
namespace {

// GCC compiles the std::complex product and quotient to __muldc3 and __divdc3
// (__mulsc3, __divsc3 for float) without -fcx-limited-range, which the peers
// get as users compile them.
void std_cases(case_list& list, raw_source raw)
{
    case_maker c(list, raw, "std");
    c.complex_cases<std::complex<double>>("c128", complex_from<double, std::complex<double>>);
    c.complex_cases<std::complex<float>>("c64", complex_from<float, std::complex<float>>);
}

void glm_cases([[maybe_unused]] case_list& list, [[maybe_unused]] raw_source raw)
{
#if ZEFCU_BENCH_HAVE_GLM
    case_maker c(list, raw, "glm");
    const auto dot = [](const auto& a, const auto& b) { return glm::dot(a, b); };
    const auto cross = [](const auto& a, const auto& b) { return glm::cross(a, b); };
    const auto normalize = [](const auto& a) { return glm::normalize(a); };
    c.vect3_cases<glm::dvec3>("v3d", vect3_from<double, glm::dvec3>, dot, cross, normalize);
    c.vect3_cases<glm::vec3>("v3f", vect3_from<float, glm::vec3>, dot, cross, normalize);
    const auto mul = [](const auto& a, const auto& b) { return a * b; };
    const auto inverse = [](const auto& a) { return glm::inverse(a); };
    c.matrix_cases<glm::dmat3>("m3d", 3, glm_matrix_from<double, glm::dmat3, 3>, mul, inverse);
    c.matrix_cases<glm::mat3>("m3f", 3, glm_matrix_from<float, glm::mat3, 3>, mul, inverse);
    c.matrix_cases<glm::dmat4>("m4d", 4, glm_matrix_from<double, glm::dmat4, 4>, mul, inverse);
    c.matrix_cases<glm::mat4>("m4f", 4, glm_matrix_from<float, glm::mat4, 4>, mul, inverse);
#endif
}

void eigen_cases([[maybe_unused]] case_list& list, [[maybe_unused]] raw_source raw)
{
#if ZEFCU_BENCH_HAVE_EIGEN
    // The results are evaluated into plain objects: the lambdas return
    // vectors and matrices, not expression templates.
    case_maker c(list, raw, "eigen");
    const auto dot = [](const auto& a, const auto& b) { return a.dot(b); };
    const auto cross = [](const auto& a, const auto& b) { return a.cross(b).eval(); };
    const auto normalize = [](const auto& a) { return a.normalized().eval(); };
    c.vect3_cases<Eigen::Vector3d>("v3d", eigen_from<Eigen::Vector3d>, dot, cross, normalize);
    c.vect3_cases<Eigen::Vector3f>("v3f", eigen_from<Eigen::Vector3f>, dot, cross, normalize);
    const auto mul = [](const auto& a, const auto& b) { return (a * b).eval(); };
    const auto inverse = [](const auto& a) { return a.inverse().eval(); };
    c.matrix_cases<Eigen::Matrix3d>("m3d", 3, eigen_from<Eigen::Matrix3d>, mul, inverse);
    c.matrix_cases<Eigen::Matrix3f>("m3f", 3, eigen_from<Eigen::Matrix3f>, mul, inverse);
    c.matrix_cases<Eigen::Matrix4d>("m4d", 4, eigen_from<Eigen::Matrix4d>, mul, inverse);
    c.matrix_cases<Eigen::Matrix4f>("m4f", 4, eigen_from<Eigen::Matrix4f>, mul, inverse);
#endif
}

void peer_cases(case_list& list, raw_source raw)
{
    std_cases(list, raw);
    glm_cases(list, raw);
    eigen_cases(list, raw);
}

}  // namespace
}  // namespace zefcu_bench_values
