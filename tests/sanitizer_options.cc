// Defaults of the sanitizer runtimes for the project's GoogleTest programs, linked in sanitizer
// builds only; ASAN_OPTIONS and UBSAN_OPTIONS still override them.
//
// allocator_may_return_null: the allocation counter's tests ask for impossible sizes on purpose
// and check that operator new then returns null or throws std::bad_alloc, as it must; by default
// AddressSanitizer ends the program on such a request instead.

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
