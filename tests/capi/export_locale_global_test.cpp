// The exports of export_locale_test.c with the decimal-comma locale set as a C++ host sets
// it: std::locale::global, which every stream created afterwards follows, besides the C
// library's setlocale.
#include "export_locale_test.c"
