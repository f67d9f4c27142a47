// The locale switches of the export locale test as a C++ host makes them: std::locale::global
// sets the C library's locale and the locale of every stream created afterwards.
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <stdexcept>

extern "C" void enter_global_decimal_comma_locale(void) {
  try {
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "FAILED: the locale de_DE.UTF-8 is not installed: %s\n", e.what());
    std::exit(1);
  }
}

extern "C" void leave_global_decimal_comma_locale(void) { std::locale::global(std::locale::classic()); }
