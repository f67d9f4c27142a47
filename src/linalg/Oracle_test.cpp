// The oracle of the kernel and factorization tests is the reference BLAS/LAPACK, loaded
// from its own folders even where an optimized BLAS has taken over libblas.so.3.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

extern "C" {
void dgemm_(const char*, const char*, const int*, const int*, const int*, const double*, const double*, const int*,
            const double*, const int*, const double*, double*, const int*);
void dpotrf_(const char*, const int*, double*, const int*, int*);
}

namespace {

// Resolved file of the object that defines `name` for this process, "" when none does.
std::string definingFile(const char* name) {
  void* symbol = dlsym(RTLD_DEFAULT, name);
  Dl_info info{};
  if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "";
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

bool inFolder(const std::string& file, const std::string& folder) {
  return file.find("/" + folder + "/lib" + folder + ".so") != std::string::npos;
}

TEST(Oracle, IsTheReferenceBlasAndLapack) {
  // Calling the routines keeps both libraries among the test's dependencies.
  const int one = 1;
  const double a = 3.0, b = 5.0, unit = 1.0, zero = 0.0;
  double c = 0.0, s = 9.0;
  int info = -1;
  dgemm_("N", "N", &one, &one, &one, &unit, &a, &one, &b, &one, &zero, &c, &one);
  dpotrf_("L", &one, &s, &one, &info);
  ASSERT_EQ(c, 15.0);
  ASSERT_EQ(info, 0);
  ASSERT_EQ(s, 3.0);
  const std::string blas = definingFile("dgemm_"), lapack = definingFile("dpotrf_");
  EXPECT_TRUE(inFolder(blas, "blas")) << "dgemm_ comes from " << blas;
  EXPECT_TRUE(inFolder(lapack, "lapack")) << "dpotrf_ comes from " << lapack;
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"), nullptr) << "an optimized BLAS is loaded";
}

}  // namespace
